// Decoding a checked stream on threads (decompress_checked(), every byte
// verified) beside decompress() of the same stream on one thread (nothing
// verified) and LZ4_decompress_safe() on one thread, of the same input made
// with LZ4's level 9 in 4 MiB blocks as `lz4 -9` makes them. The input is the
// Silesia files one after the other, repeated to 512 MiB (--size_mib=N), and
// the checked stream has korv's blocks of 16 MiB.
//
//   parallel_decode_bench --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
//                         --benchmark_report_aggregates_only=true
//
// bytes_per_second counts decoded bytes. Without liblz4 (Debian's
// liblz4-dev) at build time, the LZ4 row is left out, as the first line says.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "korvandel/korvandel.hpp"
#include "support/checked_streams.h"

#if defined(KORVANDEL_HAVE_LZ4)
#include <lz4.h>
#include <lz4hc.h>
#endif

namespace {

using Bytes = std::vector<uint8_t>;

// Filled once by main() before the benchmarks run. The benchmark functions bind it as const, so
// every row decodes the same data and decoded_size is the total each row must reach.
struct Streams {
  size_t decoded_size = 0;
  Bytes checked;
  std::vector<Bytes> lz4_blocks;  // each the LZ4 block of 4 MiB of input
};

// The registered functions receive only a benchmark::State, so this function-local static is how
// the prepared streams reach them from main().
Streams& streams() {
  static Streams s;
  return s;
}

// Appends to `input` until it holds `size` bytes. A file that can't be opened ends the load with
// false before `input` is touched, and main() then exits with 1.
bool load_input(Bytes& input, size_t size) {
  const std::filesystem::path dir = std::filesystem::path(KORVANDEL_CORPUS_DIR) / "silesia";
  Bytes once;
  for (const char* file : {"dickens", "ooffice", "x-ray", "xml"}) {
    std::ifstream in(dir / file, std::ios::binary);
    if (!in) {
      std::printf("corpus file silesia/%s not found\n", file);
      return false;
    }
    // istreambuf_iterator takes the raw characters, where istream_iterator would skip whitespace
    // and change the input.
    once.insert(once.end(), std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // The last copy is cut to what is still missing: with 20 bytes in `once` and a size of 50, the
  // inserts are 20, 20 and 10 bytes.
  while (input.size() < size) {
    input.insert(input.end(), once.begin(),
                 once.begin() + static_cast<ptrdiff_t>(std::min(once.size(), size - input.size())));
  }
  return true;
}

// The checked stream of `input` in korv's blocks, compressed on every core.
Bytes checked_stream(const Bytes& input) {
  return korvandel::testing_support::block_stream(input, korvandel::DEFAULT_CHECKED_BLOCK_SIZE,
                                                  korvandel::StreamFraming::checked, 0);
}

#if defined(KORVANDEL_HAVE_LZ4)
constexpr size_t LZ4_BLOCK = size_t{4} << 20;

// lz4 -9's blocks, made on every core.
std::vector<Bytes> lz4_blocks(const Bytes& input) {
  // Rounds up so that a partial tail gets its own block: 10 MiB gives 3 blocks, the last of 2 MiB.
  std::vector<Bytes> blocks((input.size() + LZ4_BLOCK - 1) / LZ4_BLOCK);
  std::vector<std::thread> threads;
  // hardware_concurrency() may return 0 when the count is unknown, which would leave no thread to
  // fill the blocks.
  const unsigned count = std::max(1u, std::thread::hardware_concurrency());
  for (unsigned t = 0; t < count; ++t) {
    // `t` is captured by value because the loop goes on changing it. The rest is captured by
    // reference and has to outlive the threads, hence the joins before the return.
    threads.emplace_back([&, t]() {
      // Each thread strides by `count`: of 8 threads, thread 1 takes blocks 1, 9, 17 and so on. No
      // two threads touch the same element and the outer vector isn't resized, so no lock is
      // needed.
      for (size_t b = t; b < blocks.size(); b += count) {
        const size_t size = std::min(LZ4_BLOCK, input.size() - b * LZ4_BLOCK);
        // Sized for LZ4's worst case first, so that incompressible input still fits, then cut to
        // the packed size below.
        blocks[b].resize(static_cast<size_t>(LZ4_compressBound(static_cast<int>(size))));
        const int packed =
            LZ4_compress_HC(reinterpret_cast<const char*>(input.data() + b * LZ4_BLOCK),
                            reinterpret_cast<char*>(blocks[b].data()), static_cast<int>(size),
                            static_cast<int>(blocks[b].size()), 9);
        blocks[b].resize(static_cast<size_t>(packed));
      }
    });
  }
  for (std::thread& t : threads) t.join();
  return blocks;
}

void bench_lz4_decompress_safe(benchmark::State& state) {
  const Streams& s = streams();
  // Allocated and zero-filled before the timed loop, so neither cost is counted in an iteration.
  Bytes output(s.decoded_size);
  for (auto _ : state) {
    size_t at = 0;
    for (const Bytes& block : s.lz4_blocks) {
      // Blocks are decoded back to back: `at` advances by what each one gave, and the capacity
      // passed is the room left after it.
      const int got = LZ4_decompress_safe(
          reinterpret_cast<const char*>(block.data()), reinterpret_cast<char*>(output.data() + at),
          static_cast<int>(block.size()), static_cast<int>(output.size() - at));
      if (got < 0) {
        state.SkipWithError("LZ4_decompress_safe failed");
        return;
      }
      at += static_cast<size_t>(got);
    }
    // Makes the compiler treat the decoded bytes as observed, so the writes can't be optimised
    // away.
    benchmark::ClobberMemory();
    if (at != s.decoded_size) state.SkipWithError("LZ4_decompress_safe gave another size");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(s.decoded_size));
}
#endif

void bench_decompress_checked(benchmark::State& state) {
  const Streams& s = streams();
  Bytes output(s.decoded_size);
  // The thread count is the Arg() value set in main().
  const auto threads = static_cast<unsigned>(state.range(0));
  for (auto _ : state) {
    const korvandel::CodecResult r = korvandel::decompress_checked(
        s.checked.data(), s.checked.size(), output.data(), output.size(), threads);
    benchmark::ClobberMemory();
    // The size is compared as well as the status, so a short decode can't be reported as a
    // full-speed result.
    if (r.status != korvandel::CodecStatus::ok || r.size != s.decoded_size) {
      state.SkipWithError("decompress_checked failed");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(s.decoded_size));
}

void bench_decompress(benchmark::State& state) {
  const Streams& s = streams();
  Bytes output(s.decoded_size);
  for (auto _ : state) {
    const korvandel::CodecResult r =
        korvandel::decompress(s.checked.data(), s.checked.size(), output.data(), output.size());
    benchmark::ClobberMemory();
    if (r.status != korvandel::CodecStatus::ok || r.size != s.decoded_size) {
      state.SkipWithError("decompress failed");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(s.decoded_size));
}

}  // namespace

int main(int argc, char** argv) {
  // Removes the flags the library recognises from argv, so it must come before the loop below,
  // which rejects whatever it doesn't know.
  benchmark::Initialize(&argc, argv);
  size_t size = size_t{512} << 20;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--size_mib=", 0) == 0) {
      // 11 is the length of "--size_mib=", and the shift turns MiB into bytes: 64 becomes
      // 67108864. std::stoull throws if no number follows.
      size = static_cast<size_t>(std::stoull(arg.substr(11))) << 20;
    } else {
      std::printf("unknown argument %s\n", argv[i]);
      return 1;
    }
  }
#if !defined(KORVANDEL_HAVE_LZ4)
  std::printf("liblz4 was not found at build time: the LZ4_decompress_safe row is left out\n");
#endif
  Bytes input;
  if (!load_input(input, size)) return 1;
  Streams& s = streams();
  s.decoded_size = input.size();
  s.checked = checked_stream(input);
#if defined(KORVANDEL_HAVE_LZ4)
  s.lz4_blocks = lz4_blocks(input);
  size_t lz4_size = 0;
  for (const Bytes& block : s.lz4_blocks) lz4_size += block.size();
  std::printf("input %zu bytes; checked stream %zu bytes; lz4 -9 blocks %zu bytes\n", input.size(),
              s.checked.size(), lz4_size);
  benchmark::RegisterBenchmark("LZ4_decompress_safe/level:9/block:4M", bench_lz4_decompress_safe)
      ->Unit(benchmark::kMillisecond);
#else
  std::printf("input %zu bytes; checked stream %zu bytes\n", input.size(), s.checked.size());
#endif
  // The benchmarks read only the streams, so the input can go before they run. clear() alone would
  // keep the capacity, hence the request to shrink.
  input.clear();
  input.shrink_to_fit();
  benchmark::RegisterBenchmark("decompress/unverified", bench_decompress)
      ->Unit(benchmark::kMillisecond);
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  auto* checked =
      benchmark::RegisterBenchmark("decompress_checked/threads", bench_decompress_checked);
  // Rates are taken from wall-clock time. The default is the CPU time of the calling thread, which
  // would miss work done on other threads.
  checked->Unit(benchmark::kMillisecond)->UseRealTime();
  // Powers of two below the core count, then the count itself: 6 cores give 1, 2, 4, 6. The strict
  // comparison keeps 8 cores from getting 8 twice.
  for (unsigned t = 1; t < cores; t *= 2) checked->Arg(t);
  checked->Arg(cores);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
