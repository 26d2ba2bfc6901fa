#!/usr/bin/env python3
"""How much of a compressed file rsync can reuse after a small edit.

A 64 MiB text (the corpus's texts joined and repeated) is compressed, then
one byte is inserted near its start and the result is compressed again. The
figure is the share of the first compressed file's 4 KiB pieces (rsync's
blocks, aligned in the file the receiver holds) that the second one holds
unchanged somewhere: what rsync need not send. A compressor whose output
resynchronises after the edit keeps nearly all of them; one whose output
changes from the edit on keeps almost none.

  python3 bench/rsync_pieces.py [--korv build/korv] [--size 64] [--at 1000]

korv runs at its defaults (a checked file at the default level); lz4, gzip,
zstd and zstd --rsyncable are measured beside it where they are installed.
KORVANDEL_CORPUS_DIR names the corpus (default ../shared/corpus).
"""

import argparse
import os
import shutil
import subprocess
import sys

PIECE = 4096
# How far from where the previous piece was found a piece is looked for,
# around each distance seen so far: the edit moves the rest of a file that
# resynchronises by a few bytes, so a piece lies near where the one before
# it lay.
NEAR = 64 << 10

TEXTS = [
    "silesia/dickens",
    "canterbury/plrabn12.txt",
    "canterbury/lcet10.txt",
    "canterbury/alice29.txt",
    "canterbury/asyoulik.txt",
    "calgary/book1",
    "calgary/book2",
    "calgary/news",
    "calgary/paper1",
    "calgary/paper2",
]


def text_of(corpus, size):
    joined = b"".join(
        open(os.path.join(corpus, name), "rb").read()
        for name in TEXTS
        if os.path.exists(os.path.join(corpus, name))
    )
    if not joined:
        sys.exit("rsync_pieces: no corpus texts under " + corpus)
    # Repeated at a period of more than 10 MB: beyond every compressor's
    # window here but zstd's long mode, which is not used.
    return (joined * (size // len(joined) + 1))[:size]


def compress(command, data):
    return subprocess.run(command, input=data, capture_output=True, check=True).stdout


def kept_share(old, new):
    """The share of old's aligned pieces found unchanged in new."""
    pieces = len(old) // PIECE
    if pieces == 0:
        return 0.0
    found = 0
    shifts = [0]  # where pieces were found, relative to their place in old
    for k in range(pieces):
        at = k * PIECE
        piece = old[at : at + PIECE]
        hit = -1
        for shift in shifts:
            start = at + shift
            if 0 <= start and new[start : start + PIECE] == piece:
                hit = start
                break
        if hit < 0:
            low = max(0, at + shifts[0] - NEAR)
            hit = new.find(piece, low, at + shifts[0] + NEAR + PIECE)
        if hit >= 0:
            found += 1
            shift = hit - at
            if shift in shifts:
                shifts.remove(shift)
            shifts.insert(0, shift)
            del shifts[8:]
    return found / pieces


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--korv", default="build/korv")
    parser.add_argument("--size", type=int, default=64, help="MiB of text (default 64)")
    parser.add_argument("--at", type=int, default=1000, help="where the byte goes (default 1000)")
    args = parser.parse_args()
    corpus = os.environ.get("KORVANDEL_CORPUS_DIR", "../shared/corpus")
    old = text_of(corpus, args.size << 20)
    new = old[: args.at] + b"#" + old[args.at :]

    contenders = [("korv (default)", [args.korv, "-q", "-c"])]
    for name, command in [
        ("lz4", ["lz4", "-q", "-c"]),
        ("gzip", ["gzip", "-c"]),
        ("zstd", ["zstd", "-q", "-c"]),
        ("zstd --rsyncable", ["zstd", "-q", "-c", "--rsyncable"]),
    ]:
        if shutil.which(command[0]):
            contenders.append((name, command))
        else:
            print(f"{command[0]} not found: not measured")
    load = open("/proc/loadavg").read().split()[:3]
    print(f"{args.size} MiB of text, one byte inserted at {args.at}; "
          f"{PIECE}-byte pieces; load {' '.join(load)}")
    print(f"{'compressor':<18} {'compressed':>12} {'pieces kept':>12}")
    for name, command in contenders:
        a = compress(command, old)
        b = compress(command, new)
        print(f"{name:<18} {len(a):>12} {100 * kept_share(a, b):>11.1f}%")


if __name__ == "__main__":
    main()
