#!/usr/bin/env bash
# Whole-process decompression of a large checked file beside lz4 and zstd:
#
#   bench/checked_decode_compare.sh [SIZE_MIB [RUNS]]
#
# Makes an input of SIZE_MIB MiB (default 540) from the corpus's files one
# after the other, repeated (KORVANDEL_CORPUS_DIR, default ../shared/corpus),
# compresses it with korv (a checked file, 16 MiB blocks), `lz4 -9` and
# `zstd` (level 3), then times, RUNS times each (default 5) and taking turns,
# every command writing to /dev/null:
#
#   korv -d -c -T0 F      every core, every block verified
#   korv -d -c -T1 F      one thread, every block verified
#   korv -d -c --no-check F
#   lz4 -d -c F.lz4       (verifies lz4's frame check, as by default)
#   lz4 -d -c --no-frame-crc F.lz4
#   zstd -d -c F.zst      (verifies zstd's check, as by default)
#   korv -l F
#
# and prints the median wall time, its spread and the median peak resident
# memory (/usr/bin/time -v) of each, with the speed in MB/s (10^6 bytes) of
# decoded bytes. lz4 and zstd are skipped with a line when absent. Builds the
# Release tree first (KORVANDEL_BUILD_DIR, default build/). Needs some 2.5
# times SIZE_MIB of space in TMPDIR.
set -uo pipefail
cd "$(dirname "$0")/.."
build=${KORVANDEL_BUILD_DIR:-build}
corpus=${KORVANDEL_CORPUS_DIR:-../shared/corpus}
size_mib=${1:-540}
runs=${2:-5}

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null || exit 1
cmake --build "$build" -j 8 --target korv >/dev/null || exit 1
korv=$(realpath "$build/korv")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The input: every corpus file, in a fixed order, over and over.
files=$(find "$corpus" -type f ! -name README.md ! -name SHA256SUMS ! -name COPYING | sort)
[ -n "$files" ] || { echo "no corpus files in $corpus"; exit 1; }
want=$((size_mib << 20))
: >"$work/input"
while [ "$(stat -c %s "$work/input")" -lt "$want" ]; do
  # shellcheck disable=SC2086
  cat $files >>"$work/input"
done
truncate -s "$want" "$work/input"
echo "input: $want bytes from $corpus; $(nproc) logical CPUs; load: $(cut -d' ' -f1-3 /proc/loadavg)"

"$korv" -q -c "$work/input" >"$work/input.Korvandel" || exit 1
names=(korv-T0 korv-T1 korv-no-check)
commands=("$korv -d -c -T0 $work/input.Korvandel"
  "$korv -d -c -T1 $work/input.Korvandel"
  "$korv -d -c --no-check $work/input.Korvandel")
if command -v lz4 >/dev/null; then
  lz4 -q -9 -c "$work/input" >"$work/input.lz4"
  names+=(lz4 lz4-no-frame-crc)
  commands+=("lz4 -q -d -c $work/input.lz4" "lz4 -q -d -c --no-frame-crc $work/input.lz4")
else
  echo "lz4 not found: its rows are skipped"
fi
if command -v zstd >/dev/null; then
  zstd -q -3 -c "$work/input" >"$work/input.zst"
  names+=(zstd)
  commands+=("zstd -q -d -c $work/input.zst")
else
  echo "zstd not found: its row is skipped"
fi
names+=(korv-list)
commands+=("$korv -l $work/input.Korvandel")
for f in input.Korvandel input.lz4 input.zst; do
  [ -f "$work/$f" ] && echo "$f: $(stat -c %s "$work/$f") bytes"
done

# RUNS rounds, each running every command once, in turn.
for ((round = 0; round < runs; round++)); do
  for i in "${!commands[@]}"; do
    # shellcheck disable=SC2086
    /usr/bin/time -f "%e %M" -o "$work/t" ${commands[$i]} >/dev/null 2>"$work/err" ||
      { echo "${names[$i]} failed:"; cat "$work/err"; exit 1; }
    cat "$work/t" >>"$work/times.${names[$i]}"
  done
done

median() { sort -g | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }
printf '%-18s %10s %10s %10s %12s %14s\n' command "median s" "min s" "max s" "MB/s" "peak RSS KiB"
for i in "${!names[@]}"; do
  t=$work/times.${names[$i]}
  wall=$(cut -d' ' -f1 "$t" | median)
  low=$(cut -d' ' -f1 "$t" | sort -g | head -1)
  high=$(cut -d' ' -f1 "$t" | sort -g | tail -1)
  rss=$(cut -d' ' -f2 "$t" | median)
  speed=$(awk -v b="$want" -v s="$wall" 'BEGIN {if (s > 0) printf "%.0f", b / s / 1e6; else print "-"}')
  [ "${names[$i]}" = korv-list ] && speed=-
  printf '%-18s %10s %10s %10s %12s %14s\n' "${names[$i]}" "$wall" "$low" "$high" "$speed" "$rss"
done
