#!/usr/bin/env bash
# Builds the Release tree and runs the levels' table: Korvandel's levels beside
# lz4 -1, -9, -12 and zstd -1, -3, -19, all through their libraries in one
# process, on every corpus file (or on the files given), on all of them as one
# input and on that input repeated to 64 MiB. Prints the table and the checks
# of the levels' targets, and writes them as Markdown, by default to
# build/levels-results.md.
#
#   bash bench/run_levels.sh [table options] [FILE...]
#
# Environment: KORVANDEL_BUILD_DIR (default build/), JOBS (default 8).
# Options (see --help): --levels=LIST, --runs=N, --decode-runs=N, --min-ms=N,
# --threads=N, --large=MIB, --external=LIST, --no-external, --no-files,
# --markdown=PATH. The lz4 and zstd rows need liblz4-dev and libzstd-dev
# (scripts/install_deps.sh --optional installs them); without them the table
# says so and leaves the rows out. Not part of the test command: its figures
# are timings, though a stream that does not give back its input, or differs
# between thread counts, makes it exit with status 1.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=bench/build_release.sh
source "$root/bench/build_release.sh"
take_markdown_option levels-results.md "$@"
make_release_targets run_levels.sh korvandel_level_table

mkdir -p "$(dirname "$markdown")"
status=0
"$build/bench/korvandel_level_table" --markdown="$markdown" ${args[@]+"${args[@]}"} || status=$?
if [[ $status -le 1 && -f $markdown ]]; then
  echo "Markdown table: $markdown"
fi
exit "$status"
