// compress_blocks_parallel() of <korvandel/korvandel.h>: on any threads and
// within any memory limit, read in order or at offsets, written in order or
// at places, the very stream and counters of compress_blocks(); its plan
// within the limit; failing reads and writes; arguments. Run under
// ThreadSanitizer by the test command.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "korvandel/korvandel.hpp"
#include "support/byte_test_support.h"
#include "support/generated_inputs.h"

namespace korvandel {
namespace {

using testing_support::Bytes;
using testing_support::concat;

// The input in order, in pieces of up to 40,000 bytes; can fail once it has
// handed out `fail_after` bytes.
struct OrderedReader {
  // Borrowed, not copied: the input must outlive the reader.
  const Bytes* input;
  // Looked at before a piece is handed out, so the piece that crosses the limit is still delivered
  // whole and the call after it fails.
  size_t fail_after = SIZE_MAX;
  size_t pos = 0;

  static size_t read(void* context, void* buffer, size_t capacity) {
    auto* r = static_cast<OrderedReader*>(context);
    if (r->pos >= r->fail_after) return STREAM_READ_FAILED;
    // The cap is below every block size read through here, so a block takes several calls: 65536
    // bytes come as 40000 and then at most 25536. A caller that took one short read for the end
    // would lose data.
    const size_t count = std::min({capacity, size_t{40000}, r->input->size() - r->pos});
    // Zero is the end of the input. Leaving here also keeps the data pointer of an empty input,
    // which may be null, out of memcpy.
    if (count == 0) return 0;
    std::memcpy(buffer, r->input->data() + r->pos, count);
    r->pos += count;
    return count;
  }
};

// The input at any offset, from several threads; fails any read that
// reaches `fail_from`.
struct OffsetSource {
  const Bytes* input;
  uint64_t fail_from = UINT64_MAX;
  // Atomic because read_at runs on several threads at once; failed reads are counted too.
  std::atomic<int> reads{0};

  static bool read_at(void* context, uint64_t offset, void* buffer, size_t size) {
    auto* s = static_cast<OffsetSource*>(context);
    s->reads.fetch_add(1);
    // A read is served whole or refused, never shortened, so the caller has to ask for exactly the
    // bytes that the last block has left. With fail_from at 7 * 65536 the block ending there is
    // still read, and the next one fails.
    if (offset + size > s->fail_from || offset + size > s->input->size()) return false;
    std::memcpy(buffer, s->input->data() + offset, size);
    return true;
  }
};

struct OrderedWriter {
  Bytes stream;
  size_t writes = 0;
  // Index of the write to refuse, counted from 0; the default is never reached.
  size_t fail_at_write = SIZE_MAX;

  static bool write(void* context, const void* bytes, size_t size) {
    auto* w = static_cast<OrderedWriter*>(context);
    // The refused write is counted as well: with fail_at_write = 3, writes 0, 1 and 2 go through,
    // the fourth fails and writes stands at 4.
    if (w->writes++ == w->fail_at_write) return false;
    const auto* b = static_cast<const uint8_t*>(bytes);
    w->stream.insert(w->stream.end(), b, b + size);
    return true;
  }
};

// The stream put together from writes at offsets, each byte counted.
struct PlacingSink {
  // Held for the whole of write_at, as writes may come from several threads; it guards every field
  // below. The tests read those fields without it once the call has returned.
  std::mutex mutex;
  Bytes stream;
  std::vector<uint8_t> times;  // how often each byte was written
  size_t fail_at_write = SIZE_MAX;
  size_t writes = 0;

  static bool write_at(void* context, uint64_t offset, const void* bytes, size_t size) {
    auto* s = static_cast<PlacingSink*>(context);
    const std::lock_guard lock(s->mutex);
    if (s->writes++ == s->fail_at_write) return false;
    // Writes may arrive in any order, so both vectors grow to the furthest end seen. A first write
    // of 50 bytes at offset 100 makes them 150 long, with times 0 for the first 100 until their
    // own write comes; a gap never filled keeps its zeros and is found by in_parallel().
    const size_t end = static_cast<size_t>(offset) + size;
    if (s->stream.size() < end) {
      s->stream.resize(end);
      s->times.resize(end);
    }
    std::memcpy(s->stream.data() + offset, bytes, size);
    for (size_t i = static_cast<size_t>(offset); i < end; ++i) ++s->times[i];
    return true;
  }
};

// What one call leaves behind, for comparing a parallel run with the reference. reference() asks
// for no progress, so positions stays empty there.
struct Coded {
  BlockCompressResult result;
  Bytes stream;
  EncodeStats stats;
  std::vector<size_t> positions;
};

// Takes no lock, so it relies on progress reports coming one at a time, whichever thread makes
// them.
void log_position(void* context, size_t position, size_t) {
  static_cast<std::vector<size_t>*>(context)->push_back(position);
}

// The expected outcome, from compress_blocks() with an ordered reader and writer; apart from level
// and counters its options keep their defaults. The parallel runs are held against this stream
// byte for byte.
Coded reference(const Bytes& input, size_t block, int level, StreamFraming framing) {
  OrderedReader reader{&input};
  OrderedWriter writer;
  Coded coded{};
  CompressOptions options;
  options.level = level;
  options.stats = &coded.stats;
  coded.result = compress_blocks({&reader, OrderedReader::read}, {&writer, OrderedWriter::write},
                                 block, options, framing);
  coded.stream = writer.stream;
  return coded;
}

// How the input is read, then how the stream is written: readers and writers go in order, sources
// and sinks work at offsets.
enum class Ends { reader_writer, reader_sink, source_writer, source_sink };

const char* name_of(Ends ends) {
  switch (ends) {
    case Ends::reader_writer:
      return "reader to writer";
    case Ends::reader_sink:
      return "reader to sink";
    case Ends::source_writer:
      return "source to writer";
    default:
      return "source to sink";
  }
}

// Sets up the ends asked for, runs the call and gathers its outcome. The options are a copy, so
// pointing stats and progress into the local result leaves the caller's untouched.
Coded in_parallel(const Bytes& input, size_t block, CompressOptions options, StreamFraming framing,
                  Ends ends) {
  OrderedReader reader{&input};
  OffsetSource source{&input};
  OrderedWriter writer;
  PlacingSink sink;
  const bool from_source = ends == Ends::source_writer || ends == Ends::source_sink;
  const bool to_sink = ends == Ends::reader_sink || ends == Ends::source_sink;
  // Just one of reader and source is filled in, and likewise one of writer and sink below. Only a
  // source comes with a size; a reader shows its end by returning 0.
  BlockInput in{};
  if (from_source) {
    in.source = {&source, OffsetSource::read_at};
    in.size = input.size();
  } else {
    in.reader = {&reader, OrderedReader::read};
  }
  BlockOutput out{};
  if (to_sink) {
    out.sink = {&sink, PlacingSink::write_at};
  } else {
    out.writer = {&writer, OrderedWriter::write};
  }
  Coded coded{};
  options.stats = &coded.stats;
  options.progress = {&coded.positions, log_position};
  coded.result = compress_blocks_parallel(in, out, block, options, framing);
  coded.stream = to_sink ? sink.stream : writer.stream;
  if (to_sink) {
    // Comparing streams cannot show a byte written twice with the same value, nor a gap that
    // happens to hold the right zeros; the counts show both.
    EXPECT_TRUE(std::all_of(sink.times.begin(), sink.times.end(), [](uint8_t t) { return t == 1; }))
        << "every stream byte written exactly once";
  }
  return coded;
}

// Text and data that does not repeat, in turns, so that blocks differ.
Bytes mixed_input(size_t size, uint32_t seed) {
  Bytes out;
  uint32_t part = 0;
  while (out.size() < size) {
    // Two text pieces of 120000 bytes, then 50000 random ones, each from its own seed. In blocks
    // of 65536 the first random stretch, 240000 to 290000, begins inside the fourth block and ends
    // inside the fifth, so blocks differ in how well they compress and in how long they take.
    const Bytes piece = part % 3 == 2 ? testing_support::random_bytes(50000, 256, seed + part)
                                      : testing_support::wordy_bytes(120000, seed + part);
    out.insert(out.end(), piece.begin(), piece.end());
    ++part;
  }
  // Cuts the last piece to the exact size.
  out.resize(size);
  return out;
}

// One encoder setting with an input cut into blocks: 500000 bytes in blocks of 65536 make 8, the
// last one short.
struct SameStreamCase {
  int level;
  size_t size;
  size_t block;
};

// Every case runs with both framings, four thread counts and all four pairs of ends: 4 * 2 * 4 * 4
// = 128 parallel runs against 8 references.
TEST(BlockPipelineTest, EveryThreadCountAndEveryEndGiveTheStreamOfCompressBlocks) {
  const SameStreamCase cases[] = {
      {1, 1500000, 96 * 1024},  // 16 blocks, the last one short
      {2, 800000, 100000},      // blocks not a multiple of the fast encoder's unit
      {3, 500000, 64 * 1024},   // the exact ladder
      {4, 300000, 64 * 1024},   // the optimal parse
  };
  for (const SameStreamCase& c : cases) {
    const Bytes input = mixed_input(c.size, static_cast<uint32_t>(c.level));
    for (const StreamFraming framing : {StreamFraming::bare, StreamFraming::checked}) {
      const Coded expected = reference(input, c.block, c.level, framing);
      ASSERT_EQ(expected.result.status, CodecStatus::ok);
      // The cases have 16, 8, 8 and 5 blocks, so 15 threads outnumber the blocks in all but the
      // first.
      for (const unsigned threads : {1u, 2u, 3u, 15u}) {
        for (const Ends ends :
             {Ends::reader_writer, Ends::reader_sink, Ends::source_writer, Ends::source_sink}) {
          const std::string what = "level " + std::to_string(c.level) + ", " +
                                   (framing == StreamFraming::checked ? "checked" : "bare") + ", " +
                                   std::to_string(threads) + " threads, " + name_of(ends);
          CompressOptions options;
          options.threads = threads;
          options.level = c.level;
          const Coded got = in_parallel(input, c.block, options, framing, ends);
          ASSERT_EQ(got.result.status, CodecStatus::ok) << what;
          EXPECT_EQ(got.result.input_size, input.size()) << what;
          EXPECT_EQ(got.result.stream_size, expected.stream.size()) << what;
          EXPECT_TRUE(got.stream == expected.stream) << what;
          // Counters have to add up over all blocks, whichever threads coded them.
          EXPECT_EQ(got.stats.full_literal_runs, expected.stats.full_literal_runs) << what;
          EXPECT_EQ(got.stats.tiny_window_tiny_matches, expected.stats.tiny_window_tiny_matches)
              << what;
          EXPECT_EQ(got.stats.tiny_window_short_matches, expected.stats.tiny_window_short_matches)
              << what;
          // Fatal, because back() below must not be called on an empty vector.
          ASSERT_FALSE(got.positions.empty()) << what;
          // Blocks may finish out of order, yet the reported positions must never go back; equal
          // neighbours are allowed. The last report is the whole input.
          EXPECT_TRUE(std::is_sorted(got.positions.begin(), got.positions.end())) << what;
          EXPECT_EQ(got.positions.back(), input.size()) << what;
        }
      }
    }
  }
}

TEST(BlockPipelineTest, EdgesOfTheInputGiveTheStreamOfCompressBlocks) {
  const size_t block = 64 * 1024;
  // The places where cutting into blocks could go wrong: no block at all, a last block that is
  // full, and one that holds a single byte (65537 = 65536 + 1).
  const std::vector<std::pair<const char*, Bytes>> inputs = {
      {"empty", {}},
      {"one byte", {0x41}},
      {"exactly four blocks", mixed_input(4 * block, 9)},
      {"one block and a byte", mixed_input(block + 1, 10)},
      {"shorter than a block", mixed_input(5000, 11)},
  };
  for (const auto& [what, input] : inputs) {
    for (const StreamFraming framing : {StreamFraming::bare, StreamFraming::checked}) {
      const Coded expected = reference(input, block, 1, framing);
      // These two pairs cover both ways of finding the end: the reader's is known only when it is
      // reached, the source's size is given beforehand.
      for (const Ends ends : {Ends::reader_writer, Ends::source_sink}) {
        CompressOptions options;
        options.threads = 3;
        options.level = 1;
        const Coded got = in_parallel(input, block, options, framing, ends);
        ASSERT_EQ(got.result.status, CodecStatus::ok) << what;
        EXPECT_TRUE(got.stream == expected.stream) << what << ", " << name_of(ends);
        EXPECT_EQ(got.result.stream_size, expected.stream.size()) << what;
      }
    }
  }
}

TEST(BlockPipelineTest, PlanSharesTheThreadsAmongBlocksWithinTheMemoryLimit) {
  const size_t block = size_t{1} << 20;
  const uint64_t input = 40 * uint64_t{block};
  CompressOptions options;
  options.threads = 8;
  options.level = 1;
  // No limit: every thread at work, on several blocks at once, each on
  // no more threads than the fast encoder's two segments of a block keep busy.
  const BlockPlan free = compress_blocks_parallel_plan(input, block, options);
  // With at most two threads on a block, keeping eight busy takes at least 8 / 2 = 4 blocks in
  // flight.
  EXPECT_GE(free.jobs, 4u);
  EXPECT_EQ(free.threads, 8u);
  EXPECT_LE(free.block_threads, 2u);
  // No more blocks at once than the input has.
  EXPECT_LE(compress_blocks_parallel_plan(3 * uint64_t{block}, block, options).jobs, 3u);
  // Half a block still needs one job: the count of blocks is rounded up, never down to none.
  const BlockPlan one_block = compress_blocks_parallel_plan(block / 2, block, options);
  EXPECT_EQ(one_block.jobs, 1u);
  // A limit that two blocks in flight do not fit: one block at a time, as
  // compress_blocks() codes it, within compress_blocks()' bound.
  options.memory_limit = compress_options_workspace_size(block, 1, 1);
  const BlockPlan tight = compress_blocks_parallel_plan(input, block, options);
  EXPECT_EQ(tight.jobs, 1u);
  // The memory of a plan may pass the limit by one block and the largest stream of a block; here
  // 1024 bytes more are allowed.
  EXPECT_LE(tight.memory, block + compress_bound(block) + options.memory_limit + 1024);
  // Limits in between: as many blocks as fit, never more memory than the bound.
  for (const size_t blocks_room : {2u, 3u, 5u}) {
    // Room for a block, its largest stream and 4 MiB besides, for each of blocks_room blocks. The
    // checks ask for two jobs at least, not for blocks_room of them.
    options.memory_limit = blocks_room * (block + compress_bound(block) + (size_t{4} << 20));
    const BlockPlan plan = compress_blocks_parallel_plan(input, block, options);
    EXPECT_GE(plan.jobs, 2u) << blocks_room;
    EXPECT_LE(plan.threads, 8u) << blocks_room;
    EXPECT_LE(plan.memory, block + compress_bound(block) + options.memory_limit) << blocks_room;
  }
  // An unknown size plans for blocks without end.
  options.memory_limit = 0;
  // UINT64_MAX stands for the unknown size and a limit of 0 for none, so the plan must have as
  // many jobs as the unlimited one above.
  EXPECT_EQ(compress_blocks_parallel_plan(UINT64_MAX, block, options).jobs, free.jobs);
}

TEST(BlockPipelineTest, UnderAMemoryLimitTheStreamStaysTheSame) {
  const size_t block = 128 * 1024;
  const Bytes input = mixed_input(2000000, 12);
  const Coded expected = reference(input, block, 1, StreamFraming::checked);
  // No limit, then a tight and a roomier one. The input has 16 blocks of 131072 bytes; 600000
  // bytes would not hold five of them even without their streams, so the number of blocks in
  // flight has to shrink while the stream may not change.
  for (const size_t limit : {size_t{0}, size_t{600000}, size_t{3} << 20}) {
    CompressOptions options;
    options.threads = 6;
    options.level = 1;
    options.memory_limit = limit;
    const Coded got = in_parallel(input, block, options, StreamFraming::checked, Ends::source_sink);
    ASSERT_EQ(got.result.status, CodecStatus::ok) << limit;
    EXPECT_TRUE(got.stream == expected.stream) << limit;
  }
  // Below what one thread needs, as compress_blocks() refuses it.
  CompressOptions starved;
  starved.threads = 4;
  starved.level = 3;
  starved.memory_limit = 1000;
  const Coded refused =
      in_parallel(input, block, starved, StreamFraming::checked, Ends::source_writer);
  // Too little memory must come back as a status, not as a stream coded in some other way.
  EXPECT_EQ(refused.result.status, CodecStatus::workspace_too_small);
}

TEST(BlockPipelineTest, AFailedReadStopsTheCallAndNothingAfterItGoesOut) {
  const size_t block = 64 * 1024;
  const Bytes input = mixed_input(1200000, 13);
  for (const unsigned threads : {1u, 4u}) {
    CompressOptions options;
    options.threads = threads;
    options.level = 1;
    {
      // The limit is 5 * 65536 + 100 = 327780. A reader standing at 327680 after five blocks hands
      // out one more piece of up to 40000 bytes and then fails, before the sixth block can be
      // full.
      OrderedReader reader{&input, 5 * block + 100};
      OrderedWriter writer;
      BlockInput in{};
      in.reader = {&reader, OrderedReader::read};
      BlockOutput out{};
      out.writer = {&writer, OrderedWriter::write};
      const BlockCompressResult r =
          compress_blocks_parallel(in, out, block, options, StreamFraming::checked);
      EXPECT_EQ(r.status, CodecStatus::callback_failed) << threads;
      // Even after a failure the size reported is what the writer really received.
      EXPECT_EQ(r.stream_size, writer.stream.size()) << threads;
      // At most the five whole blocks before the failed read went out, and
      // never the frame's end.
      const Coded whole = reference(input, block, 1, StreamFraming::checked);
      // The five whole blocks are 327680 of 1200000 input bytes, about 27 percent, so half of the
      // full stream leaves room for blocks that compress unevenly.
      EXPECT_LT(writer.stream.size(), whole.stream.size() / 2) << threads;
      EXPECT_TRUE(std::equal(writer.stream.begin(), writer.stream.end(), whole.stream.begin()))
          << "what went out is the stream's beginning";
    }
    {
      // Reads ending at or before 7 * 65536 = 458752 succeed, so blocks 0 to 6 can be read; block
      // 7 and every later one fail, in whatever order the threads ask for them.
      OffsetSource source{&input, 7 * block};
      OrderedWriter writer;
      BlockInput in{};
      in.source = {&source, OffsetSource::read_at};
      in.size = input.size();
      BlockOutput out{};
      out.writer = {&writer, OrderedWriter::write};
      const BlockCompressResult r =
          compress_blocks_parallel(in, out, block, options, StreamFraming::bare);
      EXPECT_EQ(r.status, CodecStatus::callback_failed) << threads;
      const Coded whole = reference(input, block, 1, StreamFraming::bare);
      EXPECT_LT(writer.stream.size(), whole.stream.size()) << threads;
      EXPECT_TRUE(std::equal(writer.stream.begin(), writer.stream.end(), whole.stream.begin()));
    }
  }
}

TEST(BlockPipelineTest, AFailedWriteStopsTheCall) {
  const size_t block = 64 * 1024;
  const Bytes input = mixed_input(1200000, 14);
  for (const unsigned threads : {1u, 4u}) {
    CompressOptions options;
    options.threads = threads;
    options.level = 1;
    // Shared by both calls below, so its count of reads runs on from the first to the second.
    OffsetSource source{&input};
    BlockInput in{};
    in.source = {&source, OffsetSource::read_at};
    in.size = input.size();
    {
      OrderedWriter writer;
      writer.fail_at_write = 3;
      BlockOutput out{};
      out.writer = {&writer, OrderedWriter::write};
      const BlockCompressResult r =
          compress_blocks_parallel(in, out, block, options, StreamFraming::checked);
      EXPECT_EQ(r.status, CodecStatus::callback_failed) << threads;
      // Three writes accepted and the fourth refused. The count must stop there on four threads
      // too, since ordered output cannot go on past a hole.
      EXPECT_EQ(writer.writes, 4u) << "no write after the failed one";
    }
    {
      PlacingSink sink;
      // Counted in order of arrival at the sink's lock: with several threads the third write to
      // get there fails, whatever its offset.
      sink.fail_at_write = 2;
      BlockOutput out{};
      out.sink = {&sink, PlacingSink::write_at};
      const BlockCompressResult r =
          compress_blocks_parallel(in, out, block, options, StreamFraming::bare);
      EXPECT_EQ(r.status, CodecStatus::callback_failed) << threads;
      // The blocks then in flight may still go out, none read after it.
      EXPECT_LT(source.reads.load(), 19 * 2) << threads;
    }
  }
}

// The input at any offset and a sink whose writes wait (for as long as a
// test may) until a block beyond the first round of the jobs has been read:
// only a job that goes on to its next block while its stream is being
// written lets the first write return soon.
struct WriteBehindEnds {
  const Bytes* input = nullptr;
  // Offset of the first block that no job can have taken in its first round; set before the call
  // and only read during it.
  uint64_t beyond = 0;
  // Guards the two flags and the stream.
  std::mutex mutex;
  std::condition_variable moved;
  bool read_beyond = false;
  bool waited_in_vain = false;
  Bytes stream;

  static bool read_at(void* context, uint64_t offset, void* buffer, size_t size) {
    auto* e = static_cast<WriteBehindEnds*>(context);
    if (offset + size > e->input->size()) return false;
    std::memcpy(buffer, e->input->data() + offset, size);
    if (offset >= e->beyond) {
      // The flag is set under the lock so that a writer cannot check it, find it false and miss
      // the notification just before going to sleep.
      const std::lock_guard lock(e->mutex);
      e->read_beyond = true;
      e->moved.notify_all();
    }
    return true;
  }

  static bool write_at(void* context, uint64_t offset, const void* bytes, size_t size) {
    auto* e = static_cast<WriteBehindEnds*>(context);
    std::unique_lock lock(e->mutex);
    // Waiting releases the mutex, which lets read_at set the flag meanwhile. The time limit turns
    // a pipeline that never reads on into a failed check instead of a test that hangs. Once the
    // flag is set, later writes pass without waiting.
    if (!e->moved.wait_for(lock, std::chrono::seconds(5), [&] { return e->read_beyond; }))
      e->waited_in_vain = true;
    const size_t end = static_cast<size_t>(offset) + size;
    if (e->stream.size() < end) e->stream.resize(end);
    std::memcpy(e->stream.data() + offset, bytes, size);
    // Succeeds even after waiting in vain, so that the call runs to its end and the test can
    // report the reason.
    return true;
  }
};

TEST(BlockPipelineTest, AtTheFastLevelsAJobCodesOnWhileItsStreamIsWritten) {
  const size_t block = 64 * 1024;
  // Thirteen blocks, the last of 999 bytes. The plan must have fewer jobs than that, or no block
  // would lie beyond the first round.
  const Bytes input = mixed_input(12 * block + 999, 16);
  for (const unsigned threads : {1u, 2u}) {
    CompressOptions options;
    options.threads = threads;
    options.level = 1;
    const BlockPlan plan = compress_blocks_parallel_plan(input.size(), block, options);
    WriteBehindEnds ends;
    ends.input = &input;
    // With two jobs this is 131072: blocks 0 and 1 are the first round, and reading block 2
    // releases the writes. The plan is made from the same size, block and options as the call, so
    // that its jobs are the call's.
    ends.beyond = uint64_t{plan.jobs} * block;
    BlockInput in{};
    in.source = {&ends, WriteBehindEnds::read_at};
    in.size = input.size();
    BlockOutput out{};
    out.sink = {&ends, WriteBehindEnds::write_at};
    const BlockCompressResult r =
        compress_blocks_parallel(in, out, block, options, StreamFraming::checked);
    ASSERT_EQ(r.status, CodecStatus::ok) << threads;
    EXPECT_FALSE(ends.waited_in_vain) << threads << " threads, " << plan.jobs
                                      << " jobs: no block was read while a stream was written";
    EXPECT_TRUE(ends.stream == reference(input, block, 1, StreamFraming::checked).stream)
        << threads;
  }
}

// Up to the workspace check each call spoils one thing and keeps the rest valid, so a status can
// only come from that one. Source and writer are shared by all six calls, so the two checks at the
// end cover them together.
TEST(BlockPipelineTest, ArgumentsAreRefusedBeforeAnyWork) {
  const Bytes input = mixed_input(1000, 15);
  OffsetSource source{&input};
  OrderedWriter writer;
  BlockInput in{};
  in.source = {&source, OffsetSource::read_at};
  in.size = input.size();
  BlockOutput out{};
  out.writer = {&writer, OrderedWriter::write};
  CompressOptions options;
  EXPECT_EQ(compress_blocks_parallel(in, out, 0, options).status, CodecStatus::invalid_argument);
  EXPECT_EQ(compress_blocks_parallel(in, out, MAX_BUFFER_SIZE + 1, options).status,
            CodecStatus::too_large);
  // Neither a reader nor a source is set.
  EXPECT_EQ(compress_blocks_parallel(BlockInput{}, out, 4096, options).status,
            CodecStatus::invalid_argument);
  EXPECT_EQ(compress_blocks_parallel(in, BlockOutput{}, 4096, options).status,
            CodecStatus::invalid_argument);
  // A value outside the enumeration, which a cast can produce.
  EXPECT_EQ(compress_blocks_parallel(in, out, 4096, options, static_cast<StreamFraming>(7)).status,
            CodecStatus::invalid_argument);
  Bytes workspace(1 << 20);
  // A workspace of the caller's own is refused by the parallel call, however large it is.
  options.workspace = workspace.data();
  options.workspace_size = workspace.size();
  EXPECT_EQ(compress_blocks_parallel(in, out, 4096, options).status, CodecStatus::invalid_argument);
  EXPECT_EQ(source.reads.load(), 0);
  EXPECT_TRUE(writer.stream.empty());
}

}  // namespace
}  // namespace korvandel
