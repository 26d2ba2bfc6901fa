// The parallel encoder against the one-thread encoder on small inputs cut
// into small segments: identical stream, statistics and progress reports.
//
// Byte 0 picks the thread count (2 to 9), bytes 1 and 2 the segment size
// (1 to 4096, but no more than 128 segments), byte 3 the shape: unless it is
// 0 modulo 4 the rest is the input, at most 8 KiB; otherwise the rest is
// tiled, with a twist in every tile, to up to 200 KiB, so that progress is
// reported and matches reach across many segments.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "encoder.h"
#include "occurrence_searcher.h"
#include "parallel_encoder.h"
#include "stream_format.h"
#include "support/encoding_checks.h"

namespace {

constexpr size_t RAW_INPUT_MAX = 8 << 10;
constexpr size_t TILE_UNIT = 4 << 10;
// Each segment looks back one near span through the links, and under
// libFuzzer every comparison there is recorded in tables the worker threads
// share: with 1024 segments of a 200 KiB input one run took 40 s on 15 cores.
constexpr size_t MAX_SEGMENTS = 128;

using korvandel_fuzz::check_same_encoding;
using korvandel_fuzz::Encoding;

Encoding encode_alone(const std::vector<uint8_t>& input) {
  const auto size = static_cast<uint32_t>(input.size());
  std::vector<uint8_t> workspace(korvandel::occurrence_searcher_workspace_size(size));
  return korvandel_fuzz::encode_with(
      input, korvandel::make_occurrence_searcher(input.data(), size, workspace.data(), 1));
}

Encoding encode_on_threads(const std::vector<uint8_t>& input, uint32_t threads,
                           uint32_t segment_size) {
  const auto size = static_cast<uint32_t>(input.size());
  Encoding e;
  e.stream.resize(korvandel::max_encoded_size(size));
  const korvandel::ParallelPlan plan =
      korvandel::plan_parallel_encoding(size, threads, segment_size);
  const std::unique_ptr<uint8_t[]> workspace(new uint8_t[plan.workspace_size]);
  e.stream.resize(korvandel::encode_parallel(input.data(), size, e.stream.data(), plan,
                                             workspace.get(), 2,
                                             korvandel_fuzz::progress_into(e.progress), &e.stats));
  return e;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) return 0;
  const uint32_t threads = 2 + data[0] % 8;
  const uint32_t segment_size = 1 + (data[1] | uint32_t{data[2]} << 8) % 4096;
  const uint8_t shape = data[3];
  const uint8_t* const rest = data + 4;
  const size_t rest_size = size - 4;
  const std::vector<uint8_t> input =
      korvandel_fuzz::shaped_input(shape, rest, rest_size, RAW_INPUT_MAX, TILE_UNIT, 13);
  // Segments of a byte are worth trying on short inputs only: each one costs
  // a hand-over between threads.
  const uint32_t segment_floor = static_cast<uint32_t>(input.size() / MAX_SEGMENTS);
  const Encoding want = encode_alone(input);
  const Encoding got = encode_on_threads(input, threads, std::max(segment_size, segment_floor));
  check_same_encoding(got, want);
  return 0;
}
