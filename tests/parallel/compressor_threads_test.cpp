// The compressor object on more threads than the machine has cores, its
// worker pool kept from call to call and its workspace shared between the
// parallel encoder and the small-input encoder: every stream, counter and
// progress report is compress()'s. Run under ThreadSanitizer by the test
// command.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "korvandel/korvandel.hpp"
#include "support/c_api_test_support.h"
#include "support/generated_inputs.h"

namespace korvandel {
namespace {

using Bytes = std::vector<uint8_t>;

using testing_support::compress_reference;
using testing_support::Compressed;
using testing_support::log_position;

TEST(CompressorThreadsTest, KeptPoolGivesTheStreamsOfOneThread) {
  const unsigned threads = 2 * std::max(1u, std::thread::hardware_concurrency()) + 1;
  Compressed got{};
  korvandel_compress_options options = KORVANDEL_COMPRESS_OPTIONS_INIT;
  options.threads = threads;
  options.stats = &got.stats;
  options.progress = {&got.progress, log_position};
  korvandel_compressor* compressor = korvandel_create_compressor(&options);
  ASSERT_NE(compressor, nullptr);
  // Shared out, then small, then shared out again in the same workspace.
  const std::vector<Bytes> inputs = {
      testing_support::wordy_bytes(1 << 20, 1),        testing_support::random_bytes(4096, 4, 2),
      testing_support::wordy_bytes(300000, 3),         Bytes(600000, 0),
      testing_support::random_bytes(200, 256, 4),      testing_support::wordy_bytes(700000, 5),
      testing_support::periodic_bytes(400000, 8193, 6)};
  for (size_t i = 0; i < inputs.size(); ++i) {
    const Bytes& input = inputs[i];
    SCOPED_TRACE("input " + std::to_string(i) + " on up to " + std::to_string(threads) +
                 " threads");
    got.progress.clear();
    got.stream.assign(korvandel_compress_bound(input.size()), 0);
    const korvandel_result r = korvandel_compressor_compress(compressor, input.data(), input.size(),
                                                             got.stream.data(), got.stream.size());
    ASSERT_EQ(r.status, KORVANDEL_OK);
    got.stream.resize(r.size);
    const Compressed want = compress_reference(input);
    EXPECT_TRUE(got.stream == want.stream);
    EXPECT_EQ(got.stats.full_literal_runs, want.stats.full_literal_runs);
    EXPECT_EQ(got.stats.tiny_window_tiny_matches, want.stats.tiny_window_tiny_matches);
    EXPECT_EQ(got.progress, want.progress);
  }
  korvandel_free_compressor(compressor);
}

// Blocks of 256 KiB pushed through on many threads: each block's stream is
// compress()'s for it.
TEST(CompressorThreadsTest, StreamingOnThreads) {
  korvandel_compress_options options = KORVANDEL_COMPRESS_OPTIONS_INIT;
  options.threads = 2 * std::max(1u, std::thread::hardware_concurrency()) + 1;
  options.block_size = 256 << 10;
  korvandel_compressor* compressor = korvandel_create_compressor(&options);
  ASSERT_NE(compressor, nullptr);
  const Bytes input = testing_support::wordy_bytes(900000, 7);
  Bytes stream;
  std::vector<uint8_t> room(100000);
  korvandel_in_buffer in{input.data(), input.size(), 0};
  korvandel_result r;
  do {
    korvandel_out_buffer out{room.data(), room.size(), 0};
    r = korvandel_compress_stream(compressor, &in, &out, KORVANDEL_END);
    ASSERT_EQ(r.status, KORVANDEL_OK);
    stream.insert(stream.end(), room.begin(), room.begin() + static_cast<ptrdiff_t>(out.pos));
  } while (r.size != 0);
  Bytes want;
  for (size_t at = 0; at < input.size(); at += options.block_size) {
    const Bytes block(
        input.begin() + static_cast<ptrdiff_t>(at),
        input.begin() + static_cast<ptrdiff_t>(std::min(input.size(), at + options.block_size)));
    const Compressed part = compress_reference(block);
    want.insert(want.end(), part.stream.begin(), part.stream.end());
  }
  EXPECT_TRUE(stream == want);
  korvandel_free_compressor(compressor);
}

}  // namespace
}  // namespace korvandel
