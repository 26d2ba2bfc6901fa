// The optimal parse of the upper levels, held against a plain reference: the
// links it reads are the previous occurrences found by scanning back, every
// piece's cost is the cheapest path a plain shortest-path search finds, its
// matches copy what they claim at the distances the decoding-speed rule
// names, and whole encodings are valid streams of their input, never larger
// than the greedy stream on one piece.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "encoder.h"
#include "occurrence_searcher.h"
#include "optimal_parse.h"
#include "packed_answers.h"
#include "support/encoding_capture.h"
#include "support/generated_inputs.h"
#include "token_walk.h"
#include "token_writer.h"

namespace korvandel {
namespace {

using Bytes = std::vector<uint8_t>;
using testing_support::Encoding;

bool same_bytes(const Bytes& input, size_t a, size_t b, size_t length) {
  return std::memcmp(input.data() + a, input.data() + b, length) == 0;
}

// The previous occurrence of the `length` bytes at p, at most a far span
// back, by scanning; -1 for none.
long previous_by_scanning(const Bytes& input, size_t p, size_t length) {
  const size_t floor = p > FAR_WINDOW_SPAN ? p - FAR_WINDOW_SPAN : 0;
  for (size_t q = p; q-- > floor;) {
    if (same_bytes(input, q, p, length)) return static_cast<long>(q);
  }
  return -1;
}

// Links as the searcher keeps them, found by scanning: rings as long as the
// input (a power of two, so that the bias, a multiple of it, maps position p
// to slot p), holding the biased previous occurrence or 0, for every position
// below input size - MATCH_TAIL_GUARD.
struct ScannedLinks {
  std::vector<uint32_t> short_ring;
  std::vector<uint32_t> tiny_ring;
  PreviousLinks links;
};

ScannedLinks scan_links(const Bytes& input) {
  size_t ring = 64;
  while (ring < input.size()) ring *= 2;
  ScannedLinks scanned{std::vector<uint32_t>(ring, 0), std::vector<uint32_t>(ring, 0), {}};
  for (size_t p = 0; p + MATCH_TAIL_GUARD < input.size(); ++p) {
    const long short_previous = previous_by_scanning(input, p, SHORT_MATCH_LENGTH);
    const long tiny_previous = previous_by_scanning(input, p, TINY_MATCH_LENGTH);
    if (short_previous >= 0)
      scanned.short_ring[p] = static_cast<uint32_t>(short_previous) + POSITION_BIAS;
    if (tiny_previous >= 0)
      scanned.tiny_ring[p] = static_cast<uint32_t>(tiny_previous) + POSITION_BIAS;
  }
  scanned.links = PreviousLinks{{scanned.short_ring.data(), scanned.tiny_ring.data()},
                                static_cast<uint32_t>(ring - 1)};
  return scanned;
}

// The nearest occurrence a match of `length` bytes at p may copy (at least
// its length back, at most a far span), by scanning; 0 for none.
size_t nearest_copyable_distance(const Bytes& input, size_t p, size_t length) {
  for (size_t d = length; d <= std::min(p, size_t{FAR_WINDOW_SPAN}); ++d) {
    if (same_bytes(input, p - d, p, length)) return d;
  }
  return 0;
}

bool match_allowed(const Bytes& input, size_t p, size_t length, size_t end) {
  return p != 0 && p + MATCH_TAIL_GUARD < input.size() && p + length <= end;
}

size_t width_of(size_t distance) {
  return distance <= TINY_WINDOW_SPAN ? 1 : distance <= NEAR_WINDOW_SPAN ? 2 : 3;
}

// The cheapest path over [start, end) by a plain shortest-path search.
uint64_t cheapest_path(const Bytes& input, size_t start, size_t end, uint32_t penalty) {
  std::vector<uint64_t> cost(end - start + 1, UINT64_MAX);
  cost[end - start] = 0;
  for (size_t p = end; p-- > start;) {
    uint64_t best = UINT64_MAX;
    for (size_t run = 1; run <= 7 && p + run <= end; ++run) {
      best = std::min(best, (1 + run) * COST_SCALE + penalty + cost[p + run - start]);
    }
    for (const size_t length : {size_t{4}, size_t{8}}) {
      if (!match_allowed(input, p, length, end)) continue;
      const size_t d = nearest_copyable_distance(input, p, length);
      if (d != 0)
        best = std::min(best, width_of(d) * COST_SCALE + penalty + cost[p + length - start]);
    }
    cost[p - start] = best;
  }
  return cost[0];
}

// Small inputs where every kind of token competes: runs, short periods,
// small alphabets, words, and text with noise between.
std::vector<testing_support::GeneratedInput> small_inputs() {
  return {
      {"zeros", [] { return Bytes(3000, 0); }},
      {"period_3", [] { return testing_support::periodic_bytes(3000, 3, 1); }},
      {"period_31", [] { return testing_support::periodic_bytes(3000, 31, 2); }},
      {"period_40", [] { return testing_support::periodic_bytes(3000, 40, 3); }},
      {"two_letters", [] { return testing_support::random_bytes(3000, 2, 4); }},
      {"four_letters", [] { return testing_support::random_bytes(3000, 4, 5); }},
      {"words", [] { return testing_support::wordy_bytes(3000, 6); }},
      {"words_and_noise",
       [] {
         Bytes input = testing_support::wordy_bytes(1500, 7);
         const Bytes noise = testing_support::random_bytes(500, 256, 8);
         input.insert(input.end(), noise.begin(), noise.end());
         const Bytes more = testing_support::wordy_bytes(1000, 9);
         input.insert(input.end(), more.begin(), more.end());
         return input;
       }},
  };
}

class OptimalParseTest : public testing::TestWithParam<testing_support::GeneratedInput> {};

TEST_P(OptimalParseTest, SearcherLinksAreThePreviousOccurrences) {
  const Bytes input = GetParam().make();
  const ScannedLinks scanned = scan_links(input);
  const auto size = static_cast<uint32_t>(input.size());
  std::vector<uint8_t> workspace(occurrence_searcher_workspace_size(size));
  const WindowSearcher searcher = make_occurrence_searcher(input.data(), size, workspace.data(), 3);
  const PreviousLinks links = occurrence_searcher_links(searcher, size);
  for (uint32_t p = 0; p + MATCH_TAIL_GUARD < size; ++p) {
    const uint32_t at = p + POSITION_BIAS;
    ASSERT_EQ(links.ring[SHORT_KEYS][at & links.ring_mask], scanned.short_ring[p]) << "at " << p;
    ASSERT_EQ(links.ring[TINY_KEYS][at & links.ring_mask], scanned.tiny_ring[p]) << "at " << p;
  }
}

TEST_P(OptimalParseTest, EveryPieceCostsWhatTheCheapestPathCosts) {
  const Bytes input = GetParam().make();
  const ScannedLinks scanned = scan_links(input);
  const auto size = static_cast<uint32_t>(input.size());
  std::vector<uint32_t> answers(size);
  for (const uint32_t piece : {size, 257u, 64u}) {
    for (const uint32_t penalty : {0u, 1u, COST_SCALE, 4 * COST_SCALE}) {
      SCOPED_TRACE(::testing::Message() << "pieces of " << piece << ", penalty " << penalty);
      for (uint32_t start = 0; start < size; start += piece) {
        const uint32_t end = std::min(size, start + piece);
        ASSERT_EQ(parse_piece(scanned.links, size, start, end, penalty, answers.data()),
                  cheapest_path(input, start, end, penalty))
            << "piece at " << start;
      }
    }
  }
}

TEST_P(OptimalParseTest, PathsCopyWhatTheyClaimAtTheNamedDistances) {
  const Bytes input = GetParam().make();
  const ScannedLinks scanned = scan_links(input);
  const auto size = static_cast<uint32_t>(input.size());
  std::vector<uint32_t> answers(size);
  for (const uint32_t penalty : {0u, 2 * COST_SCALE}) {
    const uint64_t cost = parse_piece(scanned.links, size, 0, size, penalty, answers.data());
    // Walk the path as the token walk does, adding up its cost.
    uint64_t walked = 0;
    size_t stretch = 0;
    const auto close_stretch = [&] {
      const size_t runs = (stretch + 6) / 7;
      walked += (stretch + runs) * COST_SCALE + runs * penalty;
      stretch = 0;
    };
    for (size_t p = 0; p < size;) {
      const LadderHit hit = unpack_answer(answers[p], static_cast<uint32_t>(p));
      if (hit.step == LADDER_MISSED || !ladder_is_asked(static_cast<uint32_t>(p), size)) {
        ++stretch;
        ++p;
        continue;
      }
      close_stretch();
      const size_t length = LADDER_QUESTIONS[hit.step].needle_length;
      const size_t d = p - hit.found;
      ASSERT_TRUE(match_allowed(input, p, length, size)) << "at " << p;
      ASSERT_TRUE(d >= length && same_bytes(input, hit.found, p, length)) << "at " << p;
      const size_t nearest = nearest_copyable_distance(input, p, length);
      const size_t width = token_width_for_size_code(MATCH_LADDER[hit.step].size_code);
      EXPECT_EQ(width, width_of(nearest)) << "at " << p;
      if (width == 1) {
        // The farthest occurrence within a 1-byte token's reach.
        for (size_t farther = d + 1; farther <= std::min(p, size_t{TINY_WINDOW_SPAN}); ++farther) {
          EXPECT_FALSE(same_bytes(input, p - farther, p, length)) << "at " << p;
        }
      } else {
        EXPECT_EQ(d, nearest) << "at " << p;
      }
      walked += width * COST_SCALE + penalty;
      p += length;
    }
    close_stretch();
    EXPECT_EQ(walked, cost) << "penalty " << penalty;
  }
}

TEST_P(OptimalParseTest, OnePieceIsNeverLargerThanTheGreedyStream) {
  const Bytes input = GetParam().make();
  const auto size = static_cast<uint32_t>(input.size());
  std::vector<uint8_t> workspace(optimal_encoder_workspace_size(size, size));
  Bytes optimal(max_encoded_size(size));
  optimal.resize(encode_optimal(input.data(), size, optimal.data(), 1, size, workspace.data(), 4));
  Bytes greedy(max_encoded_size(size));
  greedy.resize(
      encode_buffer_with(input.data(), size, greedy.data(),
                         make_occurrence_searcher(input.data(), size, workspace.data(), 5)));
  EXPECT_LE(optimal.size(), greedy.size());
}

INSTANTIATE_TEST_SUITE_P(
    OptimalParse, OptimalParseTest, testing::ValuesIn(small_inputs()),
    [](const testing::TestParamInfo<testing_support::GeneratedInput>& param_info) {
      return param_info.param.name;
    });

Encoding encode_optimally(const Bytes& input, uint32_t penalty, uint32_t piece) {
  const auto size = static_cast<uint32_t>(input.size());
  std::vector<uint8_t> workspace(optimal_encoder_workspace_size(size, piece) + 1);
  return testing_support::capture_encoding(
      input.size(), [&](uint8_t* output, const ProgressSink& progress, EncodeStats* stats) {
        return encode_optimal(input.data(), size, output, penalty, piece, workspace.data() + 1, 6,
                              progress, stats);
      });
}

class OptimalEncodingTest : public testing::TestWithParam<testing_support::GeneratedInput> {};

TEST_P(OptimalEncodingTest, StreamsDecodeToTheInputWithTheirOwnCountersAndProgress) {
  const Bytes input = GetParam().make();
  testing_support::expect_encoding_of(encode_optimally(input, 1, OPTIMAL_PIECE), input);
  testing_support::expect_encoding_of(encode_optimally(input, 8 * COST_SCALE, OPTIMAL_PIECE),
                                      input);
  // Short pieces (and pieces of a byte, which hold no match) on the shorter
  // inputs, which show their faults as well.
  if (input.size() > 400000) return;
  for (const uint32_t piece : {1000u, 1u}) {
    SCOPED_TRACE(::testing::Message() << "pieces of " << piece);
    testing_support::expect_encoding_of(encode_optimally(input, 1, piece), input);
  }
}

INSTANTIATE_TEST_SUITE_P(
    OptimalEncoding, OptimalEncodingTest,
    testing::ValuesIn(testing_support::hard_inputs({
        {"zeros", [] { return Bytes(300000, 0); }},
        {"empty", [] { return Bytes(); }},
        {"tail_guard_and_one", [] { return Bytes(34, 0); }},
    })),
    [](const testing::TestParamInfo<testing_support::GeneratedInput>& param_info) {
      return param_info.param.name;
    });

}  // namespace
}  // namespace korvandel
