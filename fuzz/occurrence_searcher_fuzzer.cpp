// The occurrence searcher against references that are plainly right.
//
// The first byte picks the mode. Unless it is 1 modulo 4, the rest is the
// input, at most 1 KiB: it is encoded with the occurrence searcher and with
// the exhaustive one (identical stream, statistics and progress reports
// required), and every ladder question at every position is checked against
// a left-to-right scan. Otherwise the rest is stretched, tiled with a slowly
// changing twist, to an input of up to 384 KiB that reaches into the mid
// window, and every ladder question at every position is checked against
// answers worked out from sorted occurrences.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "byte_io.h"
#include "encoder.h"
#include "exhaustive_searcher.h"
#include "occurrence_searcher.h"
#include "stream_format.h"
#include "support/encoding_checks.h"
#include "support/ladder_reference.h"

namespace {

using korvandel::NO_OCCURRENCE;
using korvandel::reference::LADDER_LENGTHS;
using korvandel::reference::LADDER_SPANS;
using korvandel::reference::LADDER_STEPS;
using korvandel::reference::window_start_for;

constexpr size_t SMALL_INPUT_MAX = 1024;
constexpr size_t STRETCHED_UNIT = 6 << 10;

using korvandel_fuzz::check;

// Asks the ladder at every position, in order up to the first hit.
template <typename Expected>
void check_every_position(const std::vector<uint8_t>& input, uint64_t seed,
                          const Expected& expected) {
  const uint32_t size = static_cast<uint32_t>(input.size());
  std::vector<uint8_t> workspace(korvandel::occurrence_searcher_workspace_size(size));
  const korvandel::WindowSearcher searcher =
      korvandel::make_occurrence_searcher(input.data(), size, workspace.data(), seed);
  // A second searcher runs the whole ladder at each position, as the encoder
  // does.
  std::vector<uint8_t> ladder_workspace(korvandel::occurrence_searcher_workspace_size(size));
  const korvandel::WindowSearcher ladder =
      korvandel::make_occurrence_searcher(input.data(), size, ladder_workspace.data(), seed);
  check(ladder.run_ladder != nullptr, "no whole-ladder entry");
  for (uint32_t position = 1; position + korvandel::MATCH_TAIL_GUARD < size; ++position) {
    korvandel::LadderHit want_hit{korvandel::LADDER_MISSED, NO_OCCURRENCE};
    for (uint32_t step = 0; step < LADDER_STEPS; ++step) {
      const uint32_t window_start = window_start_for(position, LADDER_SPANS[step]);
      const uint32_t got =
          searcher.find_leftmost(searcher.state, position, window_start, LADDER_LENGTHS[step]);
      const uint32_t want = expected(position, step, window_start);
      check(got == want, "a ladder answer differs");
      if (want != NO_OCCURRENCE) {
        want_hit = korvandel::LadderHit{step, want};
        break;
      }
    }
    const korvandel::LadderHit got_hit = ladder.run_ladder(ladder.state, position);
    check(got_hit.step == want_hit.step && got_hit.found == want_hit.found,
          "a whole-ladder answer differs");
  }
}

void check_small(const std::vector<uint8_t>& input, uint64_t seed) {
  const uint32_t size = static_cast<uint32_t>(input.size());
  std::vector<uint8_t> workspace(korvandel::occurrence_searcher_workspace_size(size));
  const korvandel_fuzz::Encoding fast = korvandel_fuzz::encode_with(
      input, korvandel::make_occurrence_searcher(input.data(), size, workspace.data(), seed));
  korvandel::ExhaustiveSearchState exhaustive{input.data()};
  const korvandel_fuzz::Encoding reference =
      korvandel_fuzz::encode_with(input, korvandel::make_exhaustive_searcher(exhaustive));
  korvandel_fuzz::check_same_encoding(fast, reference);
  check_every_position(input, seed, [&input](uint32_t position, uint32_t step, uint32_t start) {
    return korvandel::reference::scan_leftmost(input, position, start, LADDER_LENGTHS[step]);
  });
}

// Tiles the bytes after the first to a length it picks, each tile twisted,
// so that repeats come at many distances, some of them just past a window's
// span.
std::vector<uint8_t> stretch(const uint8_t* data, size_t size) {
  if (size < 2) return {};
  return korvandel_fuzz::tiled(data + 1, size - 1, STRETCHED_UNIT * (1 + data[0] % 64), 17);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint64_t seed = size * 0x9E3779B97F4A7C15ull;
  if (data[0] % 4 != 1) {
    const size_t taken = std::min(size - 1, SMALL_INPUT_MAX);
    check_small(std::vector<uint8_t>(data + 1, data + 1 + taken), seed);
    return 0;
  }
  const std::vector<uint8_t> input = stretch(data + 1, size - 1);
  if (input.empty()) return 0;
  const korvandel::reference::LadderAnswers answers(input);
  check_every_position(input, seed, [&answers](uint32_t position, uint32_t step, uint32_t) {
    return answers(position, step);
  });
  return 0;
}
