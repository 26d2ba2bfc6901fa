// Compression speed with the occurrence searcher, whole encodings through
// encode_buffer_with, on corpus files; beside, in the same run, the exhaustive
// searcher on a 1 MiB prefix and the lz4 -9 and zstd -19 command-line tools on
// the same file (their own benchmark modes, when they are installed).
//
//   occurrence_searcher_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
//
// The occurrence_encoder_generated rows code 8 MiB inputs made to be hard for
// a searcher, to set beside the text files' speed.
//
// bytes_per_second counts input bytes. The lz4/zstd rows report the tools'
// compression MB/s (10^6 bytes per second) in the "MB_per_s" counter. The
// exhaustive rows take seconds to minutes each: filter them out with
// --benchmark_filter=-exhaustive when only the fast figures are wanted.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "encoder.h"
#include "exhaustive_searcher.h"
#include "occurrence_searcher.h"
#include "stream_format.h"

namespace {

// Text, markup and source code first, then binaries, images and a database.
constexpr const char* FILES[] = {
    "silesia/dickens",  "silesia/xml",     "canterbury/alice29.txt",
    "snappy/html",      "snappy/urls.10K", "calgary/progc",
    "silesia/ooffice",  "silesia/x-ray",   "canterbury/kennedy.xls",
    "snappy/kppkn.gtb", "calgary/pic",     "snappy/fireworks.jpeg",
};
constexpr size_t EXHAUSTIVE_PREFIX = 1 << 20;

const std::vector<uint8_t>* load(const char* file, size_t prefix) {
  static std::map<std::string, std::vector<uint8_t>> loaded;
  const std::string key = std::string(file) + "@" + std::to_string(prefix);
  const auto found = loaded.find(key);
  if (found != loaded.end()) return &found->second;
  std::ifstream in(std::filesystem::path(KORVANDEL_CORPUS_DIR) / file, std::ios::binary);
  if (!in) return nullptr;
  std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (data.size() > prefix) data.resize(prefix);
  return &loaded.emplace(key, std::move(data)).first->second;
}

void encode_repeatedly(benchmark::State& state, const std::vector<uint8_t>* input) {
  const auto size = static_cast<uint32_t>(input->size());
  std::vector<uint8_t> output(korvandel::max_encoded_size(size));
  // Allocated and touched once, as the compression run does before its clock
  // starts; setting the searcher up (clearing its tables) is timed.
  std::vector<uint8_t> workspace(korvandel::occurrence_searcher_workspace_size(size));
  uint32_t compressed = 0;
  uint64_t seed = 1;
  for (auto _ : state) {
    const korvandel::WindowSearcher searcher =
        korvandel::make_occurrence_searcher(input->data(), size, workspace.data(), seed++);
    compressed = korvandel::encode_buffer_with(input->data(), size, output.data(), searcher);
    benchmark::DoNotOptimize(compressed);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
  state.counters["ratio"] = static_cast<double>(compressed) / size;
}

void bench_occurrence_encoder(benchmark::State& state, const char* file) {
  const std::vector<uint8_t>* input = load(file, SIZE_MAX);
  if (input == nullptr) {
    state.SkipWithError("corpus file not found");
    return;
  }
  encode_repeatedly(state, input);
}

// Inputs made to be hard for a searcher: every position matching at once,
// nothing matching, keys recurring just inside and just outside each window.
constexpr size_t GENERATED_SIZE = 8 << 20;

std::vector<uint8_t> random_bytes(size_t size, uint64_t seed) {
  std::vector<uint8_t> bytes(size);
  for (auto& byte : bytes) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    byte = static_cast<uint8_t>(seed >> 56);
  }
  return bytes;
}

std::vector<uint8_t> periodic_bytes(size_t period) {
  const std::vector<uint8_t> block = random_bytes(period, period);
  std::vector<uint8_t> bytes(GENERATED_SIZE);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = block[i % period];
  return bytes;
}

// Bytes below 0x80, with one 4-byte key of high bytes repeated every
// 2,097,152 bytes: each repeat lies just beyond the far window of the next.
std::vector<uint8_t> key_beyond_far_window() {
  std::vector<uint8_t> bytes = random_bytes(GENERATED_SIZE, 7);
  for (auto& byte : bytes) byte &= 0x7F;
  for (size_t at = 1000; at + 4 <= bytes.size(); at += 2097152) {
    const uint8_t key[4] = {0xAB, 0xCD, 0xEF, 0x90};
    std::memcpy(&bytes[at], key, sizeof key);
  }
  return bytes;
}

struct GeneratedInput {
  const char* name;
  std::vector<uint8_t> (*make)();
};

const GeneratedInput GENERATED[] = {
    {"zeros", [] { return std::vector<uint8_t>(GENERATED_SIZE, 0); }},
    {"random", [] { return random_bytes(GENERATED_SIZE, 1); }},
    {"period_3", [] { return periodic_bytes(3); }},
    {"period_31", [] { return periodic_bytes(31); }},
    {"period_32", [] { return periodic_bytes(32); }},
    {"period_33", [] { return periodic_bytes(33); }},
    {"period_100", [] { return periodic_bytes(100); }},
    {"period_8191", [] { return periodic_bytes(8191); }},
    {"period_8192", [] { return periodic_bytes(8192); }},
    {"period_8193", [] { return periodic_bytes(8193); }},
    {"period_262143", [] { return periodic_bytes(262143); }},
    {"period_262144", [] { return periodic_bytes(262144); }},
    {"period_262145", [] { return periodic_bytes(262145); }},
    {"key_beyond_far_window", key_beyond_far_window},
};

void bench_generated_input(benchmark::State& state, const GeneratedInput* generated) {
  const std::vector<uint8_t> input = generated->make();
  encode_repeatedly(state, &input);
}

void bench_exhaustive_encoder(benchmark::State& state, const char* file) {
  const std::vector<uint8_t>* input = load(file, EXHAUSTIVE_PREFIX);
  if (input == nullptr) {
    state.SkipWithError("corpus file not found");
    return;
  }
  const auto size = static_cast<uint32_t>(input->size());
  std::vector<uint8_t> output(korvandel::max_encoded_size(size));
  korvandel::ExhaustiveSearchState search_state{input->data()};
  uint32_t compressed = 0;
  for (auto _ : state) {
    compressed = korvandel::encode_buffer_with(input->data(), size, output.data(),
                                               korvandel::make_exhaustive_searcher(search_state));
    benchmark::DoNotOptimize(compressed);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
}

// Runs a compressor's own benchmark mode on the file and reports the last
// compression speed it prints, "... NN.N MB/s ,".
void bench_external_tool(benchmark::State& state, std::string command, const char* file) {
  const std::string path = (std::filesystem::path(KORVANDEL_CORPUS_DIR) / file).string();
  if (!std::filesystem::is_regular_file(path)) {
    state.SkipWithError("corpus file not found");
    return;
  }
  double speed = 0;
  for (auto _ : state) {
    const std::string line = command + " '" + path + "' 2>&1";
    FILE* pipe = popen(line.c_str(), "r");
    if (pipe == nullptr) break;
    std::string text;
    char chunk[4096];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) text.append(chunk, got);
    const int status = pclose(pipe);
    // Progress lines are separated by carriage returns; the last one with a
    // speed holds the compression speed as its first "MB/s".
    std::string tail;
    size_t line_start = 0;
    while (line_start < text.size()) {
      size_t line_end = text.find_first_of("\r\n", line_start);
      if (line_end == std::string::npos) line_end = text.size();
      const std::string one = text.substr(line_start, line_end - line_start);
      if (one.find("MB/s") != std::string::npos) tail = one;
      line_start = line_end + 1;
    }
    const size_t unit = tail.find("MB/s");
    if (status != 0 || unit == std::string::npos) {
      state.SkipWithError("tool missing or output not understood");
      return;
    }
    size_t number = unit;
    while (number > 0 && (tail[number - 1] == ' ' || tail[number - 1] == '.' ||
                          (tail[number - 1] >= '0' && tail[number - 1] <= '9'))) {
      --number;
    }
    speed = std::atof(tail.c_str() + number);
  }
  state.counters["MB_per_s"] = speed;
}

int register_benchmarks() {
  for (const GeneratedInput& generated : GENERATED) {
    benchmark::RegisterBenchmark(
        (std::string("occurrence_encoder_generated/") + generated.name).c_str(),
        bench_generated_input, &generated)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->MinTime(1.0);
  }
  for (const char* file : FILES) {
    benchmark::RegisterBenchmark((std::string("occurrence_encoder/") + file).c_str(),
                                 bench_occurrence_encoder, file)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->MinTime(1.0);
    benchmark::RegisterBenchmark((std::string("lz4_-9/") + file).c_str(), bench_external_tool,
                                 std::string("lz4 -b9 -i1"), file)
        ->Iterations(1);
    benchmark::RegisterBenchmark((std::string("zstd_-19/") + file).c_str(), bench_external_tool,
                                 std::string("zstd -b19 -i1"), file)
        ->Iterations(1);
    benchmark::RegisterBenchmark((std::string("exhaustive_encoder_1MiB/") + file).c_str(),
                                 bench_exhaustive_encoder, file)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(1);
  }
  return 0;
}

const int registered = register_benchmarks();

}  // namespace

BENCHMARK_MAIN();
