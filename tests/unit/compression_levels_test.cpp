// Compression levels through the public header: level 0, EXACT_LEVEL, is
// compress() byte for byte, levels beyond either end are that end, every
// level's stream decodes to its input with its own counters and progress,
// into any output room, with a caller's workspace of the size the header
// states, and block by block through compress_blocks(), checked or bare.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "compression_levels.h"
#include "korvandel/korvandel.hpp"
#include "support/checked_streams.h"
#include "support/encoding_capture.h"
#include "support/generated_inputs.h"

namespace korvandel {
namespace {

using Bytes = std::vector<uint8_t>;

// Starts from a default CompressOptions and sets only level and thread count. One thread is the
// default, so a test that wants several has to ask for them.
CompressOptions options_at(int level, unsigned threads = 1) {
  CompressOptions options;
  options.level = level;
  options.threads = threads;
  return options;
}

// The stream at `level` into the worst-case room, with `options` otherwise.
CodecResult compress_into(const Bytes& input, Bytes& stream, const CompressOptions& options) {
  // The vector is refilled to the bound on each call, so a caller can pass the same one again
  // whatever size the last call left it.
  stream.assign(compress_bound(input.size()), 0);
  const CodecResult result =
      compress_with_options(input.data(), input.size(), stream.data(), stream.size(), options);
  // On a refusal result.size is not a count of bytes written: it can be the size that was needed.
  // Resizing to it would leave zeros that look like a stream, so a refused call leaves the vector
  // empty.
  stream.resize(result.status == CodecStatus::ok ? result.size : 0);
  return result;
}

// The reference the other tests compare with: the level's stream from one thread and no workspace
// of the caller's. It checks with EXPECT because googletest's ASSERT macros return without a value
// and so cannot stand in a function that returns one.
Bytes compress_at(const Bytes& input, int level) {
  Bytes stream(compress_bound(input.size()));
  const CompressOptions options = options_at(level);
  const CodecResult result =
      compress_with_options(input.data(), input.size(), stream.data(), stream.size(), options);
  EXPECT_EQ(result.status, CodecStatus::ok) << "level " << level;
  stream.resize(result.status == CodecStatus::ok ? result.size : 0);
  return stream;
}

// Goes through compress(), which takes no options, so its bytes do not depend on how
// CompressOptions or the levels are read.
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
  // The noise goes between two wordy stretches, so an encoder has to get through it and then find
  // matches again in the same input. The lengths asked for add up to 230,000 bytes.
  Bytes input = testing_support::wordy_bytes(150000, 5);
  const Bytes noise = testing_support::random_bytes(20000, 256, 6);
  input.insert(input.end(), noise.begin(), noise.end());
  const Bytes more = testing_support::wordy_bytes(60000, 7);
  input.insert(input.end(), more.begin(), more.end());
  return input;
}

TEST(CompressionLevelTest, LevelZeroIsTheExactLadderOfCompress) {
  const Bytes input = mixed_input();
  const Bytes plain = compress_plainly(input);
  EXPECT_EQ(EXACT_LEVEL, 0);
  // Two defaults that are easy to confuse: a CompressOptions left alone holds EXACT_LEVEL, while
  // DEFAULT_LEVEL is a different level that a caller has to set.
  EXPECT_EQ(CompressOptions{}.level, EXACT_LEVEL);
  EXPECT_EQ(compress_at(input, 0), plain);
  // The default level, a hash level, writes a stream of its own, and level
  // 3, once the exact ladder's, now the first hash level's.
  EXPECT_NE(compress_at(input, DEFAULT_LEVEL), plain);
  EXPECT_NE(compress_at(input, 3), plain);
  // Differing bytes alone would not tell which encoder ran, so the level's settings are asked as
  // well.
  EXPECT_EQ(settings_for_level(DEFAULT_LEVEL).encoder, LevelEncoder::HASH);
}

TEST(CompressionLevelTest, LevelsBeyondEitherEndAreThatEnd) {
  const Bytes input = mixed_input();
  const Bytes fastest = compress_at(input, MIN_LEVEL);
  // One step past the end tests the boundary of the clamp. INT_MIN below tests its far side, where
  // negating or subtracting from the level before clamping it would overflow an int.
  EXPECT_EQ(compress_at(input, MIN_LEVEL - 1), fastest);
  EXPECT_EQ(compress_at(input, INT_MIN), fastest);
  const Bytes smallest = compress_at(input, MAX_LEVEL);
  EXPECT_EQ(compress_at(input, MAX_LEVEL + 1), smallest);
  EXPECT_EQ(compress_at(input, INT_MAX), smallest);
  for (const unsigned threads : {1u, 4u}) {
    // The size functions have to clamp as the call does: a caller who sizes a workspace with an
    // out-of-range level passes that same level on to the call.
    EXPECT_EQ(compress_options_workspace_size(input.size(), threads, INT_MIN),
              compress_options_workspace_size(input.size(), threads, MIN_LEVEL));
    EXPECT_EQ(compress_options_workspace_size(input.size(), threads, INT_MAX),
              compress_options_workspace_size(input.size(), threads, MAX_LEVEL));
    // Leaving the level out of the size functions means level 0, so the shorter calls state the
    // exact level's need.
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
    // The room is exactly the input's size, so the decoder has to finish without a spare byte
    // behind the output.
    Bytes back(input.size());
    const CodecResult result = decompress(stream.data(), stream.size(), back.data(), back.size());
    ASSERT_EQ(result.status, CodecStatus::ok) << "level " << level;
    EXPECT_EQ(result.size, input.size()) << "level " << level;
    EXPECT_EQ(back, input) << "level " << level;
  }
}

// A front end says what a level runs from compress_plan(): a level named as
// the exact level's encoder must give the exact level's stream, so the
// names cannot claim a sameness the encoders lost.
TEST(CompressionLevelTest, LevelsNamedAsTheExactLevelGiveItsStream) {
  const Bytes input = mixed_input();
  const Bytes plain = compress_plainly(input);
  CompressOptions options;
  options.level = EXACT_LEVEL;
  // Kept as a std::string so that the comparison in the loop is by text, whatever string type the
  // plan holds.
  const std::string default_method = compress_plan(input.size(), options).method;
  EXPECT_FALSE(default_method.empty());
  for (int level = MIN_LEVEL; level <= MAX_LEVEL; ++level) {
    options.level = level;
    const CompressPlan plan = compress_plan(input.size(), options);
    EXPECT_EQ(plan.level, level);
    // Only levels that share the exact level's name are compressed and compared. A level with a
    // name of its own makes no claim about its stream here.
    if (plan.method == default_method) {
      EXPECT_EQ(compress_at(input, level), plain) << level;
    }
  }
  options.level = INT_MAX;
  // The plan reports the level that will run, not the one asked for, so a front end can show a
  // clamped level as it is.
  EXPECT_EQ(compress_plan(input.size(), options).level, MAX_LEVEL);
  options.level = INT_MIN;
  EXPECT_EQ(compress_plan(input.size(), options).level, MIN_LEVEL);
}

// The plan is the call's: its thread count and workspace, lowered by a
// memory limit as the call lowers them.
TEST(CompressionLevelTest, ThePlanTellsTheThreadsAndWorkspaceOfTheCall) {
  // 8 MiB, 8,388,608 bytes, is enough input for all four threads to be used, so the lower counts
  // further down come from the limit and not from the size.
  const size_t size = size_t{8} << 20;
  CompressOptions options;
  options.threads = 4;
  CompressPlan plan = compress_plan(size, options);
  EXPECT_EQ(plan.threads, 4u);
  EXPECT_EQ(plan.workspace_size, compress_options_workspace_size(size, 4));
  // A short input gets the calling thread alone.
  EXPECT_EQ(compress_plan(100000, options).threads, 1u);
  // With four threads asked for but one planned, the workspace is the single-thread figure of
  // compress_workspace_size(), not one sized for the request.
  EXPECT_EQ(compress_plan(100000, options).workspace_size, compress_workspace_size(100000));
  // A limit between two and three threads' workspace leaves two.
  options.memory_limit = compress_options_workspace_size(size, 3) - 1;
  plan = compress_plan(size, options);
  // The request is still four threads. The limit is one byte short of what three need, so the
  // count falls past three to two, and the workspace falls with it.
  EXPECT_EQ(plan.threads, 2u);
  EXPECT_EQ(plan.workspace_size, compress_options_workspace_size(size, 2));
  // Below one thread's, the plan is one thread's, which the call refuses.
  options.memory_limit = 1000;
  plan = compress_plan(size, options);
  EXPECT_EQ(plan.threads, 1u);
  // The plan has no status to refuse with. A caller sees that the call will fail by comparing
  // workspace_size with the limit.
  EXPECT_GT(plan.workspace_size, options.memory_limit);
  // Even 1,000 bytes of input need more workspace than the limit of 1,000 still set in options, so
  // a short input does not get round it.
  Bytes input(1000, 'a');
  Bytes out(compress_bound(input.size()));
  EXPECT_EQ(
      compress_with_options(input.data(), input.size(), out.data(), out.size(), options).status,
      CodecStatus::workspace_too_small);
}

// One level of each kind and setting: the fastest, the fast encoder's two,
// the exact ladder, the lowest, default and highest hash level, the lowest
// and the highest optimal level.
const int KINDS_OF_LEVEL[] = {MIN_LEVEL,
                              -1,
                              1,
                              2,
                              EXACT_LEVEL,
                              FIRST_HASH_LEVEL,
                              DEFAULT_LEVEL,
                              LAST_HASH_LEVEL,
                              LAST_HASH_LEVEL + 1,
                              MAX_LEVEL};

TEST(CompressionLevelTest, CountersAndProgressAreTheStreamsOwn) {
  const Bytes input = mixed_input();
  for (const int level : KINDS_OF_LEVEL) {
    SCOPED_TRACE(::testing::Message() << "level " << level);
    // The lambda passes the capture's output, progress sink and counters into the options, so all
    // three come from one call and can be checked against each other.
    const testing_support::Encoding e = testing_support::capture_encoding(
        input.size(), [&](uint8_t* output, const ProgressSink& progress, EncodeStats* stats) {
          CompressOptions options;
          options.level = level;
          options.progress = progress;
          options.stats = stats;
          // Narrowing the size to 32 bits loses nothing here, as the input is only a few hundred
          // thousand bytes.
          return static_cast<uint32_t>(compress_with_options(input.data(), input.size(), output,
                                                             compress_bound(input.size()), options)
                                           .size);
        });
    testing_support::expect_encoding_of(e, input);
    // The division rounds down: progress is reported once for each full stride and not for the
    // rest. An input of two and a half strides gives two reports.
    EXPECT_EQ(e.progress.size(), input.size() / PROGRESS_STRIDE);
  }
}

TEST(CompressionLevelTest, SmallerOutputsGetTheStreamIfItFits) {
  const Bytes input = testing_support::wordy_bytes(20000, 8);
  for (const int level : KINDS_OF_LEVEL) {
    SCOPED_TRACE(::testing::Message() << "level " << level);
    const Bytes stream = compress_at(input, level);
    const CompressOptions options = options_at(level);
    // This room is the finished stream's size, not compress_bound(). The call may not refuse just
    // because the room is below the worst case.
    Bytes exact(stream.size());
    const CodecResult fits =
        compress_with_options(input.data(), input.size(), exact.data(), exact.size(), options);
    EXPECT_EQ(fits.status, CodecStatus::ok);
    EXPECT_EQ(exact, stream);
    // One byte too few, filled with a pattern so that any write into it shows in the comparison
    // below.
    Bytes short_room(stream.size() - 1, 0x5A);
    const CodecResult refused = compress_with_options(input.data(), input.size(), short_room.data(),
                                                      short_room.size(), options);
    EXPECT_EQ(refused.status, CodecStatus::output_too_small);
    // The refusal carries the full size of the stream, so a caller can allocate that much and call
    // again.
    EXPECT_EQ(refused.size, stream.size());
    EXPECT_EQ(short_room, Bytes(stream.size() - 1, 0x5A));
  }
}

TEST(CompressionLevelTest, CallerWorkspaceOfTheStatedSizeServesEveryLevel) {
  const Bytes input = mixed_input();
  for (const int level : KINDS_OF_LEVEL) {
    for (const unsigned threads : {1u, 3u}) {
      SCOPED_TRACE(::testing::Message() << "level " << level << ", " << threads << " threads");
      // The need depends on size, threads and level together, so all three have to match the
      // options of the call the workspace is for.
      const size_t needed = compress_options_workspace_size(input.size(), threads, level);
      std::vector<uint8_t> workspace(needed);
      CompressOptions options = options_at(level, threads);
      options.workspace = workspace.data();
      options.workspace_size = needed;
      Bytes stream;
      ASSERT_EQ(compress_into(input, stream, options).status, CodecStatus::ok);
      // Three threads and a foreign workspace have to give the same bytes as one thread with the
      // library's own memory.
      EXPECT_EQ(stream, compress_at(input, level));
      // Only the stated size shrinks. The vector keeps all its bytes, so the refusal has to come
      // from the number and not from touching memory.
      options.workspace_size = needed - 1;
      const CodecResult short_workspace = compress_into(input, stream, options);
      EXPECT_EQ(short_workspace.status, CodecStatus::workspace_too_small);
      // As with a short output, the refusal's size is what would have been enough, here of
      // workspace.
      EXPECT_EQ(short_workspace.size, needed);
    }
  }
}

TEST(CompressionLevelTest, WorkspaceIsAsTheHeaderStatesIt) {
  // From a short input to the largest allowed, so each ceiling below is tried where it has slack
  // and where it is tight.
  for (const size_t size : {size_t{1000}, size_t{1} << 20, size_t{64} << 20, MAX_BUFFER_SIZE}) {
    SCOPED_TRACE(::testing::Message() << size << " bytes");
    EXPECT_LE(compress_options_workspace_size(size, 1, MAX_LEVEL),
              compress_workspace_size(size) + 262208);
    EXPECT_LE(compress_options_workspace_size(size, 1, LAST_HASH_LEVEL + 1),
              compress_workspace_size(size) + 262208);
    // This ceiling has no term for the input's size: the highest hash level stays under the same
    // figure from 1,000 bytes up to MAX_BUFFER_SIZE.
    EXPECT_LE(compress_options_workspace_size(size, 1, LAST_HASH_LEVEL), 25166144u);
    for (const unsigned threads : {2u, 8u, 15u}) {
      // With several threads the highest level may take the larger of two needs: what the exact
      // level takes at that thread count, or one thread's workspace plus 262,208 bytes.
      EXPECT_LE(compress_options_workspace_size(size, threads, MAX_LEVEL),
                std::max(compress_options_workspace_size(size, threads, EXACT_LEVEL),
                         compress_workspace_size(size) + 262208));
      // With more than one thread, every hash level has to stay under one figure per thread plus
      // 64 bytes. The size_t in the product keeps the arithmetic in that type.
      for (int level = FIRST_HASH_LEVEL; level <= LAST_HASH_LEVEL; ++level) {
        EXPECT_LE(compress_options_workspace_size(size, threads, level),
                  64 + threads * size_t{33555072});
      }
      EXPECT_LE(compress_options_workspace_size(size, threads, 1), 64 + threads * 2621696);
      EXPECT_LE(compress_options_workspace_size(size, threads, MIN_LEVEL), 64 + threads * 2621696);
    }
    // One thread at a fast level has a much lower ceiling than a single thread's share in the
    // threaded case, 524,416 bytes against 2,621,696.
    EXPECT_LE(compress_options_workspace_size(size, 1, 1), 524416u);
    EXPECT_LE(compress_options_workspace_size(size, 1, 2), 524416u);
  }
  // At 64 MiB the ceilings are met exactly, which shows that the figures above are not merely
  // loose. Eight threads at level 1 take 64 + 8 * 2,621,696 = 20,973,632 bytes. A change to a
  // table's size has to change these numbers too.
  EXPECT_EQ(compress_options_workspace_size(size_t{64} << 20, 1, 1), 524416u);
  EXPECT_EQ(compress_options_workspace_size(size_t{64} << 20, 8, 1), 64 + 8 * 2621696u);
  EXPECT_EQ(compress_options_workspace_size(size_t{64} << 20, 1, LAST_HASH_LEVEL), 25166144u);
  EXPECT_EQ(compress_options_workspace_size(size_t{64} << 20, 8, LAST_HASH_LEVEL),
            64 + 8 * size_t{33555072});
}

TEST(CompressionLevelTest, MemoryLimitLowersTheThreadsAtEveryLevel) {
  const Bytes input = mixed_input();
  for (const int level : KINDS_OF_LEVEL) {
    SCOPED_TRACE(::testing::Message() << "level " << level);
    CompressOptions options = options_at(level, 4);
    // Four threads are asked for, but the limit is exactly one thread's need at this level, so the
    // call has to come down to a single thread and still succeed.
    options.memory_limit = compress_options_workspace_size(input.size(), 1, level);
    Bytes stream;
    ASSERT_EQ(compress_into(input, stream, options).status, CodecStatus::ok);
    EXPECT_EQ(stream, compress_at(input, level));
    // One byte less and not even one thread fits. There is no lower count to fall back to, so the
    // call refuses.
    options.memory_limit -= 1;
    EXPECT_EQ(compress_into(input, stream, options).status, CodecStatus::workspace_too_small);
  }
}

// Source and destination in one object, so the reader and the writer can share a context pointer.
// The reader moves only read_at and the writer only grows stream, so their calls can alternate in
// any order.
struct BlockSink {
  Bytes input;
  size_t read_at = 0;
  Bytes stream;
};

size_t read_some(void* context, void* buffer, size_t capacity) {
  BlockSink& sink = *static_cast<BlockSink*>(context);
  // Hands out at most 10,000 bytes even when more is asked for, so a block of 100,000 takes at
  // least ten reads to fill. With 4,000 bytes left it gives 4,000, and after that 0. read_at never
  // passes the input's size, so the subtraction cannot wrap.
  const size_t n = std::min<size_t>({capacity, sink.input.size() - sink.read_at, 10000});
  std::copy_n(sink.input.begin() + static_cast<ptrdiff_t>(sink.read_at), n,
              static_cast<uint8_t*>(buffer));
  sink.read_at += n;
  return n;
}

// Appends whatever it gets and never refuses, so a failure in the test cannot come from the
// writer.
bool write_all(void* context, const void* bytes, size_t size) {
  BlockSink& sink = *static_cast<BlockSink*>(context);
  const auto* p = static_cast<const uint8_t*>(bytes);
  sink.stream.insert(sink.stream.end(), p, p + size);
  return true;
}

TEST(CompressionLevelTest, BlocksAreCodedAtTheOptionsLevel) {
  const Bytes input = mixed_input();
  const size_t block = 100000;
  for (const int level : KINDS_OF_LEVEL) {
    SCOPED_TRACE(::testing::Message() << "level " << level);
    BlockSink sink{input, 0, {}};
    const CompressOptions options = options_at(level);
    const BlockCompressResult r = compress_blocks(StreamReader{&sink, read_some},
                                                  StreamWriter{&sink, write_all}, block, options);
    ASSERT_EQ(r.status, CodecStatus::ok);
    // The expected output is each block compressed on its own, one stream after the other. An
    // input of 230,000 bytes gives parts of 100,000, 100,000 and 30,000, the last cut short by the
    // min.
    Bytes want;
    for (size_t at = 0; at < input.size(); at += block) {
      const Bytes part(input.begin() + static_cast<ptrdiff_t>(at),
                       input.begin() + static_cast<ptrdiff_t>(std::min(input.size(), at + block)));
      const Bytes stream = compress_at(part, level);
      want.insert(want.end(), stream.begin(), stream.end());
    }
    EXPECT_EQ(sink.stream, want);
    // The memory is the sum of three pieces: room for one block of input, the worst-case room for
    // its stream, and the workspace for a block of that size at this level.
    EXPECT_EQ(compress_blocks_memory(block, 1, level),
              block + compress_bound(block) + compress_options_workspace_size(block, 1, level));

    // Checked, each block's tokens are the same stream between the records,
    // and the whole verifies.
    BlockSink checked{input, 0, {}};
    // This run has a sink of its own, because the first one has already been read to its end.
    ASSERT_EQ(compress_blocks(StreamReader{&checked, read_some}, StreamWriter{&checked, write_all},
                              block, options, StreamFraming::checked)
                  .status,
              CodecStatus::ok);
    const testing_support::FrameBlocks frame = testing_support::frame_blocks_of(checked.stream);
    // Rounds up so that a short last block counts: (230,000 + 99,999) / 100,000 is 3.
    ASSERT_EQ(frame.blocks.size(), (input.size() + block - 1) / block);
    Bytes tokens;
    // Picks out each block's tokens by the offset and size in the index and leaves the framing
    // between them behind, so that the rest can be compared with the bare streams.
    for (const IndexedBlock& b : frame.blocks) {
      const auto at = checked.stream.begin() + static_cast<ptrdiff_t>(b.stream_offset);
      tokens.insert(tokens.end(), at, at + b.stream_size);
    }
    EXPECT_EQ(tokens, want);
    Bytes out(input.size());
    EXPECT_EQ(
        decompress_checked(checked.stream.data(), checked.stream.size(), out.data(), out.size(), 2)
            .status,
        CodecStatus::ok);
    EXPECT_EQ(out, input);
  }
}

TEST(CompressionLevelTest, CompressorObjectCodesEveryInputAtItsLevel) {
  // One object for inputs of many sizes, small-input tables and fast
  // segments among them: each stream is the one-shot call's at the level.
  const Bytes big = mixed_input();
  // The order matters: sizes go up and down, the full input comes twice, and an empty one stands
  // just before the second. State left over from a larger, smaller or empty input would show as a
  // stream that differs from the one-shot call's.
  const size_t sizes[] = {100, 4096, 9000, big.size(), 3000, 70000, 0, big.size()};
  for (const int level : KINDS_OF_LEVEL) {
    for (const unsigned threads : {1u, 3u}) {
      SCOPED_TRACE(::testing::Message() << "level " << level << ", " << threads << " threads");
      korvandel_compress_options options = KORVANDEL_COMPRESS_OPTIONS_INIT;
      options.level = level;
      options.threads = threads;
      // Level and thread count are fixed when the object is made, so each pair of them gets a new
      // object, freed at the end of its round.
      korvandel_compressor* compressor = korvandel_create_compressor(&options);
      ASSERT_NE(compressor, nullptr);
      for (const size_t size : sizes) {
        const Bytes input(big.begin(), big.begin() + static_cast<ptrdiff_t>(size));
        // The extra byte keeps the vector from being empty for the input of size 0, so data()
        // points at real storage whatever the bound is.
        Bytes stream(compress_bound(size) + 1);
        const korvandel_result r = korvandel_compressor_compress(
            compressor, input.data(), input.size(), stream.data(), stream.size());
        ASSERT_EQ(r.status, KORVANDEL_OK) << size << " bytes";
        stream.resize(r.size);
        EXPECT_EQ(stream, compress_at(input, level)) << size << " bytes";
      }
      korvandel_free_compressor(compressor);
    }
  }
}

}  // namespace
}  // namespace korvandel
