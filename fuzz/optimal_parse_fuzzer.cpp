// The optimal parse of the upper levels on arbitrary inputs, in pieces of any
// size and with any penalty: every stream decodes to its input, has its own
// tokens' counters and progress reports, fits the worst-case bound, leaves
// the bytes behind it alone, and is the same on several threads (each piece
// a segment, parsed from the parallel encoder's links) as on one (from the
// occurrence searcher's).
//
// Byte 0 picks the thread count (2 to 9), bytes 1 and 2 the piece size (1 to
// 4096, but no more than 1024 pieces), byte 3 the penalty (0 to 255 sixty-
// fourths of a byte), byte 4 the shape: unless it is 0 modulo 4 the rest is
// the input, at most 8 KiB; otherwise the rest is tiled, with a twist in
// every tile, to up to 200 KiB, so that progress is reported and matches
// reach across many pieces.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "optimal_parse.h"
#include "parallel_encoder.h"
#include "stream_format.h"
#include "support/encoding_checks.h"

namespace {

constexpr size_t RAW_INPUT_MAX = 8 << 10;
constexpr size_t TILE_UNIT = 4 << 10;
constexpr size_t MAX_PIECES = 1024;

using korvandel_fuzz::Encoding;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 6) return 0;
  const uint32_t threads = 2 + data[0] % 8;
  const uint32_t asked_piece = 1 + (data[1] | uint32_t{data[2]} << 8) % 4096;
  const uint32_t penalty = data[3] * (korvandel::COST_SCALE / 64);
  const uint8_t shape = data[4];
  const uint8_t* const rest = data + 5;
  const size_t rest_size = size - 5;
  const std::vector<uint8_t> input =
      korvandel_fuzz::shaped_input(shape, rest, rest_size, RAW_INPUT_MAX, TILE_UNIT, 13);
  const auto input_size = static_cast<uint32_t>(input.size());
  // Pieces of a byte are worth trying on short inputs only: each is a
  // hand-over between threads.
  const uint32_t piece = std::max(asked_piece, static_cast<uint32_t>(input.size() / MAX_PIECES));

  // Left uninitialised, as a caller's may be.
  const std::unique_ptr<uint8_t[]> alone_workspace(
      new uint8_t[korvandel::optimal_encoder_workspace_size(input_size, piece)]);
  const Encoding alone = korvandel_fuzz::capture_encoding(
      input.size(),
      [&](uint8_t* output, const korvandel::ProgressSink& progress, korvandel::EncodeStats* stats) {
        return korvandel::encode_optimal(input.data(), input_size, output, penalty, piece,
                                         alone_workspace.get(), 1, progress, stats);
      });
  korvandel_fuzz::check_encoding_of(alone, input);

  const korvandel::ParallelPlan plan =
      korvandel::plan_optimal_encoding(input_size, threads, piece, penalty);
  const std::unique_ptr<uint8_t[]> workspace(new uint8_t[plan.workspace_size]);
  const Encoding shared = korvandel_fuzz::capture_encoding(
      input.size(),
      [&](uint8_t* output, const korvandel::ProgressSink& progress, korvandel::EncodeStats* stats) {
        return korvandel::encode_parallel(input.data(), input_size, output, plan, workspace.get(),
                                          2, progress, stats);
      });
  korvandel_fuzz::check_same_encoding(shared, alone);
  return 0;
}
