// Decoding a checked stream's blocks on threads (decompress_indexed(),
// decompress_checked()): every block delivered once, in order when asked,
// never two sink calls at once, never a block after a failed one in order,
// on more threads than the machine has cores. Small blocks make many of them
// quickly, so that the threads meet often; the ThreadSanitizer stage of
// scripts/run_tests.sh runs these.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "checked_streams.h"
#include "generated_inputs.h"
#include "korvandel/korvandel.h"

namespace korvandel {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr size_t BLOCK = 4096;
constexpr unsigned MANY_THREADS = 24;

const Bytes& input() {
  static const Bytes bytes = testing_support::wordy_bytes(40 * BLOCK + 1000, 7);
  return bytes;
}

using testing_support::frame_blocks_of;
using testing_support::memory_source;
using testing_support::MemoryStream;

// A sink that writes into `output` and records what it was given.
struct RecordingSink {
  Bytes output;
  std::mutex mutex;
  std::vector<uint64_t> offsets;  // in the order of the calls
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  uint64_t fail_at = UINT64_MAX;  // the offset whose call fails
};

bool record(void* context, uint64_t offset, const void* bytes, size_t size) {
  auto& sink = *static_cast<RecordingSink*>(context);
  if (sink.inside.fetch_add(1) != 0) sink.overlapped = true;
  std::this_thread::yield();  // give another thread the chance to overlap
  std::memcpy(sink.output.data() + offset, bytes, size);
  {
    const std::lock_guard<std::mutex> lock(sink.mutex);
    sink.offsets.push_back(offset);
  }
  sink.inside.fetch_sub(1);
  return offset != sink.fail_at;
}

TEST(ParallelDecoderTest, InOrderDeliversEveryBlockOnceInOrderAndOneAtATime) {
  const Bytes stream = testing_support::checked_stream(input(), BLOCK);
  MemoryStream memory{&stream};
  const StreamSource source = memory_source(memory);
  const testing_support::FrameBlocks frame = frame_blocks_of(stream);
  ASSERT_EQ(frame.blocks.size(), 41u);
  for (const unsigned threads : {2u, MANY_THREADS}) {
    RecordingSink sink;
    sink.output.resize(input().size());
    CheckReport report{};
    const CodecResult r =
        decompress_indexed(source, frame.frame, frame.blocks.data(), StreamSink{&sink, record},
                           SinkOrder::in_order, threads, &report);
    EXPECT_EQ(r.status, CodecStatus::ok) << threads;
    EXPECT_EQ(r.size, input().size());
    EXPECT_EQ(sink.output, input()) << threads;
    ASSERT_EQ(sink.offsets.size(), frame.blocks.size());
    for (size_t i = 0; i < frame.blocks.size(); ++i)
      EXPECT_EQ(sink.offsets[i], frame.blocks[i].decoded_offset) << i;
    EXPECT_FALSE(sink.overlapped) << threads;
  }
}

TEST(ParallelDecoderTest, AnyOrderDeliversEveryBlockOnce) {
  const Bytes stream = testing_support::checked_stream(input(), BLOCK);
  MemoryStream memory{&stream};
  const StreamSource source = memory_source(memory);
  const testing_support::FrameBlocks frame = frame_blocks_of(stream);
  RecordingSink sink;
  sink.output.resize(input().size());
  const CodecResult r = decompress_indexed(source, frame.frame, frame.blocks.data(),
                                           StreamSink{&sink, record}, SinkOrder::any, MANY_THREADS);
  EXPECT_EQ(r.status, CodecStatus::ok);
  EXPECT_EQ(sink.output, input());
  std::vector<uint64_t> sorted = sink.offsets;
  std::sort(sorted.begin(), sorted.end());
  ASSERT_EQ(sorted.size(), frame.blocks.size());
  for (size_t i = 0; i < sorted.size(); ++i) EXPECT_EQ(sorted[i], frame.blocks[i].decoded_offset);
}

TEST(ParallelDecoderTest, NoBlockAfterAFailedOneInOrderAndTheFirstFailureIsReported) {
  const Bytes intact = testing_support::checked_stream(input(), BLOCK);
  const testing_support::FrameBlocks frame = frame_blocks_of(intact);
  // Blocks 20 and 30 (from 1) damaged in their first literal byte.
  Bytes damaged = intact;
  damaged[frame.blocks[19].stream_offset + 1] ^= 0x01;
  damaged[frame.blocks[29].stream_offset + 1] ^= 0x01;
  MemoryStream damaged_memory{&damaged};
  const StreamSource source = memory_source(damaged_memory);
  for (int round = 0; round < 5; ++round) {
    RecordingSink sink;
    sink.output.resize(input().size());
    CheckReport report{};
    const CodecResult r =
        decompress_indexed(source, frame.frame, frame.blocks.data(), StreamSink{&sink, record},
                           SinkOrder::in_order, MANY_THREADS, &report);
    EXPECT_EQ(r.status, CodecStatus::check_failed);
    EXPECT_EQ(report.fault, StreamFault::block_check_mismatch);
    EXPECT_EQ(report.block, 20u);
    EXPECT_EQ(report.offset, frame.blocks[19].stream_offset + frame.blocks[19].stream_size);
    ASSERT_LE(sink.offsets.size(), 19u);
    for (size_t i = 0; i < sink.offsets.size(); ++i)
      EXPECT_EQ(sink.offsets[i], frame.blocks[i].decoded_offset);
  }
}

TEST(ParallelDecoderTest, AFailingSinkOrSourceStopsTheCall) {
  const Bytes stream = testing_support::checked_stream(input(), BLOCK);
  MemoryStream memory{&stream};
  const StreamSource source = memory_source(memory);
  const testing_support::FrameBlocks frame = frame_blocks_of(stream);
  RecordingSink sink;
  sink.output.resize(input().size());
  sink.fail_at = frame.blocks[4].decoded_offset;
  EXPECT_EQ(decompress_indexed(source, frame.frame, frame.blocks.data(), StreamSink{&sink, record},
                               SinkOrder::in_order, MANY_THREADS)
                .status,
            CodecStatus::callback_failed);
  EXPECT_EQ(sink.offsets.size(), 5u);  // the failed call is the last

  const StreamSource failing{nullptr, [](void*, uint64_t, void*, size_t) { return false; }};
  RecordingSink untouched;
  EXPECT_EQ(decompress_indexed(failing, frame.frame, frame.blocks.data(),
                               StreamSink{&untouched, record}, SinkOrder::any, 4)
                .status,
            CodecStatus::callback_failed);
  EXPECT_TRUE(untouched.offsets.empty());
  EXPECT_EQ(
      decompress_indexed(source, frame.frame, nullptr, StreamSink{&sink, record}, SinkOrder::any, 4)
          .status,
      CodecStatus::invalid_argument);
}

TEST(ParallelDecoderTest, InMemoryOnMoreThreadsThanBlocksOrCores) {
  for (const size_t block : {BLOCK, size_t{1} << 20}) {
    const Bytes stream = testing_support::checked_stream(input(), block);
    Bytes out(input().size());
    const CodecResult r =
        decompress_checked(stream.data(), stream.size(), out.data(), out.size(), MANY_THREADS);
    EXPECT_EQ(r.status, CodecStatus::ok) << block;
    EXPECT_EQ(out, input()) << block;
  }
  // Concatenated, with a damaged block in the second frame.
  Bytes both = testing_support::checked_stream(input(), BLOCK);
  const size_t first = both.size();
  const Bytes second = testing_support::checked_stream(input(), BLOCK);
  both.insert(both.end(), second.begin(), second.end());
  both[first + 72 + 1] ^= 0x01;  // block 1 of the second frame: block 42 of the stream
  Bytes out(2 * input().size());
  CheckReport report{};
  EXPECT_EQ(
      decompress_checked(both.data(), both.size(), out.data(), out.size(), MANY_THREADS, &report)
          .status,
      CodecStatus::check_failed);
  EXPECT_EQ(report.block, 42u);
  EXPECT_EQ(report.fault, StreamFault::block_check_mismatch);
}

}  // namespace
}  // namespace korvandel
