// The hash encoder of the middle levels on arbitrary inputs, with segments of
// any size: every stream decodes to its input, has its own tokens' counters
// and progress reports, fits the worst-case bound, leaves the bytes behind
// it alone, and is the same on several threads as on one.
//
// Byte 0 picks the level (the hash levels, from the first to the last), byte
// 1 the thread count (2 to 9), bytes 2 and 3 the segment size (1 to 65536,
// made a multiple of 7 by the plan, but no more than 16 segments: each clears
// and primes its tables), byte 4 the shape: unless it is 0 modulo 4 the rest
// is the input, at most 64 KiB; otherwise the rest is tiled, with a twist in
// every tile, to up to 400 KiB, so that progress is reported and matches
// reach back across many segments and the priming before them.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "compression_levels.h"
#include "hash_encoder.h"
#include "stream_format.h"
#include "support/encoding_checks.h"

namespace {

constexpr size_t RAW_INPUT_MAX = 64 << 10;
constexpr size_t TILE_UNIT = 8 << 10;
constexpr size_t MAX_SEGMENTS = 16;

using korvandel_fuzz::Encoding;

Encoding encode_on(const std::vector<uint8_t>& input, const korvandel::HashLevel& level,
                   uint32_t threads, uint32_t segment_size) {
  const auto size = static_cast<uint32_t>(input.size());
  const korvandel::SegmentPlan plan =
      korvandel::plan_hash_encoding(size, threads, segment_size, level);
  const std::unique_ptr<uint8_t[]> workspace(new uint8_t[plan.workspace_size]);
  return korvandel_fuzz::capture_encoding(
      input.size(),
      [&](uint8_t* output, const korvandel::ProgressSink& progress, korvandel::EncodeStats* stats) {
        return korvandel::encode_hash(input.data(), size, output, level, plan, workspace.get(),
                                      progress, stats);
      });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 6) return 0;
  constexpr int HASH_LEVELS = korvandel::LAST_HASH_LEVEL - korvandel::FIRST_HASH_LEVEL + 1;
  const int level = korvandel::FIRST_HASH_LEVEL + data[0] % HASH_LEVELS;
  const korvandel_fuzz::SegmentedCase c =
      korvandel_fuzz::segmented_case(data, size, RAW_INPUT_MAX, TILE_UNIT, MAX_SEGMENTS);
  const std::vector<uint8_t>& input = c.input;
  const uint32_t threads = c.threads;
  const uint32_t segment = c.segment;
  const korvandel::HashLevel& settings = korvandel::settings_for_level(level).hash;
  const Encoding alone = encode_on(input, settings, 1, segment);
  korvandel_fuzz::check_encoding_of(alone, input);
  const Encoding on_threads = encode_on(input, settings, threads, segment);
  korvandel_fuzz::check_same_encoding(on_threads, alone);
  return 0;
}
