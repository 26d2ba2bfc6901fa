#!/usr/bin/env bash
# korv as a whole process, file to file, against zstd and lz4 on the same
# large mixed input, and how its whole-process speed scales with threads
# against the library's own in-process scaling (korv -b, the input in
# memory). Every contender writes a file beside the input in the same
# folder; the contenders of a table take turns, round after round, so that
# a burst of load from elsewhere hits them alike, and each figure is the
# median of the rounds. Wall time and peak resident size come from GNU
# time (the child's getrusage).
#
#   bash bench/korv_pipeline.sh [KORV]        # default build/korv
#
# Environment:
#   KORVANDEL_CORPUS_DIR  the corpus (default ../shared/corpus)
#   PIPELINE_MIB          the input's size in MiB (default 1024)
#   PIPELINE_SCALING_MIB  the input of the default level's scaling, whose
#                         one-thread runs are long (default 256)
#   PIPELINE_ROUNDS       rounds per table (default 3)
#   PIPELINE_LEVELS       the levels whose scaling is measured (default "1 0":
#                         level 1 and the default level)
#   PIPELINE_WORK         where the input and outputs go (default a new
#                         folder under /tmp, removed at the end)
#
# The input is the corpus, its files joined, cut into pieces of 1 to 6 MiB
# taken at random places, interleaved with pieces of the system's own
# programs and libraries and, one piece in ten, random bytes: mixed data as
# a disk holds it, with repeats further apart than the format's window.
set -euo pipefail
korv=${1:-build/korv}
corpus=${KORVANDEL_CORPUS_DIR:-../shared/corpus}
mib=${PIPELINE_MIB:-1024}
scaling_mib=${PIPELINE_SCALING_MIB:-256}
rounds=${PIPELINE_ROUNDS:-3}
levels=${PIPELINE_LEVELS:-1 0}
[ -x /usr/bin/time ] || { echo "korv_pipeline: /usr/bin/time (GNU time) not found" >&2; exit 1; }
[ -d "$corpus" ] || { echo "korv_pipeline: no corpus at $corpus" >&2; exit 1; }
command -v python3 >/dev/null || { echo "korv_pipeline: python3 not found" >&2; exit 1; }
korv=$(realpath "$korv")
if [ -n "${PIPELINE_WORK:-}" ]; then
  work=$PIPELINE_WORK
  mkdir -p "$work"
else
  work=$(mktemp -d /tmp/korv_pipeline.XXXXXX)
  trap 'rm -rf "$work"' EXIT
fi

make_input() {  # mib file
  [ -f "$2" ] && [ "$(stat -c %s "$2")" -eq $(($1 << 20)) ] && return
  python3 - "$corpus" "$1" "$2" <<'EOF'
import os, random, sys
corpus, mib, path = sys.argv[1], int(sys.argv[2]), sys.argv[3]
random.seed(7)
skip = {"COPYING", "SHA256SUMS"}
texts = []
for root, _, files in sorted(os.walk(corpus)):
    for name in sorted(files):
        if not name.startswith("README") and name not in skip:
            texts.append(open(os.path.join(root, name), "rb").read())
text = b"".join(texts)
programs = []
for folder in ("/usr/bin", "/usr/lib/x86_64-linux-gnu", "/usr/lib"):
    if not os.path.isdir(folder):
        continue
    for name in sorted(os.listdir(folder)):
        p = os.path.join(folder, name)
        if os.path.isfile(p) and not os.path.islink(p) and os.path.getsize(p) > 200000:
            programs.append(open(p, "rb").read())
        if sum(map(len, programs)) > 150 << 20:
            break
binary = b"".join(programs) or text
target = mib << 20
with open(path, "wb") as out:
    written = 0
    while written < target:
        size = random.randint(1 << 20, 6 << 20)
        r = random.random()
        if r < 0.1:
            piece = os.urandom(size)
        else:
            source = text if r < 0.7 else binary
            size = min(size, len(source) - 1)
            start = random.randrange(0, len(source) - size)
            piece = source[start:start + size]
        out.write(piece)
        written += len(piece)
    out.truncate(target)
EOF
}

# One run: wall seconds and peak KiB appended to the contender's records.
# The output of every contender goes beside the input and is removed after.
run_once() {  # name input command...
  local name=$1 input=$2
  shift 2
  rm -f "$input".out
  /usr/bin/time -f "%e %M" -o "$work/time" "$@" >/dev/null 2>"$work/err" ||
    { echo "korv_pipeline: $name failed:" >&2; cat "$work/err" >&2; exit 1; }
  cat "$work/time" >>"$work/$name.runs"
  stat -c %s "$input".out >"$work/$name.size"
  rm -f "$input".out
}

# The median of a column of a contender's runs.
median() {  # name column
  sort -n -k"$2" "$work/$1.runs" | awk -v c="$2" '{v[NR]=$c} END {print v[int((NR+1)/2)]}'
}

# A table: each contender in turn, `rounds` times; then its medians.
table() {  # title input name=command ...
  local title=$1 input=$2
  shift 2
  local bytes
  bytes=$(stat -c %s "$input")
  for contender in "$@"; do rm -f "$work/${contender%%=*}.runs"; done
  for _ in $(seq "$rounds"); do
    for contender in "$@"; do
      # shellcheck disable=SC2086
      run_once "${contender%%=*}" "$input" ${contender#*=}
    done
  done
  echo
  echo "$title ($(numfmt --to=iec "$bytes") input, median of $rounds rounds)"
  printf '%-22s %9s %9s %8s %10s\n' contender "wall s" "MB/s" ratio "peak MiB"
  for contender in "$@"; do
    local name=${contender%%=*} wall peak size
    wall=$(median "$name" 1)
    peak=$(median "$name" 2)
    size=$(cat "$work/$name.size")
    awk -v n="$name" -v w="$wall" -v p="$peak" -v s="$size" -v b="$bytes" 'BEGIN {
      printf "%-22s %9.3f %9.1f %8.3f %10.1f\n", n, w, b / w / 1e6, b / s, p / 1024 }'
  done
}

# In-process speed of a level on `threads` threads: korv -b on the input in
# memory, one second each way.
in_process() {  # input level threads
  local option=-b
  [ "$2" != 0 ] && option=-b$2
  "$korv" "$option" -i1 -T"$3" "$1" 2>&1 | sed -n 's/.*(x[0-9.]*), *\([0-9.]*\) MB\/s.*/\1/p'
}

echo "korv: $korv; $(nproc) CPUs; load at the start: $(cut -d' ' -f1-3 /proc/loadavg)"
input=$work/mixed
make_input "$mib" "$input"
out=$input.out
table "File to file at each program's default" "$input" \
  "korv=$korv -q -f $input -o $out" \
  "zstd=zstd -q -f $input -o $out" \
  "zstd-T0=zstd -q -T0 -f $input -o $out" \
  "zstd-3-T0=zstd -q -3 -T0 -f $input -o $out" \
  "lz4=lz4 -q -f $input $out"
table "File to file, level 1 on every core" "$input" \
  "korv-1-T0=$korv -q -1 -T0 -f $input -o $out" \
  "zstd-1-T0=zstd -q -1 -T0 -f $input -o $out"

cpus=$(nproc)
thread_counts=""
for t in 1 2 4 8 15; do [ "$t" -le "$cpus" ] && thread_counts="$thread_counts $t"; done
for level in $levels; do
  scaled=$input
  if [ "$level" != 1 ] && [ "$scaling_mib" -lt "$mib" ]; then
    scaled=$work/mixed_$scaling_mib
    head -c $((scaling_mib << 20)) "$input" >"$scaled"
  fi
  contenders=()
  level_option=""
  [ "$level" != 0 ] && level_option="-$level"
  for t in $thread_counts; do
    contenders+=("korv${level_option:--default}-T$t=$korv -q $level_option -T$t -f $scaled -o $scaled.out")
  done
  table "Whole-process scaling, level ${level/#0/default}" "$scaled" "${contenders[@]}"
  echo "scaling against the library in process (korv -b, the input in memory):"
  printf '%-8s %12s %12s %12s %12s %8s\n' threads "process MB/s" "x 1 thread" "library MB/s" \
    "x 1 thread" share
  bytes=$(stat -c %s "$scaled")
  first_process="" first_library=""
  for t in $thread_counts; do
    name="korv${level_option:--default}-T$t"
    wall=$(median "$name" 1)
    process=$(awk -v b="$bytes" -v w="$wall" 'BEGIN { printf "%.1f", b / w / 1e6 }')
    library=$(in_process "$scaled" "$level" "$t")
    [ -z "$first_process" ] && first_process=$process && first_library=$library
    awk -v t="$t" -v p="$process" -v p1="$first_process" -v l="$library" -v l1="$first_library" \
      'BEGIN { printf "%-8s %12.1f %12.2f %12.1f %12.2f %8.2f\n", t, p, p / p1, l, l / l1,
               (p / p1) / (l / l1) }'
  done
done
echo
echo "load at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
