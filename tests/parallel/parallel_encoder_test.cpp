// The parallel encoder against the one-thread encoder: the same stream,
// counters and progress reports for every thread count and segment size,
// on inputs built to be hard for the searcher, on segment boundaries placed
// inside tokens and near the end, and on the corpus.
#include "parallel_encoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "stream_format.h"
#include "support/corpus_folder.h"
#include "support/generated_inputs.h"
#include "support/parallel_test_support.h"

namespace korvandel {
namespace {

using testing_support::encode_on_one_thread;
using testing_support::encode_on_threads;
using testing_support::Encoding;
using testing_support::expect_same_encoding;
using testing_support::FAR_CROSSING_SIZE;
using testing_support::far_edge_key_bytes;
using testing_support::GeneratedInput;
using testing_support::hard_inputs;
using testing_support::random_bytes;
using testing_support::wordy_bytes;

struct Run {
  uint32_t threads;
  uint32_t segment_size;  // 0: the default
};

// Thread counts from one to more than the machine has, each with segments of
// another size: below the far window only for inputs shorter than it, around
// it (and around 2^21, one past it) for the longer ones.
std::vector<Run> runs_for(size_t input_size) {
  const auto n = static_cast<uint32_t>(input_size);
  if (input_size < FAR_WINDOW_SPAN) {
    return {{1, n / 4 + 1},   {2, n / 3 + 1},   {3, n / 5 + 3}, {7, n / 9 + 1},
            {15, n / 11 + 7}, {32, n / 40 + 1}, {15, 0}};
  }
  return {{2, 700001},  {3, FAR_WINDOW_SPAN},      {7, (1u << 21) + 1},
          {15, 300007}, {32, FAR_WINDOW_SPAN + 2}, {7, 0}};
}

void expect_every_run_matches(const std::vector<uint8_t>& input, const std::vector<Run>& runs) {
  const Encoding want = encode_on_one_thread(input);
  for (const Run& run : runs) {
    SCOPED_TRACE(::testing::Message()
                 << run.threads << " threads, segments of " << run.segment_size);
    expect_same_encoding(encode_on_threads(input, run.threads, run.segment_size), want);
  }
}

// The searcher's hard cases, all zeros below the far window, and words
// across it.
std::vector<GeneratedInput> generated_inputs() {
  return hard_inputs({
      {"zeros", [] { return std::vector<uint8_t>(300000, 0); }},
      {"words_crossing_far_window", [] { return wordy_bytes(FAR_CROSSING_SIZE, 20); }},
  });
}

class GeneratedInputTest : public testing::TestWithParam<GeneratedInput> {};

TEST_P(GeneratedInputTest, SameEncodingOnEveryThreadCount) {
  const std::vector<uint8_t> input = GetParam().make();
  expect_every_run_matches(input, runs_for(input.size()));
}

INSTANTIATE_TEST_SUITE_P(ParallelEncoder, GeneratedInputTest, testing::ValuesIn(generated_inputs()),
                         [](const testing::TestParamInfo<GeneratedInput>& param_info) {
                           return param_info.param.name;
                         });

TEST(ParallelEncoderTest, SegmentStartingAtTheFarEdgeOfAnOccurrence) {
  // Key 1 recurs at exactly the far span, key 0 one byte beyond it. A segment
  // starting at the recurrence fills its look-back from exactly the first
  // occurrence (key 1, which must be found) or from one past it (key 0,
  // which must not be).
  const std::vector<uint8_t> input = far_edge_key_bytes();
  expect_every_run_matches(input, {{2, 500 + 2097152},
                                   {2, 500 + 2097151},
                                   {2, 40000 + 2097151},
                                   {2, 40000 + 2097150},
                                   {3, 40000 + 2097152}});
}

TEST(ParallelEncoderTest, InputLongerThanTheRingOfLinks) {
  // Past 8 MiB the ring of links wraps, and the answering of a round must
  // be done before the links it reads are overwritten: words with a stretch
  // of zeros (one share's chain holding a far window) and of noise, on
  // default rounds, on the longest ones, and on many short ones.
  std::vector<uint8_t> input = wordy_bytes((size_t{9} << 20) + 4321, 41);
  std::fill(input.begin() + (3 << 20), input.begin() + (5 << 20) + 17, uint8_t{0});
  const std::vector<uint8_t> noise = random_bytes(1 << 20, 256, 42);
  std::copy(noise.begin(), noise.end(), input.begin() + (7 << 20));
  expect_every_run_matches(input, {{15, 0}, {4, LINK_ROUND_MAX}, {7, 40009}});
}

// Where the one-thread stream puts its tokens: the input position and length
// of each match, and the literal runs.
struct TokenSpan {
  uint32_t position;
  uint32_t length;
  bool literal;
};

std::vector<TokenSpan> token_spans(const std::vector<uint8_t>& stream) {
  std::vector<TokenSpan> spans;
  uint32_t position = 0;
  for (size_t at = 0; at < stream.size();) {
    const uint8_t first = stream[at];
    if ((first & 3) == SIZE_CODE_LITERAL) {
      spans.push_back({position, static_cast<uint32_t>(first >> 3), true});
      at += 1 + (first >> 3);
    } else {
      spans.push_back({position, (first & TINY_LENGTH_FLAG) != 0 ? 4u : 8u, false});
      at += token_width_for_size_code(first & 3);
    }
    position += spans.back().length;
  }
  return spans;
}

TEST(ParallelEncoderTest, SegmentBoundariesInsideTokensAndNearTheEnd) {
  // Words, then random bytes (long literal stretches), then words again.
  const std::vector<uint8_t> input = [] {
    std::vector<uint8_t> bytes = wordy_bytes(30000, 5);
    const std::vector<uint8_t> noise = random_bytes(3000, 256, 6);
    bytes.insert(bytes.end(), noise.begin(), noise.end());
    const std::vector<uint8_t> more = wordy_bytes(20000, 7);
    bytes.insert(bytes.end(), more.begin(), more.end());
    return bytes;
  }();
  const Encoding want = encode_on_one_thread(input);
  const auto n = static_cast<uint32_t>(input.size());
  std::vector<uint32_t> boundaries;
  bool short_match_seen = false;
  bool tiny_match_seen = false;
  bool full_run_seen = false;
  const std::vector<TokenSpan> spans = token_spans(want.stream);
  for (size_t k = 0; k + 1 < spans.size(); ++k) {
    const TokenSpan& span = spans[k];
    if (span.position < 1000) continue;
    if (!span.literal && span.length == 8 && !short_match_seen) {
      // Every byte inside an 8-byte match, the last one included.
      for (uint32_t inside = 1; inside < 8; inside += 2)
        boundaries.push_back(span.position + inside);
      boundaries.push_back(span.position + 7);
      short_match_seen = true;
    }
    if (!span.literal && span.length == 4 && !tiny_match_seen) {
      boundaries.push_back(span.position + 1);
      boundaries.push_back(span.position + 3);
      tiny_match_seen = true;
    }
    if (span.literal && span.length == MAX_LITERAL_RUN && spans[k + 1].literal && !full_run_seen) {
      // Inside a full run, at its last byte, and at the eighth literal.
      boundaries.push_back(span.position + 3);
      boundaries.push_back(span.position + 6);
      boundaries.push_back(span.position + 7);
      full_run_seen = true;
    }
  }
  ASSERT_TRUE(short_match_seen && tiny_match_seen && full_run_seen);
  // Within the last MATCH_TAIL_GUARD bytes, where no match is tried, and
  // just before them.
  for (const uint32_t from_end : {40u, 34u, 33u, 32u, 20u, 1u}) boundaries.push_back(n - from_end);

  for (const uint32_t boundary : boundaries) {
    for (const uint32_t threads : {2u, 3u}) {
      SCOPED_TRACE(::testing::Message() << threads << " threads, segments of " << boundary);
      expect_same_encoding(encode_on_threads(input, threads, boundary), want);
    }
  }
}

TEST(ParallelEncoderTest, SegmentsShorterThanATokenAndInputsAroundTheTailGuard) {
  // Segments of a byte or a few: a match then spans several segments, and a
  // walk may enter a segment past its start or skip it whole.
  const std::vector<uint8_t> words = wordy_bytes(3000, 8);
  for (const uint32_t segment : {1u, 2u, 3u, 7u, 8u, 9u, 33u}) {
    for (const uint32_t threads : {2u, 7u}) {
      SCOPED_TRACE(::testing::Message() << threads << " threads, segments of " << segment);
      expect_same_encoding(encode_on_threads(words, threads, segment), encode_on_one_thread(words));
    }
  }
  // Inputs too short for any match, or for more than a few.
  for (const size_t size : {1u, 2u, 33u, 34u, 35u, 41u, 42u, 50u}) {
    const std::vector<uint8_t> zeros(size, 0);
    SCOPED_TRACE(size);
    expect_same_encoding(encode_on_threads(zeros, 3, 5), encode_on_one_thread(zeros));
  }
}

TEST(ParallelPlanTest, ThreadsSegmentsAndWorkspace) {
  // Small inputs, and any single segment, take the one-thread encoder.
  for (const uint32_t size : {0u, 1u, 1000u, MIN_INPUT_PER_THREAD, 2 * MIN_INPUT_PER_THREAD - 1}) {
    const ParallelPlan plan = plan_parallel_encoding(size, 15, 0);
    EXPECT_EQ(plan.threads, 1u) << size;
    EXPECT_EQ(plan.workspace_size, occurrence_searcher_workspace_size(size)) << size;
  }
  EXPECT_EQ(plan_parallel_encoding(2000000, 4, 2000000).threads, 1u);
  EXPECT_EQ(plan_parallel_encoding(5000000, 0, 0).threads, 1u);
  // A segment longer than the longest round is cut to it.
  EXPECT_EQ(plan_parallel_encoding(40000000, 4, 0x7FFFFFFFu).segment_size, LINK_ROUND_MAX);

  for (const uint32_t size : {2 * MIN_INPUT_PER_THREAD, 40000000u, 130u << 20, 0x7FFFFFFFu}) {
    size_t previous = 0;
    for (const uint32_t threads : {2u, 3u, 8u, 15u, 64u, 300u}) {
      const ParallelPlan plan = plan_parallel_encoding(size, threads, 0);
      SCOPED_TRACE(::testing::Message() << size << " bytes, " << threads << " threads");
      EXPECT_GE(plan.threads, 2u);
      EXPECT_LE(plan.threads, threads);
      EXPECT_LE(plan.threads, size / MIN_INPUT_PER_THREAD);
      EXPECT_EQ(plan.segment_size, DEFAULT_SEGMENT);
      EXPECT_EQ(plan.round_size % plan.segment_size, 0u);
      EXPECT_LE(plan.round_size, DEFAULT_ROUND);
      EXPECT_LE(plan.workspace_size, parallel_workspace_bound(plan.threads));
      EXPECT_GE(plan.workspace_size, previous);
      previous = plan.workspace_size;
    }
  }
  // Explicit segments: rounds of whole segments, never more threads than
  // segments.
  for (const uint32_t segment : {1u, 1000u, 300007u, FAR_WINDOW_SPAN + 2}) {
    const ParallelPlan plan = plan_parallel_encoding(3000000, 7, segment);
    SCOPED_TRACE(segment);
    EXPECT_EQ(plan.segment_size, segment);
    EXPECT_EQ(plan.threads, std::min(7u, (3000000 + segment - 1) / segment));
    EXPECT_EQ(plan.round_size % segment, 0u);
    EXPECT_LE(plan.round_size, std::max(DEFAULT_ROUND, segment));
  }
}

// Every corpus file, on the thread counts above and segments that are and are
// not below the far window.
TEST(ParallelCorpusTest, SameEncodingOfEveryFile) {
  const std::vector<std::filesystem::path> files =
      testing_support::corpus_paths(KORVANDEL_CORPUS_DIR);
  if (files.empty()) GTEST_SKIP() << "no corpus files in " << KORVANDEL_CORPUS_DIR;
  for (const auto& path : files) {
    std::ifstream file(path, std::ios::binary);
    const std::vector<uint8_t> input((std::istreambuf_iterator<char>(file)),
                                     std::istreambuf_iterator<char>());
    SCOPED_TRACE(path.string());
    const auto n = static_cast<uint32_t>(input.size());
    expect_every_run_matches(input, {{2, 0},
                                     {3, n / 3 + 1},
                                     {7, n / 7 + 5},
                                     {15, 0},
                                     {32, n < (1u << 20) ? n / 32 + 1 : FAR_WINDOW_SPAN - 1}});
  }
}

}  // namespace
}  // namespace korvandel
