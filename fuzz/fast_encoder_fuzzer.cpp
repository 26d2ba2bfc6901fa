// The fast encoder of the lower levels on arbitrary inputs, with segments of
// any size: every stream decodes to its input, has its own tokens' counters
// and progress reports, fits the worst-case bound, leaves the bytes behind
// it alone, and is the same on several threads as on one.
//
// Byte 0 picks the level (MIN_LEVEL to 2, the fast ones), byte 1 the thread
// count (2 to 9) and the literal-run form of the run on threads (the one
// thread runs the processor's own, which must write the same bytes), bytes 2 and 3 the segment size
// (1 to 65536, made a multiple of 7 by the plan, but no more than 16 segments: each clears and
// primes its tables), byte 4 the shape: unless it is 0 modulo 4 the
// rest is the input, at most 64 KiB; otherwise the rest is tiled, with a
// twist in every tile, to up to 400 KiB, so that progress is reported and
// matches reach back across many segments and the priming before them.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "compression_levels.h"
#include "fast_encoder.h"
#include "stream_format.h"
#include "support/encoding_checks.h"
#include "token_writer.h"

namespace {

constexpr size_t RAW_INPUT_MAX = 64 << 10;
constexpr size_t TILE_UNIT = 8 << 10;
constexpr size_t MAX_SEGMENTS = 16;

using korvandel_fuzz::Encoding;

Encoding encode_on(const std::vector<uint8_t>& input, const korvandel::FastSettings& settings,
                   uint32_t threads, uint32_t segment_size) {
  const auto size = static_cast<uint32_t>(input.size());
  const korvandel::FastPlan plan = korvandel::plan_fast_encoding(size, threads, segment_size);
  const std::unique_ptr<uint8_t[]> workspace(new uint8_t[plan.workspace_size]);
  return korvandel_fuzz::capture_encoding(
      input.size(),
      [&](uint8_t* output, const korvandel::ProgressSink& progress, korvandel::EncodeStats* stats) {
        return korvandel::encode_fast(input.data(), size, output, settings, plan, workspace.get(),
                                      progress, stats);
      });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 6) return 0;
  constexpr int FAST_LEVELS = 2 - korvandel::MIN_LEVEL + 1;
  int level = korvandel::MIN_LEVEL + data[0] % FAST_LEVELS;
  if (level == 0) level = 1;
  const korvandel_fuzz::SegmentedCase c =
      korvandel_fuzz::segmented_case(data, size, RAW_INPUT_MAX, TILE_UNIT, MAX_SEGMENTS);
  const std::vector<uint8_t>& input = c.input;
  const uint32_t threads = c.threads;
  const uint32_t segment = c.segment;
  const korvandel::FastSettings settings = korvandel::settings_for_level(level).fast;
  const Encoding alone = encode_on(input, settings, 1, segment);
  korvandel_fuzz::check_encoding_of(alone, input);
  const korvandel::LiteralRunForm own = korvandel::literal_run_form();
  korvandel::choose_literal_run_form(static_cast<korvandel::LiteralRunForm>(data[1] / 8 % 3));
  const Encoding on_threads = encode_on(input, settings, threads, segment);
  korvandel::choose_literal_run_form(own);
  korvandel_fuzz::check_same_encoding(on_threads, alone);
  return 0;
}
