// The levels on several threads: the fast encoder and the optimal parse write
// the very stream, counters and progress reports of one thread on 2, 3, 7 and
// 15, for the codec's hard inputs in short segments and pieces, through the
// public interface at every kind of level, and for every corpus file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "compression_levels.h"
#include "fast_encoder.h"
#include "korvandel/korvandel.hpp"
#include "optimal_parse.h"
#include "parallel_encoder.h"
#include "support/corpus_folder.h"
#include "support/encoding_capture.h"
#include "support/generated_inputs.h"

namespace korvandel {
namespace {

using Bytes = std::vector<uint8_t>;
using testing_support::Encoding;

// One thread is left out because it gives the reference that these counts are compared with.
const uint32_t THREAD_COUNTS[] = {2, 3, 7, 15};

// The plan comes first, as it tells how large the workspace has to be; the encoder then gets the
// same plan and size.
Encoding encode_optimal_with(const Bytes& input, uint32_t threads, uint32_t piece,
                             uint32_t penalty) {
  const auto size = static_cast<uint32_t>(input.size());
  const ParallelPlan plan = plan_optimal_encoding(size, threads, piece, penalty);
  // One byte more than planned, because the encoder is handed the address after the first. That
  // leaves the workspace at an odd address, so the encoder may not rely on alignment, nor on
  // zeros, as new leaves these bytes unset.
  const std::unique_ptr<uint8_t[]> workspace(new uint8_t[plan.workspace_size + 1]);
  return testing_support::capture_encoding(
      input.size(), [&](uint8_t* output, const ProgressSink& progress, EncodeStats* stats) {
        // The argument made from threads differs from one thread count to the next, so equal
        // streams also show that the output does not depend on it.
        return encode_parallel(input.data(), size, output, plan, workspace.get() + 1,
                               0x51ED27 + threads, progress, stats);
      });
}

// The same steps for the fast encoder, again with a workspace one byte off. The segment length is
// the caller's, so that runs on different thread counts cut the input at the same places.
Encoding encode_fast_with(const Bytes& input, int level, uint32_t threads, uint32_t segment) {
  const auto size = static_cast<uint32_t>(input.size());
  const FastPlan plan = plan_fast_encoding(size, threads, segment);
  const std::unique_ptr<uint8_t[]> workspace(new uint8_t[plan.workspace_size + 1]);
  return testing_support::capture_encoding(
      input.size(), [&](uint8_t* output, const ProgressSink& progress, EncodeStats* stats) {
        return encode_fast(input.data(), size, output, settings_for_level(level).fast, plan,
                           workspace.get() + 1, progress, stats);
      });
}

// The stream alone, with neither progress nor counters asked for: the
// calling thread then codes segments beside the workers, and whichever
// thread completes a prefix of segments copies them into place.
Bytes encode_fast_unaccounted(const Bytes& input, int level, uint32_t threads, uint32_t segment) {
  const auto size = static_cast<uint32_t>(input.size());
  const FastPlan plan = plan_fast_encoding(size, threads, segment);
  // Exactly the planned size and handed over from its start, so there is no spare byte here.
  const std::unique_ptr<uint8_t[]> workspace(new uint8_t[plan.workspace_size]);
  // Nothing is written past the stream's end, by any thread.
  Bytes stream(static_cast<size_t>(max_encoded_size(size)) + 64, 0xA5);
  const uint32_t written = encode_fast(input.data(), size, stream.data(),
                                       settings_for_level(level).fast, plan, workspace.get());
  EXPECT_LE(written, max_encoded_size(size));
  // Checks from the end of the stream, not only in the 64 extra bytes: room within the bound that
  // the stream did not use must be untouched too, which would betray a segment copied to a wrong
  // place.
  EXPECT_TRUE(std::all_of(stream.begin() + written, stream.end(),
                          [](uint8_t byte) { return byte == 0xA5; }));
  stream.resize(written);
  return stream;
}

// Planning and encoding must use the same level settings, since the workspace is sized from them.
Encoding encode_hash_with(const Bytes& input, int level, uint32_t threads, uint32_t segment) {
  const auto size = static_cast<uint32_t>(input.size());
  const HashLevel& settings = settings_for_level(level).hash;
  const SegmentPlan plan = plan_hash_encoding(size, threads, segment, settings);
  const std::unique_ptr<uint8_t[]> workspace(new uint8_t[plan.workspace_size + 1]);
  return testing_support::capture_encoding(
      input.size(), [&](uint8_t* output, const ProgressSink& progress, EncodeStats* stats) {
        return encode_hash(input.data(), size, output, settings, plan, workspace.get() + 1,
                           progress, stats);
      });
}

// The hash encoder's stream alone, as encode_fast_unaccounted has it.
Bytes encode_hash_unaccounted(const Bytes& input, int level, uint32_t threads, uint32_t segment) {
  const auto size = static_cast<uint32_t>(input.size());
  const HashLevel& settings = settings_for_level(level).hash;
  const SegmentPlan plan = plan_hash_encoding(size, threads, segment, settings);
  const std::unique_ptr<uint8_t[]> workspace(new uint8_t[plan.workspace_size]);
  Bytes stream(static_cast<size_t>(max_encoded_size(size)) + 64, 0xA5);
  // No progress sink and no counters are passed, which is what sets this call apart from
  // encode_hash_with.
  const uint32_t written =
      encode_hash(input.data(), size, stream.data(), settings, plan, workspace.get());
  EXPECT_LE(written, max_encoded_size(size));
  EXPECT_TRUE(std::all_of(stream.begin() + written, stream.end(),
                          [](uint8_t byte) { return byte == 0xA5; }));
  stream.resize(written);
  return stream;
}

// The shared hard inputs and two more. Each entry carries a function, and every test makes its
// input afresh by calling make().
std::vector<testing_support::GeneratedInput> inputs() {
  return testing_support::hard_inputs({
      {"zeros", [] { return Bytes(300000, 0); }},
      {"words_crossing_far_window",
       [] { return testing_support::wordy_bytes(testing_support::FAR_CROSSING_SIZE, 21); }},
  });
}

// Each test below runs once for every input of inputs().
class LevelsOnThreadsTest : public testing::TestWithParam<testing_support::GeneratedInput> {};

TEST_P(LevelsOnThreadsTest, OptimalParseIsTheSameOnEveryThreadCount) {
  const Bytes input = GetParam().make();
  // Short pieces make many segments of a short input; the level's own are
  // 64 KiB.
  for (const uint32_t piece : {4096u, 0u}) {
    // The reference uses the same piece size as the runs compared with it. It is first held
    // against the input itself, because agreement between thread counts alone would also pass if
    // all of them were wrong in the same way.
    const Encoding want = encode_optimal_with(input, 1, piece, 1);
    testing_support::expect_encoding_of(want, input);
    for (const uint32_t threads : THREAD_COUNTS) {
      SCOPED_TRACE(::testing::Message() << threads << " threads, pieces of " << piece);
      testing_support::expect_same_encoding(encode_optimal_with(input, threads, piece, 1), want);
    }
  }
}

TEST_P(LevelsOnThreadsTest, FastEncoderIsTheSameOnEveryThreadCount) {
  const Bytes input = GetParam().make();
  for (const int level : {MIN_LEVEL, 1, 2}) {
    // 28672 bytes, so an input of 300000 splits into 11 segments: more than 7 threads and fewer
    // than 15, which leaves some of the latter without one.
    const uint32_t segment = 7 * 4096;
    const Encoding want = encode_fast_with(input, level, 1, segment);
    testing_support::expect_encoding_of(want, input);
    for (const uint32_t threads : THREAD_COUNTS) {
      SCOPED_TRACE(::testing::Message() << "level " << level << ", " << threads << " threads");
      testing_support::expect_same_encoding(encode_fast_with(input, level, threads, segment), want);
      // The run without progress and counters shares out its work differently, yet must give the
      // same bytes.
      EXPECT_TRUE(encode_fast_unaccounted(input, level, threads, segment) == want.stream)
          << "without accounts";
    }
  }
}

TEST_P(LevelsOnThreadsTest, HashEncoderIsTheSameOnEveryThreadCount) {
  const Bytes input = GetParam().make();
  for (const int level : {FIRST_HASH_LEVEL, DEFAULT_LEVEL, LAST_HASH_LEVEL}) {
    // Longer segments than for the fast encoder: 114688 bytes, so 300000 bytes make 3, and most
    // thread counts here exceed the segments.
    const uint32_t segment = 7 * 16384;
    const Encoding want = encode_hash_with(input, level, 1, segment);
    testing_support::expect_encoding_of(want, input);
    for (const uint32_t threads : THREAD_COUNTS) {
      SCOPED_TRACE(::testing::Message() << "level " << level << ", " << threads << " threads");
      testing_support::expect_same_encoding(encode_hash_with(input, level, threads, segment), want);
      EXPECT_TRUE(encode_hash_unaccounted(input, level, threads, segment) == want.stream)
          << "without accounts";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Levels, LevelsOnThreadsTest, testing::ValuesIn(inputs()),
    [](const testing::TestParamInfo<testing_support::GeneratedInput>& param_info) {
      // GoogleTest builds the test's name from this, so names must be distinct and free of spaces
      // and punctuation.
      return param_info.param.name;
    });

// Through compress_with_options, with its plans: text and noise long enough
// for several fast segments and many optimal pieces.
Bytes mixed_input() {
  // 1400000 bytes of text, 600000 of noise and 900000 that repeat every 5000: 2900000 in all.
  Bytes input = testing_support::wordy_bytes(1400000, 31);
  const Bytes noise = testing_support::random_bytes(600000, 256, 32);
  input.insert(input.end(), noise.begin(), noise.end());
  const Bytes more = testing_support::periodic_bytes(900000, 5000, 33);
  input.insert(input.end(), more.begin(), more.end());
  return input;
}

// Runs the public call in the shape that capture_encoding wants, passing on its progress sink and
// counters so that they are compared along with the stream.
Encoding compress_at(const Bytes& input, int level, unsigned threads) {
  return testing_support::capture_encoding(
      input.size(), [&](uint8_t* output, const ProgressSink& progress, EncodeStats* stats) {
        CompressOptions options;
        options.level = level;
        options.threads = threads;
        options.progress = progress;
        options.stats = stats;
        const CodecResult r = compress_with_options(input.data(), input.size(), output,
                                                    compress_bound(input.size()), options);
        EXPECT_EQ(r.status, CodecStatus::ok);
        // A failed call is reported by the check above but does not stop here; its size is passed
        // on as it is.
        return static_cast<uint32_t>(r.size);
      });
}

TEST(LevelsApiOnThreadsTest, EveryKindOfLevelIsTheSameOnEveryThreadCount) {
  const Bytes input = mixed_input();
  // The lowest and highest level, the fast ones, and the hash levels at both ends of their range
  // with the default, then the first level past that range. Eight levels on four thread counts
  // make 32 comparisons.
  for (const int level : {MIN_LEVEL, 1, 2, FIRST_HASH_LEVEL, DEFAULT_LEVEL, LAST_HASH_LEVEL,
                          LAST_HASH_LEVEL + 1, MAX_LEVEL}) {
    const Encoding want = compress_at(input, level, 1);
    testing_support::expect_encoding_of(want, input);
    for (const uint32_t threads : THREAD_COUNTS) {
      SCOPED_TRACE(::testing::Message() << "level " << level << ", " << threads << " threads");
      testing_support::expect_same_encoding(compress_at(input, level, threads), want);
    }
  }
}

class LevelsCorpusTest : public testing::TestWithParam<int> {};

TEST_P(LevelsCorpusTest, EveryFileRoundTripsAndIsTheSameOnEveryCore) {
  const std::vector<std::filesystem::path> files =
      testing_support::corpus_paths(KORVANDEL_CORPUS_DIR);
  // Without files the loop would check nothing and pass, so the test is marked as skipped instead.
  if (files.empty()) GTEST_SKIP() << "no corpus files in " << KORVANDEL_CORPUS_DIR;
  const int level = GetParam();
  for (const auto& path : files) {
    std::ifstream file(path, std::ios::binary);
    // The extra parentheses around the first iterator are needed: without them C++ reads this line
    // as the declaration of a function. Opening in binary mode keeps line ends as they are in the
    // file.
    const Bytes input((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    SCOPED_TRACE(path.string());
    const Encoding want = compress_at(input, level, 1);
    testing_support::expect_encoding_of(want, input);
    // One large thread count is compared for each file, not the whole list.
    testing_support::expect_same_encoding(compress_at(input, level, 15), want);
  }
}

INSTANTIATE_TEST_SUITE_P(Levels, LevelsCorpusTest,
                         testing::Values(MIN_LEVEL, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12,
                                         MAX_LEVEL),
                         [](const testing::TestParamInfo<int>& param_info) {
                           const int level = param_info.param;
                           // A minus sign is not allowed in a test name, so a level of -1 becomes
                           // minus_1, while 5 becomes level_5.
                           return level < 0 ? "minus_" + std::to_string(-level)
                                            : "level_" + std::to_string(level);
                         });

}  // namespace
}  // namespace korvandel
