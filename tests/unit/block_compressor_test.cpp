// compress_blocks() of <korvandel/korvandel.h>: with the default block, the
// stream compress() writes for the whole input; with smaller blocks, the
// streams of the blocks one after the other, which decompress() and the
// incremental decoder both expand to the input; progress, counters, memory
// growth, failing callbacks and arguments.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "korvandel/korvandel.hpp"
#include "support/byte_test_support.h"
#include "support/stream_test_support.h"

namespace korvandel {
namespace {

using namespace testing_support;

// Hands out an input in pieces of sizes drawn from [low, high] (never more
// than asked), and can fail once it has handed out `fail_after` bytes.
struct PieceReader {
  const Bytes* input;
  size_t low = 1;
  size_t high = 1 << 20;
  size_t fail_after = SIZE_MAX;
  size_t overshoot = 0;  // bytes more than asked to claim, once, to play a broken reader
  size_t pos = 0;
  size_t calls_after_end = 0;
  size_t largest_ask = 0;
  std::mt19937_64 rng{5};

  static size_t read(void* context, void* buffer, size_t capacity) {
    auto* r = static_cast<PieceReader*>(context);
    r->largest_ask = std::max(r->largest_ask, capacity);
    if (r->pos >= r->fail_after) return STREAM_READ_FAILED;
    if (r->pos == r->input->size()) {
      ++r->calls_after_end;
      return 0;
    }
    const size_t drawn = std::uniform_int_distribution<size_t>(r->low, r->high)(r->rng);
    const size_t count =
        std::min({drawn, capacity, r->input->size() - r->pos, r->fail_after - r->pos});
    std::copy_n(r->input->begin() + r->pos, count, static_cast<uint8_t*>(buffer));
    r->pos += count;
    if (r->overshoot != 0) return count + std::exchange(r->overshoot, 0) + capacity;
    return count;
  }
  StreamReader reader() { return {this, read}; }
};

struct CollectingWriter {
  Bytes stream;
  std::vector<size_t> writes;
  size_t fail_at_write = SIZE_MAX;

  static bool write(void* context, const void* bytes, size_t size) {
    auto* w = static_cast<CollectingWriter*>(context);
    if (w->writes.size() == w->fail_at_write) return false;
    w->writes.push_back(size);
    const auto* b = static_cast<const uint8_t*>(bytes);
    w->stream.insert(w->stream.end(), b, b + size);
    return true;
  }
  StreamWriter writer() { return {this, write}; }
};

Bytes compress_whole(const Bytes& input, EncodeStats* stats = nullptr) {
  Bytes stream(compress_bound(input.size()));
  CompressOptions options;
  options.stats = stats;
  const CodecResult r =
      compress_with_options(input.data(), input.size(), stream.data(), stream.size(), options);
  EXPECT_EQ(r.status, CodecStatus::ok);
  stream.resize(r.size);
  return stream;
}

// Text with repeats near and far: lines from a small vocabulary, and now and
// then a stretch copied from up to 2 MB back.
Bytes text_with_far_repeats(size_t size, uint32_t seed) {
  static const char* const WORDS[] = {"stream ", "block ", "window ", "match ", "literal ",
                                      "token ",  "ring ",  "piece ",  "far ",   "near.\n"};
  std::mt19937 rng(seed);
  Bytes out;
  while (out.size() < size) {
    if (out.size() > 100000 && rng() % 50 == 0) {
      const size_t back = 1000 + rng() % std::min<size_t>(out.size() - 1000, 2000000);
      const size_t start = out.size() - back;
      for (size_t i = 0; i < 200; ++i) out.push_back(out[start + i]);
      continue;
    }
    const std::string word = WORDS[rng() % 10];
    out.insert(out.end(), word.begin(), word.end());
    if (rng() % 7 == 0) out.push_back(static_cast<uint8_t>(rng()));
  }
  out.resize(size);
  return out;
}

// ---------------------------------------------------------------------------
// The default block: the tool's stream.

struct WholeCase {
  const char* what;
  Bytes input;
  size_t low, high;  // the reader's piece sizes
};

TEST(BlockCompressorTest, DefaultBlockGivesTheStreamOfTheWholeInput) {
  std::vector<WholeCase> cases = {
      {"empty", {}, 1, 1},
      {"one byte", {0x41}, 1, 1},
      {"text in 1-byte pieces", text_with_far_repeats(20000, 1), 1, 1},
      {"text in pieces up to 64 KiB", text_with_far_repeats(3000000, 2), 1, 65536},
      {"text in one piece", text_with_far_repeats(300000, 3), SIZE_MAX, SIZE_MAX},
  };
  const std::filesystem::path corpus = KORVANDEL_CORPUS_DIR;
  for (const char* file : {"calgary/book1", "canterbury/kennedy.xls", "snappy/fireworks.jpeg"}) {
    std::ifstream in(corpus / file, std::ios::binary);
    if (!in) continue;  // the generated inputs above still run
    cases.push_back({file, Bytes(std::istreambuf_iterator<char>(in), {}), 1000, 200000});
  }
  for (const WholeCase& c : cases) {
    SCOPED_TRACE(c.what);
    PieceReader reader{&c.input, c.low, c.high};
    CollectingWriter writer;
    const BlockCompressResult r = compress_blocks(reader.reader(), writer.writer());
    ASSERT_EQ(r.status, CodecStatus::ok) << status_name(r.status);
    EXPECT_EQ(r.input_size, c.input.size());
    EXPECT_EQ(r.stream_size, writer.stream.size());
    EXPECT_TRUE(writer.stream == compress_whole(c.input));
    // One write for a nonempty input, none for an empty one; the reader is
    // not asked again once it has said the input ended.
    EXPECT_EQ(writer.writes.size(), c.input.empty() ? 0u : 1u);
    EXPECT_EQ(reader.calls_after_end, 1u);
  }
}

// ---------------------------------------------------------------------------
// Smaller blocks: each one's own stream, one after the other, and together
// one stream of the whole input.

TEST(BlockCompressorTest, SmallerBlocksAreTheStreamsOfTheBlocksOneAfterTheOther) {
  const Bytes input = text_with_far_repeats(2500000, 4);
  for (const size_t block : {size_t{1}, size_t{7}, size_t{4096}, size_t{65536}, size_t{1000003},
                             input.size(), input.size() - 1}) {
    SCOPED_TRACE(::testing::Message() << "blocks of " << block);
    // Tiny blocks are a compression each: a shorter input says the same.
    const Bytes part(input.begin(), input.begin() + (block < 64 ? 20000 : input.size()));
    PieceReader reader{&part, 1, 300000};
    CollectingWriter writer;
    const BlockCompressResult r = compress_blocks(reader.reader(), writer.writer(), block);
    ASSERT_EQ(r.status, CodecStatus::ok) << status_name(r.status);
    EXPECT_EQ(r.input_size, part.size());
    Bytes expected;
    std::vector<size_t> expected_writes;
    for (size_t start = 0; start < part.size(); start += block) {
      const Bytes piece(part.begin() + start, part.begin() + std::min(part.size(), start + block));
      const Bytes stream = compress_whole(piece);
      expected.insert(expected.end(), stream.begin(), stream.end());
      expected_writes.push_back(stream.size());
    }
    ASSERT_TRUE(writer.stream == expected);
    EXPECT_EQ(writer.writes, expected_writes);
    EXPECT_EQ(r.stream_size, expected.size());

    // One stream: decompress() and the incremental decoder give the input.
    const OneShot whole = decompress_whole(writer.stream);
    ASSERT_EQ(whole.status, CodecStatus::ok);
    EXPECT_TRUE(whole.output == part);
    StreamDecoder* const decoder = create_stream_decoder();
    ASSERT_NE(decoder, nullptr);
    const StreamRun run =
        decode_in_pieces(decoder, writer.stream, {"random", {1, 100000}, {1, 300000}}, block);
    free_stream_decoder(decoder);
    EXPECT_EQ(run.broken, "");
    EXPECT_EQ(run.verdict, CodecStatus::ok);
    EXPECT_TRUE(run.output == part);
  }
}

// ---------------------------------------------------------------------------
// Progress and counters.

struct Report {
  size_t position;
  size_t size;
};

void record_report(void* context, size_t position, size_t size) {
  static_cast<std::vector<Report>*>(context)->push_back({position, size});
}

TEST(BlockCompressorTest, ProgressCountsInTheWholeInputAndCountersAreSummed) {
  const Bytes input = text_with_far_repeats(1000000, 5);
  const size_t block = 2 * PROGRESS_STRIDE;
  std::vector<Report> reports;
  EncodeStats stats{99, 99, 99};
  CompressOptions options;
  options.progress = {&reports, record_report};
  options.stats = &stats;
  PieceReader reader{&input, 1, 50000};
  CollectingWriter writer;
  ASSERT_EQ(compress_blocks(reader.reader(), writer.writer(), block, options).status,
            CodecStatus::ok);

  // Once per multiple of the stride of the whole input, in order: at the
  // position of the token that got there, against the input read so far,
  // which is the end of the block that position lies in.
  ASSERT_EQ(reports.size(), input.size() / PROGRESS_STRIDE);
  for (size_t k = 0; k < reports.size(); ++k) {
    SCOPED_TRACE(k);
    const size_t multiple = (k + 1) * PROGRESS_STRIDE;
    EXPECT_GE(reports[k].position, multiple);
    EXPECT_LT(reports[k].position, multiple + SHORT_MATCH_LENGTH);
    const size_t block_end =
        std::min(input.size(), ((reports[k].position - 1) / block + 1) * block);
    EXPECT_EQ(reports[k].size, block_end);
  }

  EncodeStats sum{0, 0, 0};
  for (size_t start = 0; start < input.size(); start += block) {
    EncodeStats one{};
    compress_whole(
        Bytes(input.begin() + start, input.begin() + std::min(input.size(), start + block)), &one);
    sum.full_literal_runs += one.full_literal_runs;
    sum.tiny_window_tiny_matches += one.tiny_window_tiny_matches;
    sum.tiny_window_short_matches += one.tiny_window_short_matches;
  }
  EXPECT_EQ(stats.full_literal_runs, sum.full_literal_runs);
  EXPECT_EQ(stats.tiny_window_tiny_matches, sum.tiny_window_tiny_matches);
  EXPECT_EQ(stats.tiny_window_short_matches, sum.tiny_window_short_matches);
  EXPECT_GT(sum.full_literal_runs + sum.tiny_window_tiny_matches, 0u);

  // One block: the reports and counters of compress_with_options itself.
  std::vector<Report> whole_reports;
  EncodeStats whole_stats{};
  CompressOptions whole_options;
  whole_options.progress = {&whole_reports, record_report};
  whole_options.stats = &whole_stats;
  Bytes stream(compress_bound(input.size()));
  ASSERT_EQ(
      compress_with_options(input.data(), input.size(), stream.data(), stream.size(), whole_options)
          .status,
      CodecStatus::ok);
  reports.clear();
  PieceReader again{&input, 1, 50000};
  CollectingWriter writer_again;
  ASSERT_EQ(
      compress_blocks(again.reader(), writer_again.writer(), DEFAULT_BLOCK_SIZE, options).status,
      CodecStatus::ok);
  ASSERT_EQ(reports.size(), whole_reports.size());
  for (size_t k = 0; k < reports.size(); ++k) {
    EXPECT_EQ(reports[k].position, whole_reports[k].position);
    EXPECT_EQ(reports[k].size, whole_reports[k].size);
  }
  EXPECT_EQ(stats.full_literal_runs, whole_stats.full_literal_runs);
  EXPECT_EQ(stats.tiny_window_short_matches, whole_stats.tiny_window_short_matches);
}

// ---------------------------------------------------------------------------
// Memory, failures and arguments.

TEST(BlockCompressorTest, BuffersGrowWithTheInputUpToTheBlock) {
  // A short input with the default block never has 2 GiB asked for; a long
  // one in small blocks never more than a block.
  const Bytes small = text_with_far_repeats(10, 6);
  PieceReader short_reader{&small, 1, 1 << 20};
  CollectingWriter writer;
  ASSERT_EQ(compress_blocks(short_reader.reader(), writer.writer()).status, CodecStatus::ok);
  EXPECT_LE(short_reader.largest_ask, size_t{1} << 20);

  const Bytes input = text_with_far_repeats(3000000, 7);
  PieceReader long_reader{&input, 1, 1 << 22};
  CollectingWriter long_writer;
  ASSERT_EQ(compress_blocks(long_reader.reader(), long_writer.writer(), 700000).status,
            CodecStatus::ok);
  EXPECT_LE(long_reader.largest_ask, size_t{700000});

  const size_t block = size_t{256} << 20;
  EXPECT_EQ(compress_blocks_memory(block, 1),
            block + compress_bound(block) + compress_options_workspace_size(block, 1));
}

TEST(BlockCompressorTest, FailingCallbacksStopIt) {
  const Bytes input = text_with_far_repeats(300000, 8);
  const size_t block = 100000;
  const Bytes first_block_stream = compress_whole(Bytes(input.begin(), input.begin() + block));
  struct Case {
    const char* what;
    size_t fail_after;     // reader fails once it has handed out this many bytes
    size_t overshoot;      // reader claims more than asked
    size_t fail_at_write;  // writer refuses this write (0 = the first)
    uint64_t input_size;
    uint64_t stream_size;
  };
  const Case cases[] = {
      {"reader fails at once", 0, 0, SIZE_MAX, 0, 0},
      {"reader fails in the second block", 150000, 0, SIZE_MAX, 150000, first_block_stream.size()},
      {"reader claims more than asked", SIZE_MAX, 1, SIZE_MAX, 0, 0},
      {"writer refuses the first block", SIZE_MAX, 0, 0, block, 0},
      {"writer refuses the second block", SIZE_MAX, 0, 1, 2 * block, first_block_stream.size()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PieceReader reader{&input, 1000, 30000, c.fail_after, c.overshoot};
    CollectingWriter writer;
    writer.fail_at_write = c.fail_at_write;
    const BlockCompressResult r = compress_blocks(reader.reader(), writer.writer(), block);
    EXPECT_EQ(r.status, CodecStatus::callback_failed) << status_name(r.status);
    if (c.overshoot == 0) {
      EXPECT_EQ(r.input_size, c.input_size);
    }
    EXPECT_EQ(r.stream_size, c.stream_size);
    EXPECT_EQ(writer.stream.size(), c.stream_size);
  }
}

TEST(BlockCompressorTest, ArgumentsAndOptionsOfABlock) {
  const Bytes input = text_with_far_repeats(5000, 9);
  PieceReader reader{&input};
  CollectingWriter writer;
  EXPECT_EQ(compress_blocks(reader.reader(), writer.writer(), 0).status,
            CodecStatus::invalid_argument);
  EXPECT_EQ(compress_blocks(reader.reader(), writer.writer(), MAX_BUFFER_SIZE + 1).status,
            CodecStatus::too_large);
  EXPECT_EQ(compress_blocks({&reader, nullptr}, writer.writer()).status,
            CodecStatus::invalid_argument);
  EXPECT_EQ(compress_blocks(reader.reader(), {&writer, nullptr}).status,
            CodecStatus::invalid_argument);
  EXPECT_EQ(reader.pos, 0u) << "nothing is read before the arguments are checked";

  // A block's own outcome ends the call: here a memory limit below what the
  // match search needs.
  CompressOptions tight;
  tight.memory_limit = 1;
  const BlockCompressResult r =
      compress_blocks(reader.reader(), writer.writer(), DEFAULT_BLOCK_SIZE, tight);
  EXPECT_EQ(r.status, CodecStatus::workspace_too_small);
  EXPECT_EQ(r.stream_size, 0u);
  EXPECT_TRUE(writer.writes.empty());
}

}  // namespace
}  // namespace korvandel
