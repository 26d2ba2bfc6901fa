#!/usr/bin/env bash
# Builds the Release tree and runs the corpus suite: Korvandel beside memcpy,
# lz4 and zstd on every corpus file (or on the files given). Prints the table
# and writes it as Markdown, by default to build/bench-results.md.
#
#   bash bench/run_suite.sh [suite options] [FILE...]
#
# Environment: KORVANDEL_BUILD_DIR (default build/), JOBS (default 8).
# Suite options (see --help): --markdown=PATH, --runs=N, --exhaustive=SET,
# --tool-bench=SET, --no-external, ... Not part of the test command: its
# figures are timings, not pass/fail results, though a round trip that does
# not give back its input makes it exit with status 1.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${KORVANDEL_BUILD_DIR:-$root/build}
jobs=${JOBS:-8}

markdown=$build/bench-results.md
args=()
for argument in "$@"; do
  case $argument in
    --markdown=*) markdown=${argument#--markdown=} ;;
    *) args+=("$argument") ;;
  esac
done

# Timings of an instrumented build would be meaningless.
if [[ -f $build/CMakeCache.txt ]] &&
   grep -Eq '^KORVANDEL_SANITIZERS:[A-Z]+=.+' "$build/CMakeCache.txt"; then
  echo "run_suite.sh: $build is a sanitizer build; set KORVANDEL_BUILD_DIR to a plain one" >&2
  exit 2
fi
if [[ ! -f $build/CMakeCache.txt ]] ||
   ! grep -q '^CMAKE_BUILD_TYPE:[A-Z]*=Release$' "$build/CMakeCache.txt"; then
  if ! log=$(cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release 2>&1); then
    echo "$log" >&2
    exit 2
  fi
fi
if ! log=$(cmake --build "$build" -j "$jobs" --target korvandel_corpus_suite Korvandel 2>&1); then
  echo "$log" >&2
  exit 2
fi

mkdir -p "$(dirname "$markdown")"
status=0
"$build/bench/korvandel_corpus_suite" --markdown="$markdown" ${args[@]+"${args[@]}"} || status=$?
if [[ $status -le 1 && -f $markdown ]]; then
  echo "Markdown table: $markdown"
fi
exit "$status"
