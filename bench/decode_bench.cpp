// Decoding speed: decode_buffer beside the library's decompress() into an
// output of exactly the result's size and into one with spare bytes behind
// it, beside memcpy of the same number of bytes, beside the same token loop
// with every test taken out, and beside the bare walk from token to token, on
// the same stream in the same run. Streams come from a generator (text-like
// and binary-like) and, when the corpus folder is there, from encoding a
// prefix of corpus files (and two small prefixes of the first).
//
//   decode_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
//                --benchmark_enable_random_interleaving=true
//
// Each benchmark's bytes_per_second counts decoded bytes, so the rows
// of a stream compare directly.
#include <benchmark/benchmark.h>
#include <korvandel/korvandel.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "decode_unchecked.h"
#include "decoder.h"
#include "encoder.h"
#include "occurrence_searcher.h"
#include "stream_format.h"

namespace {

using korvandel::DECODE_READ_SLACK;
using korvandel::DECODE_WRITE_SLACK;

struct BenchStream {
  std::string name;
  std::vector<uint8_t> stream;  // the stream followed by DECODE_READ_SLACK spare bytes
  uint32_t stream_size;
  uint32_t decoded_size;
  uint32_t tokens;
};

uint32_t count_tokens(const uint8_t* stream, uint32_t size) {
  uint32_t tokens = 0;
  for (uint32_t i = 0; i < size; ++tokens) {
    const uint32_t size_code = korvandel::size_code_of(stream[i]);
    i += size_code == korvandel::SIZE_CODE_LITERAL
             ? korvandel::literal_count(stream[i]) + 1
             : korvandel::token_width_for_size_code(size_code);
  }
  return tokens;
}

std::vector<BenchStream>& bench_streams() {
  static std::vector<BenchStream> streams;
  return streams;
}

void add_stream(std::string name, std::vector<uint8_t> stream) {
  const uint32_t size = static_cast<uint32_t>(stream.size());
  stream.resize(size + korvandel::DECODE_READ_SLACK, 0);
  const korvandel::StreamMeasure m = korvandel::measure_stream(stream.data(), size);
  if (!m.valid) {
    std::printf("skipping %s: not a valid stream\n", name.c_str());
    return;
  }
  const uint32_t tokens = count_tokens(stream.data(), size);
  bench_streams().push_back(
      {std::move(name), std::move(stream), size, static_cast<uint32_t>(m.decoded_size), tokens});
}

// ---------------------------------------------------------------------------
// Generated streams.

struct TokenMix {
  int literal_percent;     // of tokens that are literal runs
  int one_byte_percent;    // of match tokens in the 1-byte form
  int two_byte_percent;    // of match tokens in the 2-byte form; the rest take 3
  int tiny_match_percent;  // of match tokens that are 4 bytes long
};

// Text: many short matches close by, literal runs between them.
constexpr TokenMix TEXT_MIX{35, 35, 50, 60};
// Binary: more literals and more far matches.
constexpr TokenMix BINARY_MIX{50, 25, 35, 50};

std::vector<uint8_t> generate_stream(uint32_t seed, uint32_t output_size, TokenMix mix) {
  std::mt19937 rng(seed);
  auto percent = [&rng](int p) { return static_cast<int>(rng() % 100) < p; };
  auto between = [&rng](uint32_t low, uint32_t high) { return low + rng() % (high - low + 1); };
  std::vector<uint8_t> s;
  uint32_t produced = 0;
  while (produced < output_size) {
    if (produced < korvandel::NEAR_WINDOW_SPAN + 1 || percent(mix.literal_percent)) {
      const uint32_t count = between(1, korvandel::MAX_LITERAL_RUN);
      s.push_back(korvandel::literal_header(count));
      for (uint32_t i = 0; i < count; ++i) s.push_back(static_cast<uint8_t>(between(32, 122)));
      produced += count;
      continue;
    }
    const uint32_t length = percent(mix.tiny_match_percent) ? korvandel::TINY_MATCH_LENGTH
                                                            : korvandel::SHORT_MATCH_LENGTH;
    uint32_t size_code;
    uint32_t distance;
    if (percent(mix.one_byte_percent)) {
      size_code = korvandel::SIZE_CODE_1_BYTE;
      distance = between(length, korvandel::TINY_WINDOW_SPAN);
    } else if (percent(mix.two_byte_percent)) {
      size_code = korvandel::SIZE_CODE_2_BYTES;
      distance = between(korvandel::TINY_WINDOW_SPAN + 1, korvandel::NEAR_WINDOW_SPAN);
    } else {
      size_code = korvandel::SIZE_CODE_3_BYTES;
      distance =
          between(korvandel::NEAR_WINDOW_SPAN + 1, std::min(produced, korvandel::FAR_WINDOW_SPAN));
    }
    const uint32_t value = korvandel::match_token_value(distance, length, size_code);
    for (uint32_t i = 0; i < korvandel::token_width_for_size_code(size_code); ++i) {
      s.push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
    produced += length;
  }
  return s;
}

// ---------------------------------------------------------------------------
// Corpus streams: a prefix of each file, encoded once at start-up with the
// occurrence searcher (whose streams are those of the exhaustive one, in
// seconds rather than minutes). --corpus_prefix_kib=N sets the prefix; 0
// takes whole files.

size_t corpus_prefix = 1 << 20;

const char* const CORPUS_FILES[] = {
    "canterbury/alice29.txt", "silesia/dickens",        "silesia/xml",     "snappy/html",
    "calgary/progc",          "canterbury/kennedy.xls", "silesia/ooffice", "silesia/x-ray",
};

// Encodes `data` and adds its stream under `name`.
void add_encoded_stream(const std::string& name, const std::vector<uint8_t>& data) {
  const auto size = static_cast<uint32_t>(data.size());
  std::vector<uint8_t> encoded(korvandel::max_encoded_size(size));
  std::vector<uint8_t> workspace(korvandel::occurrence_searcher_workspace_size(size));
  const korvandel::WindowSearcher searcher =
      korvandel::make_occurrence_searcher(data.data(), size, workspace.data(), 0x5eed);
  const uint32_t encoded_size =
      korvandel::encode_buffer_with(data.data(), size, encoded.data(), searcher);
  encoded.resize(encoded_size);
  add_stream(name, std::move(encoded));
}

// Small results too, from the first file: there the exact steps at the ends
// of the buffers and the call itself weigh most.
constexpr size_t SMALL_PREFIXES[] = {1 << 10, 16 << 10};

void add_corpus_streams() {
  const std::filesystem::path dir(KORVANDEL_CORPUS_DIR);
  if (!std::filesystem::is_directory(dir)) {
    std::printf("corpus folder %s not found: corpus streams skipped\n", KORVANDEL_CORPUS_DIR);
    return;
  }
  for (const char* file : CORPUS_FILES) {
    std::ifstream in(dir / file, std::ios::binary);
    if (!in) {
      std::printf("corpus file %s not found: skipped\n", file);
      continue;
    }
    std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
    const std::string name =
        std::string("corpus:") + std::filesystem::path(file).filename().string();
    if (file == CORPUS_FILES[0]) {
      for (const size_t prefix : SMALL_PREFIXES) {
        if (data.size() <= prefix) continue;
        add_encoded_stream(name + "@" + std::to_string(prefix >> 10) + "k",
                           std::vector<uint8_t>(data.begin(), data.begin() + prefix));
      }
    }
    if (corpus_prefix != 0 && data.size() > corpus_prefix) data.resize(corpus_prefix);
    add_encoded_stream(name, data);
  }
}

// ---------------------------------------------------------------------------
// The benchmarks.

// An output of the decoded size and `spare` bytes more.
struct OutputBuffer {
  std::vector<uint8_t> bytes;
  OutputBuffer(const BenchStream& s, size_t spare) : bytes(s.decoded_size + spare, 0) {}
};

// Bytes per second count decoded bytes; time_per_token is the time of one
// token, which with the clock rate gives cycles per token.
void set_decode_counters(benchmark::State& state, const BenchStream& s) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * s.decoded_size);
  state.counters["time_per_token"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * s.tokens,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["bytes_per_token"] = static_cast<double>(s.decoded_size) / s.tokens;
}

// Straight into an output of exactly the decoded size.
void bench_decode_buffer(benchmark::State& state, const BenchStream* s) {
  OutputBuffer out(*s, 0);
  for (auto _ : state) {
    const korvandel::DecodeResult r = korvandel::decode_buffer(s->stream.data(), s->stream_size,
                                                               out.bytes.data(), out.bytes.size());
    benchmark::DoNotOptimize(r);
    benchmark::ClobberMemory();
    if (r.status != korvandel::DecodeStatus::ok || r.produced != s->decoded_size) {
      state.SkipWithError("decode_buffer disagrees with measure_stream");
      break;
    }
  }
  set_decode_counters(state, *s);
  state.counters["ratio"] = static_cast<double>(s->stream_size) / s->decoded_size;
}

// Through the library's front door, into an output of the decoded size and
// `spare` bytes more: the rows for 0 and for DECOMPRESS_OUTPUT_SLACK spare
// bytes tell whether room behind the result still buys any speed.
void bench_decompress(benchmark::State& state, const BenchStream* s, size_t spare) {
  OutputBuffer out(*s, spare);
  for (auto _ : state) {
    const korvandel::CodecResult r =
        korvandel::decompress(s->stream.data(), s->stream_size, out.bytes.data(), out.bytes.size());
    benchmark::DoNotOptimize(r);
    benchmark::ClobberMemory();
    if (r.status != korvandel::CodecStatus::ok || r.size != s->decoded_size) {
      state.SkipWithError("decompress disagrees with measure_stream");
      break;
    }
  }
  set_decode_counters(state, *s);
}

void bench_decode_unchecked(benchmark::State& state, const BenchStream* s) {
  OutputBuffer out(*s, DECODE_WRITE_SLACK);
  OutputBuffer checked(*s, 0);
  korvandel::decode_buffer(s->stream.data(), s->stream_size, checked.bytes.data(),
                           checked.bytes.size());
  if (korvandel::decode_buffer_unchecked(s->stream.data(), s->stream_size, out.bytes.data()) !=
          s->decoded_size ||
      !std::equal(out.bytes.begin(), out.bytes.begin() + s->decoded_size, checked.bytes.begin())) {
    state.SkipWithError("the unchecked loop decodes differently");
    return;
  }
  for (auto _ : state) {
    const uint32_t produced =
        korvandel::decode_buffer_unchecked(s->stream.data(), s->stream_size, out.bytes.data());
    benchmark::DoNotOptimize(produced);
    benchmark::ClobberMemory();
  }
  set_decode_counters(state, *s);
}

// The yardstick copy of the same size. Source and destination lie in one
// block, 64 bytes off a 4 KiB multiple apart: glibc's memcpy uses rep movsb
// on this CPU, which slows down tenfold when the two are less than 64 bytes
// apart modulo 4 KiB, and separate heap blocks often are.
void bench_memcpy(benchmark::State& state, const BenchStream* s) {
  const size_t span = (static_cast<size_t>(s->decoded_size) + 4096 + 4095) & ~size_t{4095};
  std::vector<uint8_t> block(2 * span + 4096, 0x61);
  const uintptr_t base = reinterpret_cast<uintptr_t>(block.data());
  uint8_t* const from = block.data() + ((4096 - (base & 4095)) & 4095);
  uint8_t* const to = from + span + 64;
  for (auto _ : state) {
    std::memcpy(to, from, s->decoded_size);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * s->decoded_size);
}

void bench_measure_stream(benchmark::State& state, const BenchStream* s) {
  for (auto _ : state) {
    const korvandel::StreamMeasure m = korvandel::measure_stream(s->stream.data(), s->stream_size);
    benchmark::DoNotOptimize(m);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * s->decoded_size);
}

// Only the walk from token to token, with nothing moved: each token's start
// follows from the previous token's first byte, which the loop takes out of
// bytes already loaded, exactly as the decoder does. No decoder of the format
// can beat this row, so it shows how much of decode_buffer's time is the
// walk itself and how much the moves and tests add.
uint32_t walk_tokens(const uint8_t* stream, uint32_t stream_size) {
  const uint8_t* in = stream;
  const uint8_t* const end = stream + stream_size;
  uint32_t produced = 0;
  uint64_t first = stream_size != 0 ? in[0] : 0;
  while (in < end) {
    const uint32_t size_code = korvandel::size_code_of(static_cast<uint32_t>(first));
    if (size_code == korvandel::SIZE_CODE_LITERAL) {
      const uint64_t count_bits = korvandel::literal_count_bits(first);
      const uint64_t after = korvandel::load_le64(in + 1);
      produced += static_cast<uint32_t>(count_bits >> 3);
      in += (count_bits >> 3) + 1;
      // A run of 8 ends beyond the loaded bytes, as in the decoder, which
      // leaves it to its exact step; the encoder never writes one.
      first = count_bits <= 8 * korvandel::MAX_LITERAL_RUN ? after >> count_bits : in[0];
    } else {
      const uint32_t word = korvandel::load_le32(in);
      produced += korvandel::match_length(word);
      in += korvandel::token_width_for_size_code(size_code);
      first = word >> korvandel::match_token_bits(size_code);
    }
  }
  return produced;
}

void bench_token_walk(benchmark::State& state, const BenchStream* s) {
  if (walk_tokens(s->stream.data(), s->stream_size) != s->decoded_size) {
    state.SkipWithError("the walk counts a different size");
    return;
  }
  for (auto _ : state) {
    const uint32_t produced = walk_tokens(s->stream.data(), s->stream_size);
    benchmark::DoNotOptimize(produced);
  }
  set_decode_counters(state, *s);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  const std::string prefix_flag = "--corpus_prefix_kib=";
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind(prefix_flag, 0) == 0) {
      corpus_prefix = std::stoul(arg.substr(prefix_flag.size())) << 10;
    } else {
      std::printf("unknown argument %s\n", argv[i]);
      return 1;
    }
  }
  add_stream("generated:text", generate_stream(1, 1 << 20, TEXT_MIX));
  add_stream("generated:binary", generate_stream(2, 1 << 20, BINARY_MIX));
  add_corpus_streams();
  for (const BenchStream& s : bench_streams()) {
    benchmark::RegisterBenchmark(("decode_buffer/" + s.name).c_str(), bench_decode_buffer, &s);
    benchmark::RegisterBenchmark(("decompress_exact/" + s.name).c_str(), bench_decompress, &s,
                                 size_t{0});
    benchmark::RegisterBenchmark(("decompress_padded/" + s.name).c_str(), bench_decompress, &s,
                                 korvandel::DECOMPRESS_OUTPUT_SLACK);
    benchmark::RegisterBenchmark(("decode_unchecked/" + s.name).c_str(), bench_decode_unchecked,
                                 &s);
    benchmark::RegisterBenchmark(("memcpy/" + s.name).c_str(), bench_memcpy, &s);
    benchmark::RegisterBenchmark(("measure_stream/" + s.name).c_str(), bench_measure_stream, &s);
    benchmark::RegisterBenchmark(("token_walk/" + s.name).c_str(), bench_token_walk, &s);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
