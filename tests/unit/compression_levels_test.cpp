// Compression levels through the public header: level 0 and DEFAULT_LEVEL are
// compress() byte for byte, levels beyond either end are that end, and every
// level's stream decodes to its input.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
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

}  // namespace
}  // namespace korvandel
