#!/usr/bin/env bash
# Builds and runs the tests, stage by stage:
#
#   run_tests.sh              every stage, in the order below
#   run_tests.sh release asan only the stages named
#   run_tests.sh --list       the stages' names and what each does
#
# Stages:
#   format     every C++ file checked against .clang-format (needs clang-format)
#   release    a Release build with warnings as errors, every test
#   minimal    the same with the optional libraries and Python hidden from
#              CMake, all but the tests labelled slow; skipped where none of
#              them is installed (the release stage was that build)
#   asan       AddressSanitizer + UndefinedBehaviorSanitizer, all but the tests
#              labelled slow
#   fuzz       clang's libFuzzer: each fuzzer runs KORVANDEL_FUZZ_SECONDS
#              (default 30), only the fuzz tests
#   tsan       ThreadSanitizer: the tests labelled tsan (the work shared out
#              over threads, on their shorter inputs)
#   bigendian  a cross build for s390x, big-endian, whose codec unit tests run
#              under qemu-user
#
# Each stage builds in its own folder below KORVANDEL_TEST_BUILD_DIR (default
# build-tests/), never in the README's build/, so the flags a stage needs
# (warnings as errors, sanitizers) stay out of a user's own build. A stage
# whose optional tool is missing says so on one line and is skipped, never
# failed. Every stage named runs even when an earlier one failed; the exit
# code is non-zero if any of them failed.
set -uo pipefail
cd "$(dirname "$0")/.."

ALL_STAGES=(format release minimal asan fuzz tsan bigendian)

list_stages() {
  sed -n '/^# Stages:/,/^#$/p' "$0" | sed '1d;$d;s/^# \{0,3\}//'
}

stages=()
for argument in "$@"; do
  case $argument in
    --list | -l)
      list_stages
      exit 0
      ;;
    -h | --help)
      sed -n '2,7p' "$0" | sed 's/^# \{0,3\}//'
      exit 0
      ;;
    *)
      if [[ " ${ALL_STAGES[*]} " != *" $argument "* ]]; then
        echo "run_tests.sh: no stage named '$argument'; the stages are: ${ALL_STAGES[*]}" >&2
        exit 2
      fi
      stages+=("$argument")
      ;;
  esac
done
[ ${#stages[@]} -eq 0 ] && stages=("${ALL_STAGES[@]}")

scripts/install_deps.sh || exit 1

jobs=$(nproc)
fuzz_seconds=${KORVANDEL_FUZZ_SECONDS:-30}
root=${KORVANDEL_TEST_BUILD_DIR:-build-tests}
status=0
mkdir -p "$root"
# Absolute, so that a folder given as either kind of path serves the stages
# that hand it to CMake as a prefix.
root=$(cd "$root" && pwd)
# The public corpus, where it sits beside the repository as on CI's machine:
# every stage's tests read it. Without it they skip what needs it.
corpus=${KORVANDEL_CORPUS_DIR:-../shared/corpus}
corpus_option=()
if [ -d "$corpus" ]; then
  corpus_option=("-DKORVANDEL_CORPUS_DIR=$(cd "$corpus" && pwd)")
else
  echo "No corpus at $corpus: the tests that read it skip"
fi

skip() {  # stage reason...
  local name=$1
  shift
  echo "=== $name: skipped: $* ==="
}

# configure_and_build name folder [--target T...] -- cmake-options...
configure_and_build() {
  local name=$1 folder=$2
  shift 2
  local targets=()
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do
    targets+=("$1")
    shift
  done
  shift
  if ! cmake -S . -B "$folder" ${corpus_option[@]+"${corpus_option[@]}"} "$@" \
    >"$folder.configure.log" 2>&1; then
    cat "$folder.configure.log"
    echo "=== $name: configuration failed ==="
    return 1
  fi
  # What the configuration left out for want of an optional tool, said once
  # here rather than only in the log.
  grep -E '^-- .*(not found|No corpus)' "$folder.configure.log" | grep -v 'Check for working' |
    sed "s/^-- /$name: skipped part: /" || true
  if ! cmake --build "$folder" -j "$jobs" "${targets[@]}"; then
    echo "=== $name: build failed ==="
    return 1
  fi
}

# run_ctest folder ctest-options...
run_ctest() {
  local folder=$1
  shift
  ctest --test-dir "$folder" --output-on-failure -j "$jobs" "$@"
}

stage_format() {
  if ! command -v clang-format >/dev/null; then
    skip format "clang-format not found, formatting not checked"
    return 0
  fi
  if find src include tests bench fuzz examples -name '*.cpp' -o -name '*.h' -o -name '*.hpp' | sort |
    xargs -r clang-format --dry-run --Werror; then
    echo "every C++ file is formatted"
  else
    echo "=== format: files above differ from .clang-format (clang-format -i fixes them) ==="
    return 1
  fi
}

stage_release() {
  configure_and_build release "$root/release" -- -DCMAKE_BUILD_TYPE=Release \
    -DKORVANDEL_WERROR=ON || return 1
  run_ctest "$root/release"
}

# The optional libraries (lz4's, zstd's) and Python hidden from CMake, as on a
# machine that has only what building and the tests need: every target must
# still build under warnings as errors, and what needs one must skip, not
# fail. Google Benchmark stays: without it only the *_bench binaries are left
# out, the rest built alike, while with it they are built here without lz4.
# The slow tests ran in the Release stage and take no optional library.
stage_minimal() {
  if [ ! -e /usr/include/lz4hc.h ] && [ ! -e /usr/include/zstd.h ] &&
    ! command -v python3 >/dev/null; then
    skip minimal "none of liblz4-dev, libzstd-dev and python3 is installed:" \
      "the release stage built without them"
    return 0
  fi
  configure_and_build minimal "$root/minimal" -- -DCMAKE_BUILD_TYPE=Release \
    -DKORVANDEL_WERROR=ON -DKORVANDEL_WITH_LZ4=OFF -DKORVANDEL_WITH_ZSTD=OFF \
    -DCMAKE_DISABLE_FIND_PACKAGE_Python3=ON || return 1
  run_ctest "$root/minimal" -LE slow
}

# The slow tests move gigabytes through the programs as they are shipped;
# they ran in the Release stage, and under the sanitizers they would take many
# times as long for no more coverage than the other tests give.
stage_asan() {
  configure_and_build asan "$root/asan" -- -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKORVANDEL_SANITIZERS=address,undefined -DKORVANDEL_BUILD_BENCH=OFF || return 1
  run_ctest "$root/asan" -LE slow
}

# Only the fuzz tests run here; the others ran in the stages before.
stage_fuzz() {
  if ! command -v clang++ >/dev/null ||
    ! echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }' |
    clang++ -x c++ -fsanitize=fuzzer - -o "$root/fuzz-probe" 2>/dev/null; then
    skip fuzz "clang with libFuzzer not found (the replay tests of the other stages still ran)"
    return 0
  fi
  rm -f "$root/fuzz-probe"
  configure_and_build fuzz "$root/fuzz" -- -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_COMPILER=clang++ -DKORVANDEL_SANITIZERS=address,undefined \
    -DKORVANDEL_BUILD_FUZZ=ON -DKORVANDEL_BUILD_BENCH=OFF \
    -DKORVANDEL_FUZZ_SECONDS="$fuzz_seconds" || return 1
  run_ctest "$root/fuzz" -L '^fuzz$'
}

# Only the encoders that share their work out start threads (the parallel
# encoder, which also runs the optimal levels, and the fast encoder), and the
# decoding of a checked stream's blocks on threads; their tests on the shorter
# inputs and their fuzzers' saved inputs carry the label tsan
# (tests/CMakeLists.txt and fuzz/CMakeLists.txt say which), and only the
# binaries that hold them are built.
stage_tsan() {
  configure_and_build tsan "$root/tsan" --target korvandel_parallel_tests \
    parallel_encoder_fuzzer_replay optimal_parse_fuzzer_replay fast_encoder_fuzzer_replay \
    hash_encoder_fuzzer_replay -- \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVANDEL_SANITIZERS=thread \
    -DKORVANDEL_BUILD_BENCH=OFF || return 1
  TSAN_OPTIONS="halt_on_error=1 ${TSAN_OPTIONS:-}" run_ctest "$root/tsan" -L '^tsan$'
}

# The byte-order paths: the codec's unit tests, built for s390x (big-endian)
# with Debian's cross compiler and run under qemu-user. GoogleTest is built
# for the target from the sources Debian's libgtest-dev ships. The whole
# suite under emulation would take many times as long; the codec's tests are
# where the byte order matters.
stage_bigendian() {
  local triple=s390x-linux-gnu gtest_source=/usr/src/googletest
  local folder="$root/bigendian"
  if ! command -v "$triple-g++" >/dev/null || ! command -v qemu-s390x >/dev/null; then
    skip bigendian "$triple-g++ or qemu-s390x not found" \
      "(scripts/install_deps.sh --optional installs g++-$triple and qemu-user)"
    return 0
  fi
  if [ ! -f "$gtest_source/CMakeLists.txt" ]; then
    skip bigendian "GoogleTest's sources not found in $gtest_source (libgtest-dev)"
    return 0
  fi
  local toolchain=$PWD/cmake/toolchains/$triple.cmake
  mkdir -p "$folder"
  if ! { cmake -S "$gtest_source" -B "$folder/googletest" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DBUILD_GMOCK=OFF -DCMAKE_INSTALL_PREFIX="$folder/gtest" &&
    cmake --build "$folder/googletest" -j "$jobs" --target install; } >"$folder.gtest.log" 2>&1; then
    cat "$folder.gtest.log"
    echo "=== bigendian: GoogleTest's build for $triple failed ==="
    return 1
  fi
  # xxHash's header holds no code of a machine's own: the host's serves, in a
  # folder of its own so that no other host header reaches the cross compiler.
  mkdir -p "$folder/xxhash"
  cp /usr/include/xxhash.h "$folder/xxhash/"
  configure_and_build bigendian "$folder/build" --target korvandel_unit_tests -- \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DKORVANDEL_XXHASH_INCLUDE_DIR="$folder/xxhash" \
    -DCMAKE_PREFIX_PATH="$folder/gtest" -DKORVANDEL_BUILD_BENCH=OFF || return 1
  run_ctest "$folder/build" -L '^unit$'
}

for name in "${stages[@]}"; do
  echo "=== $name ==="
  "stage_$name" || {
    echo "=== $name: FAILED ==="
    status=1
  }
done

if [ $status -eq 0 ]; then
  echo "All test stages passed (${stages[*]})."
else
  echo "Some test stage FAILED."
fi
exit $status
