// Decoding a checked stream's blocks on threads (decompress_indexed(),
// decompress_checked()): every byte delivered once, in order when asked,
// never two sink calls at once, never a block after a failed one in order,
// on more threads than the machine has cores, through rooms that hold blocks
// whole or through a window. Small blocks make many of them quickly (runs of
// them taken at a time), so that the threads meet often; the
// ThreadSanitizer stage of scripts/run_tests.sh runs these.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "korvandel/korvandel.hpp"
#include "parallel_decoder.h"
#include "support/checked_streams.h"
#include "support/generated_inputs.h"
#include "support/reference_decoder.h"

namespace korvandel {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr size_t BLOCK = 4096;
constexpr unsigned MANY_THREADS = 24;
// Blocks of the runs a thread takes at a time; the input makes several runs.
constexpr size_t BLOCKS_PER_RUN = INDEXED_BATCH_BYTES / BLOCK;
constexpr size_t BLOCKS = 5 * BLOCKS_PER_RUN + 40;

const Bytes& input() {
  static const Bytes bytes = testing_support::wordy_bytes((BLOCKS - 1) * BLOCK + 1000, 7);
  return bytes;
}

// Words and random bytes in turns, some 17 MiB, with stretches of zeros
// and long repeats that decode at 8 bytes per stream byte.
const Bytes& pieced_input_long() {
  static const Bytes bytes = [] {
    Bytes all;
    for (uint32_t part = 0; all.size() < (size_t{17} << 20); ++part) {
      Bytes some;
      switch (part % 4) {
        case 0:
          some = testing_support::wordy_bytes(8192, part);
          break;
        case 1:
          some = testing_support::random_bytes(4096, 256, part);
          break;
        case 2:
          some.assign(65536 + part, 0);
          break;
        default:
          some.assign(all.end() - 40000, all.end());
          break;
      }
      all.insert(all.end(), some.begin(), some.end());
    }
    return all;
  }();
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
  std::vector<uint64_t> sizes;    // of each call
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
    sink.sizes.push_back(size);
  }
  sink.inside.fetch_sub(1);
  return offset != sink.fail_at;
}

// The calls' stretches, each a run of whole blocks: the frame's blocks (from
// 0) at which they begin, in the order of the calls; empty when a stretch
// does not begin at a block or end at one.
std::vector<size_t> stretch_starts(const RecordingSink& sink,
                                   const std::vector<IndexedBlock>& blocks) {
  std::vector<size_t> starts;
  for (size_t k = 0; k < sink.offsets.size(); ++k) {
    const auto at = std::find_if(blocks.begin(), blocks.end(), [&](const IndexedBlock& b) {
      return b.decoded_offset == sink.offsets[k];
    });
    const uint64_t end = sink.offsets[k] + sink.sizes[k];
    const bool ends_at_block =
        end == blocks.back().decoded_offset + blocks.back().decoded_size ||
        std::any_of(blocks.begin(), blocks.end(),
                    [&](const IndexedBlock& b) { return b.decoded_offset == end; });
    if (at == blocks.end() || !ends_at_block) return {};
    starts.push_back(static_cast<size_t>(at - blocks.begin()));
  }
  return starts;
}

TEST(ParallelDecoderTest, InOrderDeliversEveryBlockOnceInOrderAndOneAtATime) {
  const Bytes stream = testing_support::checked_stream(input(), BLOCK);
  MemoryStream memory{&stream};
  const StreamSource source = memory_source(memory);
  const testing_support::FrameBlocks frame = frame_blocks_of(stream);
  ASSERT_EQ(frame.blocks.size(), BLOCKS);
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
    // A call per run of blocks, the runs one after the other.
    ASSERT_EQ(sink.offsets.size(), (BLOCKS + BLOCKS_PER_RUN - 1) / BLOCKS_PER_RUN);
    const std::vector<size_t> starts = stretch_starts(sink, frame.blocks);
    ASSERT_EQ(starts.size(), sink.offsets.size());
    for (size_t k = 0; k < starts.size(); ++k) EXPECT_EQ(starts[k], k * BLOCKS_PER_RUN) << k;
    EXPECT_FALSE(sink.overlapped) << threads;
  }
}

// The calls' stretches, sorted, tile [0, size) exactly: every byte is
// delivered once.
bool tiles_once(const RecordingSink& sink, uint64_t size) {
  std::vector<std::pair<uint64_t, uint64_t>> stretches;
  for (size_t k = 0; k < sink.offsets.size(); ++k)
    stretches.emplace_back(sink.offsets[k], sink.sizes[k]);
  std::sort(stretches.begin(), stretches.end());
  uint64_t at = 0;
  for (const auto& [offset, length] : stretches) {
    if (offset != at) return false;
    at += length;
  }
  return at == size;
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
  std::vector<size_t> starts = stretch_starts(sink, frame.blocks);
  std::sort(starts.begin(), starts.end());
  ASSERT_EQ(starts.size(), (BLOCKS + BLOCKS_PER_RUN - 1) / BLOCKS_PER_RUN);
  for (size_t k = 0; k < starts.size(); ++k) EXPECT_EQ(starts[k], k * BLOCKS_PER_RUN);
}

// Pieces through the window: every byte once, from several threads, the
// runs of small blocks in a piece each.
TEST(ParallelDecoderTest, UnverifiedPiecesDeliverEveryByteOnce) {
  const Bytes stream = testing_support::checked_stream(input(), BLOCK);
  MemoryStream memory{&stream};
  const testing_support::FrameBlocks frame = frame_blocks_of(stream);
  for (const unsigned threads : {1u, MANY_THREADS}) {
    RecordingSink sink;
    sink.output.resize(input().size());
    const CodecResult r =
        decompress_indexed(memory_source(memory), frame.frame, frame.blocks.data(),
                           StreamSink{&sink, record}, SinkOrder::unverified_pieces, threads);
    EXPECT_EQ(r.status, CodecStatus::ok) << threads;
    EXPECT_EQ(sink.output, input()) << threads;
    EXPECT_TRUE(tiles_once(sink, input().size())) << threads;
    EXPECT_EQ(sink.offsets.size(), (BLOCKS + BLOCKS_PER_RUN - 1) / BLOCKS_PER_RUN) << threads;
  }
}

// -M's bound in the library: the threads a limit allows, and a limit below
// one thread's needs refused before anything is read or allocated.
TEST(ParallelDecoderTest, AMemoryLimitLowersTheThreadsOrRefuses) {
  const Bytes stream = testing_support::checked_stream(input(), BLOCK);
  MemoryStream memory{&stream};
  const testing_support::FrameBlocks frame = frame_blocks_of(stream);
  for (const SinkOrder order : {SinkOrder::in_order, SinkOrder::unverified_pieces}) {
    // One thread's reading and one room, the least a call takes: in order
    // a room of the size `any` gives each thread.
    const size_t one = decompress_indexed_memory(
        frame.frame, 1, order == SinkOrder::in_order ? SinkOrder::any : order);
    EXPECT_EQ(decompress_indexed_threads(frame.frame, MANY_THREADS, order, 0),
              (BLOCKS + BLOCKS_PER_RUN - 1) / BLOCKS_PER_RUN);
    EXPECT_EQ(decompress_indexed_threads(frame.frame, MANY_THREADS, order, 2 * one + one / 2), 2u);
    EXPECT_EQ(decompress_indexed_threads(frame.frame, MANY_THREADS, order, one - 1), 0u);
    RecordingSink sink;
    sink.output.resize(input().size());
    EXPECT_EQ(decompress_indexed(memory_source(memory), frame.frame, frame.blocks.data(),
                                 StreamSink{&sink, record}, order, MANY_THREADS, one - 1)
                  .status,
              CodecStatus::workspace_too_small);
    EXPECT_TRUE(sink.offsets.empty());
    EXPECT_EQ(decompress_indexed(memory_source(memory), frame.frame, frame.blocks.data(),
                                 StreamSink{&sink, record}, order, MANY_THREADS, 2 * one)
                  .status,
              CodecStatus::ok);
    EXPECT_EQ(sink.output, input());
  }
}

// Every way of decoding, on 1, 2 and 15 threads, gives the same bytes for
// blocks from 4 KiB to several times the window: blocks that fill the
// window's room and move it on many times, at edges of every kind, and a
// short last one.
TEST(ParallelDecoderTest, EveryWayGivesTheSameBytesAcrossBlockSizes) {
  const Bytes& bytes = pieced_input_long();
  for (const size_t block :
       {size_t{4096}, size_t{1} << 20, (size_t{3} << 20) + 5, (size_t{8} << 20) + 3}) {
    const Bytes stream = testing_support::checked_stream(bytes, block);
    MemoryStream memory{&stream};
    const testing_support::FrameBlocks frame = frame_blocks_of(stream);
    ASSERT_FALSE(frame.blocks.empty()) << block;
    for (const SinkOrder order :
         {SinkOrder::in_order, SinkOrder::any, SinkOrder::unverified_pieces}) {
      for (const unsigned threads : {1u, 2u, 15u}) {
        RecordingSink sink;
        sink.output.resize(bytes.size());
        const CodecResult r =
            decompress_indexed(memory_source(memory), frame.frame, frame.blocks.data(),
                               StreamSink{&sink, record}, order, threads);
        EXPECT_EQ(r.status, CodecStatus::ok) << block << " " << threads;
        EXPECT_TRUE(sink.output == bytes) << block << " " << threads;
        EXPECT_TRUE(tiles_once(sink, bytes.size())) << block << " " << threads;
        if (order == SinkOrder::unverified_pieces) {
          for (const uint64_t size : sink.sizes) EXPECT_LE(size, INDEXED_WINDOW_ROOM) << block;
        }
      }
    }
    Bytes out(bytes.size());
    for (const unsigned threads : {1u, 2u, 15u}) {
      const CodecResult r =
          decompress_checked(stream.data(), stream.size(), out.data(), out.size(), threads);
      EXPECT_EQ(r.status, CodecStatus::ok) << block << " " << threads;
      EXPECT_TRUE(out == bytes) << block << " " << threads;
    }
    // A byte changed late in the first block, after the window has moved
    // on: every way gives the verdict of the block decoded whole.
    Bytes damaged = stream;
    damaged[frame.blocks[0].stream_offset + frame.blocks[0].stream_size * 9 / 10] ^= 0x20;
    CheckReport whole{};
    const CodecResult w =
        decompress_checked(damaged.data(), damaged.size(), out.data(), out.size(), 1, &whole);
    EXPECT_NE(w.status, CodecStatus::ok) << block;
    MemoryStream damaged_memory{&damaged};
    for (const SinkOrder order : {SinkOrder::in_order, SinkOrder::unverified_pieces}) {
      RecordingSink sink;
      sink.output.resize(bytes.size());
      CheckReport report{};
      const CodecResult r =
          decompress_indexed(memory_source(damaged_memory), frame.frame, frame.blocks.data(),
                             StreamSink{&sink, record}, order, 2, &report);
      EXPECT_EQ(r.status, w.status) << block;
      EXPECT_EQ(report.fault, whole.fault) << block;
      EXPECT_EQ(report.block, 1u) << block;
      EXPECT_EQ(report.offset, whole.offset) << block;
    }
  }
}

TEST(ParallelDecoderTest, NoBlockAfterAFailedOneInOrderAndTheFirstFailureIsReported) {
  const Bytes intact = testing_support::checked_stream(input(), BLOCK);
  const testing_support::FrameBlocks frame = frame_blocks_of(intact);
  // A block of the third run and one of the fourth damaged in their first
  // literal byte.
  const size_t first = 2 * BLOCKS_PER_RUN + 19;
  const size_t second = 3 * BLOCKS_PER_RUN + 29;
  Bytes damaged = intact;
  damaged[frame.blocks[first].stream_offset + 1] ^= 0x01;
  damaged[frame.blocks[second].stream_offset + 1] ^= 0x01;
  MemoryStream damaged_memory{&damaged};
  const StreamSource source = memory_source(damaged_memory);
  for (const SinkOrder order : {SinkOrder::in_order, SinkOrder::unverified_pieces}) {
    for (int round = 0; round < 3; ++round) {
      RecordingSink sink;
      sink.output.resize(input().size());
      CheckReport report{};
      const CodecResult r =
          decompress_indexed(source, frame.frame, frame.blocks.data(), StreamSink{&sink, record},
                             order, MANY_THREADS, &report);
      EXPECT_EQ(r.status, CodecStatus::check_failed);
      EXPECT_EQ(report.fault, StreamFault::block_check_mismatch);
      EXPECT_EQ(report.block, first + 1);
      EXPECT_EQ(report.offset, frame.blocks[first].stream_offset + frame.blocks[first].stream_size);
      if (order != SinkOrder::in_order) continue;
      // Every block before the damaged one, in order, and none after: the
      // two runs before, and the damaged one's blocks before it.
      ASSERT_EQ(sink.offsets.size(), 3u);
      const std::vector<size_t> starts = stretch_starts(sink, frame.blocks);
      ASSERT_EQ(starts.size(), sink.offsets.size());
      for (size_t k = 0; k < starts.size(); ++k) EXPECT_EQ(starts[k], k * BLOCKS_PER_RUN);
      EXPECT_EQ(sink.offsets[2] + sink.sizes[2], frame.blocks[first].decoded_offset);
    }
  }
}

TEST(ParallelDecoderTest, AFailingSinkOrSourceStopsTheCall) {
  const Bytes stream = testing_support::checked_stream(input(), BLOCK);
  MemoryStream memory{&stream};
  const StreamSource source = memory_source(memory);
  const testing_support::FrameBlocks frame = frame_blocks_of(stream);
  RecordingSink sink;
  sink.output.resize(input().size());
  sink.fail_at = frame.blocks[3 * BLOCKS_PER_RUN].decoded_offset;
  EXPECT_EQ(decompress_indexed(source, frame.frame, frame.blocks.data(), StreamSink{&sink, record},
                               SinkOrder::in_order, MANY_THREADS)
                .status,
            CodecStatus::callback_failed);
  EXPECT_EQ(sink.offsets.size(), 4u);  // the failed call is the last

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

// Blocks whose tokens take several of the pieces decompress_indexed() reads
// them in: words and random bytes in turns, some 0.75 MiB of tokens for each
// 1 MiB block, so that tokens of every width meet the pieces' edges.
constexpr size_t PIECED_BLOCK = size_t{1} << 20;

const Bytes& pieced_input() {
  static const Bytes bytes = [] {
    Bytes all;
    for (uint32_t part = 0; all.size() < 3 * PIECED_BLOCK; ++part) {
      const Bytes some = part % 2 == 0 ? testing_support::wordy_bytes(4096, part)
                                       : testing_support::random_bytes(4096, 256, part);
      all.insert(all.end(), some.begin(), some.end());
    }
    return all;
  }();
  return bytes;
}

const Bytes& pieced_stream() {
  static const Bytes stream = testing_support::checked_stream(pieced_input(), PIECED_BLOCK);
  return stream;
}

TEST(ParallelDecoderTest, BlocksOfManyPiecesOnThreads) {
  const Bytes& stream = pieced_stream();
  MemoryStream memory{&stream};
  const testing_support::FrameBlocks frame = frame_blocks_of(stream);
  ASSERT_EQ(frame.blocks.size(), 3u);
  for (const IndexedBlock& block : frame.blocks)
    ASSERT_GT(block.stream_size, 2 * INDEXED_READ_PIECE);
  // A piece's room and a read-ahead for each thread, and no more threads
  // than blocks; a room each (in order, a quarter more, rounded down, for
  // no more blocks than there are).
  const size_t reading = INDEXED_PIECE_ROOM + INDEXED_READ_AHEAD;
  const size_t room = frame.frame.largest_block;
  EXPECT_EQ(decompress_indexed_memory(frame.frame, 1), reading + room);
  EXPECT_EQ(decompress_indexed_memory(frame.frame, MANY_THREADS), 3 * (reading + room));
  EXPECT_EQ(decompress_indexed_memory(frame.frame, 1, SinkOrder::any), reading + room);
  EXPECT_EQ(decompress_indexed_memory(frame.frame, MANY_THREADS, SinkOrder::unverified_pieces),
            3 * (INDEXED_WINDOW_ROOM + INDEXED_PIECE_ROOM + INDEXED_READ_AHEAD));
  for (const SinkOrder order :
       {SinkOrder::in_order, SinkOrder::any, SinkOrder::unverified_pieces}) {
    for (const unsigned threads : {1u, MANY_THREADS}) {
      RecordingSink sink;
      sink.output.resize(pieced_input().size());
      const CodecResult r =
          decompress_indexed(memory_source(memory), frame.frame, frame.blocks.data(),
                             StreamSink{&sink, record}, order, threads);
      EXPECT_EQ(r.status, CodecStatus::ok) << threads;
      EXPECT_TRUE(sink.output == pieced_input()) << threads;
    }
  }
}

// Where the tokens of the frame's block `number` (from 0) start, as offsets
// in the block's stream.
std::vector<size_t> token_starts(const Bytes& stream, const IndexedBlock& block) {
  std::vector<size_t> starts;
  const uint8_t* tokens = stream.data() + block.stream_offset;
  for (size_t at = 0; at < block.stream_size;) {
    reference::PlainToken token;
    if (!reference::read_token(tokens, block.stream_size, at, token)) break;
    starts.push_back(at);
    at += token.width;
  }
  return starts;
}

// A damage near a piece's edge, in a token the edge cuts or beside it, gets
// the verdict of the whole block decoded at once (decompress_checked() in
// memory): the same fault, block and stream offset. A no-op token put where
// a cut token starts is named right where it lies.
TEST(ParallelDecoderTest, DamageNearAPieceEdgeGetsTheWholeBlocksVerdict) {
  const Bytes& intact = pieced_stream();
  const testing_support::FrameBlocks frame = frame_blocks_of(intact);
  ASSERT_EQ(frame.blocks.size(), 3u);
  const IndexedBlock& block = frame.blocks[1];
  const std::vector<size_t> starts = token_starts(intact, block);

  // Each edge, and the block's end, with the tokens around it.
  std::vector<size_t> near;
  size_t cut_tokens = 0;
  for (size_t edge = INDEXED_READ_PIECE; edge <= block.stream_size; edge += INDEXED_READ_PIECE) {
    const auto after = std::upper_bound(starts.begin(), starts.end(), edge);
    for (auto t = after - 3; t != after + 2 && t != starts.end(); ++t) near.push_back(*t);
    if (after[-1] != edge) ++cut_tokens;
  }
  for (auto t = starts.end() - 3; t != starts.end(); ++t) near.push_back(*t);
  ASSERT_GE(cut_tokens, 1u);

  Bytes whole_out(pieced_input().size());
  for (const size_t start : near) {
    for (size_t at = start; at < start + 3 && at < block.stream_size; ++at) {
      for (const bool no_op : {false, true}) {
        if (no_op && at != start) continue;
        Bytes damaged = intact;
        const uint64_t where = block.stream_offset + at;
        damaged[where] = no_op ? 0x00 : damaged[where] ^ 0x01;
        MemoryStream memory{&damaged};
        RecordingSink sink;
        sink.output.resize(pieced_input().size());
        CheckReport pieces{};
        const CodecResult r =
            decompress_indexed(memory_source(memory), frame.frame, frame.blocks.data(),
                               StreamSink{&sink, record}, SinkOrder::in_order, 1, &pieces);
        CheckReport whole{};
        const CodecResult w = decompress_checked(damaged.data(), damaged.size(), whole_out.data(),
                                                 whole_out.size(), 1, &whole);
        EXPECT_NE(r.status, CodecStatus::ok) << at;
        EXPECT_EQ(r.status, w.status) << at;
        EXPECT_EQ(pieces.fault, whole.fault) << at;
        EXPECT_EQ(pieces.block, 2u) << at;
        EXPECT_EQ(pieces.offset, whole.offset) << at;
        if (no_op) {
          EXPECT_EQ(pieces.fault, StreamFault::bad_record) << at;
          EXPECT_EQ(pieces.offset, where) << at;
        }
        EXPECT_EQ(sink.offsets.size(), 1u) << at;  // block 1 only
      }
    }
  }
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
  both[first + 72 + 1] ^= 0x01;  // block 1 of the second frame
  Bytes out(2 * input().size());
  CheckReport report{};
  EXPECT_EQ(
      decompress_checked(both.data(), both.size(), out.data(), out.size(), MANY_THREADS, &report)
          .status,
      CodecStatus::check_failed);
  EXPECT_EQ(report.block, BLOCKS + 1);
  EXPECT_EQ(report.fault, StreamFault::block_check_mismatch);
}

// The stream and the output of one call share no byte: with the stream at the
// output's end, a block decoded to its place would overwrite tokens a thread
// is still to read, so the call refuses before it reads or writes anything.
TEST(ParallelDecoderTest, InMemoryRefusesAnOutputOverTheStream) {
  const Bytes stream = testing_support::checked_stream(input(), BLOCK);
  Bytes room(input().size() + stream.size());
  uint8_t* const tail = room.data() + input().size();
  for (const size_t shift : {size_t{0}, stream.size() - 1, size_t{4096}}) {
    uint8_t* const placed = tail - shift;
    std::memcpy(placed, stream.data(), stream.size());
    const Bytes before(room.begin(), room.end());
    CheckReport report{};
    EXPECT_EQ(decompress_checked(placed, stream.size(), room.data(), input().size() + 1, 4, &report)
                  .status,
              CodecStatus::invalid_argument)
        << shift;
    EXPECT_EQ(report.fault, StreamFault::none) << shift;
    EXPECT_TRUE(room == before) << shift;
  }
  EXPECT_EQ(decompress_checked(nullptr, 1, room.data(), room.size(), 4).status,
            CodecStatus::invalid_argument);
  EXPECT_EQ(decompress_checked(stream.data(), stream.size(), nullptr, 1, 4).status,
            CodecStatus::invalid_argument);
}

}  // namespace
}  // namespace korvandel
