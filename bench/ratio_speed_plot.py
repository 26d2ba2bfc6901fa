#!/usr/bin/env python3
"""Draws compression ratio against speed for korv's levels, lz4's and zstd's.

Each program's own benchmark mode (korv -b, lz4 -b, zstd -b) measures its
levels in memory on one input, the files given joined into one (by default
every file of the corpus); gnuplot draws two panels into an SVG: ratio
against compression speed and against decompression speed, speeds on a
logarithmic scale. The figures go to a table beside the SVG (.tsv).

  python3 bench/ratio_speed_plot.py --korv build/korv --out docs/ratio_speed.svg

Needs gnuplot (Debian's gnuplot-nox); lz4 and zstd are drawn when present.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

# One result as the three programs print it: "N#name : size -> compressed
# (xR), C MB/s, D MB/s" (lz4 without the x, and with its commas elsewhere).
RESULT = re.compile(
    r":\s*(\d+)\s*->\s*(\d+)\s*\(x?([\d.]+)\)\s*,\s*([\d.]+)\s*MB/s\s*,\s*([\d.]+)\s*MB/s")
# The exit status when gnuplot is missing, which CTest counts as a skip.
NO_GNUPLOT = 77
LEVEL_ONLY = re.compile(r"^\s*(-?\d+)#\s*$")
LEVEL_FIRST = re.compile(r"^\s*(-?\d+)#")


def parse_benchmark(text):
    """[(level, ratio, compress MB/s, decompress MB/s)] from a -b run's output.

    zstd and lz4 redraw a line with carriage returns and end each level with
    "\\r N#"; the result is the last full figure before it. korv prints one
    line per file and level, already whole.
    """
    rows = []
    for line in text.split("\n"):
        segments = [s for s in line.split("\r") if s.strip()]
        if not segments:
            continue
        last = segments[-1]
        level_only = LEVEL_ONLY.match(last)
        if level_only:
            for segment in reversed(segments[:-1]):
                found = RESULT.search(segment)
                if found:
                    rows.append((int(level_only.group(1)), float(found.group(3)),
                                 float(found.group(4)), float(found.group(5))))
                    break
            continue
        level = LEVEL_FIRST.match(last)
        found = RESULT.search(last)
        if level and found:
            rows.append((int(level.group(1)), float(found.group(3)), float(found.group(4)),
                         float(found.group(5))))
    return rows


def run(command):
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          check=False)
    text = done.stdout.decode("utf-8", "replace")
    if done.returncode != 0:
        sys.exit("ratio_speed_plot: %s failed (%d):\n%s" % (" ".join(command), done.returncode,
                                                            text))
    return text


def corpus_files(folder):
    skipped = {"README", "README.md", "COPYING", "SHA256SUMS"}
    found = []
    for root, _, names in os.walk(folder):
        for name in sorted(names):
            if name not in skipped:
                found.append(os.path.join(root, name))
    return sorted(found)


def level_range(text):
    first, _, last = text.partition("..")
    return int(first), int(last or first)


def level_args(first, last):
    """A -b run of levels first..last: negative ones as --fast=N."""
    start = ["--fast=%d" % -first, "-b"] if first < 0 else ["-b%d" % first]
    return start + ["-e%d" % last]


def gnuplot_script(table, out, title, series):
    plots = []
    for column in (3, 4):
        lines = []
        for index, (name, _) in enumerate(series):
            lines.append("'%s' index %d using %d:2 with linespoints title '%s'" %
                         (table, index, column, name))
        plots.append(", \\\n     ".join(lines))
    return """set terminal svg size 1100,480 dynamic font 'sans,12' background rgb 'white'
set output '%s'
set multiplot layout 1,2 title '%s'
set logscale x
set grid
set key top right
set ylabel 'ratio (input / compressed)'
set xlabel 'compression MB/s (log)'
plot %s
set xlabel 'decompression MB/s (log)'
set key bottom left
plot %s
unset multiplot
""" % (out, title, plots[0], plots[1])


def redraw(gnuplot, table, out):
    """Draws `table` (as a run writes it) into `out` again."""
    series = []
    title = "Ratio against speed"
    with open(table) as rows:
        for line in rows:
            if line.startswith("# title: "):
                title = line[len("# title: "):].strip()
            elif line.startswith("# ") and ":" in line:
                series.append((line[2:line.index(":")], None))
    with tempfile.TemporaryDirectory() as scratch:
        script = os.path.join(scratch, "plot.gp")
        with open(script, "w") as gp:
            gp.write(gnuplot_script(os.path.abspath(table), out, title, series))
        run([gnuplot, script])
    print("wrote %s" % out)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("files", nargs="*", help="inputs, joined into one (default: the corpus)")
    parser.add_argument("--corpus", default=os.environ.get("KORVANDEL_CORPUS_DIR",
                                                           "../shared/corpus"))
    parser.add_argument("--korv", default="build/korv")
    parser.add_argument("--out", default="build/ratio_speed.svg")
    parser.add_argument("--seconds", type=int, default=1, help="-i of each benchmark")
    parser.add_argument("--korv-levels", default="-3..19")
    parser.add_argument("--lz4-levels", default="1..12")
    parser.add_argument("--zstd-levels", default="-5..19")
    parser.add_argument("--korv-threads", action="append", default=None,
                        help="korv -T values to draw, each a series (default 0 and 1)")
    parser.add_argument("--from-table", metavar="TSV",
                        help="draw the figures of an earlier run's table, measuring nothing")
    args = parser.parse_args()

    gnuplot = shutil.which("gnuplot")
    if gnuplot is None:
        print("ratio_speed_plot: gnuplot not found (Debian: apt-get install gnuplot-nox)",
              file=sys.stderr)
        sys.exit(NO_GNUPLOT)
    if args.from_table:
        redraw(gnuplot, args.from_table, args.out)
        return
    files = args.files or corpus_files(args.corpus)
    if not files:
        sys.exit("ratio_speed_plot: no input (no file given and no corpus at %s)" % args.corpus)

    series = []
    with tempfile.TemporaryDirectory() as scratch:
        joined = os.path.join(scratch, "input")
        size = 0
        with open(joined, "wb") as out:
            for path in files:
                with open(path, "rb") as part:
                    data = part.read()
                    size += len(data)
                    out.write(data)
        seconds = "-i%d" % args.seconds
        first, last = level_range(args.korv_levels)
        # korv -b measures one thread unless told: -T0 draws every CPU.
        for threads in args.korv_threads or ["0", "1"]:
            option = ["-T" + threads] if threads else []
            name = "korv -T" + threads if threads else "korv (default threads)"
            rows = parse_benchmark(
                run([args.korv] + option + level_args(first, last) + [seconds, joined]))
            series.append((name, rows))
        # The exact greedy ladder lies off the levels' curve: a point of its own.
        rows = parse_benchmark(run([args.korv, "--exact", "-b", seconds, joined]))
        series.append(("korv --exact", rows))
        for program, levels in (("lz4", args.lz4_levels), ("zstd", args.zstd_levels)):
            if shutil.which(program) is None:
                print("ratio_speed_plot: %s not found: not drawn" % program, file=sys.stderr)
                continue
            first, last = level_range(levels)
            rows = parse_benchmark(run([program] + level_args(first, last) + [seconds, joined]))
            # zstd's and lz4's -b take level 0 as their default level again.
            rows = [row for row in rows if row[0] != 0]
            series.append((program, rows))
        for name, rows in series:
            if not rows:
                sys.exit("ratio_speed_plot: no result parsed from %s" % name)

        table = os.path.splitext(args.out)[0] + ".tsv"
        os.makedirs(os.path.dirname(os.path.abspath(args.out)), exist_ok=True)
        cores = os.cpu_count()
        title = "Ratio against speed, %d files joined (%.1f MB), %d cores" % (len(files),
                                                                            size / 1e6, cores)
        with open(table, "w") as out:
            for name, rows in series:
                out.write("# %s: level ratio compress_MB/s decompress_MB/s\n" % name)
                for level, ratio, compress_speed, decompress_speed in rows:
                    out.write("%d\t%.3f\t%.1f\t%.1f\n" % (level, ratio, compress_speed,
                                                          decompress_speed))
                out.write("\n\n")
            out.write("# title: %s\n" % title)
        script = os.path.join(scratch, "plot.gp")
        with open(script, "w") as out:
            out.write(gnuplot_script(table, args.out, title, series))
        run([gnuplot, script])
    for name, rows in series:
        print("%s: %d levels" % (name, len(rows)))
    print("wrote %s and %s" % (args.out, table))


if __name__ == "__main__":
    main()
