// Checked streams of the framing's second version (docs/FORMAT.md, section
// 9), which the library writes: the worked examples byte for byte, what the
// framing costs against its bounds, and the verdicts of every verifying
// reader (the incremental decoder from the start, the threads through the
// index from memory and from a source) on blocks put out of their places and
// on damaged records. checked_stream_test.cpp reads the first version.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "check_hash.h"
#include "framing.h"
#include "korvandel/korvandel.hpp"
#include "support/checked_streams.h"
#include "support/generated_inputs.h"
#include "support/worked_streams.h"

namespace korvandel::testing_support {
namespace {

Bytes bare_of(const Bytes& input, size_t block_size) {
  return block_stream(input, block_size, StreamFraming::bare);
}

// ---------------------------------------------------------------------------
// Writing.

TEST(CheckedV2WriterTest, TheWorkedExamplesByteForByte) {
  EXPECT_EQ(checked_stream(letters_input()), checked_v2_letters_stream());
  EXPECT_EQ(checked_stream({}), checked_v2_empty_stream());
  EXPECT_EQ(checked_v2_letters_stream().size(), 140u);
  EXPECT_EQ(checked_v2_empty_stream().size(), 54u);
  // The first block at offset 0 has the seed 0: its check is that of the
  // first version; any other place gives another.
  const BlockPlace first{FRAMING_VERSION_2, 0, 0};
  EXPECT_EQ(block_check(letters_input().data(), letters_input().size(), first), 0xB5FF6933u);
  EXPECT_NE(block_check(letters_input().data(), letters_input().size(),
                        BlockPlace{FRAMING_VERSION_2, 1, 0}),
            0xB5FF6933u);
  EXPECT_NE(block_check(letters_input().data(), letters_input().size(),
                        BlockPlace{FRAMING_VERSION_2, 0, 96}),
            0xB5FF6933u);
  EXPECT_EQ(block_check_seed(BlockPlace{FRAMING_VERSION_2, 3, 5}), (uint64_t{3} << 48) | 5);
  // A seeded hash as xxHash's XXH3_64bits_withSeed gives it, whole or in
  // pieces, and a state used before gives the same.
  CheckHashState state;
  check_hash_reset_seeded(state, 77);
  check_hash_update(state, letters_input().data(), 50);
  check_hash_update(state, letters_input().data() + 50, letters_input().size() - 50);
  const uint64_t seeded = check_hash_seeded(letters_input().data(), letters_input().size(), 77);
  EXPECT_EQ(check_hash_digest(state), seeded);
  EXPECT_NE(seeded, check_hash(letters_input().data(), letters_input().size()));
  check_hash_reset_seeded(state, 77);
  check_hash_update(state, letters_input().data(), letters_input().size());
  EXPECT_EQ(check_hash_digest(state), seeded);
}

TEST(CheckedV2WriterTest, ItsFirstBytesTellACheckedStreamAndItsVersion) {
  const Bytes v2 = checked_stream(bytes_of("some bytes"));
  const Bytes v1 = checked_stream_v1(bytes_of("some bytes"));
  EXPECT_EQ(checked_stream_version(v2.data(), v2.size()), 2u);
  EXPECT_EQ(checked_stream_version(v1.data(), v1.size()), 1u);
  EXPECT_EQ(checked_stream_version(v2.data(), 19), 0u);  // fewer bytes than a signature
  EXPECT_EQ(checked_stream_version(nullptr, 0), 0u);
  const Bytes bare = bare_of(bytes_of("some bytes"), 1000);
  EXPECT_EQ(checked_stream_version(bare.data(), bare.size()), 0u);
  Bytes newer = v2;
  newer[18] = 0x04;  // version 6
  EXPECT_EQ(checked_stream_version(newer.data(), newer.size()), 0u);
  EXPECT_TRUE(begins_checked_stream(v2.data(), 5));
  EXPECT_TRUE(begins_checked_stream(v1.data(), v1.size()));
  EXPECT_FALSE(begins_checked_stream(bare.data(), bare.size()));
  EXPECT_FALSE(begins_checked_stream(newer.data(), newer.size()));
}

// A one-block file at most 96 bytes larger than its bare stream, and each
// further block at most 120 bytes with its index entry; the figures exact
// for blocks of a power of two.
TEST(CheckedV2WriterTest, SmallFilesStaySmallAndEachBlockCostsLittle) {
  struct Case {
    size_t input;
    size_t block;
  };
  for (const Case c :
       {Case{0, DEFAULT_CHECKED_BLOCK_SIZE}, Case{1, DEFAULT_CHECKED_BLOCK_SIZE},
        Case{292, DEFAULT_CHECKED_BLOCK_SIZE}, Case{200000, 1 << 20}, Case{200000, 65536},
        Case{200000, 100000}, Case{200000, 4096}, Case{3000, 1}, Case{100, MAX_BUFFER_SIZE}}) {
    const Bytes input = wordy_bytes(c.input, 3);
    const Bytes checked = checked_stream(input, c.block);
    const Bytes bare = bare_of(input, c.block);
    ASSERT_FALSE(checked.empty()) << c.input;
    const uint64_t blocks = (c.input + c.block - 1) / c.block;
    const uint64_t cost = checked.size() - bare.size();
    EXPECT_LE(cost, 96 + 120 * (std::max<uint64_t>(blocks, 1) - 1))
        << c.input << " in blocks of " << c.block;
    EXPECT_LE(cost, CHECKED_FRAME_OVERHEAD + blocks * CHECKED_BLOCK_OVERHEAD) << c.input;
    EXPECT_LE(checked.size(), checked_compress_bound(c.input, c.block)) << c.input;
    if (blocks <= 1) {
      EXPECT_EQ(cost, blocks == 0 ? 54u : 86u) << c.input;
    }
  }
  // Blocks of 2^k bytes: a full block costs its trailer (32), its entry's
  // flag and stream size (k + 1); the last one its decoded size besides.
  const Bytes input = wordy_bytes(5 * 65536 + 1000, 4);
  const uint64_t cost = checked_stream(input, 65536).size() - bare_of(input, 65536).size();
  EXPECT_EQ(cost, 25 + 6 * 32 + 5 * (1 + 17) + (16 + 1 + 17) + 5 + (2 + 5) + 24);
}

TEST(CheckedV2WriterTest, EveryWayOfWritingGivesTheSameBytes) {
  const Bytes input = wordy_bytes(150000, 5);
  for (const size_t block : {size_t{1} << 16, size_t{40000}}) {
    const Bytes stream = checked_stream(input, block);
    EXPECT_EQ(block_stream(input, block, StreamFraming::checked, 3), stream);
    korvandel_compress_options options = KORVANDEL_COMPRESS_OPTIONS_INIT;
    options.block_size = block;
    options.framing = KORVANDEL_FRAMING_CHECKED;
    Bytes out(korvandel_checked_compress_bound(input.size(), block));
    const korvandel_result r = korvandel_compress_with_options(input.data(), input.size(),
                                                               out.data(), out.size(), &options);
    ASSERT_EQ(r.status, KORVANDEL_OK);
    out.resize(r.size);
    EXPECT_EQ(out, stream) << block;
  }
}

// ---------------------------------------------------------------------------
// Reading: blocks out of their places and damaged records, refused by every
// reader.

const Bytes& order_input() {
  static const Bytes input = same_size_blocks_input(40000, 6);
  return input;
}

constexpr size_t ORDER_BLOCK = 40000;

struct Blocks {
  Bytes stream;
  std::vector<IndexedBlock> blocks;
  size_t end;  // where the end record begins
};

Blocks blocks_of(const Bytes& stream) {
  Blocks b{stream, frame_blocks_of(stream).blocks, 0};
  if (!b.blocks.empty()) {
    const IndexedBlock& last = b.blocks.back();
    b.end = static_cast<size_t>(last.stream_offset + last.stream_size + V2_TRAILER_SIZE);
  }
  return b;
}

Bytes reordered(const Blocks& b, const std::vector<size_t>& order) {
  return blocks_in_order(b.stream, b.blocks, order);
}

Bytes flipped(Bytes stream, size_t at) {
  EXPECT_TRUE(stream[at] == 0x00 || stream[at] == 0x04) << at;
  stream[at] ^= 0x04;
  return stream;
}

struct Damage {
  const char* name;
  std::function<Bytes(const Blocks&)> apply;
  CodecStatus status;
  StreamFault fault;  // the incremental decoder's
  uint64_t block;
};

const Damage DAMAGES[] = {
    {"intact", [](const Blocks& b) { return b.stream; }, CodecStatus::ok, StreamFault::none, 0},
    {"blocks_1_and_2_swapped",
     [](const Blocks& b) {
       return reordered(b, {1, 0, 2});
     },
     CodecStatus::check_failed, StreamFault::block_check_mismatch, 1},
    {"blocks_1_and_3_swapped",
     [](const Blocks& b) {
       return reordered(b, {2, 1, 0});
     },
     CodecStatus::check_failed, StreamFault::block_check_mismatch, 1},
    {"block_1_in_the_place_of_block_2",
     [](const Blocks& b) {
       return reordered(b, {0, 0, 2});
     },
     CodecStatus::check_failed, StreamFault::block_check_mismatch, 2},
    {"block_1_moved_to_the_end",
     [](const Blocks& b) {
       return reordered(b, {1, 2, 0});
     },
     CodecStatus::check_failed, StreamFault::block_check_mismatch, 1},
    {"block_2_dropped",
     [](const Blocks& b) {
       return reordered(b, {0, 2});
     },
     CodecStatus::check_failed, StreamFault::block_check_mismatch, 2},
    {"block_3_dropped",
     [](const Blocks& b) {
       return reordered(b, {0, 1});
     },
     CodecStatus::check_failed, StreamFault::index_mismatch, 0},
    {"block_3_twice",
     [](const Blocks& b) {
       return reordered(b, {0, 1, 2, 2});
     },
     CodecStatus::check_failed, StreamFault::block_check_mismatch, 4},
    {"the_header_exponent_higher",
     [](const Blocks& b) { return flipped(b.stream, SIGNATURE_SIZE); }, CodecStatus::check_failed,
     StreamFault::index_mismatch, 0},
    {"the_header_exponent_lower",
     [](const Blocks& b) { return flipped(b.stream, SIGNATURE_SIZE + 4); },
     CodecStatus::check_failed, StreamFault::block_too_large, 1},
    {"a_literal_of_block_2",
     [](const Blocks& b) {
       Bytes d = b.stream;
       d[b.blocks[1].stream_offset + 3] ^= 0x01;
       return d;
     },
     CodecStatus::check_failed, StreamFault::block_check_mismatch, 2},
    {"a_bit_of_trailer_2",
     [](const Blocks& b) {
       return flipped(b.stream, b.blocks[1].stream_offset + b.blocks[1].stream_size + 9);
     },
     CodecStatus::check_failed, StreamFault::block_check_mismatch, 2},
    {"a_byte_of_trailer_1_no_bit_token",
     [](const Blocks& b) {
       Bytes d = b.stream;
       d[b.blocks[0].stream_offset + b.blocks[0].stream_size + 4] = 0x08;
       return d;
     },
     CodecStatus::check_failed, StreamFault::bad_record, 1},
    {"a_bit_of_the_first_entry", [](const Blocks& b) { return flipped(b.stream, b.end + 2); },
     CodecStatus::check_failed, StreamFault::index_mismatch, 0},
    {"the_exponent_in_the_end",
     [](const Blocks& b) { return flipped(b.stream, b.stream.size() - 24 - 6 - 3); },
     CodecStatus::check_failed, StreamFault::index_mismatch, 0},
    {"the_count", [](const Blocks& b) { return flipped(b.stream, b.stream.size() - 24 - 6); },
     CodecStatus::check_failed, StreamFault::index_mismatch, 0},
    {"the_end_check", [](const Blocks& b) { return flipped(b.stream, b.stream.size() - 12); },
     CodecStatus::check_failed, StreamFault::index_mismatch, 0},
    {"the_end_mark", [](const Blocks& b) { return flipped(b.stream, b.stream.size() - 2); },
     CodecStatus::check_failed, StreamFault::bad_end, 0},
    {"cut_between_blocks",
     [](const Blocks& b) {
       return Bytes(b.stream.begin(),
                    b.stream.begin() + static_cast<ptrdiff_t>(b.blocks[2].stream_offset));
     },
     CodecStatus::incomplete_stream, StreamFault::missing_end, 0},
    {"cut_inside_the_end",
     [](const Blocks& b) { return Bytes(b.stream.begin(), b.stream.end() - 10); },
     CodecStatus::incomplete_stream, StreamFault::missing_end, 0},
    {"zeroed_tail_from_block_2",
     [](const Blocks& b) {
       Bytes d = b.stream;
       std::fill(d.begin() + static_cast<ptrdiff_t>(b.blocks[1].stream_offset + 1), d.end(), 0);
       return d;
     },
     CodecStatus::check_failed, StreamFault::block_check_mismatch, 2},
    {"data_after_the_end",
     [](const Blocks& b) {
       return concat({b.stream, bytes_of("\x08x")});
     },
     CodecStatus::check_failed, StreamFault::data_after_end, 0},
};

void PrintTo(const Damage& damage, std::ostream* os) {
  *os << damage.name;
}

// What decompress_indexed() makes of a stream in memory, frame by frame,
// with `order` and `threads`: ok and the bytes, or the first failure.
struct IndexedVerdict {
  CodecStatus status;
  Bytes output;
};

IndexedVerdict decode_through_index(const Bytes& stream, SinkOrder order, unsigned threads) {
  MemoryStream memory{&stream};
  const StreamSource source = memory_source(memory);
  StreamIndex whole{};
  CodecResult r = read_stream_index(source, stream.size(), &whole);
  if (r.status != CodecStatus::ok) return {r.status, {}};
  if (whole.frames == 0 || whole.checked_offset != 0) return {CodecStatus::check_failed, {}};
  std::vector<FrameIndex> frames(static_cast<size_t>(whole.frames));
  uint64_t end = stream.size();
  for (size_t k = frames.size(); k-- > 0;) {
    r = read_frame_index(source, end, &frames[k], nullptr, 0);
    if (r.status != CodecStatus::ok && r.status != CodecStatus::output_too_small)
      return {r.status, {}};
    end = frames[k].frame_offset;
  }
  struct Out {
    std::mutex mutex;
    Bytes bytes;
    uint64_t base;
  } out{{}, Bytes(static_cast<size_t>(whole.decoded_size)), 0};
  const StreamSink sink{&out, [](void* context, uint64_t offset, const void* bytes, size_t size) {
                          auto& o = *static_cast<Out*>(context);
                          const std::lock_guard<std::mutex> lock(o.mutex);
                          std::copy_n(static_cast<const uint8_t*>(bytes), size,
                                      o.bytes.begin() + static_cast<ptrdiff_t>(o.base + offset));
                          return true;
                        }};
  for (const FrameIndex& frame : frames) {
    std::vector<IndexedBlock> blocks(static_cast<size_t>(frame.blocks));
    FrameIndex again{};
    r = read_frame_index(source, frame.frame_offset + frame.frame_size, &again, blocks.data(),
                         blocks.size());
    if (r.status != CodecStatus::ok) return {r.status, {}};
    r = decompress_indexed(source, again, blocks.data(), sink, order, threads);
    if (r.status != CodecStatus::ok) return {r.status, {}};
    out.base += frame.decoded_size;
  }
  return {CodecStatus::ok, out.bytes};
}

class CheckedV2DamageTest : public ::testing::TestWithParam<Damage> {};

TEST_P(CheckedV2DamageTest, EveryReaderRefusesItOrGivesTheInput) {
  const Damage& damage = GetParam();
  const Bytes& input = order_input();
  const Blocks intact = blocks_of(checked_stream(input, ORDER_BLOCK));
  ASSERT_EQ(intact.blocks.size(), 3u);
  // The blocks' streams are of one size, so that the index finds every
  // block where it looks for one, whatever their order.
  ASSERT_EQ(intact.blocks[0].stream_size, intact.blocks[1].stream_size);
  ASSERT_EQ(intact.blocks[1].stream_size, intact.blocks[2].stream_size);
  const Bytes stream = damage.apply(intact);

  // From the start, whole and in pieces: one verdict, and never a byte made
  // final that is not the input's.
  const CheckedVerdict whole = decode_checked(stream, StreamChecks::strict);
  EXPECT_EQ(whole.status, damage.status) << status_name(whole.status);
  EXPECT_EQ(whole.report.fault, damage.fault) << stream_fault_name(whole.report.fault);
  EXPECT_EQ(whole.report.block, damage.block);
  ASSERT_LE(whole.final.size(), input.size());
  EXPECT_EQ(Bytes(input.begin(), input.begin() + static_cast<ptrdiff_t>(whole.final.size())),
            whole.final);
  if (damage.status == CodecStatus::ok) {
    EXPECT_EQ(whole.output, input);
  }
  for (const size_t piece : {size_t{1}, size_t{13}, size_t{5000}}) {
    const CheckedVerdict pieces = decode_checked(stream, StreamChecks::strict, piece, 5);
    EXPECT_EQ(pieces.status, whole.status) << piece;
    EXPECT_EQ(pieces.report.fault, whole.report.fault) << piece;
    EXPECT_EQ(pieces.report.offset, whole.report.offset) << piece;
    EXPECT_EQ(pieces.final, whole.final) << piece;
  }
  EXPECT_EQ(decode_checked(stream, StreamChecks::framing).status, whole.status);

  // Through the index in memory, on one thread and on more than blocks.
  for (const unsigned threads : {1u, 4u}) {
    Bytes out(2 * input.size());
    CheckReport report{};
    const CodecResult r =
        decompress_checked(stream.data(), stream.size(), out.data(), out.size(), threads, &report);
    EXPECT_EQ(r.status, damage.status)
        << threads << " " << status_name(r.status) << " " << stream_fault_name(report.fault);
    if (damage.status == CodecStatus::ok) {
      out.resize(r.size);
      EXPECT_EQ(out, input);
    }
  }
  // And from a source, in any order and in order: a refusal of the index,
  // or of a block, but never the input's size of other bytes.
  for (const SinkOrder order : {SinkOrder::any, SinkOrder::in_order}) {
    for (const unsigned threads : {1u, 3u}) {
      const IndexedVerdict v = decode_through_index(stream, order, threads);
      if (damage.status == CodecStatus::ok) {
        EXPECT_EQ(v.status, CodecStatus::ok);
        EXPECT_EQ(v.output, input);
      } else {
        EXPECT_NE(v.status, CodecStatus::ok) << threads;
      }
    }
  }
  // The format's plain reader reads the intact stream as any other.
  if (damage.status == CodecStatus::ok) {
    Bytes plain(input.size() + 8);
    const CodecResult r = decompress(stream.data(), stream.size(), plain.data(), plain.size());
    ASSERT_EQ(r.status, CodecStatus::ok);
    plain.resize(r.size);
    EXPECT_EQ(plain, input);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, CheckedV2DamageTest, ::testing::ValuesIn(DAMAGES),
                         [](const ::testing::TestParamInfo<Damage>& param) {
                           return std::string(param.param.name);
                         });

// Two frames (two files one after the other) whose blocks lie at the same
// places: a block of one in the place of the other's passes its own check,
// and the end check of its frame, over every trailer, refuses it.
TEST(CheckedV2FramesTest, ABlockOfAnotherFrameInTheSamePlaceIsRefused) {
  const Bytes& input = order_input();
  const Bytes first = checked_stream(input, ORDER_BLOCK);
  // The other file: the first two blocks' bytes swapped, so that its second
  // block is the first's first, at another place.
  Bytes other_input = input;
  std::swap_ranges(other_input.begin(), other_input.begin() + ORDER_BLOCK,
                   other_input.begin() + ORDER_BLOCK);
  const Blocks a = blocks_of(first);
  const Blocks b = blocks_of(checked_stream(other_input, ORDER_BLOCK));
  ASSERT_EQ(a.blocks.size(), 3u);
  ASSERT_EQ(b.blocks.size(), 3u);
  ASSERT_EQ(a.stream.size(), b.stream.size());
  Bytes both = concat({a.stream, b.stream});
  EXPECT_EQ(decode_checked(both, StreamChecks::strict).status, CodecStatus::ok);
  // Block 2 of each frame, with its trailer, in the other's place.
  const IndexedBlock& second = a.blocks[1];
  const size_t size = second.stream_size + V2_TRAILER_SIZE;
  std::swap_ranges(both.begin() + static_cast<ptrdiff_t>(second.stream_offset),
                   both.begin() + static_cast<ptrdiff_t>(second.stream_offset + size),
                   both.begin() + static_cast<ptrdiff_t>(a.stream.size() + second.stream_offset));
  const CheckedVerdict v = decode_checked(both, StreamChecks::strict);
  EXPECT_EQ(v.status, CodecStatus::check_failed);
  EXPECT_EQ(v.report.fault, StreamFault::index_mismatch);
  Bytes out(2 * input.size());
  EXPECT_EQ(decompress_checked(both.data(), both.size(), out.data(), out.size(), 2).status,
            CodecStatus::check_failed);
  EXPECT_NE(decode_through_index(both, SinkOrder::any, 2).status, CodecStatus::ok);
}

// One-block frames need no index: the first of a stream is found from its
// end all the same, any later one is read from the start.
TEST(CheckedV2FramesTest, OneBlockFramesAreFoundFromTheEndWhenTheyBeginTheStream) {
  const Bytes input = wordy_bytes(5000, 7);
  const Bytes one = checked_stream(input);
  const FrameBlocks found = frame_blocks_of(one);
  ASSERT_EQ(found.blocks.size(), 1u);
  EXPECT_EQ(found.frame.frame_offset, 0u);
  EXPECT_EQ(found.frame.frame_size, one.size());
  EXPECT_EQ(found.frame.decoded_size, input.size());
  EXPECT_EQ(found.blocks[0].stream_offset, V2_HEADER_SIZE);
  EXPECT_EQ(found.blocks[0].decoded_size, input.size());
  EXPECT_EQ(found.blocks[0].stream_size, bare_of(input, input.size()).size());

  // After another frame it is no frame the end can find: the stream is
  // read from its start, and verified all the same.
  const Bytes many = checked_stream(wordy_bytes(30000, 8), 10000);
  struct Case {
    Bytes stream;
    bool found_whole;  // every frame found from the end
  };
  for (const Case& c : {Case{concat({many, one}), false}, Case{concat({one, one}), false},
                        Case{concat({one, many}), true}}) {
    const StreamIndex index = stream_index_of(c.stream);
    EXPECT_EQ(index.frames == 2 && index.checked_offset == 0, c.found_whole) << c.stream.size();
    Bytes out(40000);
    const CodecResult r =
        decompress_checked(c.stream.data(), c.stream.size(), out.data(), out.size(), 2);
    EXPECT_EQ(r.status, CodecStatus::ok);
  }
  // A damaged one-block frame is refused from its start.
  Bytes damaged = one;
  damaged[V2_HEADER_SIZE + 3] ^= 0x01;
  Bytes out(input.size());
  EXPECT_EQ(decompress_checked(damaged.data(), damaged.size(), out.data(), out.size(), 2).status,
            CodecStatus::check_failed);
}

// Version 1 and version 2 frames one after the other: each read by its own
// rules, the one verification function serving both.
TEST(CheckedV2FramesTest, FramesOfBothVersionsInOneStream) {
  const Bytes a = wordy_bytes(30000, 9);
  const Bytes b = wordy_bytes(25000, 10);
  const Bytes stream = concat({checked_stream_v1(a, 10000), checked_stream(b, 10000)});
  const CheckedVerdict v = decode_checked(stream, StreamChecks::strict, 777, 3);
  EXPECT_EQ(v.status, CodecStatus::ok);
  EXPECT_EQ(v.output, concat({a, b}));
  EXPECT_EQ(v.checks.frames, 2u);
  const StreamIndex index = stream_index_of(stream);
  EXPECT_EQ(index.frames, 2u);
  EXPECT_EQ(index.checked_offset, 0u);
  MemoryStream memory{&stream};
  FrameIndex last{};
  read_frame_index(memory_source(memory), stream.size(), &last, nullptr, 0);
  EXPECT_EQ(last.version, FRAMING_VERSION_2);
  FrameIndex first{};
  read_frame_index(memory_source(memory), last.frame_offset, &first, nullptr, 0);
  EXPECT_EQ(first.version, FRAMING_VERSION);
  const IndexedVerdict through = decode_through_index(stream, SinkOrder::in_order, 2);
  EXPECT_EQ(through.status, CodecStatus::ok);
  EXPECT_EQ(through.output, concat({a, b}));
}

}  // namespace
}  // namespace korvandel::testing_support
