#!/usr/bin/env bash
# Whole-process decompression of a large checked file beside lz4, zstd and
# dd, into a file, to a pipe and to /dev/null:
#
#   bench/checked_decode_compare.sh [SIZE_MIB [RUNS]]
#
# Makes an input of SIZE_MIB MiB (default 540) from the corpus's files one
# after the other, repeated (KORVANDEL_CORPUS_DIR, default ../shared/corpus),
# compresses it with korv (a checked file, 16 MiB blocks), `lz4 -9` and
# `zstd` (level 3), and a slice of it (128 MiB) in blocks of 4 KiB and 1 MiB,
# then times, RUNS times each (default 5) and taking turns, the page cache
# synced (`sync`) before each run:
#
#   korv -d -c -T0 F      every core, every block verified, to /dev/null
#   korv -d -c -T1 F      one thread, every block verified
#   korv -d -c --no-check F   one thread, nothing verified
#   korv -d -c -T0 F | cat    to a pipe
#   korv -d -T0 -o new F  into a new file (removed before each run)
#   korv -d -T1 -o new F
#   dd if=INPUT of=new bs=4M  the same bytes written into a new file, and
#                         with conv=fsync, flushed as korv flushes its output
#   korv -t -T0 F, -T1    testing, 4 KiB and 1 MiB blocks, on every core and on one
#   korv -d -c -T0 F, -T1 the same, to /dev/null
#   lz4 -d -c F.lz4       (verifies lz4's frame check, as by default), and to a pipe
#   lz4 -d -c --no-frame-crc F.lz4
#   zstd -d -c F.zst      (verifies zstd's check, as by default)
#   korv -l F
#
# and prints the median wall time, its spread and the median peak resident
# memory (/usr/bin/time -v) of each, with the speed in MB/s (10^6 bytes) of
# decoded bytes, then the ratios the decoding is judged by. lz4 and zstd are
# skipped with a line when absent. Builds the Release tree first
# (KORVANDEL_BUILD_DIR, default build/). Needs some 3.5 times SIZE_MIB of
# space in TMPDIR.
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
small_mib=$((size_mib < 128 ? size_mib : 128))
head -c $((small_mib << 20)) "$work/input" >"$work/small"
"$korv" -q -c --block-size=4K "$work/small" >"$work/small.4K.Korvandel" || exit 1
"$korv" -q -c --block-size=1M "$work/small" >"$work/small.1M.Korvandel" || exit 1
rm -f "$work/small"
names=(korv-T0 korv-T1 korv-no-check korv-T0-pipe korv-file-T0 korv-file-T1 dd-file dd-file-fsync)
commands=("$korv -d -c -T0 $work/input.Korvandel"
  "$korv -d -c -T1 $work/input.Korvandel"
  "$korv -d -c --no-check $work/input.Korvandel"
  "sh -c '$korv -d -c -T0 $work/input.Korvandel | cat'"
  "$korv -d -T0 -o $work/new $work/input.Korvandel"
  "$korv -d -T1 -o $work/new $work/input.Korvandel"
  "dd if=$work/input of=$work/new bs=4M status=none"
  "dd if=$work/input of=$work/new bs=4M conv=fsync status=none")
# Each command's decoded bytes, for its speed, and the file it reads.
sizes=("$want" "$want" "$want" "$want" "$want" "$want" "$want" "$want")
k=$work/input.Korvandel
inputs=("$k" "$k" "$k" "$k" "$k" "$k" "$work/input" "$work/input")
for b in 4K 1M; do
  for t in T0 T1; do
    names+=("test-$b-$t" "dc-$b-$t")
    commands+=("$korv -t -$t $work/small.$b.Korvandel" "$korv -d -c -$t $work/small.$b.Korvandel")
    sizes+=($((small_mib << 20)) $((small_mib << 20)))
    inputs+=("$work/small.$b.Korvandel" "$work/small.$b.Korvandel")
  done
done
if command -v lz4 >/dev/null; then
  lz4 -q -9 -c "$work/input" >"$work/input.lz4"
  names+=(lz4 lz4-no-frame-crc lz4-pipe)
  commands+=("lz4 -q -d -c $work/input.lz4" "lz4 -q -d -c --no-frame-crc $work/input.lz4"
    "sh -c 'lz4 -q -d -c $work/input.lz4 | cat'")
  sizes+=("$want" "$want" "$want")
  inputs+=("$work/input.lz4" "$work/input.lz4" "$work/input.lz4")
else
  echo "lz4 not found: its rows are skipped"
fi
if command -v zstd >/dev/null; then
  zstd -q -3 -c "$work/input" >"$work/input.zst"
  names+=(zstd)
  commands+=("zstd -q -d -c $work/input.zst")
  sizes+=("$want")
  inputs+=("$work/input.zst")
else
  echo "zstd not found: its row is skipped"
fi
names+=(korv-list)
commands+=("$korv -l $work/input.Korvandel")
sizes+=("$want")
inputs+=("$k")
for f in input.Korvandel input.lz4 input.zst small.4K.Korvandel small.1M.Korvandel; do
  [ -f "$work/$f" ] && echo "$f: $(stat -c %s "$work/$f") bytes"
done

# RUNS rounds, each running every command once, in turn.
for ((round = 0; round < runs; round++)); do
  for i in "${!commands[@]}"; do
    # A new file each time, the page cache's dirty pages written out before
    # the clock starts, and the command's input read once before, so that
    # no run reads from the disk what another left in memory.
    rm -f "$work/new"
    cat "${inputs[$i]}" >/dev/null
    sync
    # The wall time to the microsecond (time's own is to the hundredth).
    start=$EPOCHREALTIME
    eval /usr/bin/time -f "'%M'" -o "$work/t" "${commands[$i]}" >/dev/null 2>"$work/err" ||
      { echo "${names[$i]} failed:"; cat "$work/err"; exit 1; }
    end=$EPOCHREALTIME
    echo "$(awk -v a="$start" -v b="$end" 'BEGIN {printf "%.4f", b - a}') $(cat "$work/t")" \
      >>"$work/times.${names[$i]}"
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
  speed=$(awk -v b="${sizes[$i]}" -v s="$wall" 'BEGIN {if (s > 0) printf "%.0f", b / s / 1e6; else print "-"}')
  [ "${names[$i]}" = korv-list ] && speed=-
  printf '%-18s %10s %10s %10s %12s %14s\n' "${names[$i]}" "$wall" "$low" "$high" "$speed" "$rss"
  eval "median_${names[$i]//-/_}=$wall"
done

# The ratios of median times the decoding is judged by (above 1: the first
# is faster).
ratio() {
  local a=median_${1//-/_} b=median_${2//-/_}
  [ -n "${!a:-}" ] && [ -n "${!b:-}" ] &&
    awk -v a="${!a}" -v b="${!b}" -v t="$3" 'BEGIN {printf "%-44s %6.2f\n", t, b / a}'
}
echo
ratio korv-file-T0 dd-file "into a file, korv -T0 against dd bs=4M"
# korv flushes its output to the disk before it puts it in place.
ratio korv-file-T0 dd-file-fsync "into a file, against dd bs=4M conv=fsync"
ratio korv-T0-pipe lz4-pipe "to a pipe, korv -dc -T0 against lz4 -d"
ratio korv-T0 lz4 "to /dev/null, korv -dc -T0 against lz4 -d"
for b in 4K 1M; do
  ratio "test-$b-T0" "test-$b-T1" "-t, $b blocks, every core against one"
  ratio "dc-$b-T0" "dc-$b-T1" "-dc, $b blocks, every core against one"
done
ratio korv-T1 korv-no-check "one thread, checked against --no-check"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
