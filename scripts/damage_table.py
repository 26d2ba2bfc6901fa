#!/usr/bin/env python3
"""The damage table: how korv -t and korv -d take damaged compressed files.

For each input (by default alice29.txt, and dickens in 1 MiB blocks so that
it has many), the script compresses it twice with korv, as a checked file and
as a bare stream (--no-check), and damages each copy in these ways:

  byte      500 random one-byte damages (a random offset, a random new value)
  cut       500 random cuts (the file cut after 1 to size - 1 bytes)
  zero-tail the tail zero-filled from each 4 KiB boundary on (file size kept)
  sector    one zeroed 4 KiB sector, at a random 4 KiB boundary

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
    inputs = [("alice29.txt", os.path.join(options.corpus, "canterbury", "alice29.txt"), []),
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
            for framing, flags in (("checked", []), ("bare", ["--no-check"])):
                r = subprocess.run([options.korv, "-c", "-q"] + extra + flags + [path],
                                   stdout=subprocess.PIPE, check=True)
                stream = r.stdout
                counts = {}
                for kind, damaged in damages(stream, rng, options.cases):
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
