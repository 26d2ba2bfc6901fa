// Encoding speed of the exhaustive reference searcher, beside memcpy of the
// same bytes in the same run, on prefixes of corpus files. The exhaustive
// searcher scans every window whole, so its cost per position grows with the
// window up to 2 MiB: the speed falls with the prefix length, and the longer
// prefixes take seconds per iteration.
//
//   encode_bench --benchmark_repetitions=3 --benchmark_report_aggregates_only=true
//
// bytes_per_second counts input bytes; the "ratio" counter is compressed size
// over input size.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "encoder.h"
#include "exhaustive_searcher.h"
#include "stream_format.h"

namespace {

struct Sample {
  const char* file;  // inside the corpus folder
  size_t prefix;     // bytes taken from its start
};

// Text, markup, a binary and a hard case; the 1 MiB rows are the headline
// figures, the shorter ones show how the speed falls with the window length.
constexpr Sample SAMPLES[] = {
    {"silesia/dickens", 1 << 20},   {"silesia/xml", 1 << 20},    {"silesia/dickens", 256 << 10},
    {"silesia/ooffice", 256 << 10}, {"silesia/x-ray", 64 << 10}, {"calgary/book1", 64 << 10},
};

// The first bytes of a sample's file, loaded once and kept for every benchmark.
const std::vector<uint8_t>* load_sample(const Sample& sample) {
  static std::map<std::string, std::vector<uint8_t>> loaded;
  const std::string key = std::string(sample.file) + "@" + std::to_string(sample.prefix);
  auto found = loaded.find(key);
  if (found != loaded.end()) return &found->second;
  std::ifstream in(std::filesystem::path(KORVANDEL_CORPUS_DIR) / sample.file, std::ios::binary);
  if (!in) return nullptr;
  std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (data.size() > sample.prefix) data.resize(sample.prefix);
  return &loaded.emplace(key, std::move(data)).first->second;
}

void bench_exhaustive_encoder(benchmark::State& state, Sample sample) {
  const std::vector<uint8_t>* input = load_sample(sample);
  if (input == nullptr) {
    state.SkipWithError("corpus file not found");
    return;
  }
  const auto size = static_cast<uint32_t>(input->size());
  // The encoder reads nothing past its input and writes nothing past the
  // worst-case stream, so neither buffer needs spare bytes.
  std::vector<uint8_t> output(korvandel::max_encoded_size(size));
  korvandel::ExhaustiveSearchState search_state{input->data()};
  uint32_t compressed = 0;
  for (auto _ : state) {
    compressed = korvandel::encode_buffer_with(input->data(), size, output.data(),
                                               korvandel::make_exhaustive_searcher(search_state));
    benchmark::DoNotOptimize(compressed);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
  state.counters["ratio"] = static_cast<double>(compressed) / size;
}

void bench_memcpy(benchmark::State& state, Sample sample) {
  const std::vector<uint8_t>* input = load_sample(sample);
  if (input == nullptr) {
    state.SkipWithError("corpus file not found");
    return;
  }
  std::vector<uint8_t> to(input->size());
  for (auto _ : state) {
    std::memcpy(to.data(), input->data(), input->size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(input->size()));
}

int register_benchmarks() {
  for (const Sample& sample : SAMPLES) {
    const std::string name =
        std::string(sample.file) + "/" + std::to_string(sample.prefix >> 10) + "KiB";
    benchmark::RegisterBenchmark(("exhaustive_encoder/" + name).c_str(), bench_exhaustive_encoder,
                                 sample)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark(("memcpy/" + name).c_str(), bench_memcpy, sample)
        ->Unit(benchmark::kMicrosecond);
  }
  return 0;
}

const int registered = register_benchmarks();

}  // namespace

BENCHMARK_MAIN();
