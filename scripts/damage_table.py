#!/usr/bin/env python3
"""The damage table: how korv -t and korv -d take damaged compressed files.

For each input (by default alice29.txt, and dickens in 1 MiB blocks so that
it has many), the script compresses it twice with korv, as a checked file and
as a bare stream (--no-check), and damages each copy in these ways:

  byte      500 random one-byte damages (a random offset, a random new value)
  cut       500 random cuts (the file cut after 1 to size - 1 bytes)
  zero-tail the tail zero-filled from each 4 KiB boundary on (file size kept)
  sector    one zeroed 4 KiB sector, at a random 4 KiB boundary
  swap      every two blocks swapped, each with its trailer
  repeat    every block put over the next one too
  drop      every block dropped
  move      every block but the last moved to the end

The block damages take the blocks where the checked file's index puts them
(`korv -l -v`), each block with its trailer up to the next block, and the
same blocks' streams in the bare one (which are the same bytes); they need a
file of several blocks, so alice29.txt is also coded in 16 KiB blocks.

A damage that leaves the file as it was is drawn again (a zeroed tail that
was zero already is left out). Every damaged file goes through `korv -t` and
`korv -d` (exit 1 and no output file left means refused); the table counts
the refusals, and the damaged files korv accepted, split by whether the
output still equals the input. A cut that leaves a whole shorter stream
cannot be told from it for a bare stream; nor can a damage that keeps the
format's rules. Every checked file must be refused in every row.

  scripts/damage_table.py [--korv build/korv] [--corpus ../shared/corpus]
                          [--seed 1] [--cases 500] [--threads-one]

--threads-one also runs `korv -d -T1` (the incremental decoder rather than
the threads over the index). Exit code 0 when every damaged checked file was
refused by every run; the table goes to standard output in Markdown.
"""
import argparse
import itertools
import os
import random
import subprocess
import sys
import tempfile

SECTOR = 4096


def run(args, **kwargs):
    return subprocess.run(args, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, **kwargs)


def damages(data, rng, cases):
    """(kind, damaged bytes) for every damage of the table."""
    size = len(data)
    for _ in range(cases):
        while True:
            at = rng.randrange(size)
            value = rng.randrange(256)
            if value != data[at]:
                break
        yield "byte", data[:at] + bytes([value]) + data[at + 1:]
    for _ in range(cases):
        yield "cut", data[:rng.randrange(1, size)]
    for at in range(0, size, SECTOR):
        damaged = data[:at] + bytes(size - at)
        if damaged != data:
            yield "zero-tail", damaged
    while True:
        at = rng.randrange((size + SECTOR - 1) // SECTOR) * SECTOR
        end = min(size, at + SECTOR)
        damaged = data[:at] + bytes(end - at) + data[end:]
        if damaged != data:
            yield "sector", damaged
            break


TRAILER = 32  # a block's trailer in the framing's second version


def block_units(korv, folder, checked, bare):
    """The blocks of the checked stream and of the bare one: (start, end)
    of each, a checked block's trailer included."""
    name = os.path.join(folder, "listed.Korvandel")
    with open(name, "wb") as f:
        f.write(checked)
    r = subprocess.run([korv, "-lv", name], stdout=subprocess.PIPE, check=True, text=True)
    os.unlink(name)
    blocks = []
    for line in r.stdout.splitlines():
        fields = line.split()
        if len(fields) == 5 and all(f.isdigit() for f in fields):
            blocks.append((int(fields[1]), int(fields[2])))
    checked_units = []
    for i, (offset, size) in enumerate(blocks):
        end = blocks[i + 1][0] if i + 1 < len(blocks) else offset + size + TRAILER
        checked_units.append((offset, end))
    bare_units = []
    at = 0
    for offset, size in blocks:
        bare_units.append((at, at + size))
        at += size
    assert at == len(bare), "the bare stream is not the checked one's blocks"
    return checked_units, bare_units


def block_damages(data, units):
    """(kind, damaged bytes) for every block damage of the table."""
    head = data[:units[0][0]]
    tail = data[units[-1][1]:]
    parts = [data[a:b] for a, b in units]
    n = len(parts)

    def joined(order):
        return head + b"".join(parts[i] for i in order) + tail
    for i in range(n):
        for j in range(i + 1, n):
            order = list(range(n))
            order[i], order[j] = j, i
            yield "swap", joined(order)
    for i in range(n - 1):
        yield "repeat", joined([k if k != i + 1 else i for k in range(n)])
    if n > 1:
        for i in range(n):
            yield "drop", joined([k for k in range(n) if k != i])
    for i in range(n - 1):
        yield "move", joined([k for k in range(n) if k != i] + [i])


def verdicts(korv, folder, damaged, original, modes):
    """For each mode: 'refused', 'accepted-same' or 'accepted-wrong'."""
    name = os.path.join(folder, "damaged.Korvandel")
    out = os.path.join(folder, "damaged")
    with open(name, "wb") as f:
        f.write(damaged)
    result = {}
    for mode in modes:
        if mode == "-t":
            r = run([korv, "-t", "-q", name])
            if r.returncode == 1:
                result[mode] = "refused"
            elif r.returncode == 0:
                # What an accepted file decodes to, as the format reads it.
                d = subprocess.run([korv, "-dc", "-q", "--no-check", name],
                                   stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
                same = d.returncode == 0 and d.stdout == original
                result[mode] = "accepted-same" if same else "accepted-wrong"
            else:
                result[mode] = "broken (exit %d)" % r.returncode
            continue
        r = run([korv, "-q", "-f"] + mode.split() + [name])
        leftovers = [e for e in os.listdir(folder) if e not in ("damaged.Korvandel", "damaged")]
        for e in leftovers:
            os.unlink(os.path.join(folder, e))
        if r.returncode == 1 and not os.path.exists(out) and not leftovers:
            result[mode] = "refused"
        elif r.returncode == 0 and os.path.exists(out):
            with open(out, "rb") as f:
                result[mode] = "accepted-same" if f.read() == original else "accepted-wrong"
        else:
            result[mode] = "broken (exit %d, output %s, left %s)" % (
                r.returncode, os.path.exists(out), leftovers)
        if os.path.exists(out):
            os.unlink(out)
    return result


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--korv", default=os.path.join(here, "..", "build", "korv"))
    parser.add_argument("--corpus", default=os.path.join(here, "..", "..", "shared", "corpus"))
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--cases", type=int, default=500)
    parser.add_argument("--threads-one", action="store_true")
    options = parser.parse_args()
    alice = os.path.join(options.corpus, "canterbury", "alice29.txt")
    inputs = [("alice29.txt", alice, []),
              ("alice29.txt, 16 KiB blocks", alice, ["--block-size=16K"]),
              ("dickens", os.path.join(options.corpus, "silesia", "dickens"),
               ["--block-size=1M"])]
    modes = ["-t", "-d"] + (["-d -T1"] if options.threads_one else [])
    rng = random.Random(options.seed)
    rows = []
    all_refused = True
    with tempfile.TemporaryDirectory() as folder:
        for label, path, extra in inputs:
            if not os.path.exists(path):
                print("skipped %s: %s is absent" % (label, path), file=sys.stderr)
                continue
            with open(path, "rb") as f:
                original = f.read()
            streams = {}
            for framing, flags in (("checked", []), ("bare", ["--no-check"])):
                r = subprocess.run([options.korv, "-c", "-q"] + extra + flags + [path],
                                   stdout=subprocess.PIPE, check=True)
                streams[framing] = r.stdout
            units = dict(zip(("checked", "bare"),
                             block_units(options.korv, folder, streams["checked"],
                                         streams["bare"])))
            for framing in ("checked", "bare"):
                stream = streams[framing]
                counts = {}
                # One damaged copy at a time: the copies of a large file
                # together would not fit in memory.
                cases = damages(stream, rng, options.cases)
                if len(units[framing]) > 1:
                    cases = itertools.chain(cases, block_damages(stream, units[framing]))
                for kind, damaged in cases:
                    if damaged == stream:
                        continue  # blocks alike: nothing changed
                    verdict = verdicts(options.korv, folder, damaged, original, modes)
                    row = counts.setdefault(kind, {"cases": 0})
                    row["cases"] += 1
                    for mode, v in verdict.items():
                        key = (mode, v)
                        row[key] = row.get(key, 0) + 1
                        if framing == "checked" and v != "refused":
                            all_refused = False
                for kind, row in counts.items():
                    rows.append((label, framing, len(stream), kind, row))
    header = "| file | stream | bytes | damage | cases |"
    rule = "|:---|:---|---:|:---|---:|"
    for mode in modes:
        header += " `korv %s` refused | accepted, same | accepted, wrong |" % mode
        rule += "---:|---:|---:|"
    print(header)
    print(rule)
    for label, framing, size, kind, row in rows:
        line = "| %s | %s | %d | %s | %d |" % (label, framing, size, kind, row["cases"])
        for mode in modes:
            refused = row.get((mode, "refused"), 0)
            same = row.get((mode, "accepted-same"), 0)
            wrong = row.get((mode, "accepted-wrong"), 0)
            other = row["cases"] - refused - same - wrong
            line += " %d | %d | %d%s |" % (refused, same, wrong,
                                           " (+%d broken)" % other if other else "")
        print(line)
    print()
    print("every damaged checked file refused by every run: %s" % ("yes" if all_refused else "NO"))
    return 0 if all_refused else 1


if __name__ == "__main__":
    sys.exit(main())
