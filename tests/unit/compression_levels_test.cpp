// Compression levels through the public header: level 0 and DEFAULT_LEVEL are
// compress() byte for byte, levels beyond either end are that end, and every
// level's stream decodes to its input.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "generated_inputs.h"
#include "korvandel/korvandel.h"

namespace korvandel {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes compress_at(const Bytes& input, int level) {
  Bytes stream(compress_bound(input.size()));
  CompressOptions options;
  options.level = level;
  const CodecResult result =
      compress_with_options(input.data(), input.size(), stream.data(), stream.size(), options);
  EXPECT_EQ(result.status, CodecStatus::ok) << "level " << level;
  stream.resize(result.status == CodecStatus::ok ? result.size : 0);
  return stream;
}

Bytes compress_plainly(const Bytes& input) {
  Bytes stream(compress_bound(input.size()));
  const CodecResult result = compress(input.data(), input.size(), stream.data(), stream.size());
  EXPECT_EQ(result.status, CodecStatus::ok);
  stream.resize(result.size);
  return stream;
}

// Text-like bytes with a stretch of noise, so that every encoder finds
// matches at every token width and has literals to write.
Bytes mixed_input() {
  Bytes input = testing_support::wordy_bytes(150000, 5);
  const Bytes noise = testing_support::random_bytes(20000, 256, 6);
  input.insert(input.end(), noise.begin(), noise.end());
  const Bytes more = testing_support::wordy_bytes(60000, 7);
  input.insert(input.end(), more.begin(), more.end());
  return input;
}

TEST(CompressionLevelTest, LevelZeroAndTheDefaultLevelAreCompress) {
  const Bytes input = mixed_input();
  const Bytes plain = compress_plainly(input);
  EXPECT_EQ(compress_at(input, 0), plain);
  EXPECT_EQ(compress_at(input, DEFAULT_LEVEL), plain);
}

TEST(CompressionLevelTest, LevelsBeyondEitherEndAreThatEnd) {
  const Bytes input = mixed_input();
  const Bytes fastest = compress_at(input, MIN_LEVEL);
  EXPECT_EQ(compress_at(input, MIN_LEVEL - 1), fastest);
  EXPECT_EQ(compress_at(input, INT_MIN), fastest);
  const Bytes smallest = compress_at(input, MAX_LEVEL);
  EXPECT_EQ(compress_at(input, MAX_LEVEL + 1), smallest);
  EXPECT_EQ(compress_at(input, INT_MAX), smallest);
  for (const unsigned threads : {1u, 4u}) {
    EXPECT_EQ(compress_options_workspace_size(input.size(), threads, INT_MIN),
              compress_options_workspace_size(input.size(), threads, MIN_LEVEL));
    EXPECT_EQ(compress_options_workspace_size(input.size(), threads, INT_MAX),
              compress_options_workspace_size(input.size(), threads, MAX_LEVEL));
    EXPECT_EQ(compress_options_workspace_size(input.size(), threads, 0),
              compress_options_workspace_size(input.size(), threads));
    EXPECT_EQ(compress_blocks_memory(input.size(), threads, 0),
              compress_blocks_memory(input.size(), threads));
  }
}

TEST(CompressionLevelTest, EveryLevelRoundTrips) {
  const Bytes input = mixed_input();
  for (int level = MIN_LEVEL; level <= MAX_LEVEL; ++level) {
    const Bytes stream = compress_at(input, level);
    Bytes back(input.size());
    const CodecResult result = decompress(stream.data(), stream.size(), back.data(), back.size());
    ASSERT_EQ(result.status, CodecStatus::ok) << "level " << level;
    EXPECT_EQ(result.size, input.size()) << "level " << level;
    EXPECT_EQ(back, input) << "level " << level;
  }
}

// A front end says what a level runs from compress_plan(): a level named as
// the default level's encoder must give the default level's stream, so the
// names cannot claim a sameness the encoders lost.
TEST(CompressionLevelTest, LevelsNamedAsTheDefaultGiveItsStream) {
  const Bytes input = mixed_input();
  const Bytes plain = compress_plainly(input);
  CompressOptions options;
  options.level = DEFAULT_LEVEL;
  const std::string default_method = compress_plan(input.size(), options).method;
  EXPECT_FALSE(default_method.empty());
  for (int level = MIN_LEVEL; level <= MAX_LEVEL; ++level) {
    options.level = level;
    const CompressPlan plan = compress_plan(input.size(), options);
    EXPECT_EQ(plan.level, level == 0 ? DEFAULT_LEVEL : level);
    if (plan.method == default_method) {
      EXPECT_EQ(compress_at(input, level), plain) << level;
    }
  }
  options.level = INT_MAX;
  EXPECT_EQ(compress_plan(input.size(), options).level, MAX_LEVEL);
  options.level = INT_MIN;
  EXPECT_EQ(compress_plan(input.size(), options).level, MIN_LEVEL);
}

// The plan is the call's: its thread count and workspace, lowered by a
// memory limit as the call lowers them.
TEST(CompressionLevelTest, ThePlanTellsTheThreadsAndWorkspaceOfTheCall) {
  const size_t size = size_t{8} << 20;
  CompressOptions options;
  options.threads = 4;
  CompressPlan plan = compress_plan(size, options);
  EXPECT_EQ(plan.threads, 4u);
  EXPECT_EQ(plan.workspace_size, compress_options_workspace_size(size, 4));
  // A short input gets the calling thread alone.
  EXPECT_EQ(compress_plan(100000, options).threads, 1u);
  EXPECT_EQ(compress_plan(100000, options).workspace_size, compress_workspace_size(100000));
  // A limit between two and three threads' workspace leaves two.
  options.memory_limit = compress_options_workspace_size(size, 3) - 1;
  plan = compress_plan(size, options);
  EXPECT_EQ(plan.threads, 2u);
  EXPECT_EQ(plan.workspace_size, compress_options_workspace_size(size, 2));
  // Below one thread's, the plan is one thread's, which the call refuses.
  options.memory_limit = 1000;
  plan = compress_plan(size, options);
  EXPECT_EQ(plan.threads, 1u);
  EXPECT_GT(plan.workspace_size, options.memory_limit);
  Bytes input(1000, 'a');
  Bytes out(compress_bound(input.size()));
  EXPECT_EQ(
      compress_with_options(input.data(), input.size(), out.data(), out.size(), options).status,
      CodecStatus::workspace_too_small);
}

}  // namespace
}  // namespace korvandel
