#!/usr/bin/env bash
# Installs, through Debian's packages, what building and testing need and this
# machine lacks: the compilers and CMake, GoogleTest, and xxHash's headers
# (libxxhash-dev), whose XXH3 the library's checks use. With --build only
# what building needs (all but GoogleTest), as the README's first command
# asks; with no option what the tests need too, as the test command asks.
#
#   scripts/install_deps.sh [--build | --optional]
#
# With --optional it
# also installs the optional tools, each of which the build and the test
# command skip with a line saying so when it is missing: Google Benchmark (the
# micro-benchmarks), clang's libFuzzer (the fuzzers), clang-format (the
# formatting check), lz4 and zstd with their libraries (benchmark
# comparisons), python3 (the Python module's tests), gnuplot
# (bench/ratio_speed_plot.py's drawing), what the install tests
# use to check the manual pages and the packages (lintian holds them to
# Debian's policy), and the s390x cross compiler with qemu-user (the
# big-endian stage). An optional package that cannot be had is reported and
# left out; a required one that cannot be had fails.
# Needs root (or sudo) only when something is missing.
set -euo pipefail

mode=${1:-}
case $mode in
  "" | --build | --optional) ;;
  *)
    echo "install_deps.sh: unknown option '$mode' (--build, --optional or none)" >&2
    exit 2
    ;;
esac

want=()
optional=()
have_header() { [ -e "/usr/include/$1" ]; }
command -v cmake >/dev/null || want+=(cmake)
command -v g++ >/dev/null || want+=(g++)
command -v make >/dev/null || want+=(make)
if [ "$mode" != "--build" ]; then
  have_header gtest/gtest.h || want+=(libgtest-dev)
fi
have_header xxhash.h || want+=(libxxhash-dev)
if [ "$mode" = "--optional" ]; then
  have_header benchmark/benchmark.h || optional+=(libbenchmark-dev)
  command -v clang++ >/dev/null || optional+=(clang)
  command -v clang-format >/dev/null || optional+=(clang-format)
  compgen -G "/usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a" >/dev/null ||
    optional+=(libclang-rt-dev)
  command -v lz4 >/dev/null || optional+=(lz4)
  command -v zstd >/dev/null || optional+=(zstd)
  have_header lz4hc.h || optional+=(liblz4-dev)
  have_header zstd.h || optional+=(libzstd-dev)
  command -v python3 >/dev/null || optional+=(python3)
  command -v groff >/dev/null || optional+=(groff)
  command -v mandoc >/dev/null || optional+=(mandoc)
  command -v pkg-config >/dev/null || optional+=(pkg-config)
  command -v dpkg-deb >/dev/null || optional+=(dpkg)
  command -v lintian >/dev/null || optional+=(lintian)
  command -v gnuplot >/dev/null || optional+=(gnuplot-nox)
  command -v s390x-linux-gnu-g++ >/dev/null || optional+=(g++-s390x-linux-gnu)
  command -v qemu-s390x >/dev/null || optional+=(qemu-user)
fi
[ ${#want[@]} -eq 0 ] && [ ${#optional[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null; then sudo="sudo"; else
    if [ ${#want[@]} -gt 0 ]; then
      echo "Korvandel: please install these Debian packages first: ${want[*]}" >&2
      exit 1
    fi
    echo "Korvandel: optional packages not installed (no root, no sudo): ${optional[*]}"
    exit 0
  fi
fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q || [ ${#want[@]} -eq 0 ] || exit 1
if [ ${#want[@]} -gt 0 ]; then
  echo "Installing: ${want[*]}"
  $sudo apt-get install -y -q "${want[@]}"
fi
if [ ${#optional[@]} -gt 0 ]; then
  echo "Installing the optional: ${optional[*]}"
  if ! $sudo apt-get install -y -q "${optional[@]}"; then
    # One at a time, so that one package missing from the archive leaves the
    # others in.
    for package in "${optional[@]}"; do
      $sudo apt-get install -y -q "$package" ||
        echo "Korvandel: optional package $package could not be installed; what needs it is skipped"
    done
  fi
fi
