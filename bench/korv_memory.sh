#!/usr/bin/env bash
# korv's memory with its defaults, as /usr/bin/time -v reports the peak
# resident set, and its time: compressing a 30 MB file, a 1 GiB file, and
# 512 MiB from a pipe, with the time from the start to the first output byte.
# The inputs are the corpus, joined and repeated.
#
#   bash bench/korv_memory.sh [KORV [OPTION]...]   # default build/korv
#
# KORVANDEL_CORPUS_DIR names the corpus (default ../shared/corpus). Needs
# GNU time (/usr/bin/time) and python3.
set -euo pipefail
korv=(build/korv)
[ $# -gt 0 ] && korv=("$@")
corpus=${KORVANDEL_CORPUS_DIR:-../shared/corpus}
[ -x /usr/bin/time ] || { echo "korv_memory: /usr/bin/time (GNU time) not found" >&2; exit 1; }
[ -d "$corpus" ] || { echo "korv_memory: no corpus at $corpus" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

find "$corpus" -type f ! -name 'README*' ! -name COPYING ! -name SHA256SUMS -print0 | sort -z |
  xargs -0 cat >"$work/corpus"
repeat_to() {  # bytes file
  : >"$2"
  while [ "$(stat -c %s "$2")" -lt "$1" ]; do cat "$work/corpus" >>"$2"; done
  truncate -s "$1" "$2"
}
repeat_to 30000000 "$work/in30"
repeat_to $((1 << 30)) "$work/in1g"

# Prints the peak and the wall time of one run, from GNU time's report.
report() {  # what time-report
  local peak wall
  peak=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$2")
  wall=$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$2")
  printf '%-28s peak %8d KiB (%6.1f MiB)  wall %s\n' "$1" "$peak" "$(echo "$peak / 1024" | bc -l)" \
    "$wall"
}

echo "korv: ${korv[*]}; $(nproc) CPUs; load: $(cut -d' ' -f1-3 /proc/loadavg)"
/usr/bin/time -v -o "$work/t30" "${korv[@]}" -c "$work/in30" >/dev/null
report "30 MB file" "$work/t30"
/usr/bin/time -v -o "$work/t1g" "${korv[@]}" -c "$work/in1g" >/dev/null
report "1 GiB file" "$work/t1g"
# The pipe: korv reads what head gives; the reader notes when the first
# byte arrives, counted from its own start, which is korv's.
head -c $((512 << 20)) "$work/in1g" |
  /usr/bin/time -v -o "$work/tpipe" "${korv[@]}" -c |
  python3 -c '
import sys, time
start = time.monotonic()
first = sys.stdin.buffer.read(1)
took = time.monotonic() - start
total = len(first)
while True:
    piece = sys.stdin.buffer.read(1 << 20)
    if not piece:
        break
    total += len(piece)
print("%-28s first output after %.2f s, %d bytes in all" % ("512 MiB pipe", took, total))'
report "512 MiB pipe" "$work/tpipe"
