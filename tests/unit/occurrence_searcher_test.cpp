// The occurrence searcher against independent answers to the ladder's
// questions: a plain left-to-right scan on short inputs, and an index of every
// key's sorted occurrences on long ones (where a scan of 2 MiB windows at every
// position would take hours).
#include "occurrence_searcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "byte_io.h"
#include "encoder.h"
#include "exhaustive_searcher.h"
#include "stream_format.h"
#include "support/encoding_test_support.h"
#include "support/generated_inputs.h"
#include "support/ladder_reference.h"

namespace korvandel {
namespace {

using reference::LADDER_LENGTHS;
using reference::LADDER_SPANS;
using reference::LADDER_STEPS;
using reference::LadderAnswers;
using reference::scan_leftmost;
using reference::window_start_for;

// The searcher and the workspace it lives in.
struct SearcherUnderTest {
  std::vector<uint8_t> workspace;
  WindowSearcher searcher;

  SearcherUnderTest(const std::vector<uint8_t>& input, uint64_t seed, size_t misalign = 0)
      : workspace(occurrence_searcher_workspace_size(static_cast<uint32_t>(input.size())) +
                  misalign) {
    searcher = make_occurrence_searcher(input.data(), static_cast<uint32_t>(input.size()),
                                        workspace.data() + misalign, seed);
  }

  uint32_t ask(uint32_t position, uint32_t window_start, uint32_t needle_length) {
    return searcher.find_leftmost(searcher.state, position, window_start, needle_length);
  }
};

uint32_t last_asked_position_end(size_t input_size) {
  return input_size > MATCH_TAIL_GUARD ? static_cast<uint32_t>(input_size) - MATCH_TAIL_GUARD : 0;
}

// How a comparison moves from one position to the next.
enum class Visit {
  every_position,  // asks every position, so none is skipped
  as_encoder,      // moves past each match, as the encoder does
};

// Asks the ladder's questions where the encoder may ask them, in ladder
// order up to the first hit as the encoder does, and compares each answer
// with `expected`; returns the number of mismatches, reporting the first few.
// With Visit::as_encoder most positions are never asked.
template <typename Expected>
int compare_ladder(const std::vector<uint8_t>& input, uint64_t seed, const Expected& expected,
                   Visit visit) {
  SearcherUnderTest under_test(input, seed);
  // A second searcher asked for the whole ladder at each position, as the
  // encoder asks it.
  SearcherUnderTest whole_ladder(input, seed);
  if (whole_ladder.searcher.run_ladder == nullptr) {
    ADD_FAILURE() << "the searcher cannot run the whole ladder";
    return -1;
  }
  int mismatches = 0;
  const uint32_t end = last_asked_position_end(input.size());
  uint32_t position = 1;
  while (position < end) {
    uint32_t advance = 1;
    LadderHit want_hit{LADDER_MISSED, NO_OCCURRENCE};
    for (uint32_t step = 0; step < LADDER_STEPS; ++step) {
      const uint32_t window_start = window_start_for(position, LADDER_SPANS[step]);
      const uint32_t length = LADDER_LENGTHS[step];
      const uint32_t got = under_test.ask(position, window_start, length);
      const uint32_t want = expected(position, step);
      if (got != want && ++mismatches <= 5) {
        ADD_FAILURE() << "position " << position << " step " << step + 1 << ": got " << got
                      << ", want " << want;
      }
      if (want != NO_OCCURRENCE) {
        want_hit = LadderHit{step, want};
        if (visit == Visit::as_encoder) advance = length;
        break;
      }
    }
    const LadderHit got_hit =
        whole_ladder.searcher.run_ladder(whole_ladder.searcher.state, position);
    if ((got_hit.step != want_hit.step || got_hit.found != want_hit.found) && ++mismatches <= 5) {
      ADD_FAILURE() << "whole ladder at position " << position << ": got step " << got_hit.step + 1
                    << " at " << got_hit.found << ", want step " << want_hit.step + 1 << " at "
                    << want_hit.found;
    }
    position += advance;
  }
  return mismatches;
}

using testing_support::FAR_CROSSING_SIZE;
using testing_support::far_edge_key_bytes;
using testing_support::GeneratedInput;
using testing_support::hard_inputs;
using testing_support::periodic_bytes;
using testing_support::planted_key_bytes;
using testing_support::random_bytes;
using testing_support::wordy_bytes;

constexpr size_t RING_CROSSING_SIZE = (1u << 22) + 70000;

// The hard cases, and more letters and inputs long enough for the rings.
std::vector<GeneratedInput> generated_inputs() {
  return hard_inputs({
      {"sixteen_letters", [] { return random_bytes(200000, 16, 18); }},
      // Long enough for every ring to wrap, next-occurrence links included.
      {"three_letters_crossing_every_ring", [] { return random_bytes(RING_CROSSING_SIZE, 3, 21); }},
  });
}

class GeneratedInputTest : public testing::TestWithParam<GeneratedInput> {};

TEST_P(GeneratedInputTest, LadderAtEveryPositionMatchesSortedAnswers) {
  const std::vector<uint8_t> input = GetParam().make();
  const LadderAnswers oracle(input);
  EXPECT_EQ(compare_ladder(input, 0x5EED, oracle, Visit::every_position), 0);
}

INSTANTIATE_TEST_SUITE_P(OccurrenceSearcher, GeneratedInputTest,
                         testing::ValuesIn(generated_inputs()),
                         [](const testing::TestParamInfo<GeneratedInput>& param_info) {
                           return param_info.param.name;
                         });

TEST(OccurrenceSearcherTest, ShortInputsMatchPlainScan) {
  // Small alphabets and lengths around the tail guard, where windows are
  // clamped at the first byte and every window holds the whole prefix.
  for (uint32_t size = 0; size < 300; size += 7) {
    for (const uint32_t alphabet : {1u, 2u, 3u, 256u}) {
      const std::vector<uint8_t> input = random_bytes(size, alphabet, size * 31 + alphabet);
      const auto scan = [&input](uint32_t position, uint32_t step) {
        return scan_leftmost(input, position, window_start_for(position, LADDER_SPANS[step]),
                             LADDER_LENGTHS[step]);
      };
      EXPECT_EQ(compare_ladder(input, size, scan, Visit::every_position), 0)
          << size << " " << alphabet;
    }
  }
}

TEST(OccurrenceSearcherTest, SortedAnswersAgreeWithPlainScan) {
  // The long tests trust the sorted index; here it meets the plain scan.
  const std::vector<uint8_t> input = wordy_bytes(20000, 7);
  const LadderAnswers oracle(input);
  for (uint32_t position = 1; position + MATCH_TAIL_GUARD < input.size(); position += 3) {
    for (uint32_t step = 0; step < LADDER_STEPS; ++step) {
      const uint32_t window_start = window_start_for(position, LADDER_SPANS[step]);
      const uint32_t length = LADDER_LENGTHS[step];
      ASSERT_EQ(oracle(position, step), scan_leftmost(input, position, window_start, length))
          << position;
    }
  }
}

TEST(OccurrenceSearcherTest, LadderWalkSkippingMatchedPositions) {
  // Positions inside a match are never asked about, yet still occurrences.
  for (const auto& input :
       {wordy_bytes(400000, 30), random_bytes(400000, 4, 31), periodic_bytes(400000, 8193, 32)}) {
    const LadderAnswers oracle(input);
    EXPECT_EQ(compare_ladder(input, 77, oracle, Visit::as_encoder), 0);
  }
}

TEST(OccurrenceSearcherTest, SeedDoesNotChangeAnswers) {
  const std::vector<uint8_t> input = wordy_bytes(100000, 40);
  const LadderAnswers oracle(input);
  for (const uint64_t seed : {0ull, 1ull, 0xFFFFFFFFFFFFFFFFull, 0x123456789ull}) {
    EXPECT_EQ(compare_ladder(input, seed, oracle, Visit::every_position), 0) << seed;
  }
}

TEST(OccurrenceSearcherTest, UnalignedWorkspace) {
  const std::vector<uint8_t> input = random_bytes(5000, 3, 50);
  const LadderAnswers oracle(input);
  for (size_t misalign = 1; misalign < 64; misalign += 13) {
    SearcherUnderTest under_test(input, 9, misalign);
    for (uint32_t position = 1; position + MATCH_TAIL_GUARD < input.size(); ++position) {
      const uint32_t window_start = window_start_for(position, NEAR_WINDOW_SPAN);
      ASSERT_EQ(under_test.ask(position, window_start, 8), oracle(position, 2));
    }
  }
}

TEST(OccurrenceSearcherTest, QuestionsOutsideTheLadderAreStillExact) {
  // Every window asked whatever the earlier answers, other spans, other
  // needle lengths and positions asked out of order must still be exact.
  const std::vector<uint8_t> input = random_bytes(12000, 3, 60);
  SearcherUnderTest under_test(input, 3);
  const uint32_t end = last_asked_position_end(input.size());
  for (uint32_t position = 1; position < end; position += 7) {
    for (const uint32_t span : {FAR_WINDOW_SPAN, MID_WINDOW_SPAN, NEAR_WINDOW_SPAN,
                                TINY_WINDOW_SPAN, 1u, 5u, 30u, 32u, 1000u, 8190u}) {
      for (const uint32_t length : {4u, 5u, 8u, 12u}) {
        const uint32_t window_start = window_start_for(position, span);
        ASSERT_EQ(under_test.ask(position, window_start, length),
                  scan_leftmost(input, position, window_start, length))
            << position << " " << span << " " << length;
      }
    }
  }
  // Backwards, after the searcher has run to the end, one question and the
  // whole ladder.
  for (uint32_t position = end - 1; position > 7; position -= 7) {
    const uint32_t window_start = window_start_for(position, MID_WINDOW_SPAN);
    ASSERT_EQ(under_test.ask(position, window_start, 4),
              scan_leftmost(input, position, window_start, 4))
        << position;
    LadderHit want{LADDER_MISSED, NO_OCCURRENCE};
    for (uint32_t step = 0; step < LADDER_STEPS && want.step == LADDER_MISSED; ++step) {
      const uint32_t found = scan_leftmost(
          input, position, window_start_for(position, LADDER_SPANS[step]), LADDER_LENGTHS[step]);
      if (found != NO_OCCURRENCE) want = LadderHit{step, found};
    }
    const LadderHit got = under_test.searcher.run_ladder(under_test.searcher.state, position);
    ASSERT_EQ(got.step, want.step) << position;
    ASSERT_EQ(got.found, want.found) << position;
  }
}

TEST(OccurrenceSearcherTest, PositionsLeftBehindTheRingAreStillExact) {
  // Once the searcher has run 2 MiB past an early position, whose records
  // are gone from its rings, that position is answered by a direct search.
  const std::vector<uint8_t> input = random_bytes((1u << 21) + 200000, 2, 70);
  SearcherUnderTest under_test(input, 5);
  const uint32_t late = static_cast<uint32_t>(input.size()) - 100;
  under_test.ask(late, late - NEAR_WINDOW_SPAN, 8);
  for (const uint32_t position : {1000u, 50000u, 100000u}) {
    for (const uint32_t span : {TINY_WINDOW_SPAN, NEAR_WINDOW_SPAN}) {
      const uint32_t window_start = window_start_for(position, span);
      EXPECT_EQ(under_test.ask(position, window_start, 8),
                scan_leftmost(input, position, window_start, 8));
    }
  }
}

TEST(OccurrenceSearcherTest, SearcherStartingLateAnswersAsIfItHadSeenEverything) {
  // Tables filled from one far span before the first position asked: every
  // answer from there on must be the exact one, the far edge included, and
  // a question before it is still answered exactly.
  const std::vector<uint8_t> input = far_edge_key_bytes();
  const LadderAnswers oracle(input);
  const auto size = static_cast<uint32_t>(input.size());
  for (const uint32_t first_asked : {40000u + 2097151u, 500u + 2097151u, 1u << 20, 77u}) {
    std::vector<uint8_t> workspace(occurrence_searcher_workspace_size(size));
    const WindowSearcher searcher =
        make_occurrence_searcher_from(input.data(), size, workspace.data(), 7, first_asked);
    int mismatches = 0;
    for (uint32_t position = first_asked; position < last_asked_position_end(size); ++position) {
      LadderHit want{LADDER_MISSED, NO_OCCURRENCE};
      for (uint32_t step = 0; step < LADDER_STEPS && want.step == LADDER_MISSED; ++step) {
        if (oracle(position, step) != NO_OCCURRENCE) want = LadderHit{step, oracle(position, step)};
      }
      const LadderHit got = searcher.run_ladder(searcher.state, position);
      if ((got.step != want.step || got.found != want.found) && ++mismatches <= 5) {
        ADD_FAILURE() << "first asked " << first_asked << ", position " << position;
      }
    }
    EXPECT_EQ(mismatches, 0);
  }
  // A question before the first position asked, where the tables know too
  // little: key 1 at P recurs from exactly one far span back, before the
  // tables' start P + 1 - FAR_WINDOW_SPAN.
  const uint32_t recurrence = 40000 + 2097151;
  for (const bool whole_ladder : {false, true}) {
    std::vector<uint8_t> workspace(occurrence_searcher_workspace_size(size));
    const WindowSearcher searcher =
        make_occurrence_searcher_from(input.data(), size, workspace.data(), 7, recurrence + 1);
    if (whole_ladder) {
      const LadderHit got = searcher.run_ladder(searcher.state, recurrence);
      EXPECT_EQ(got.step, FAR_WINDOW_TINY_MATCH);
      EXPECT_EQ(got.found, 40000u);
    } else {
      EXPECT_EQ(searcher.find_leftmost(searcher.state, recurrence, recurrence - FAR_WINDOW_SPAN,
                                       TINY_MATCH_LENGTH),
                40000u);
    }
  }
}

TEST(OccurrenceSearcherTest, WorkspaceIsBoundedWhateverTheInputSize) {
  size_t previous = 0;
  for (uint64_t size = 0; size <= 0x7FFFFFFFu; size = size * 2 + 1) {
    const size_t bytes = occurrence_searcher_workspace_size(static_cast<uint32_t>(size));
    EXPECT_GE(bytes, previous) << size;
    EXPECT_LE(bytes, OCCURRENCE_SEARCHER_MAX_WORKSPACE) << size;
    previous = bytes;
  }
  EXPECT_EQ(occurrence_searcher_workspace_size(0x7FFFFFFFu), OCCURRENCE_SEARCHER_MAX_WORKSPACE);
  EXPECT_LE(OCCURRENCE_SEARCHER_MAX_WORKSPACE, size_t{256} << 20);
  // Small inputs take little, so tests and fuzzing stay cheap.
  EXPECT_LT(occurrence_searcher_workspace_size(1000), size_t{1} << 20);
}

// ---------------------------------------------------------------------------
// Whole encodings: the stream, the statistics and the console text must be
// those of the reference searcher.

using testing_support::encode_with;
using testing_support::Encoded;

Encoded encode_with_occurrence_searcher(const std::vector<uint8_t>& input, uint64_t seed) {
  SearcherUnderTest under_test(input, seed);
  return encode_with(input, under_test.searcher);
}

// The sorted answers as a searcher: a reference for inputs on which the
// exhaustive one would take hours.
struct SortedAnswerSearch {
  const LadderAnswers* answers;
};

uint32_t answer_from_sorted(void* state, uint32_t position, uint32_t window_start,
                            uint32_t needle_length) {
  const LadderAnswers& answers = *static_cast<SortedAnswerSearch*>(state)->answers;
  for (uint32_t step = 0; step < LADDER_STEPS; ++step) {
    if (LADDER_LENGTHS[step] == needle_length &&
        window_start_for(position, LADDER_SPANS[step]) == window_start) {
      return answers(position, step);
    }
  }
  ADD_FAILURE() << "the encoder asked outside the ladder at " << position;
  return NO_OCCURRENCE;
}

Encoded encode_with_sorted_answers(const std::vector<uint8_t>& input) {
  const LadderAnswers answers(input);
  SortedAnswerSearch search{&answers};
  return encode_with(input, WindowSearcher{&search, answer_from_sorted});
}

Encoded encode_with_exhaustive_reference(const std::vector<uint8_t>& input) {
  // With few repeated 4-byte strings, the exhaustive searcher is asked only
  // where one repeats: the same answers, far sooner.
  testing_support::RepeatFilteredSearch filtered;
  testing_support::prepare_repeat_filtered_search(filtered, input);
  return encode_with(input, testing_support::make_repeat_filtered_searcher(filtered));
}

void expect_same_encoding(const Encoded& got, const Encoded& want) {
  EXPECT_EQ(got.stream.size(), want.stream.size());
  EXPECT_TRUE(got.stream == want.stream) << "streams differ";
  EXPECT_EQ(got.stats.full_literal_runs, want.stats.full_literal_runs);
  EXPECT_EQ(got.stats.tiny_window_tiny_matches, want.stats.tiny_window_tiny_matches);
  EXPECT_EQ(got.stats.tiny_window_short_matches, want.stats.tiny_window_short_matches);
  EXPECT_EQ(got.console, want.console);
}

enum class Reference { EXHAUSTIVE, SORTED_ANSWERS };

struct EncodingCase {
  std::string name;
  Reference reference;
  std::function<std::vector<uint8_t>()> make;
};

void PrintTo(const EncodingCase& c, std::ostream* out) {
  *out << c.name;
}

const EncodingCase ENCODING_CASES[] = {
    {"zeros", Reference::EXHAUSTIVE, [] { return std::vector<uint8_t>(200000, 0); }},
    {"random_crossing_far_window", Reference::EXHAUSTIVE,
     [] { return random_bytes(FAR_CROSSING_SIZE, 256, 80); }},
    {"period_3", Reference::EXHAUSTIVE, [] { return periodic_bytes(100000, 3, 81); }},
    {"period_31", Reference::EXHAUSTIVE, [] { return periodic_bytes(100000, 31, 82); }},
    {"period_32", Reference::EXHAUSTIVE, [] { return periodic_bytes(100000, 32, 83); }},
    {"period_33", Reference::EXHAUSTIVE, [] { return periodic_bytes(100000, 33, 84); }},
    {"period_100", Reference::EXHAUSTIVE, [] { return periodic_bytes(100000, 100, 85); }},
    {"period_8191", Reference::EXHAUSTIVE, [] { return periodic_bytes(40000, 8191, 86); }},
    {"period_8192", Reference::EXHAUSTIVE, [] { return periodic_bytes(40000, 8192, 87); }},
    {"period_8193", Reference::EXHAUSTIVE, [] { return periodic_bytes(40000, 8193, 88); }},
    {"words", Reference::EXHAUSTIVE, [] { return wordy_bytes(60000, 89); }},
    {"period_262143", Reference::SORTED_ANSWERS, [] { return periodic_bytes(800000, 262143, 90); }},
    {"period_262144", Reference::SORTED_ANSWERS, [] { return periodic_bytes(800000, 262144, 91); }},
    {"period_262145", Reference::SORTED_ANSWERS, [] { return periodic_bytes(800000, 262145, 92); }},
    {"zeros_crossing_far_window", Reference::SORTED_ANSWERS,
     [] { return std::vector<uint8_t>(FAR_CROSSING_SIZE, 0); }},
    {"words_crossing_far_window", Reference::SORTED_ANSWERS,
     [] { return wordy_bytes(FAR_CROSSING_SIZE, 93); }},
    {"key_recurring_beyond_far_window", Reference::SORTED_ANSWERS,
     [] {
       return planted_key_bytes(FAR_CROSSING_SIZE,
                                {{700, 0}, {700 + 2097152, 0}, {9000, 1}, {9000 + 2097151, 1}});
     }},
};

class EncodingTest : public testing::TestWithParam<EncodingCase> {};

TEST_P(EncodingTest, SameStreamStatisticsAndConsoleAsTheReference) {
  const std::vector<uint8_t> input = GetParam().make();
  const Encoded want = GetParam().reference == Reference::EXHAUSTIVE
                           ? encode_with_exhaustive_reference(input)
                           : encode_with_sorted_answers(input);
  expect_same_encoding(encode_with_occurrence_searcher(input, 0xC0FFEE), want);
}

INSTANTIATE_TEST_SUITE_P(OccurrenceSearcher, EncodingTest, testing::ValuesIn(ENCODING_CASES),
                         [](const testing::TestParamInfo<EncodingCase>& param_info) {
                           return param_info.param.name;
                         });

// Corpus files: prefixes against the exhaustive searcher itself (slow, so
// short), and longer ones, past the far window, against the sorted answers.
struct CorpusCase {
  const char* file;
  size_t exhaustive_prefix;
  size_t sorted_prefix;
};

const CorpusCase CORPUS_CASES[] = {
    {"canterbury/alice29.txt", 96 << 10, 0},
    {"canterbury/cp.html", 24 << 10, 0},
    {"canterbury/fields.c", 11 << 10, 0},
    {"canterbury/kennedy.xls", 32 << 10, 0},
    {"calgary/obj2", 32 << 10, 0},
    {"calgary/pic", 48 << 10, 0},
    {"snappy/fireworks.jpeg", 32 << 10, 0},
    {"snappy/html_x_4", 64 << 10, 0},
    {"silesia/dickens", 64 << 10, 2400 << 10},
    {"silesia/xml", 64 << 10, 2400 << 10},
    {"silesia/ooffice", 32 << 10, 2400 << 10},
    {"silesia/x-ray", 24 << 10, 2400 << 10},
};

void PrintTo(const CorpusCase& c, std::ostream* out) {
  *out << c.file;
}

std::vector<uint8_t> read_corpus_prefix(const char* relative, size_t prefix) {
  std::ifstream file(std::filesystem::path(KORVANDEL_CORPUS_DIR) / relative, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                             std::istreambuf_iterator<char>());
  if (bytes.size() > prefix) bytes.resize(prefix);
  return bytes;
}

class CorpusEncodingTest : public testing::TestWithParam<CorpusCase> {};

TEST_P(CorpusEncodingTest, SameStreamStatisticsAndConsoleAsTheReferences) {
  const CorpusCase& c = GetParam();
  if (!std::filesystem::is_regular_file(std::filesystem::path(KORVANDEL_CORPUS_DIR) / c.file)) {
    GTEST_SKIP() << "corpus file " << c.file << " is absent from " << KORVANDEL_CORPUS_DIR;
  }
  const std::vector<uint8_t> prefix = read_corpus_prefix(c.file, c.exhaustive_prefix);
  ASSERT_FALSE(prefix.empty());
  ExhaustiveSearchState exhaustive{prefix.data()};
  expect_same_encoding(encode_with_occurrence_searcher(prefix, 1),
                       encode_with(prefix, make_exhaustive_searcher(exhaustive)));
  if (c.sorted_prefix != 0) {
    const std::vector<uint8_t> longer = read_corpus_prefix(c.file, c.sorted_prefix);
    expect_same_encoding(encode_with_occurrence_searcher(longer, 2),
                         encode_with_sorted_answers(longer));
  }
}

INSTANTIATE_TEST_SUITE_P(OccurrenceSearcher, CorpusEncodingTest, testing::ValuesIn(CORPUS_CASES),
                         [](const testing::TestParamInfo<CorpusCase>& param_info) {
                           std::string name = param_info.param.file;
                           for (char& ch : name) {
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return name;
                         });

}  // namespace
}  // namespace korvandel
