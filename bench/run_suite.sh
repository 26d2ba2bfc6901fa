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
# shellcheck source=bench/build_release.sh
source "$root/bench/build_release.sh"
take_markdown_option bench-results.md "$@"
make_release_targets run_suite.sh korvandel_corpus_suite Korvandel

mkdir -p "$(dirname "$markdown")"
status=0
"$build/bench/korvandel_corpus_suite" --markdown="$markdown" ${args[@]+"${args[@]}"} || status=$?
if [[ $status -le 1 && -f $markdown ]]; then
  echo "Markdown table: $markdown"
fi
exit "$status"
