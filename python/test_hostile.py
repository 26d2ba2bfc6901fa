"""Tests of the korvandel module against hostile and damaged input, and of the
memory it takes: python3 -m unittest, in this folder (see test_korvandel).

Crafted checked streams need XXH3 for their records' checks: it comes from
Debian's xxHash library (libxxhash0, beside the libxxhash-dev the build
needs); the tests that craft streams skip without it.
"""

import ctypes
import ctypes.util
import io
import json
import os
import pathlib
import random
import subprocess
import sys
import tempfile
import textwrap
import unittest

import korvandel
from test_korvandel import decode, noise_between_words, words

HERE = pathlib.Path(__file__).resolve().parent
SECTOR = 4096


def _status_bytes(name):
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith(name + ":"):
                return int(line.split()[1]) * 1024
    raise AssertionError("no %s in /proc/self/status" % name)


def peak_reset():
    """Starts measuring this process's peak resident memory; returns the
    resident memory now. getrusage()'s ru_maxrss cannot start afresh: a child
    inherits its parent's high-water mark through fork and exec. Linux's
    per-process mark (VmHWM) can, reset to the present by clear_refs."""
    with open("/proc/self/clear_refs", "w") as clear:
        clear.write("5")
    return _status_bytes("VmRSS")


def peak_growth(base):
    """How far the resident memory rose above `base` since peak_reset()."""
    peak = max(_status_bytes("VmHWM"), _status_bytes("VmRSS"))
    return peak - base


def load_xxhash():
    for name in ("libxxhash.so.0", ctypes.util.find_library("xxhash")):
        if not name:
            continue
        try:
            library = ctypes.CDLL(name)
        except OSError:
            continue
        library.XXH3_64bits.restype = ctypes.c_uint64
        library.XXH3_64bits.argtypes = [ctypes.c_char_p, ctypes.c_size_t]
        return library
    return None


XXHASH = load_xxhash()


def xxh3(data):
    return XXHASH.XXH3_64bits(bytes(data), len(data))


def field(value, bits):
    """A field of bit tokens, least significant bit first (0x00: 0, 0x04: 1)."""
    return bytes(0x04 if value >> bit & 1 else 0x00 for bit in range(bits))


SIGNATURE = field(0xB5A3, 16) + field(1, 4)


def forge_frame(blocks, block_size):
    """A checked frame of `blocks`, each (tokens, decoded size told, check
    told), its header allowing `block_size`: whatever its records claim, with
    every record's own check right, as a hostile writer makes it."""
    header = SIGNATURE + field(1, 4) + field(block_size, 32)
    frame = header + field(xxh3(header) & 0xFFFF, 16)
    index = field(0xA, 4)
    for tokens, size, check in blocks:
        frame += tokens + field(0x5, 4) + field(size, 32) + field(check, 32)
        index += field(len(tokens), 32) + field(size, 32)
    index += field(len(blocks), 32) + field(sum(size for _, size, _ in blocks), 64)
    return frame + index + field(xxh3(index) & 0xFFFFFFFF, 32) + SIGNATURE


def bomb(blocks, claimed):
    """A checked stream of `blocks` one-byte blocks, each claiming `claimed`
    bytes: 224 + 134 x blocks bytes."""
    return forge_frame([(b"\x08A", claimed, 0)] * blocks, claimed)


# A child interpreter's verdict on a file through one way of the module, with
# the peak growth of its resident memory. The address space is capped, so that
# a module that allocates what a file claims fails fast instead of taking the
# machine's memory.
CHILD = textwrap.dedent("""
    import io, json, resource, sys
    import korvandel
    from test_hostile import peak_reset, peak_growth
    way, path = sys.argv[1], sys.argv[2]
    resource.setrlimit(resource.RLIMIT_AS, (1 << 30, 1 << 30))
    data = open(path, "rb").read()
    base = peak_reset()
    try:
        if way == "decompress":
            size = len(korvandel.decompress(data))
        elif way == "Decompressor":
            decompressor = korvandel.Decompressor()
            size = sum(len(decompressor.decompress(data[at:at + 65536], 1 << 20))
                       for at in range(0, len(data), 65536))
            size += len(decompressor.flush())
        else:
            with korvandel.open(path, "rb") as f:
                size = len(f.read())
        verdict = "accepted %d bytes" % size
    except korvandel.KorvandelError as error:
        verdict = "KorvandelError: %s" % error
    except BaseException as error:
        verdict = "%s: %s" % (type(error).__name__, error)
    print(json.dumps({"verdict": verdict, "growth": peak_growth(base)}))
""")


def run_child(way, path):
    run = subprocess.run([sys.executable, "-c", CHILD, way, str(path)], cwd=HERE,
                         capture_output=True, text=True, timeout=300)
    if run.returncode != 0:
        raise AssertionError("the child failed:\n" + run.stderr)
    return json.loads(run.stdout)


@unittest.skipIf(XXHASH is None, "no xxHash library (libxxhash0) to craft checked streams with")
class BombTest(unittest.TestCase):
    def test_the_forger_writes_records_the_library_verifies(self):
        # Told the truth, the forger writes a checked stream (of the first
        # framing version, docs/FORMAT.md) that every way of reading
        # verifies, so that what the tests below craft reaches the checks
        # they mean to reach.
        data = b"abcdefgh" * 12
        block = korvandel.compress(data)
        forged = forge_frame([(block, len(data), xxh3(data) & 0xFFFFFFFF)] * 2, 16 << 20)
        self.assertTrue(korvandel.info(forged).checked)
        for way in ("decompress", "Decompressor", "open"):
            self.assertEqual(decode(way, forged, True), data + data, way)
        stream = korvandel.compress(data, checked=True)
        if stream.startswith(SIGNATURE):
            # The library writes that version: the worked example's bytes.
            self.assertEqual(forge_frame([(block, len(data), xxh3(data) & 0xFFFFFFFF)],
                                         16 << 20), stream)

    def test_claims_are_refused_in_little_memory(self):
        cases = [
            # 492 bytes claiming 3.16 GB, 1.5 KB claiming 20 GB, 653 KiB
            # claiming 9.8 TiB.
            ("3 GB", bomb(2, 1_580_000_000)),
            ("20 GB", bomb(10, 2_000_000_000)),
            ("9.8 TiB", bomb(4992, 2_147_000_000)),
        ]
        with tempfile.TemporaryDirectory() as folder:
            for name, stream in cases:
                path = pathlib.Path(folder) / "bomb.korv"
                path.write_bytes(stream)
                # The index reads as whole: what it claims is what a reader
                # that trusts it would allocate.
                claimed = korvandel.info(stream).decoded_size
                self.assertGreater(claimed, 1 << 31)
                for way in ("decompress", "Decompressor", "open"):
                    with self.subTest(bomb=name, size=len(stream), way=way):
                        found = run_child(way, path)
                        self.assertTrue(found["verdict"].startswith("KorvandelError: "),
                                        found["verdict"])
                        self.assertIn("block size mismatch", found["verdict"])
                        self.assertLess(found["growth"], 16 << 20)

    def test_a_block_larger_than_its_stream_can_be_is_refused(self):
        # One block's claim within the frame's size, beyond what its two
        # bytes can decode to, and beside it true ones.
        data = words(5000, 3)
        real = korvandel.compress(data)
        check = xxh3(data) & 0xFFFFFFFF
        stream = forge_frame([(real, len(data), check), (b"\x08A", 100000, 0),
                              (real, len(data), check)], 1 << 20)
        for way in ("decompress", "Decompressor", "open"):
            with self.subTest(way=way):
                with self.assertRaises(korvandel.KorvandelError) as raised:
                    decode(way, stream)
                self.assertEqual(raised.exception.block, 2)


class DamageTest(unittest.TestCase):
    """Damaged checked files: every way of reading refuses them, or gives
    the very bytes written."""

    BLOCK = 32768

    def setUp(self):
        self.data = noise_between_words(self.BLOCK) + words(3 * self.BLOCK, 21)
        self.stream = korvandel.compress(self.data, checked=True, block_size=self.BLOCK)

    def verdicts(self, damaged, original):
        """For each way: "refused", "same" (the bytes of `original`) or "wrong"."""
        found = {}
        for way, threads in (("decompress", 1), ("decompress", 3), ("Decompressor", 1),
                             ("open", 1)):
            try:
                out = decode(way, damaged, threads=threads, piece=5000)
            except korvandel.KorvandelError:
                found[way, threads] = "refused"
                continue
            found[way, threads] = "same" if out == original else "wrong"
        return found

    def damages(self, rng):
        """(kind, damaged stream, what the undamaged one decodes to)."""
        data, size = self.stream, len(self.stream)
        for kind, damaged in self.damaged_copies(rng):
            yield kind, damaged, self.data
        # Two frames, the first damaged.
        yield "zeroed first frame", bytes(size) + data, self.data + self.data
        yield "damaged then concatenated", data[:-1] + b"\x04" + data, self.data + self.data

    def damaged_copies(self, rng):
        data, size = self.stream, len(self.stream)
        for _ in range(300):
            while True:
                at, value = rng.randrange(size), rng.randrange(256)
                if value != data[at]:
                    break
            yield "byte", data[:at] + bytes([value]) + data[at + 1:]
        for _ in range(200):
            yield "cut", data[:rng.randrange(1, size)]
        for cut in range(1, 21):
            yield "short cut", data[:cut]
        for at in range(0, size, SECTOR):
            yield "zero tail", data[:at] + bytes(size - at)
        for at in rng.sample(range(0, size, SECTOR), 3):
            end = min(size, at + SECTOR)
            yield "sector", data[:at] + bytes(end - at) + data[end:]
        yield "zeroed", bytes(size)

    def test_damage_table(self):
        rng = random.Random(1)
        table = {}
        for kind, damaged, original in self.damages(rng):
            if damaged == self.stream:
                continue
            found = self.verdicts(damaged, original)
            row = table.setdefault(kind, {"refused": 0, "same": 0, "wrong": 0})
            for verdict in found.values():
                row[verdict] += 1
            with self.subTest(kind=kind, size=len(damaged)):
                self.assertNotIn("wrong", found.values())
                # Every way of reading has the same verdict.
                self.assertEqual(len(set(found.values())), 1, found)
                if kind != "byte":
                    self.assertEqual(set(found.values()), {"refused"})
        print("\ndamaged checked files (ways x files):", json.dumps(table), file=sys.stderr)
        # Of one-byte damages, only those that change no decoded byte or
        # size (a literal header's ignored bit) go through.
        self.assertLess(table["byte"]["same"], table["byte"]["refused"] // 10)

    def test_zeroed_and_short_files_and_frames(self):
        two = self.stream + self.stream
        first = korvandel.info(two).blocks[0]
        cases = {
            "zeroed file": bytes(len(self.stream)),
            "zeroed small file": bytes(30),
            "first frame zeroed": bytes(len(self.stream)) + self.stream,
            "second frame zeroed": self.stream + bytes(len(self.stream)),
            "a block zeroed": (two[:first.stream_offset] + bytes(first.stream_size) +
                               two[first.stream_offset + first.stream_size:]),
        }
        cases.update(("cut to %d bytes" % n, self.stream[:n]) for n in range(1, 20))
        for name, damaged in cases.items():
            for way in ("decompress", "Decompressor", "open"):
                for checked in (None, True):
                    with self.subTest(case=name, way=way, checked=checked):
                        with self.assertRaises(korvandel.KorvandelError):
                            decode(way, damaged, checked)


class MemoryTest(unittest.TestCase):
    """Peak memory of writing and reading files far larger than it, measured
    in a child process."""

    CHILD = textwrap.dedent("""
        import json, random, sys, zlib
        import korvandel
        from test_hostile import peak_reset, peak_growth
        way, path, size, level = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
        # Generated text in 1 MiB pieces, each a rotation of one base with its
        # number in front, so that every piece differs and matches reach back
        # over pieces.
        vocabulary = [b"stream ", b"token ", b"window ", b"match ", b"the ", b"of ", b"\\n",
                      b"literal ", b"Korvandel ", b"decoder ", b"block ", b"check "]
        base = b"".join(random.Random(5).choices(vocabulary, k=300000))[:1 << 20]
        def piece(n):
            at = 8 + (n * 7919) % (len(base) - 8)
            return b"%08d" % n + base[at:] + base[8:at]
        crc = 0
        start = peak_reset()
        if way == "write":
            with korvandel.open(path, "wb", level=level) as f:
                for n in range(size >> 20):
                    data = piece(n)
                    crc = zlib.crc32(data, crc)
                    f.write(data)
        else:
            with korvandel.open(path, "rb") as f:
                while True:
                    data = f.read(1 << 20)
                    if not data:
                        break
                    crc = zlib.crc32(data, crc)
            expected = 0
            for n in range(size >> 20):
                expected = zlib.crc32(piece(n), expected)
            crc = crc == expected
        print(json.dumps({"growth": peak_growth(start), "crc": crc,
                          "memory": korvandel.compress_memory(level=level)}))
    """)

    def run_child(self, way, path, size, level):
        run = subprocess.run([sys.executable, "-c", self.CHILD, way, path, str(size), str(level)],
                             cwd=HERE, capture_output=True, text=True, timeout=900)
        self.assertEqual(run.returncode, 0, run.stderr)
        return json.loads(run.stdout)

    def write_and_read(self, size, level):
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "big.korv")
            written = self.run_child("write", path, size, level)
            self.assertLess(os.path.getsize(path), size // 2)
            read = self.run_child("read", path, size, level)
            self.assertIs(read["crc"], True)
            return written["growth"], read["growth"], written["memory"]

    def test_1_GiB_written_and_read_in_little_memory(self):
        # At a fast level the encoder's workspace is small: what is held is
        # the block, its stream and the buffers around them.
        written, read, _ = self.write_and_read(1 << 30, 1)
        self.assertLess(written, 64 << 20)
        self.assertLess(read, 64 << 20)

    def test_the_default_level_holds_what_the_library_tells(self):
        # More than the library's figure written, within it and a margin.
        written, read, memory = self.write_and_read(256 << 20, 0)
        self.assertLess(memory, 192 << 20)
        self.assertLess(written, memory + (16 << 20))
        self.assertLess(read, 64 << 20)

if __name__ == "__main__":
    unittest.main()
