# Sourced by the benchmark scripts: make_release_targets NAME TARGET... makes
# sure $build (set by the caller) is a plain Release tree, configuring it
# when it is not one yet, and builds the targets there with $jobs jobs. A
# sanitizer build is refused, since its timings would be meaningless; on any
# failure the messages go to the error stream, prefixed by NAME, and the
# script exits with status 2.
make_release_targets() {
  local name=$1 log
  shift
  if [[ -f $build/CMakeCache.txt ]] &&
     grep -Eq '^KORVANDEL_SANITIZERS:[A-Z]+=.+' "$build/CMakeCache.txt"; then
    echo "$name: $build is a sanitizer build; set KORVANDEL_BUILD_DIR to a plain one" >&2
    exit 2
  fi
  if [[ ! -f $build/CMakeCache.txt ]] ||
     ! grep -q '^CMAKE_BUILD_TYPE:[A-Z]*=Release$' "$build/CMakeCache.txt"; then
    if ! log=$(cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release 2>&1); then
      echo "$log" >&2
      exit 2
    fi
  fi
  if ! log=$(cmake --build "$build" -j "$jobs" --target "$@" 2>&1); then
    echo "$log" >&2
    exit 2
  fi
}
