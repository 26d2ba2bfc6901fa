// The links built by shares of the hash values against each key's previous
// occurrence found with a plain map, and the ladder answered from them against
// the sorted answers to every ladder question, for several share counts and
// round sizes. The steps run on one thread here, in the order the parallel
// encoder keeps; its own tests run them on many.
#include "occurrence_links.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "byte_io.h"
#include "parallel_encoder.h"
#include "stream_format.h"
#include "support/generated_inputs.h"
#include "support/ladder_reference.h"

namespace korvandel {
namespace {

using reference::LADDER_STEPS;
using reference::LadderAnswers;
using testing_support::periodic_bytes;
using testing_support::planted_key_bytes;
using testing_support::random_bytes;
using testing_support::wordy_bytes;

uint32_t link_end_of(size_t input_size) {
  return input_size > MATCH_TAIL_GUARD ? static_cast<uint32_t>(input_size) - MATCH_TAIL_GUARD : 0;
}

// For each position that gets a link, the latest earlier position at most a
// far span back holding the same `length` bytes, or NO_OCCURRENCE.
std::vector<uint32_t> previous_occurrences(const std::vector<uint8_t>& input, uint32_t length) {
  const uint32_t end = link_end_of(input.size());
  std::vector<uint32_t> previous(end, NO_OCCURRENCE);
  std::unordered_map<uint64_t, uint32_t> latest;
  latest.reserve(end);
  for (uint32_t position = 0; position < end; ++position) {
    const uint64_t key =
        length == SHORT_MATCH_LENGTH ? load_le64(&input[position]) : load_le32(&input[position]);
    const auto found = latest.find(key);
    if (found != latest.end() && position - found->second <= FAR_WINDOW_SPAN) {
      previous[position] = found->second;
    }
    latest[key] = position;
  }
  return previous;
}

// Links over an input, and the steps that build them, round by round: the
// chunks sorted from the last to the first and the shares linked from the
// last to the first, since neither order may matter.
class LinksUnderTest {
 public:
  LinksUnderTest(const std::vector<uint8_t>& input, uint32_t shares, uint32_t round_size,
                 uint64_t seed)
      : shares_(shares),
        // Left uninitialised, so that only the pages the links use are ever
        // touched: with many shares most of the workspace never is.
        workspace_(new uint8_t[occurrence_links_workspace_size(static_cast<uint32_t>(input.size()),
                                                               shares, round_size) +
                               1]) {
    // One byte in: the links align their parts themselves.
    links_ = make_occurrence_links(input.data(), static_cast<uint32_t>(input.size()), shares,
                                   round_size, workspace_.get() + 1, seed);
  }

  void build_round(uint32_t round) {
    const uint32_t chunks = link_chunk_count(*links_, round);
    for (uint32_t chunk = chunks; chunk-- > 0;) sort_link_chunk(*links_, round, chunk);
    for (uint32_t share = shares_; share-- > 0;) link_share_round(*links_, round, share);
    for (uint32_t chunk = 0; chunk < chunks; ++chunk) publish_link_chunk(*links_, round, chunk);
  }

  const OccurrenceLinks& links() const { return *links_; }
  uint32_t rounds() const { return link_round_count(*links_); }

 private:
  uint32_t shares_;
  std::unique_ptr<uint8_t[]> workspace_;
  OccurrenceLinks* links_;
};

// Compares the links of positions [begin, end) with the reference; returns
// the number of mismatches, reporting the first few.
int compare_links(const LinksUnderTest& under_test, const std::vector<uint32_t> (&want)[2],
                  uint32_t begin, uint32_t end) {
  int mismatches = 0;
  for (uint32_t position = begin; position < end; ++position) {
    for (const uint32_t length : {SHORT_MATCH_LENGTH, TINY_MATCH_LENGTH}) {
      const uint32_t expected = want[length == SHORT_MATCH_LENGTH ? 0 : 1][position];
      const uint32_t got = linked_previous_occurrence(under_test.links(), length, position);
      if (got != expected && ++mismatches <= 5) {
        ADD_FAILURE() << "position " << position << ", " << length << " bytes: linked " << got
                      << ", want " << expected;
      }
    }
  }
  return mismatches;
}

struct LinkRun {
  uint32_t shares;
  uint32_t round_size;
};

// Builds the links round by round and checks each round's positions once it
// is published, and the oldest positions the ring must still hold then: the
// far window before the round.
void expect_exact_links(const std::vector<uint8_t>& input, const std::vector<LinkRun>& runs) {
  const std::vector<uint32_t> want[2] = {previous_occurrences(input, SHORT_MATCH_LENGTH),
                                         previous_occurrences(input, TINY_MATCH_LENGTH)};
  const uint32_t link_end = link_end_of(input.size());
  for (const LinkRun& run : runs) {
    SCOPED_TRACE(::testing::Message() << run.shares << " shares, rounds of " << run.round_size);
    LinksUnderTest under_test(input, run.shares, run.round_size, run.shares * 77 + run.round_size);
    int mismatches = 0;
    for (uint32_t round = 0; round < under_test.rounds() && mismatches == 0; ++round) {
      under_test.build_round(round);
      const uint32_t begin = std::min(round * run.round_size, link_end);
      const uint32_t end = std::min(begin + run.round_size, link_end);
      mismatches += compare_links(under_test, want, begin, end);
      const uint32_t oldest = begin > FAR_WINDOW_SPAN ? begin - FAR_WINDOW_SPAN : 0;
      mismatches += compare_links(under_test, want, oldest, std::min(oldest + 1000, begin));
    }
    EXPECT_EQ(mismatches, 0);
  }
}

struct GeneratedInput {
  std::string name;
  std::function<std::vector<uint8_t>()> make;
};

void PrintTo(const GeneratedInput& input, std::ostream* out) {
  *out << input.name;
}

constexpr size_t FAR_CROSSING_SIZE = (1u << 21) + 70000;

// The searcher's hard cases: all zeros (every key in one share, whose chain
// entries wrap), random bytes, periods around every window span, small
// alphabets and words, keys recurring at the far edge and just beyond it.
const GeneratedInput GENERATED_INPUTS[] = {
    {"zeros_crossing_far_window", [] { return std::vector<uint8_t>(FAR_CROSSING_SIZE, 0); }},
    {"random_crossing_far_window", [] { return random_bytes(FAR_CROSSING_SIZE, 256, 2); }},
    {"period_3", [] { return periodic_bytes(100000, 3, 3); }},
    {"period_32", [] { return periodic_bytes(100000, 32, 5); }},
    {"period_8193", [] { return periodic_bytes(60000, 8193, 10); }},
    {"period_262145", [] { return periodic_bytes(800000, 262145, 13); }},
    {"period_2097151", [] { return periodic_bytes(FAR_CROSSING_SIZE, 2097151, 14); }},
    {"period_2097152", [] { return periodic_bytes(FAR_CROSSING_SIZE, 2097152, 15); }},
    {"two_letters", [] { return random_bytes(200000, 2, 16); }},
    {"four_letters", [] { return random_bytes(200000, 4, 17); }},
    {"words_crossing_far_window", [] { return wordy_bytes(FAR_CROSSING_SIZE, 20); }},
    {"key_recurring_beyond_far_window",
     [] {
       return planted_key_bytes(FAR_CROSSING_SIZE,
                                {{500, 0}, {500 + 2097152, 0}, {40000, 1}, {40000 + 2097151, 1}});
     }},
};

class LinkedInputTest : public testing::TestWithParam<GeneratedInput> {};

TEST_P(LinkedInputTest, LinksAreThePreviousExactOccurrences) {
  // One share, a few, one per core, more shares than some rounds have
  // positions; rounds of one chunk, of several with a short last one, the
  // default and the longest.
  expect_exact_links(GetParam().make(), {{1, 65536},
                                         {3, 100003},
                                         {15, DEFAULT_ROUND},
                                         {64, 4099},
                                         {LINK_SHARES_MAX, LINK_ROUND_MAX}});
}

// The ladder's answer at `position` from the sorted answers.
LadderHit oracle_hit(const LadderAnswers& oracle, uint32_t position) {
  for (uint32_t step = 0; step < LADDER_STEPS; ++step) {
    const uint32_t found = oracle(position, step);
    if (found != NO_OCCURRENCE) return LadderHit{step, found};
  }
  return LadderHit{LADDER_MISSED, NO_OCCURRENCE};
}

TEST_P(LinkedInputTest, LadderFromTheLinksIsExactFromItsFirstPosition) {
  const std::vector<uint8_t> input = GetParam().make();
  const LadderAnswers oracle(input);
  LinksUnderTest under_test(input, 7, 300007, 5);
  for (uint32_t round = 0; round < under_test.rounds(); ++round) under_test.build_round(round);
  const auto size = static_cast<uint32_t>(input.size());
  const uint32_t end = link_end_of(size);
  std::vector<uint8_t> near(LINK_LADDER_NEAR_BYTES);
  // Stretches from the input's start, and from around every point where the
  // near look-back starts to reach a window's edge or the input's start;
  // one of them runs to the end.
  int mismatches = 0;
  for (const uint32_t first :
       {1u, 2u, 100u, NEAR_WINDOW_SPAN - 1, NEAR_WINDOW_SPAN, NEAR_WINDOW_SPAN + 1,
        2 * NEAR_WINDOW_SPAN + 3, MID_WINDOW_SPAN + 5, FAR_WINDOW_SPAN - 1, FAR_WINDOW_SPAN,
        FAR_WINDOW_SPAN + 1, FAR_WINDOW_SPAN + NEAR_WINDOW_SPAN + 1, size / 2}) {
    if (first >= end) continue;
    const uint32_t last = first == 1 ? end : std::min(end, first + 3 * NEAR_WINDOW_SPAN);
    LinkLadder ladder = start_link_ladder(under_test.links(), near.data(), first);
    for (uint32_t position = first; position < last; ++position) {
      const LadderHit got = link_ladder_at(ladder, position);
      const LadderHit want = oracle_hit(oracle, position);
      if ((got.step != want.step || got.found != want.found) && ++mismatches <= 5) {
        ADD_FAILURE() << "from " << first << ", position " << position << ": step " << got.step
                      << " at " << got.found << ", want step " << want.step << " at " << want.found;
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
}

INSTANTIATE_TEST_SUITE_P(OccurrenceLinks, LinkedInputTest, testing::ValuesIn(GENERATED_INPUTS),
                         [](const testing::TestParamInfo<GeneratedInput>& param_info) {
                           return param_info.param.name;
                         });

TEST(OccurrenceLinksTest, RingKeepsTwoRoundsAndAFarWindowAfterItWraps) {
  // Longer than the ring of links, with the longest rounds, where it holds
  // the least to spare, and with rounds that do not divide it.
  const std::vector<uint8_t> input = wordy_bytes((size_t{9} << 20) + 12345, 90);
  expect_exact_links(input, {{5, LINK_ROUND_MAX}, {2, DEFAULT_ROUND + 7}});
}

TEST(OccurrenceLinksTest, ShortInputs) {
  // Inputs with no position to link, or a few, down to rounds of a position.
  for (const size_t size : {0u, 1u, 33u, 34u, 41u, 100u, 5000u}) {
    SCOPED_TRACE(size);
    expect_exact_links(random_bytes(size, 3, static_cast<uint32_t>(size)),
                       {{1, 1}, {2, 7}, {15, 64}, {3, DEFAULT_ROUND}});
  }
}

TEST(OccurrenceLinksTest, WorkspaceIsBoundedWhateverTheInputSize) {
  for (const uint32_t shares : {1u, 2u, 15u, LINK_SHARES_MAX}) {
    for (const uint32_t round : {1u, 65536u, DEFAULT_ROUND, LINK_ROUND_MAX}) {
      size_t previous = 0;
      for (uint64_t size = 0; size <= 0x7FFFFFFFu; size = size * 2 + 1) {
        const size_t bytes =
            occurrence_links_workspace_size(static_cast<uint32_t>(size), shares, round);
        EXPECT_GE(bytes, previous) << size;
        EXPECT_LE(bytes, OCCURRENCE_LINKS_MAX_SHARED + shares * OCCURRENCE_LINKS_MAX_PER_SHARE)
            << size << " bytes, " << shares << " shares, rounds of " << round;
        previous = bytes;
      }
    }
  }
}

TEST(OccurrenceLinksCorpusTest, LinksOfEveryFile) {
  std::vector<std::filesystem::path> files;
  const std::filesystem::path folder(KORVANDEL_CORPUS_DIR);
  std::error_code error;
  if (std::filesystem::is_directory(folder, error)) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, error)) {
      const std::string name = entry.path().filename().string();
      if (entry.is_regular_file() && name != "README.md" && name != "SHA256SUMS" &&
          name != "COPYING") {
        files.push_back(entry.path());
      }
    }
  }
  if (files.empty()) GTEST_SKIP() << "no corpus files in " << KORVANDEL_CORPUS_DIR;
  std::sort(files.begin(), files.end());
  for (const auto& path : files) {
    std::ifstream file(path, std::ios::binary);
    const std::vector<uint8_t> input((std::istreambuf_iterator<char>(file)),
                                     std::istreambuf_iterator<char>());
    SCOPED_TRACE(path.string());
    expect_exact_links(input, {{15, DEFAULT_ROUND}});
  }
}

}  // namespace
}  // namespace korvandel
