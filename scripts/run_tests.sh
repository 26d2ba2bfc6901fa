#!/usr/bin/env bash
# Builds and runs every test:
#   0. a formatting check of every C++ file against .clang-format, when
#      clang-format is present,
#   1. a Release build (build/, the same as the README's build) with all
#      tests, compiled with warnings as errors,
#   2. an AddressSanitizer + UndefinedBehaviorSanitizer build (build-asan/) with
#      all tests but those labelled slow,
#   3. with clang and libFuzzer present, a fuzzing build (build-fuzz/) whose
#      fuzzers each run for KORVANDEL_FUZZ_SECONDS (default 30); only the fuzz
#      tests run there, the others ran in the two builds before,
#   4. a ThreadSanitizer build (build-tsan/) of the tests of the encoders
#      that share their work out over threads and of the decoding of checked
#      streams on threads alone, run on their shorter inputs.
# Every stage runs even when an earlier one failed; the exit code is non-zero
# if any test failed.
set -uo pipefail
cd "$(dirname "$0")/.."
scripts/install_deps.sh || exit 1

jobs=$(nproc)
fuzz_seconds=${KORVANDEL_FUZZ_SECONDS:-30}
status=0

stage() {  # name build-folder ctest-selection cmake-options...
  # ctest-selection: "" for every test, "LABEL" for that label only, or
  # "-LABEL" for every test but that label's.
  local name=$1 folder=$2 label=$3
  shift 3
  echo "=== $name ==="
  if ! cmake -S . -B "$folder" "$@" >"$folder.configure.log" 2>&1; then
    cat "$folder.configure.log"
    echo "=== $name: configuration failed ==="
    status=1
    return
  fi
  if ! cmake --build "$folder" -j "$jobs"; then
    echo "=== $name: build failed ==="
    status=1
    return
  fi
  local select=()
  case $label in
    "") ;;
    -*) select=(-LE "${label#-}") ;;
    *) select=(-L "$label") ;;
  esac
  ctest --test-dir "$folder" --output-on-failure -j "$jobs" "${select[@]}" || status=1
}

echo "=== Formatting (clang-format) ==="
if command -v clang-format >/dev/null; then
  if find src include tests bench fuzz examples -name '*.cpp' -o -name '*.h' | sort |
    xargs -r clang-format --dry-run --Werror; then
    echo "every C++ file is formatted"
  else
    echo "=== Formatting: files above differ from .clang-format (clang-format -i fixes them) ==="
    status=1
  fi
else
  echo "=== clang-format not found: formatting not checked ==="
fi

stage "Release build (warnings as errors) and tests" build "" -DCMAKE_BUILD_TYPE=Release \
  -DKORVANDEL_WERROR=ON
# The slow tests move gigabytes through the programs as they are shipped;
# they ran in the Release stage, and under the sanitizers they would take
# many times as long for no more coverage than the other tests give.
stage "AddressSanitizer + UndefinedBehaviorSanitizer build and tests (all but the slow ones)" \
  build-asan -slow \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVANDEL_SANITIZERS=address,undefined \
  -DKORVANDEL_BUILD_BENCH=OFF

if command -v clang++ >/dev/null &&
  echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }' |
  clang++ -x c++ -fsanitize=fuzzer - -o /tmp/korvandel-fuzz-probe.$$ 2>/dev/null; then
  rm -f /tmp/korvandel-fuzz-probe.$$
  stage "Fuzzers (libFuzzer, ASan + UBSan, ${fuzz_seconds}s each)" build-fuzz fuzz \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
    -DKORVANDEL_SANITIZERS=address,undefined -DKORVANDEL_BUILD_FUZZ=ON \
    -DKORVANDEL_BUILD_BENCH=OFF -DKORVANDEL_FUZZ_SECONDS="$fuzz_seconds"
else
  echo "=== clang with libFuzzer not found: fuzzers skipped (the replay tests above still ran) ==="
fi

# ThreadSanitizer: only the encoders that share their work start threads (the
# parallel encoder, which also runs the optimal levels, and the fast
# encoder), and the decoding of a checked stream's blocks on threads, so
# only their tests and their fuzzers' saved inputs are built and run here.
# The inputs longer than the far window, the corpus and the public-interface
# tests on 2.6 MB inputs take minutes under the sanitizer and cross no other
# hand-over between threads than the shorter ones; they ran in the stages
# above.
echo "=== ThreadSanitizer build and parallel encoder tests ==="
tsan_folder=build-tsan
tsan_long="crossing|period_2097|period_26214|key_recurring|FarEdge|Corpus|CompressOptions|PieceEdge"
if cmake -S . -B "$tsan_folder" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVANDEL_SANITIZERS=thread \
  -DKORVANDEL_BUILD_BENCH=OFF >"$tsan_folder.configure.log" 2>&1 &&
  cmake --build "$tsan_folder" -j "$jobs" --target korvandel_parallel_tests \
    parallel_encoder_fuzzer_replay optimal_parse_fuzzer_replay fast_encoder_fuzzer_replay; then
  export TSAN_OPTIONS="halt_on_error=1 ${TSAN_OPTIONS:-}"
  ctest --test-dir "$tsan_folder" --output-on-failure -j "$jobs" -L parallel -E "$tsan_long" ||
    status=1
  for fuzzer in parallel_encoder_fuzzer optimal_parse_fuzzer fast_encoder_fuzzer; do
    "$tsan_folder/fuzz/${fuzzer}_replay" "fuzz/corpus/$fuzzer" || status=1
  done
else
  [ -f "$tsan_folder.configure.log" ] && cat "$tsan_folder.configure.log"
  echo "=== ThreadSanitizer build: configuration or build failed ==="
  status=1
fi

if [ $status -eq 0 ]; then echo "All test stages passed."; else echo "Some test stage FAILED."; fi
exit $status
