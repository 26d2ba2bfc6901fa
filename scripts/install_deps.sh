#!/usr/bin/env bash
# Installs, through Debian's packages, what building and testing need and this
# machine lacks: the compilers and CMake, GoogleTest, Google Benchmark, and
# xxHash's headers (libxxhash-dev), whose XXH3 the library's checks use. With
# --optional it also installs the optional tools: clang's libFuzzer (the
# fuzzers), clang-format (the formatting check), lz4 and zstd with their
# libraries (benchmark comparisons), python3 (the Python module's tests),
# gnuplot (bench/ratio_speed_plot.py's drawing), and what the install tests
# use to check the manual pages and the packages (lintian holds them to
# Debian's policy).
# Needs root (or sudo) only when something is missing.
set -euo pipefail

want=()
have_header() { [ -e "/usr/include/$1" ]; }
command -v cmake >/dev/null || want+=(cmake)
command -v g++ >/dev/null || want+=(g++)
command -v make >/dev/null || want+=(make)
have_header gtest/gtest.h || want+=(libgtest-dev)
have_header benchmark/benchmark.h || want+=(libbenchmark-dev)
have_header xxhash.h || want+=(libxxhash-dev)
if [ "${1:-}" = "--optional" ]; then
  command -v clang++ >/dev/null || want+=(clang)
  command -v clang-format >/dev/null || want+=(clang-format)
  compgen -G "/usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a" >/dev/null ||
    want+=(libclang-rt-dev)
  command -v lz4 >/dev/null || want+=(lz4)
  command -v zstd >/dev/null || want+=(zstd)
  have_header lz4hc.h || want+=(liblz4-dev)
  have_header zstd.h || want+=(libzstd-dev)
  command -v python3 >/dev/null || want+=(python3)
  command -v groff >/dev/null || want+=(groff)
  command -v mandoc >/dev/null || want+=(mandoc)
  command -v pkg-config >/dev/null || want+=(pkg-config)
  command -v dpkg-deb >/dev/null || want+=(dpkg)
  command -v lintian >/dev/null || want+=(lintian)
  command -v gnuplot >/dev/null || want+=(gnuplot-nox)
fi
[ ${#want[@]} -eq 0 ] && exit 0

echo "Installing: ${want[*]}"
sudo=""
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null; then sudo="sudo"; else
    echo "Korvandel: please install these Debian packages first: ${want[*]}" >&2
    exit 1
  fi
fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
$sudo apt-get install -y -q "${want[@]}"
