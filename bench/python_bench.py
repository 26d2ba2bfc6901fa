#!/usr/bin/env python3
"""The Python module's speed beside Python's other codecs, on the corpus.

Each contender compresses and decompresses every corpus file in memory,
through its Python interface as a Python program calls it: korvandel's
compress()/decompress() (bare at levels 1, 3 and 9, checked at the default
level), zlib, lzma, and where Debian's python3-lz4 and python3-zstandard are
installed, lz4.frame and zstandard. A round is every contender over every
file, in an order that rotates from round to round; each figure is the
median of the rounds, in MB/s (10^6 bytes a second) of input.

Then threaded compression: several Python threads at once, each compressing
the whole corpus, for the codecs that release the interpreter's lock; the
figure is the bytes all threads compressed over the time the slowest took.

  python3 bench/python_bench.py [--corpus ../shared/corpus] [--rounds 5]
                                [--threads 1,2,4,8] [--quick]

The module is this checkout's python/korvandel.py; the library comes from
KORVANDEL_LIBRARY or build/src/codec/libkorvandel.so.2. --quick leaves out
lzma's default preset (the slowest contender by far). The machine's load and
usable CPUs are printed first and last: figures from a loaded machine are
compared within one run only.
"""
import argparse
import os
import pathlib
import statistics
import sys
import threading
import time
import zlib
import lzma

ROOT = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "python"))
if "KORVANDEL_LIBRARY" not in os.environ:
    built = ROOT / "build" / "src" / "codec" / "libkorvandel.so.2"
    if built.exists():
        os.environ["KORVANDEL_LIBRARY"] = str(built)
import korvandel  # noqa: E402

try:
    import lz4.frame as lz4_frame
except ImportError:
    lz4_frame = None
try:
    import zstandard
except ImportError:
    zstandard = None


def contenders(quick):
    """(name, compress, decompress) for every codec present."""
    found = [
        ("korvandel -1", lambda d: korvandel.compress(d, level=1), korvandel.decompress),
        ("korvandel (3, the tool's)", korvandel.compress, korvandel.decompress),
        ("korvandel -9", lambda d: korvandel.compress(d, level=9), korvandel.decompress),
        ("korvandel checked", lambda d: korvandel.compress(d, checked=True),
         korvandel.decompress),
        ("zlib -1", lambda d: zlib.compress(d, 1), zlib.decompress),
        ("zlib -6", lambda d: zlib.compress(d, 6), zlib.decompress),
        ("lzma -0", lambda d: lzma.compress(d, preset=0), lzma.decompress),
    ]
    if not quick:
        found.append(("lzma -6", lambda d: lzma.compress(d, preset=6), lzma.decompress))
    if lz4_frame is not None:
        found.append(("lz4.frame", lz4_frame.compress, lz4_frame.decompress))
        found.append(("lz4.frame HC 9", lambda d: lz4_frame.compress(d, compression_level=9),
                      lz4_frame.decompress))
    if zstandard is not None:
        for level in (1, 3):
            compressor = zstandard.ZstdCompressor(level=level)
            decompressor = zstandard.ZstdDecompressor()
            found.append(("zstandard -%d" % level, compressor.compress,
                          decompressor.decompress))
    return found


def load():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def one_round(files, compress, decompress):
    stream_bytes = 0
    packed_time = 0.0
    unpacked_time = 0.0
    for data in files:
        start = time.perf_counter()
        stream = compress(data)
        packed_time += time.perf_counter() - start
        start = time.perf_counter()
        back = decompress(stream)
        unpacked_time += time.perf_counter() - start
        if back != data:
            raise SystemExit("a round trip failed")
        stream_bytes += len(stream)
    return stream_bytes, packed_time, unpacked_time


def threaded(files, compress, threads):
    """MB/s of `threads` threads each compressing every file at once."""
    total = sum(len(d) for d in files)
    barrier = threading.Barrier(threads + 1)
    ends = []

    def work(offset):
        order = files[offset % len(files):] + files[:offset % len(files)]
        barrier.wait()
        for data in order:
            compress(data)
        ends.append(time.perf_counter())

    workers = [threading.Thread(target=work, args=(n,)) for n in range(threads)]
    for worker in workers:
        worker.start()
    barrier.wait()
    start = time.perf_counter()
    for worker in workers:
        worker.join()
    return total * threads / (max(ends) - start) / 1e6


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--corpus", default=str(ROOT.parent / "shared" / "corpus"))
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--threads", default="1,2,4,8")
    parser.add_argument("--quick", action="store_true")
    args = parser.parse_args()
    paths = sorted(p for p in pathlib.Path(args.corpus).rglob("*")
                   if p.is_file() and p.suffix not in (".md",) and p.name != "SHA256SUMS")
    if not paths:
        raise SystemExit("no corpus in %s" % args.corpus)
    files = [p.read_bytes() for p in paths]
    total = sum(len(d) for d in files)
    cpus = len(os.sched_getaffinity(0))
    print("Python %s, korvandel %s (library %s at %s), lz4 %s, zstandard %s" % (
        sys.version.split()[0], korvandel.__version__, korvandel.library_version(),
        korvandel.library_path(), "yes" if lz4_frame else "absent",
        "yes" if zstandard else "absent"))
    print("corpus: %d files, %d bytes; %d usable CPUs; load before: %s\n" % (
        len(files), total, cpus, load()))

    found = contenders(args.quick)
    rounds = {name: [] for name, _, _ in found}
    for r in range(args.rounds):
        turn = found[r % len(found):] + found[:r % len(found)]
        for name, compress, decompress in turn:
            rounds[name].append(one_round(files, compress, decompress))
    print("| codec | ratio | compress MB/s | decompress MB/s |")
    print("|---|---:|---:|---:|")
    for name, _, _ in found:
        stream = rounds[name][0][0]
        packed = statistics.median(total / r[1] / 1e6 for r in rounds[name])
        unpacked = statistics.median(total / r[2] / 1e6 for r in rounds[name])
        print("| %s | %.3f | %.1f | %.1f |" % (name, total / stream, packed, unpacked))

    counts = [int(n) for n in args.threads.split(",") if n]
    # Callables that threads may share: zstandard's compressor objects serve
    # one thread at a time, so each call makes its own.
    threaded_contenders = [(name, c) for name, c, _ in found
                           if name in ("korvandel -1", "korvandel (3, the tool's)", "zlib -6",
                                       "lz4.frame")]
    if zstandard is not None:
        threaded_contenders.append(
            ("zstandard -3", lambda d: zstandard.ZstdCompressor(level=3).compress(d)))
    print("\nThreaded compression: N Python threads, each compressing the whole corpus; "
          "MB/s of all threads together (median of %d)\n" % args.rounds)
    print("| codec | " + " | ".join("%d thread%s" % (n, "s" if n > 1 else "")
                                    for n in counts) + " |")
    print("|---|" + "---:|" * len(counts))
    for name, compress in threaded_contenders:
        figures = []
        for n in counts:
            figures.append(statistics.median(threaded(files, compress, n)
                                             for _ in range(max(1, args.rounds // 2))))
        print("| %s | " % name + " | ".join("%.1f" % f for f in figures) + " |")
    print("\nload after: %s" % load())


if __name__ == "__main__":
    main()
