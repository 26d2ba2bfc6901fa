#!/usr/bin/env bash
# Round trip of a generated input through block-wise compression and the
# incremental decoder, with the peak resident memory of each side measured by
# /usr/bin/time -v. Both sides make the input on the fly (the decoder to
# compare every byte it delivers), so it is never stored, and the stream goes
# from one process to the other through a pipe:
#
#   scripts/stream_round_trip.sh [SIZE [BLOCK [PIECE [ROOM [THREADS [FRAMING]]]]]]
#
# Defaults: a 5G input in 16M blocks (korv's) on 1 thread (0: every core), as
# a checked stream (FRAMING checked; bare for the bare stream), decoded from
# 1M pieces into 4M rooms with every check verified; sizes in bytes or with
# K, M or G (powers of 1024). It builds bench/stream_round_trip in the
# Release tree first (KORVANDEL_BUILD_DIR, default build/). Compression is the
# slow side: a 5G input takes some 9 minutes on one core of a 15-core EPYC.
#
# Exit code 0 when the decoded bytes are the input (for a checked stream,
# every byte verified) and both peaks are within the bounds the streaming
# calls promise: 64 MiB for decompression whatever the size, and for
# compression three blocks plus the match search's tables.
set -uo pipefail
cd "$(dirname "$0")/.."
build=${KORVANDEL_BUILD_DIR:-build}
size=${1:-5G}
block=${2:-16M}
piece=${3:-1M}
room=${4:-4M}
threads=${5:-1}
framing=${6:-checked}

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null || exit 1
cmake --build "$build" -j 8 --target stream_round_trip >/dev/null || exit 1
program=$build/bench/stream_round_trip
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

/usr/bin/time -v -o "$work/compress.time" "$program" compress "$size" "$block" "$threads" \
  "$framing" 2>"$work/compress.log" |
  /usr/bin/time -v -o "$work/decompress.time" "$program" decompress "$size" "$piece" "$room" \
    strict 2>"$work/decompress.log"
codes=("${PIPESTATUS[@]}")
cat "$work/compress.log" "$work/decompress.log"

peak_kib() { awk -F': ' '/Maximum resident set size/ {print $2}' "$1"; }
compress_kib=$(peak_kib "$work/compress.time")
decompress_kib=$(peak_kib "$work/decompress.time")
tables=$(sed -n 's/.*, of which \([0-9]*\) of search tables.*/\1/p' "$work/compress.log")
block_bytes=$(sed -n 's/.* in blocks of \([0-9]*\) .*/\1/p' "$work/compress.log")
status=0
[ "${codes[0]}" -eq 0 ] && [ "${codes[1]}" -eq 0 ] || status=1
if [ -n "$compress_kib" ] && [ -n "$decompress_kib" ] && [ -n "$tables" ] && [ -n "$block_bytes" ]; then
  compress_bound_kib=$(((3 * block_bytes + tables) / 1024))
  decompress_bound_kib=$((64 * 1024))
  echo "peak resident memory, compression:   $((compress_kib / 1024)) MiB" \
    "(bound: 3 blocks + search tables = $((compress_bound_kib / 1024)) MiB)"
  echo "peak resident memory, decompression: $((decompress_kib / 1024)) MiB" \
    "($decompress_kib KiB; bound: 64 MiB)"
  [ "$compress_kib" -le "$compress_bound_kib" ] || status=1
  [ "$decompress_kib" -le "$decompress_bound_kib" ] || status=1
else
  echo "no memory figures: a side failed before it finished"
  status=1
fi
if [ $status -eq 0 ]; then echo "Round trip identical, within both bounds."; else echo "Round trip FAILED."; fi
exit $status
