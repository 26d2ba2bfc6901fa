# Sourced by the benchmark scripts, after they set $root.
#
# take_markdown_option DEFAULT ARG... sets $build (KORVANDEL_BUILD_DIR, by
# default build/) and $jobs (JOBS, by default 8), and splits the arguments:
# $markdown gets the path of --markdown=PATH (DEFAULT, below $build, when
# there is none), the array args the others.
take_markdown_option() {
  build=${KORVANDEL_BUILD_DIR:-$root/build}
  jobs=${JOBS:-8}
  markdown=$build/$1
  shift
  args=()
  local argument
  for argument in "$@"; do
    case $argument in
      --markdown=*) markdown=${argument#--markdown=} ;;
      *) args+=("$argument") ;;
    esac
  done
}

# make_release_targets NAME TARGET... makes
# sure $build (set by the caller) is a plain Release tree, configuring it
# when it is not one yet, and builds the targets there with $jobs jobs. A
# tree that names no corpus is given KORVANDEL_CORPUS_DIR (by default
# ../shared/corpus beside the repository) when that folder is there. A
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
  local corpus=${KORVANDEL_CORPUS_DIR:-$root/../shared/corpus} corpus_option=()
  if [[ -d $corpus ]] && ! grep -Eqs '^KORVANDEL_CORPUS_DIR:[A-Z]+=.+' "$build/CMakeCache.txt"; then
    corpus_option=("-DKORVANDEL_CORPUS_DIR=$(cd "$corpus" && pwd)")
  fi
  if [[ ! -f $build/CMakeCache.txt ]] || [[ ${#corpus_option[@]} -gt 0 ]] ||
     ! grep -q '^CMAKE_BUILD_TYPE:[A-Z]*=Release$' "$build/CMakeCache.txt"; then
    if ! log=$(cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release \
               ${corpus_option[@]+"${corpus_option[@]}"} 2>&1); then
      echo "$log" >&2
      exit 2
    fi
  fi
  if ! log=$(cmake --build "$build" -j "$jobs" --target "$@" 2>&1); then
    echo "$log" >&2
    exit 2
  fi
}
