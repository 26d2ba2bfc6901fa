// The C interface of <korvandel/korvandel.h>, case by case: the compressor
// object's streams, counters and progress against compress()'s over inputs
// of every size in one object, its room and memory rules, the options
// record's sizes, streaming compression against the streams of its blocks
// for pieces, rooms, blocks and flushes of many sizes, the C block-wise call
// and decoder, and the refusal of overlapping buffers by every call that
// takes two.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "korvandel/korvandel.hpp"
#include "support/c_api_test_support.h"
#include "support/generated_inputs.h"
#include "support/guarded_buffer.h"

namespace korvandel {
namespace {

using Bytes = std::vector<uint8_t>;
using testing_support::GuardedBuffer;

using testing_support::compress_reference;
using testing_support::Compressed;
using testing_support::log_position;

// A compressor whose counters and progress land in `into`.
korvandel_compressor* compressor_into(Compressed& into, unsigned threads = 1, size_t block_size = 0,
                                      size_t memory_limit = 0) {
  korvandel_compress_options options = KORVANDEL_COMPRESS_OPTIONS_INIT;
  options.threads = threads;
  options.block_size = block_size;
  options.memory_limit = memory_limit;
  options.stats = &into.stats;
  options.progress = {&into.progress, log_position};
  return korvandel_create_compressor(&options);
}

// One call of `compressor` into an output of exactly `capacity` bytes
// against an unmapped page, so that a write past it faults.
void compress_once(korvandel_compressor* compressor, const Bytes& input, size_t capacity,
                   Compressed& into) {
  GuardedBuffer output(capacity);
  ASSERT_TRUE(output.ok());
  into.progress.clear();
  into.result = korvandel_compressor_compress(compressor, input.data(), input.size(), output.data(),
                                              capacity);
  into.stream = output.bytes(into.result.status == KORVANDEL_OK ? into.result.size : 0);
}

void expect_same(const Compressed& got, const Compressed& want) {
  ASSERT_EQ(got.result.status, KORVANDEL_OK) << korvandel_status_name(got.result.status);
  EXPECT_EQ(got.result.size, want.result.size);
  EXPECT_TRUE(got.stream == want.stream) << "streams differ";
  EXPECT_EQ(got.stats.full_literal_runs, want.stats.full_literal_runs);
  EXPECT_EQ(got.stats.tiny_window_tiny_matches, want.stats.tiny_window_tiny_matches);
  EXPECT_EQ(got.stats.tiny_window_short_matches, want.stats.tiny_window_short_matches);
  EXPECT_EQ(got.progress, want.progress);
}

Bytes input_of(size_t size, uint32_t kind) {
  switch (kind % 4) {
    case 0:
      return testing_support::wordy_bytes(size, kind);
    case 1:
      return testing_support::random_bytes(size, 4, kind);
    case 2:
      return Bytes(size, 0x61);
    default:
      return testing_support::random_bytes(size, 256, kind);
  }
}

// Around the small-input encoder's edge, progress strides and the searcher's
// table sizes, growing and shrinking, in one object: each call's stream,
// counters and reports are compress()'s.
TEST(CompressorTest, OneObjectGivesTheStreamsOfCompressForEverySize) {
  const size_t sizes[] = {0,     1,     35,    100,    4096,  4096, 8224, 8225,  8226,
                          1000,  65536, 65537, 200000, 40,    4096, 9000, 70000, 8225,
                          12345, 0,     300,   131071, 16000, 2,    8225, 500};
  Compressed got{};
  korvandel_compressor* compressor = compressor_into(got);
  ASSERT_NE(compressor, nullptr);
  uint32_t call = 0;
  for (const size_t size : sizes) {
    const Bytes input = input_of(size, call);
    SCOPED_TRACE("call " + std::to_string(call) + ", " + std::to_string(size) + " bytes");
    compress_once(compressor, input, korvandel_compress_bound(size), got);
    expect_same(got, compress_reference(input));
    ++call;
  }
  korvandel_free_compressor(compressor);
}

TEST(CompressorTest, OutputsBelowTheBoundAndTooSmall) {
  Compressed got{};
  korvandel_compressor* compressor = compressor_into(got);
  ASSERT_NE(compressor, nullptr);
  for (const size_t size : {size_t{5000}, size_t{100000}}) {
    const Bytes input = input_of(size, 0);
    const Compressed want = compress_reference(input);
    compress_once(compressor, input, want.stream.size(), got);
    expect_same(got, want);
    compress_once(compressor, input, want.stream.size() - 1, got);
    EXPECT_EQ(got.result.status, KORVANDEL_OUTPUT_TOO_SMALL);
    EXPECT_EQ(got.result.size, want.stream.size());
    // And on as before.
    compress_once(compressor, input, korvandel_compress_bound(size), got);
    expect_same(got, want);
  }
  // An input above the largest is refused before a byte of it is read.
  const Bytes one_byte(1);
  EXPECT_EQ(korvandel_compressor_compress(compressor, one_byte.data(),
                                          KORVANDEL_MAX_BUFFER_SIZE + size_t{1}, nullptr, 0)
                .status,
            KORVANDEL_TOO_LARGE);
  korvandel_free_compressor(compressor);
}

// The memory limit lowers the thread count to what fits and refuses below
// one thread's workspace; the memory held grows to the largest input's need
// and stays there.
TEST(CompressorTest, MemoryLimitAndMemoryHeld) {
  const Bytes input = input_of(400000, 0);
  const size_t one_thread = korvandel_compress_options_workspace_size(input.size(), 1, 0);
  Compressed got{};
  korvandel_compressor* limited = compressor_into(got, 8, 0, one_thread);
  ASSERT_NE(limited, nullptr);
  compress_once(limited, input, korvandel_compress_bound(input.size()), got);
  expect_same(got, compress_reference(input));
  korvandel_free_compressor(limited);

  korvandel_compressor* too_tight = compressor_into(got, 1, 0, one_thread - 1);
  ASSERT_NE(too_tight, nullptr);
  compress_once(too_tight, input, korvandel_compress_bound(input.size()), got);
  EXPECT_EQ(got.result.status, KORVANDEL_WORKSPACE_TOO_SMALL);
  EXPECT_EQ(got.result.size, one_thread);
  korvandel_free_compressor(too_tight);

  // A small input under a limit of exactly a one-shot call's workspace: the
  // object's larger kept tables do not fit, the call's own do.
  const Bytes message = input_of(4096, 0);
  korvandel_compressor* small_limit =
      compressor_into(got, 1, 0, korvandel_compress_workspace_size(message.size()));
  ASSERT_NE(small_limit, nullptr);
  for (int call = 0; call < 3; ++call) {
    compress_once(small_limit, message, korvandel_compress_bound(message.size()), got);
    expect_same(got, compress_reference(message));
  }
  EXPECT_LE(
      korvandel_compressor_memory(small_limit),
      korvandel_compress_workspace_size(message.size()) + korvandel_compress_bound(message.size()));
  korvandel_free_compressor(small_limit);

  korvandel_compressor* compressor = compressor_into(got);
  ASSERT_NE(compressor, nullptr);
  EXPECT_EQ(korvandel_compressor_memory(compressor), 0u);
  const Bytes small = input_of(1000, 0);
  compress_once(compressor, small, korvandel_compress_bound(small.size()), got);
  const size_t after_small = korvandel_compressor_memory(compressor);
  EXPECT_GE(after_small, korvandel_compress_workspace_size(small.size()));
  compress_once(compressor, input, korvandel_compress_bound(input.size()), got);
  const size_t after_large = korvandel_compressor_memory(compressor);
  EXPECT_GE(after_large, one_thread);
  compress_once(compressor, small, korvandel_compress_bound(small.size()), got);
  EXPECT_EQ(korvandel_compressor_memory(compressor), after_large);
  korvandel_free_compressor(compressor);
  EXPECT_EQ(korvandel_compressor_memory(nullptr), 0u);
}

// A caller built against this header gives its struct_size; one of a newer
// header, with fields this library does not know, is refused, and so is
// anything shorter than the first version's record.
TEST(CompressOptionsRecordTest, StructSizeSaysWhichFieldsAreRead) {
  const Bytes input = input_of(20000, 0);
  const Compressed want = compress_reference(input);
  Bytes stream(korvandel_compress_bound(input.size()));
  korvandel_compress_options options = KORVANDEL_COMPRESS_OPTIONS_INIT;
  korvandel_encode_stats stats{9, 9, 9};
  options.stats = &stats;
  korvandel_result r = korvandel_compress_with_options(input.data(), input.size(), stream.data(),
                                                       stream.size(), &options);
  ASSERT_EQ(r.status, KORVANDEL_OK);
  stream.resize(r.size);
  EXPECT_TRUE(stream == want.stream);
  EXPECT_EQ(stats.full_literal_runs, want.stats.full_literal_runs);
  EXPECT_EQ(stats.tiny_window_short_matches, want.stats.tiny_window_short_matches);
  // Null options are the defaults.
  stream.assign(korvandel_compress_bound(input.size()), 0);
  r = korvandel_compress_with_options(input.data(), input.size(), stream.data(), stream.size(),
                                      nullptr);
  ASSERT_EQ(r.status, KORVANDEL_OK);
  EXPECT_EQ(r.size, want.stream.size());

  // Without its padding the record ends after `level`: that size is read.
  options.struct_size = offsetof(korvandel_compress_options, level) + sizeof(int);
  EXPECT_EQ(korvandel_compress_with_options(input.data(), input.size(), stream.data(),
                                            stream.size(), &options)
                .status,
            KORVANDEL_OK);
  for (const size_t size :
       {size_t{0}, sizeof(size_t), offsetof(korvandel_compress_options, stats),
        offsetof(korvandel_compress_options, level), sizeof options + 1, sizeof options + 64}) {
    options.struct_size = size;
    EXPECT_EQ(korvandel_compress_with_options(input.data(), input.size(), stream.data(),
                                              stream.size(), &options)
                  .status,
              KORVANDEL_INVALID_ARGUMENT)
        << size;
    EXPECT_EQ(korvandel_create_compressor(&options), nullptr) << size;
  }
  options.struct_size = sizeof options;
  options.block_size = KORVANDEL_MAX_BUFFER_SIZE + size_t{1};
  EXPECT_EQ(korvandel_create_compressor(&options), nullptr);
}

// ---------------------------------------------------------------------------
// Streaming compression

struct StreamCase {
  const char* name;
  size_t input_size;
  size_t piece;                 // input bytes per call
  size_t room;                  // output bytes per call
  size_t block_size;            // 0: the default
  std::vector<size_t> flushes;  // input offsets after which a flush is asked
};

void PrintTo(const StreamCase& c, std::ostream* out) {
  *out << c.name;
}

// What the stream must be: each stretch between flushes cut into blocks of
// block_size, each block compress()'s stream, one after the other.
Bytes expected_stream(const Bytes& input, const StreamCase& c) {
  std::vector<size_t> ends = c.flushes;
  ends.push_back(input.size());
  const size_t block = c.block_size == 0 ? KORVANDEL_DEFAULT_BLOCK_SIZE : c.block_size;
  Bytes stream;
  size_t start = 0;
  for (const size_t end : ends) {
    for (size_t at = start; at < end; at += std::min(block, end - at)) {
      const Bytes piece(input.begin() + static_cast<ptrdiff_t>(at),
                        input.begin() + static_cast<ptrdiff_t>(std::min(end, at + block)));
      const Compressed part = compress_reference(piece);
      stream.insert(stream.end(), part.stream.begin(), part.stream.end());
    }
    start = end;
  }
  return stream;
}

// Pushes the input through compress_stream as the case says, ending with
// KORVANDEL_END, and returns the stream delivered.
Bytes push_through(korvandel_compressor* compressor, const Bytes& input, const StreamCase& c) {
  Bytes stream;
  std::vector<uint8_t> room(c.room);
  size_t fed = 0;
  size_t next_flush = 0;
  for (;;) {
    size_t until = std::min(input.size(), fed + c.piece);
    korvandel_end_directive directive = KORVANDEL_CONTINUE;
    if (next_flush < c.flushes.size() && c.flushes[next_flush] <= until) {
      until = c.flushes[next_flush++];
      directive = KORVANDEL_FLUSH;
    }
    if (until == input.size() && next_flush == c.flushes.size()) directive = KORVANDEL_END;
    korvandel_in_buffer in{input.data() + fed, until - fed, 0};
    for (int calls = 0;; ++calls) {
      korvandel_out_buffer out{room.data(), room.size(), 0};
      const korvandel_result r = korvandel_compress_stream(compressor, &in, &out, directive);
      EXPECT_EQ(r.status, KORVANDEL_OK) << korvandel_status_name(r.status);
      stream.insert(stream.end(), room.begin(), room.begin() + static_cast<ptrdiff_t>(out.pos));
      if (r.status != KORVANDEL_OK || calls > 10000000) return stream;
      const bool done = directive == KORVANDEL_CONTINUE ? in.pos == in.size : r.size == 0;
      if (done) break;
      // Not done: something is held, and the call said so.
      EXPECT_NE(r.size, 0u);
    }
    fed = until;
    if (directive == KORVANDEL_END) return stream;
  }
}

const StreamCase STREAM_CASES[] = {
    {"one_call", 100000, 100000, 200000, 0, {}},
    {"byte_by_byte_into_one_byte", 3000, 1, 1, 0, {}},
    {"small_pieces_small_room", 60000, 777, 333, 0, {}},
    {"blocks_of_4_KiB", 50000, 1000, 5000, 4096, {}},
    {"blocks_of_one_byte", 300, 7, 3, 1, {}},
    {"pieces_larger_than_blocks", 70000, 30000, 1 << 20, 10000, {}},
    {"flushes", 90000, 4096, 1000, 0, {1, 1, 20000, 20001, 65536, 89999}},
    {"flushes_and_blocks", 90000, 5000, 70000, 8192, {3000, 50000}},
    {"flush_before_anything", 5000, 5000, 100, 0, {0}},
    {"empty", 0, 1, 1, 0, {}},
    {"empty_with_a_flush", 0, 1, 10, 0, {0}},
};

class CompressStreamTest : public testing::TestWithParam<StreamCase> {};

TEST_P(CompressStreamTest, StreamIsItsBlocksStreamsOneAfterTheOther) {
  const StreamCase& c = GetParam();
  Compressed counters{};
  korvandel_compressor* compressor = compressor_into(counters, 1, c.block_size);
  ASSERT_NE(compressor, nullptr);
  // Twice: the first END leaves the object ready for the next stream.
  for (uint32_t round = 0; round < 2; ++round) {
    const Bytes input = input_of(c.input_size, round);
    const Bytes stream = push_through(compressor, input, c);
    EXPECT_TRUE(stream == expected_stream(input, c)) << "round " << round;
    // And it decodes to the input.
    Bytes decoded(input.size() + 1);
    const korvandel_result r =
        korvandel_decompress(stream.data(), stream.size(), decoded.data(), decoded.size());
    ASSERT_EQ(r.status, KORVANDEL_OK);
    EXPECT_EQ(r.size, input.size());
    EXPECT_TRUE(std::equal(input.begin(), input.end(), decoded.begin()));
  }
  korvandel_free_compressor(compressor);
}

INSTANTIATE_TEST_SUITE_P(CApi, CompressStreamTest, testing::ValuesIn(STREAM_CASES),
                         [](const testing::TestParamInfo<StreamCase>& param_info) {
                           return std::string(param_info.param.name);
                         });

// The counters are summed over the stream's blocks and the progress is told
// in the whole input, as compress_blocks() tells them for the same blocks;
// both start over with the next stream.
TEST(CompressStreamCountersTest, AsCompressBlocksTellsThem) {
  const Bytes input = input_of(400000, 0);
  const size_t block = 3 * PROGRESS_STRIDE;
  struct Source {
    const Bytes* input;
    size_t at;
  } source{&input, 0};
  const StreamReader reader{&source, [](void* context, void* buffer, size_t capacity) -> size_t {
                              auto& s = *static_cast<Source*>(context);
                              const size_t n = std::min(capacity, s.input->size() - s.at);
                              std::memcpy(buffer, s.input->data() + s.at, n);
                              s.at += n;
                              return n;
                            }};
  Bytes blocks_stream;
  const StreamWriter writer{&blocks_stream, [](void* context, const void* bytes, size_t size) {
                              auto* out = static_cast<Bytes*>(context);
                              const auto* b = static_cast<const uint8_t*>(bytes);
                              out->insert(out->end(), b, b + size);
                              return true;
                            }};
  CompressOptions options;
  EncodeStats want_stats{0, 0, 0};
  std::vector<size_t> want_progress;
  options.stats = &want_stats;
  options.progress = ProgressSink{&want_progress, log_position};
  ASSERT_EQ(compress_blocks(reader, writer, block, options).status, CodecStatus::ok);

  Compressed got{};
  korvandel_compressor* compressor = compressor_into(got, 1, block);
  ASSERT_NE(compressor, nullptr);
  for (int round = 0; round < 2; ++round) {
    got.progress.clear();
    const StreamCase c{"", input.size(), 50000, 1 << 20, block, {}};
    EXPECT_TRUE(push_through(compressor, input, c) == blocks_stream);
    EXPECT_EQ(got.stats.full_literal_runs, want_stats.full_literal_runs);
    EXPECT_EQ(got.stats.tiny_window_tiny_matches, want_stats.tiny_window_tiny_matches);
    EXPECT_EQ(got.stats.tiny_window_short_matches, want_stats.tiny_window_short_matches);
    EXPECT_EQ(got.progress, want_progress);
  }
  korvandel_free_compressor(compressor);
}

// A reset drops what the stream held: the next input starts a new stream.
TEST(CompressStreamCountersTest, ResetDropsTheStreamInProgress) {
  Compressed got{};
  korvandel_compressor* compressor = compressor_into(got, 1, 4096);
  ASSERT_NE(compressor, nullptr);
  const Bytes first = input_of(10000, 0);
  Bytes room(100);
  korvandel_in_buffer in{first.data(), first.size(), 0};
  korvandel_out_buffer out{room.data(), room.size(), 0};
  // Two blocks compressed, most of their stream still held, a third begun.
  ASSERT_EQ(korvandel_compress_stream(compressor, &in, &out, KORVANDEL_CONTINUE).status,
            KORVANDEL_OK);
  korvandel_reset_compressor(compressor);
  const Bytes second = input_of(6000, 1);
  const StreamCase c{"", second.size(), 6000, 1 << 16, 4096, {}};
  EXPECT_TRUE(push_through(compressor, second, c) == expected_stream(second, c));
  korvandel_free_compressor(compressor);
}

// ---------------------------------------------------------------------------
// The C block-wise call and decoder

struct MemorySource {
  const Bytes* input;
  size_t at;
};

size_t read_memory(void* context, void* buffer, size_t capacity) {
  auto& source = *static_cast<MemorySource*>(context);
  const size_t n = std::min(capacity, source.input->size() - source.at);
  std::memcpy(buffer, source.input->data() + source.at, n);
  source.at += n;
  return n;
}

int append_memory(void* context, const void* bytes, size_t size) {
  auto* out = static_cast<Bytes*>(context);
  const auto* b = static_cast<const uint8_t*>(bytes);
  out->insert(out->end(), b, b + size);
  return 1;
}

int refuse(void*, const void*, size_t) {
  return 0;
}

TEST(CBlocksAndDecoderTest, BlocksAsTheCxxCallWritesThemAndDecoderInCallersMemory) {
  const Bytes input = input_of(150000, 0);
  MemorySource source{&input, 0};
  Bytes stream;
  const korvandel_stream_reader reader{&source, read_memory};
  const korvandel_stream_writer writer{&stream, append_memory};
  korvandel_compress_options options = KORVANDEL_COMPRESS_OPTIONS_INIT;
  options.block_size = 50000;
  const korvandel_block_result r = korvandel_compress_blocks(&reader, &writer, &options);
  ASSERT_EQ(r.status, KORVANDEL_OK);
  EXPECT_EQ(r.input_size, input.size());
  EXPECT_EQ(r.stream_size, stream.size());
  const StreamCase c{"", input.size(), 1, 1, 50000, {}};
  EXPECT_TRUE(stream == expected_stream(input, c));

  source.at = 0;
  const korvandel_stream_writer refusing{nullptr, refuse};
  EXPECT_EQ(korvandel_compress_blocks(&reader, &refusing, &options).status,
            KORVANDEL_CALLBACK_FAILED);
  EXPECT_EQ(korvandel_compress_blocks(nullptr, &writer, &options).status,
            KORVANDEL_INVALID_ARGUMENT);

  // The decoder placed one byte into the caller's memory, fed the stream and
  // then a token that breaks a rule.
  std::vector<uint8_t> memory(korvandel_stream_decoder_size() + 1);
  EXPECT_EQ(korvandel_init_stream_decoder(memory.data() + 1, memory.size() - 2), nullptr);
  korvandel_stream_decoder* decoder =
      korvandel_init_stream_decoder(memory.data() + 1, memory.size() - 1);
  ASSERT_NE(decoder, nullptr);
  Bytes decoded(input.size());
  korvandel_in_buffer in{stream.data(), stream.size(), 0};
  korvandel_out_buffer out{decoded.data(), decoded.size(), 0};
  ASSERT_EQ(korvandel_decompress_stream(decoder, &in, &out).status, KORVANDEL_OK);
  EXPECT_EQ(korvandel_decompress_stream_end(decoder, &out).status, KORVANDEL_OK);
  EXPECT_TRUE(decoded == input);
  const uint8_t far_match[] = {0x05, 0xFF, 0xFF};  // a match far beyond what was decoded
  korvandel_in_buffer bad{far_match, sizeof far_match, 0};
  const uint8_t one_literal[] = {0x08, 'x'};
  korvandel_reset_stream_decoder(decoder);
  korvandel_in_buffer literal{one_literal, sizeof one_literal, 0};
  std::vector<uint8_t> small(8);
  korvandel_out_buffer small_out{small.data(), small.size(), 0};
  ASSERT_EQ(korvandel_decompress_stream(decoder, &literal, &small_out).status, KORVANDEL_OK);
  EXPECT_EQ(korvandel_decompress_stream(decoder, &bad, &small_out).status,
            KORVANDEL_INVALID_STREAM);
  const korvandel_decoder_totals totals = korvandel_stream_decoder_totals(decoder);
  EXPECT_EQ(totals.fault_offset, 2u);
  EXPECT_EQ(totals.decoded_bytes, 1u);
  EXPECT_EQ(korvandel_stream_decoder_totals(nullptr).fault_offset, KORVANDEL_NO_STREAM_FAULT);
}

// ---------------------------------------------------------------------------
// Overlapping buffers: every call that takes an input and an output refuses
// them, by one byte or wholly, and writes nothing.

TEST(COverlapTest, EveryCallTakingTwoBuffersRefusesOverlappingOnes) {
  Bytes memory = input_of(1 << 20, 0);
  uint8_t* const base = memory.data();
  const size_t n = 4096;
  const Bytes before = memory;
  Compressed ignored{};
  korvandel_compressor* compressor = compressor_into(ignored);
  korvandel_stream_decoder* decoder = korvandel_create_stream_decoder();
  ASSERT_NE(compressor, nullptr);
  ASSERT_NE(decoder, nullptr);
  korvandel_compress_options options = KORVANDEL_COMPRESS_OPTIONS_INIT;
  std::vector<uint8_t> workspace(korvandel_compress_workspace_size(n));
  // Output starting inside the input, ending inside it, and the same buffer.
  for (const ptrdiff_t shift : {ptrdiff_t{n - 1}, ptrdiff_t{-1} * ptrdiff_t{n - 1}, ptrdiff_t{0}}) {
    uint8_t* const in = base + 2 * n;
    uint8_t* const out = in + shift;
    SCOPED_TRACE("output at input + " + std::to_string(shift));
    EXPECT_EQ(korvandel_compress(in, n, out, n + n / 7 + 1).status, KORVANDEL_INVALID_ARGUMENT);
    EXPECT_EQ(korvandel_decompress(in, n, out, n).status, KORVANDEL_INVALID_ARGUMENT);
    EXPECT_EQ(
        korvandel_compress_with_workspace(in, n, out, 2 * n, workspace.data(), workspace.size())
            .status,
        KORVANDEL_INVALID_ARGUMENT);
    EXPECT_EQ(korvandel_compress_with_options(in, n, out, 2 * n, &options).status,
              KORVANDEL_INVALID_ARGUMENT);
    EXPECT_EQ(korvandel_compressor_compress(compressor, in, n, out, 2 * n).status,
              KORVANDEL_INVALID_ARGUMENT);
    korvandel_in_buffer in_buffer{in, n, 0};
    korvandel_out_buffer out_buffer{out, n, 0};
    EXPECT_EQ(korvandel_compress_stream(compressor, &in_buffer, &out_buffer, KORVANDEL_END).status,
              KORVANDEL_INVALID_ARGUMENT);
    EXPECT_EQ(korvandel_decompress_stream(decoder, &in_buffer, &out_buffer).status,
              KORVANDEL_INVALID_ARGUMENT);
    EXPECT_EQ(in_buffer.pos, 0u);
    EXPECT_EQ(out_buffer.pos, 0u);
  }
  // A workspace over the input or the output.
  EXPECT_EQ(
      korvandel_compress_with_workspace(base, n, base + 4 * n, 2 * n, base + n / 2, n * 64).status,
      KORVANDEL_INVALID_ARGUMENT);
  options.workspace = base + 4 * n + 10;
  options.workspace_size = n * 64;
  EXPECT_EQ(korvandel_compress_with_options(base, n, base + 4 * n, 2 * n, &options).status,
            KORVANDEL_INVALID_ARGUMENT);
  EXPECT_TRUE(memory == before) << "a refused call wrote";
  // Adjacent buffers are fine.
  EXPECT_EQ(korvandel_compress(base, n, base + n, 2 * n).status, KORVANDEL_OK);
  korvandel_free_compressor(compressor);
  korvandel_free_stream_decoder(decoder);
}

}  // namespace
}  // namespace korvandel
