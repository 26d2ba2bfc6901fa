// Incremental decoding speed: decompress_stream() fed in pieces of several
// sizes and drained into a room of its own size that is reused from call to
// call (as a program writing to a pipe or file does), beside decompress()
// of the whole stream, in the same run and on the
// same streams: the Silesia files one after the other, compressed as one
// input, and a generated stream of 64 MiB. The Silesia files also make a
// checked stream of 16 MiB blocks, decoded with every check verified and
// with none (what checking costs), and by decompress_checked() on one thread
// beside decompress() of that same stream.
//
//   stream_decode_bench --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
//                       --benchmark_report_aggregates_only=true
//
// bytes_per_second counts decoded bytes, so the rows of a stream compare
// directly; --corpus_files=0 leaves the corpus stream out.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "korvandel/korvandel.hpp"
#include "stream_format.h"
#include "support/checked_streams.h"

namespace {

using korvandel::CodecResult;
using korvandel::CodecStatus;

struct BenchStream {
  std::string name;
  std::vector<uint8_t> stream;
  size_t stream_size;
  size_t decoded_size;
  bool checked;
};

std::vector<BenchStream>& bench_streams() {
  static std::vector<BenchStream> streams;
  return streams;
}

void add_stream(std::string name, std::vector<uint8_t> stream) {
  const size_t size = stream.size();
  const CodecResult decoded = korvandel::decompressed_size(stream.data(), size);
  if (decoded.status != CodecStatus::ok) {
    std::printf("skipping %s: not a valid stream\n", name.c_str());
    return;
  }
  const bool checked = name.find("checked") != std::string::npos;
  bench_streams().push_back({std::move(name), std::move(stream), size, decoded.size, checked});
}

// The checked stream of `input` in korv's blocks, compressed on every core.
std::vector<uint8_t> checked_stream(const std::vector<uint8_t>& input) {
  return korvandel::testing_support::block_stream(input, korvandel::DEFAULT_CHECKED_BLOCK_SIZE,
                                                  korvandel::StreamFraming::checked, 0);
}

// The Silesia files one after the other, compressed as one input: text, a
// database, binaries and images, some 30 MB.
void add_corpus_stream() {
  const std::filesystem::path dir = std::filesystem::path(KORVANDEL_CORPUS_DIR) / "silesia";
  std::vector<uint8_t> input;
  for (const char* file : {"dickens", "ooffice", "x-ray", "xml"}) {
    std::ifstream in(dir / file, std::ios::binary);
    if (!in) {
      std::printf("corpus file silesia/%s not found: corpus stream skipped\n", file);
      return;
    }
    input.insert(input.end(), std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::vector<uint8_t> stream(korvandel::compress_bound(input.size()));
  const CodecResult packed =
      korvandel::compress(input.data(), input.size(), stream.data(), stream.size());
  if (packed.status != CodecStatus::ok) return;
  stream.resize(packed.size);
  add_stream("corpus:silesia", std::move(stream));
  add_stream("corpus:silesia-checked", checked_stream(input));
}

// Tokens in the proportions of text: many short matches close by, some from
// anywhere in the far window, literal runs between them.
std::vector<uint8_t> generate_stream(uint32_t seed, size_t output_size) {
  std::mt19937 rng(seed);
  const auto percent = [&rng](uint32_t p) { return rng() % 100 < p; };
  const auto between = [&rng](uint32_t low, uint32_t high) {
    return low + rng() % (high - low + 1);
  };
  std::vector<uint8_t> s;
  size_t produced = 0;
  while (produced < output_size) {
    if (produced < korvandel::FAR_WINDOW_SPAN || percent(35)) {
      const uint32_t count = between(1, korvandel::MAX_LITERAL_RUN);
      s.push_back(korvandel::literal_header(count));
      for (uint32_t i = 0; i < count; ++i) s.push_back(static_cast<uint8_t>(between(32, 122)));
      produced += count;
      continue;
    }
    const uint32_t length =
        percent(60) ? korvandel::TINY_MATCH_LENGTH : korvandel::SHORT_MATCH_LENGTH;
    uint32_t size_code = korvandel::SIZE_CODE_3_BYTES;
    uint32_t distance = between(korvandel::NEAR_WINDOW_SPAN + 1, korvandel::FAR_WINDOW_SPAN);
    if (percent(35)) {
      size_code = korvandel::SIZE_CODE_1_BYTE;
      distance = between(length, korvandel::TINY_WINDOW_SPAN);
    } else if (percent(60)) {
      size_code = korvandel::SIZE_CODE_2_BYTES;
      distance = between(korvandel::TINY_WINDOW_SPAN + 1, korvandel::NEAR_WINDOW_SPAN);
    }
    const uint32_t value = korvandel::match_token_value(distance, length, size_code);
    for (uint32_t i = 0; i < korvandel::token_width_for_size_code(size_code); ++i)
      s.push_back(static_cast<uint8_t>(value >> (8 * i)));
    produced += length;
  }
  return s;
}

void set_counters(benchmark::State& state, const BenchStream& s) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(s.decoded_size));
}

void bench_decompress(benchmark::State& state, const BenchStream* s) {
  std::vector<uint8_t> output(s->decoded_size);
  for (auto _ : state) {
    const CodecResult r =
        korvandel::decompress(s->stream.data(), s->stream_size, output.data(), output.size());
    benchmark::DoNotOptimize(r);
    benchmark::ClobberMemory();
    if (r.status != CodecStatus::ok || r.size != s->decoded_size) {
      state.SkipWithError("decompress failed");
      break;
    }
  }
  set_counters(state, *s);
}

struct Pieces {
  size_t input;  // stream bytes per call; SIZE_MAX for the whole stream
  size_t room;   // output room per call; SIZE_MAX for the whole result
};

// One decoder for every run, as a program decoding many streams keeps one.
korvandel::StreamDecoder* decoder() {
  static korvandel::StreamDecoder* const shared = korvandel::create_stream_decoder();
  return shared;
}

// Decodes the whole stream in pieces; returns the bytes delivered, or
// SIZE_MAX when a call failed.
size_t decode_in_pieces(const BenchStream& s, Pieces pieces, korvandel::StreamChecks checks,
                        std::vector<uint8_t>& room) {
  korvandel::StreamDecoder* const d = decoder();
  korvandel::set_stream_checks(d, checks);
  size_t delivered = 0;
  for (size_t fed = 0; fed < s.stream_size;) {
    const size_t piece = std::min(pieces.input, s.stream_size - fed);
    korvandel::InBuffer in{s.stream.data() + fed, piece, 0};
    while (in.pos < in.size) {
      korvandel::OutBuffer out{room.data(), room.size(), 0};
      if (korvandel::decompress_stream(d, &in, &out).status != CodecStatus::ok) return SIZE_MAX;
      delivered += out.pos;
      benchmark::ClobberMemory();
    }
    fed += piece;
  }
  korvandel::OutBuffer out{room.data(), room.size(), 0};
  if (korvandel::decompress_stream_end(d, &out).status != CodecStatus::ok) return SIZE_MAX;
  return delivered + out.pos;
}

void bench_decompress_stream(benchmark::State& state, const BenchStream* s, Pieces pieces,
                             korvandel::StreamChecks checks) {
  std::vector<uint8_t> room(std::min(pieces.room, s->decoded_size + 1));
  for (auto _ : state) {
    const size_t delivered = decode_in_pieces(*s, pieces, checks, room);
    benchmark::DoNotOptimize(delivered);
    if (delivered != s->decoded_size) {
      state.SkipWithError("decompress_stream failed");
      break;
    }
  }
  set_counters(state, *s);
}

void bench_decompress_checked(benchmark::State& state, const BenchStream* s) {
  std::vector<uint8_t> output(s->decoded_size);
  for (auto _ : state) {
    const CodecResult r = korvandel::decompress_checked(s->stream.data(), s->stream_size,
                                                        output.data(), output.size(), 1);
    benchmark::DoNotOptimize(r);
    benchmark::ClobberMemory();
    if (r.status != CodecStatus::ok || r.size != s->decoded_size) {
      state.SkipWithError("decompress_checked failed");
      break;
    }
  }
  set_counters(state, *s);
}

std::string size_name(size_t size) {
  if (size == SIZE_MAX) return "all";
  if (size >= (size_t{1} << 20)) return std::to_string(size >> 20) + "M";
  return std::to_string(size >> 10) + "K";
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  bool corpus = true;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--corpus_files=0") {
      corpus = false;
    } else {
      std::printf("unknown argument %s\n", argv[i]);
      return 1;
    }
  }
  if (decoder() == nullptr) return std::printf("no memory for a decoder\n"), 1;
  if (corpus) add_corpus_stream();
  add_stream("generated:text", generate_stream(1, size_t{64} << 20));
  const Pieces piece_sizes[] = {
      {SIZE_MAX, SIZE_MAX},
      {size_t{64} << 10, size_t{64} << 10},
      {size_t{1} << 20, size_t{1} << 20},
      {size_t{1} << 20, size_t{4} << 20},
      {size_t{4} << 20, size_t{16} << 20},
      {size_t{16} << 20, size_t{64} << 20},
  };
  for (const BenchStream& s : bench_streams()) {
    benchmark::RegisterBenchmark(("decompress/" + s.name).c_str(), bench_decompress, &s);
    if (s.checked) {
      benchmark::RegisterBenchmark(("decompress_checked/threads:1/" + s.name).c_str(),
                                   bench_decompress_checked, &s);
    }
    for (const Pieces& p : piece_sizes) {
      const std::string name = "decompress_stream/in:" + size_name(p.input) +
                               "/room:" + size_name(p.room) + "/" + s.name;
      if (!s.checked) {
        benchmark::RegisterBenchmark(name.c_str(), bench_decompress_stream, &s, p,
                                     korvandel::StreamChecks::framing);
        continue;
      }
      benchmark::RegisterBenchmark((name + "/verified").c_str(), bench_decompress_stream, &s, p,
                                   korvandel::StreamChecks::strict);
      benchmark::RegisterBenchmark((name + "/unverified").c_str(), bench_decompress_stream, &s, p,
                                   korvandel::StreamChecks::none);
    }
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
