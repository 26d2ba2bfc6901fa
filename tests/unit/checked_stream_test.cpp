// Checked streams of the framing's first version (docs/FORMAT.md, section
// 9), which the library no longer writes but still reads: what its writer
// made, that every reader of the format decodes it, and the verdicts of the
// verifying readers, the incremental decoder from the start and the threads
// through the index, on a table of damages. checked_v2_test.cpp tests the
// second version.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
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

Bytes text_input(size_t size, uint32_t seed) {
  return wordy_bytes(size, seed);
}

// compress_bound() gives the room to encode into, and the final resize trims the stream to the
// bytes written, so that callers can compare it whole or append further parts right behind it.
Bytes bare_stream(const Bytes& input) {
  Bytes stream(compress_bound(input.size()));
  const CodecResult r = compress(input.data(), input.size(), stream.data(), stream.size());
  stream.resize(r.size);
  return stream;
}

// What decompress(), the format's plain reader, makes of a stream.
Bytes plainly_decoded(const Bytes& stream, size_t room) {
  // A room larger than the expected output lets surplus bytes show: the vector is cut to the
  // decoded size, not to the room, so a stream that decodes to too much compares unequal.
  Bytes out(room);
  const CodecResult r = decompress(stream.data(), stream.size(), out.data(), out.size());
  // EXPECT and not ASSERT, since gtest's fatal assertions can't be used in a function that returns
  // a value. After a failure the caller still gets a vector of r.size bytes.
  EXPECT_EQ(r.status, CodecStatus::ok);
  out.resize(r.size);
  return out;
}

using Layout = FrameBlocks;

// What the first version's framing costs: a frame, a block.
constexpr size_t V1_FRAME_COST = HEADER_SIZE + INDEX_FIXED_SIZE;
constexpr size_t V1_BLOCK_COST = TRAILER_SIZE + INDEX_ENTRY_SIZE;

// A stream without blocks is reported here but the layout is returned all the same, so a caller
// that indexes a certain block first asserts the number of blocks itself.
Layout layout_of(const Bytes& stream) {
  Layout layout = frame_blocks_of(stream);
  EXPECT_FALSE(layout.blocks.empty());
  return layout;
}

// ---------------------------------------------------------------------------
// Writing.

TEST(CheckedWriterTest, TheWorkedExamplesByteForByte) {
  EXPECT_EQ(checked_stream_v1(letters_input()), checked_letters_stream());
  EXPECT_EQ(checked_stream_v1({}), checked_empty_stream());
  EXPECT_EQ(checked_letters_stream().size(),
            letters_stream().size() + V1_FRAME_COST + V1_BLOCK_COST);
  EXPECT_EQ(checked_empty_stream().size(), V1_FRAME_COST);
  // The hash of the checks is xxHash's: the block check of the example, and
  // of nothing.
  EXPECT_EQ(block_check(letters_input().data(), letters_input().size()), 0xB5FF6933u);
  EXPECT_EQ(block_check(letters_input().data(), letters_input().size(), BlockPlace{1, 0, 0}),
            0xB5FF6933u);
  EXPECT_EQ(check_hash(nullptr, 0), 0x2D06800538D394C2ull);  // XXH3_64bits of no bytes
}

TEST(CheckedWriterTest, EveryReaderOfTheFormatDecodesItToTheInput) {
  const Bytes input = text_input(300000, 1);
  for (const size_t block : {size_t{100000}, size_t{4096}, DEFAULT_CHECKED_BLOCK_SIZE}) {
    const Bytes stream = checked_stream_v1(input, block);
    EXPECT_EQ(plainly_decoded(stream, input.size() + 8), input) << block;
    // Block after block the encoder's own stream of the block's bytes.
    const Layout layout = layout_of(stream);
    ASSERT_EQ(layout.blocks.size(), (input.size() + block - 1) / block);
    for (const IndexedBlock& b : layout.blocks) {
      const Bytes bytes(input.begin() + static_cast<ptrdiff_t>(b.decoded_offset),
                        input.begin() + static_cast<ptrdiff_t>(b.decoded_offset + b.decoded_size));
      const Bytes tokens(stream.begin() + static_cast<ptrdiff_t>(b.stream_offset),
                         stream.begin() + static_cast<ptrdiff_t>(b.stream_offset + b.stream_size));
      EXPECT_EQ(tokens, bare_stream(bytes)) << block << " at " << b.decoded_offset;
    }
    EXPECT_EQ(stream.size(), block_stream(input, block, StreamFraming::bare).size() +
                                 V1_FRAME_COST + layout.blocks.size() * V1_BLOCK_COST);
    // The threads inside each block change nothing.
    EXPECT_EQ(block_stream(input, block, StreamFraming::checked, 4, FRAMING_VERSION), stream)
        << block;
  }
}

TEST(CheckedWriterTest, AFrameEndsAfterItsLastBlockAndTheNextBegins) {
  // Blocks of one byte, so that two frames need few bytes.
  const Bytes input = text_input(CHECKED_FRAME_BLOCKS + 3, 2);
  const Bytes stream = checked_stream_v1(input, 1);
  const StreamIndex index = stream_index_of(stream);
  EXPECT_EQ(index.frames, 2u);
  EXPECT_EQ(index.blocks, input.size());
  EXPECT_EQ(index.checked_offset, 0u);
  EXPECT_EQ(stream.size(), 2 * V1_FRAME_COST + input.size() * (2 + V1_BLOCK_COST));
  const CheckedVerdict verdict = decode_checked(stream, StreamChecks::strict);
  EXPECT_EQ(verdict.status, CodecStatus::ok);
  EXPECT_EQ(verdict.output, input);
  EXPECT_EQ(verdict.checks.frames, 2u);
}

// ---------------------------------------------------------------------------
// Reading: every verdict of the table, from the start in every feeding and
// through the index on threads.

struct Damage {
  // Becomes the suffix of the gtest name, so it must be unique in the table and made only of
  // letters, digits and underscores.
  const char* name;
  // Gets the intact stream with the layout measured on it and returns a damaged copy. Offsets from
  // the layout hold for the intact bytes, so a damage that inserts bytes must work out its
  // position before it changes the length.
  std::function<Bytes(const Bytes& stream, const Layout& layout)> apply;
  // Expected of every verifying reader, through the index too, even where the fault they name may
  // differ.
  CodecStatus status;
  StreamFault fault;
  // Counted from 1, so blocks[1] of the layout is block 2 here. 0 stands for a fault that belongs
  // to no block, as in the header, the index, or between two blocks.
  uint64_t block;  // of the incremental decoder's report
  // Whether the index's readers name the same fault: they know where every
  // block lies, so that some damage shows them another one first.
  bool same_through_index = true;
};

// Header, trailers, index and end are written one bit per byte, as the no-op tokens 0x00 and 0x04.
// The flip turns one into the other, so the bytes remain valid no-op tokens and only the value
// they carry changes. The stream is taken by value, so the caller's intact one is left alone.
Bytes flipped_bit_token(Bytes stream, uint64_t at) {
  // Catches an offset of the table that no longer lands on such a token, for instance after a
  // change of the layout. The flip would otherwise damage something other than what the case is
  // named for.
  EXPECT_TRUE(stream[at] == 0x00 || stream[at] == 0x04) << at;
  stream[at] ^= 0x04;
  return stream;
}

// The size must not exceed the stream's. Being an absolute offset, it is the position of the first
// byte that is lost.
Bytes cut(const Bytes& stream, uint64_t size) {
  return Bytes(stream.begin(), stream.begin() + static_cast<ptrdiff_t>(size));
}

// Replaces the first header by one with other fields but a matching check. Readers therefore get
// past the header's check and judge the fields themselves, which a plain bit flip can't achieve,
// as it ends in bad_header. The length stays the same, so the offsets of a layout remain right.
Bytes with_header(const Bytes& stream, uint32_t block_size, uint32_t version) {
  Bytes header(HEADER_SIZE);
  write_frame_header(header.data(), block_size);
  put_bits(header.data() + MAGIC_BITS, version, VERSION_BITS);
  // Must come after the version is put in, since the hash covers the header's tokens up to
  // HEADER_CHECKED_SIZE, the version among them. The low 16 bits of the hash are what is stored.
  const uint64_t check = check_hash(header.data(), HEADER_CHECKED_SIZE) & 0xFFFF;
  put_bits(header.data() + HEADER_CHECKED_SIZE, check, HEADER_CHECK_BITS);
  Bytes out = stream;
  std::copy(header.begin(), header.end(), out.begin());
  return out;
}

// Three blocks of 40,000, 40,000 and 20,000 bytes.
const Bytes& table_input() {
  // Static, so the text is generated once and shared by all cases of the table.
  static const Bytes input = text_input(100000, 3);
  return input;
}

// The trailer follows its block's tokens directly. The block is counted from 0 here, unlike in
// Damage::block: trailer_of(l, 1) is the trailer of block 2.
uint64_t trailer_of(const Layout& l, size_t block) {
  return l.blocks[block].stream_offset + l.blocks[block].stream_size;
}

// The index starts right behind the last trailer. This holds for a stream of one frame, as the
// table's is.
uint64_t index_of(const Layout& l) {
  return trailer_of(l, l.blocks.size() - 1) + TRAILER_SIZE;
}

const Damage DAMAGES[] = {
    {"intact", [](const Bytes& s, const Layout&) { return s; }, CodecStatus::ok, StreamFault::none,
     0},
    {"header_magic_bit", [](const Bytes& s, const Layout&) { return flipped_bit_token(s, 3); },
     CodecStatus::check_failed, StreamFault::stray_no_op, 0, false},
    {"header_first_byte_a_literal_run",
     [](const Bytes& s, const Layout&) {
       Bytes d = s;
       d[0] = 0x40;  // a run of 8: the header's next 8 bytes decode as literals
       return d;
     },
     CodecStatus::check_failed, StreamFault::stray_no_op, 0, false},
    {"header_version_bit", [](const Bytes& s, const Layout&) { return flipped_bit_token(s, 17); },
     CodecStatus::check_failed, StreamFault::bad_header, 0},
    {"header_check_kind_bit",
     [](const Bytes& s, const Layout&) { return flipped_bit_token(s, 21); },
     CodecStatus::check_failed, StreamFault::bad_header, 0},
    {"header_block_size_bit",
     [](const Bytes& s, const Layout&) { return flipped_bit_token(s, 40); },
     CodecStatus::check_failed, StreamFault::bad_header, 0},
    {"header_check_bit", [](const Bytes& s, const Layout&) { return flipped_bit_token(s, 60); },
     CodecStatus::check_failed, StreamFault::bad_header, 0},
    {"header_byte_not_a_bit",
     [](const Bytes& s, const Layout&) {
       Bytes d = s;
       d[30] = 0x08;
       return d;
     },
     CodecStatus::check_failed, StreamFault::bad_header, 0},
    {"header_of_a_newer_version",
     [](const Bytes& s, const Layout&) { return with_header(s, 40000, 3); },
     CodecStatus::check_failed, StreamFault::unsupported, 0},
    {"block_larger_than_the_header_allows",
     [](const Bytes& s, const Layout&) { return with_header(s, 30000, 1); },
     CodecStatus::check_failed, StreamFault::block_too_large, 1},
    {"literal_in_block_2",
     [](const Bytes& s, const Layout& l) {
       Bytes d = s;
       d[l.blocks[1].stream_offset + 1] ^= 0x20;  // its first token is a literal run
       return d;
     },
     CodecStatus::check_failed, StreamFault::block_check_mismatch, 2},
    {"bad_token_in_block_2",
     [](const Bytes& s, const Layout& l) {
       Bytes d = s;
       d[l.blocks[1].stream_offset] = 0xFF;  // a match before the block's first byte
       return d;
     },
     CodecStatus::invalid_stream, StreamFault::bad_token, 2},
    {"no_op_inside_block_2",
     [](const Bytes& s, const Layout& l) {
       Bytes d = s;
       // Right after the block's first token, a literal run.
       const uint64_t at = l.blocks[1].stream_offset;
       d.insert(d.begin() + static_cast<ptrdiff_t>(at + 1 + (s[at] >> 3)), 0x00);
       return d;
     },
     CodecStatus::check_failed, StreamFault::bad_record, 2, false},
    {"trailer_2_tag_bit",
     [](const Bytes& s, const Layout& l) { return flipped_bit_token(s, trailer_of(l, 1) + 1); },
     CodecStatus::check_failed, StreamFault::bad_record, 2},
    {"trailer_2_size_bit",
     [](const Bytes& s, const Layout& l) { return flipped_bit_token(s, trailer_of(l, 1) + 4); },
     CodecStatus::check_failed, StreamFault::block_size_mismatch, 2},
    {"trailer_2_check_bit",
     [](const Bytes& s, const Layout& l) { return flipped_bit_token(s, trailer_of(l, 1) + 50); },
     CodecStatus::check_failed, StreamFault::block_check_mismatch, 2},
    {"index_tag_bit",
     [](const Bytes& s, const Layout& l) { return flipped_bit_token(s, index_of(l) + 2); },
     CodecStatus::check_failed, StreamFault::bad_record, 0, false},
    {"index_entry_bit",
     [](const Bytes& s, const Layout& l) { return flipped_bit_token(s, index_of(l) + 4 + 64 + 3); },
     CodecStatus::check_failed, StreamFault::index_mismatch, 0},
    {"index_count_bit",
     [](const Bytes& s, const Layout& l) { return flipped_bit_token(s, index_of(l) + 4 + 192); },
     CodecStatus::check_failed, StreamFault::index_mismatch, 0},
    {"index_total_bit",
     [](const Bytes& s, const Layout& l) {
       return flipped_bit_token(s, index_of(l) + 4 + 192 + 32 + 5);
     },
     CodecStatus::check_failed, StreamFault::index_mismatch, 0},
    {"index_check_bit",
     [](const Bytes& s, const Layout&) { return flipped_bit_token(s, s.size() - 20 - 7); },
     CodecStatus::check_failed, StreamFault::index_mismatch, 0},
    {"end_signature_bit",
     [](const Bytes& s, const Layout&) { return flipped_bit_token(s, s.size() - 9); },
     CodecStatus::check_failed, StreamFault::bad_end, 0},
    {"cut_inside_the_header", [](const Bytes& s, const Layout&) { return cut(s, 40); },
     CodecStatus::incomplete_stream, StreamFault::missing_end, 0},
    {"cut_inside_block_2",
     [](const Bytes& s, const Layout& l) { return cut(s, l.blocks[1].stream_offset + 1000); },
     CodecStatus::incomplete_stream, StreamFault::missing_end, 2},
    {"cut_inside_trailer_2",
     [](const Bytes& s, const Layout& l) { return cut(s, trailer_of(l, 1) + 30); },
     CodecStatus::incomplete_stream, StreamFault::missing_end, 2},
    {"cut_between_blocks",
     [](const Bytes& s, const Layout& l) { return cut(s, trailer_of(l, 1) + TRAILER_SIZE); },
     CodecStatus::incomplete_stream, StreamFault::missing_end, 0},
    {"cut_inside_the_index", [](const Bytes& s, const Layout&) { return cut(s, s.size() - 30); },
     CodecStatus::incomplete_stream, StreamFault::missing_end, 0},
    {"token_after_the_end",
     [](const Bytes& s, const Layout&) {
       return concat({s, {0x08, 'x'}});
     },
     CodecStatus::check_failed, StreamFault::data_after_end, 0},
    {"zeros_after_the_end",
     [](const Bytes& s, const Layout&) {
       return concat({s, Bytes(64, 0)});
     },
     CodecStatus::check_failed, StreamFault::data_after_end, 0},
    {"bare_stream_after_the_end",
     [](const Bytes& s, const Layout&) {
       return concat({s, bare_stream(bytes_of("more"))});
     },
     CodecStatus::check_failed, StreamFault::data_after_end, 0},
    {"zeroed_tail_from_block_2",
     [](const Bytes& s, const Layout& l) {
       Bytes d = s;
       std::fill(d.begin() + static_cast<ptrdiff_t>(l.blocks[1].stream_offset + 4096), d.end(), 0);
       return d;
     },
     CodecStatus::check_failed, StreamFault::bad_record, 2},
};

// Names the case in gtest's messages.
void PrintTo(const Damage& damage, std::ostream* os) {
  *os << damage.name;
}

class CheckedDamageTest : public ::testing::TestWithParam<Damage> {};

TEST_P(CheckedDamageTest, EveryReaderGivesTheVerdictOfTheTable) {
  const Damage& damage = GetParam();
  const Bytes& input = table_input();
  const Bytes intact = checked_stream_v1(input, 40000);
  const Layout layout = layout_of(intact);
  ASSERT_EQ(layout.blocks.size(), 3u);
  const Bytes stream = damage.apply(intact, layout);

  // From the start, whole and in pieces: one verdict, never a wrong byte
  // made final.
  const CheckedVerdict whole = decode_checked(stream, StreamChecks::strict);
  EXPECT_EQ(whole.status, damage.status) << status_name(whole.status);
  EXPECT_EQ(whole.report.fault, damage.fault) << stream_fault_name(whole.report.fault);
  EXPECT_EQ(whole.report.block, damage.block);
  EXPECT_EQ(Bytes(input.begin(), input.begin() + static_cast<ptrdiff_t>(whole.final.size())),
            whole.final);
  if (damage.status == CodecStatus::ok) {
    EXPECT_EQ(whole.output, input);
  }
  for (const size_t piece : {size_t{1}, size_t{7}, size_t{5000}}) {
    const CheckedVerdict pieces = decode_checked(stream, StreamChecks::strict, piece, 7);
    EXPECT_EQ(pieces.status, whole.status) << piece;
    EXPECT_EQ(pieces.report.fault, whole.report.fault) << piece;
    EXPECT_EQ(pieces.report.block, whole.report.block) << piece;
    EXPECT_EQ(pieces.report.offset, whole.report.offset) << piece;
    EXPECT_EQ(pieces.final, whole.final) << piece;
  }
  // The default checks verify a checked stream just as strictly.
  if (damage.fault != StreamFault::stray_no_op) {
    EXPECT_EQ(decode_checked(stream, StreamChecks::framing).status, whole.status);
  }

  // Through the index, on one thread and on more threads than blocks.
  for (const unsigned threads : {1u, 5u}) {
    Bytes out(input.size());
    CheckReport report{};
    const CodecResult r =
        decompress_checked(stream.data(), stream.size(), out.data(), out.size(), threads, &report);
    EXPECT_EQ(r.status, damage.status) << threads << " " << status_name(r.status);
    if (damage.same_through_index) {
      EXPECT_EQ(report.fault, damage.fault) << threads << " " << stream_fault_name(report.fault);
      EXPECT_EQ(report.block, damage.block) << threads;
    }
    if (damage.status == CodecStatus::ok) {
      EXPECT_EQ(out, input);
    }
  }

  // And the format's plain readers, which know nothing of the checks, read an
  // intact checked stream as any other.
  if (damage.status == CodecStatus::ok) {
    EXPECT_EQ(decode_checked(stream, StreamChecks::none).output, input);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, CheckedDamageTest, ::testing::ValuesIn(DAMAGES),
                         [](const ::testing::TestParamInfo<Damage>& param_info) {
                           return std::string(param_info.param.name);
                         });

// ---------------------------------------------------------------------------
// Streams made of several parts.

TEST(CheckedStreamTest, ConcatenatedCheckedStreamsAreOneOfSeveralFrames) {
  const Bytes a = text_input(50000, 4);
  const Bytes b = text_input(70000, 5);
  const Bytes stream =
      concat({checked_stream_v1(a, 30000), checked_stream_v1({}), checked_stream_v1(b)});
  const CheckedVerdict verdict = decode_checked(stream, StreamChecks::strict, 3000, 2);
  EXPECT_EQ(verdict.status, CodecStatus::ok);
  EXPECT_EQ(verdict.output, concat({a, b}));
  EXPECT_EQ(verdict.checks.frames, 3u);
  EXPECT_EQ(verdict.checks.blocks, 3u);
  EXPECT_EQ(verdict.checks.unchecked_bytes, 0u);
  Bytes out(a.size() + b.size());
  CheckReport report{};
  EXPECT_EQ(
      decompress_checked(stream.data(), stream.size(), out.data(), out.size(), 4, &report).status,
      CodecStatus::ok);
  EXPECT_EQ(out, concat({a, b}));
  const StreamIndex index = stream_index_of(stream);
  EXPECT_EQ(index.frames, 3u);
  EXPECT_EQ(index.blocks, 3u);
  EXPECT_EQ(index.decoded_size, a.size() + b.size());
  EXPECT_EQ(index.checked_offset, 0u);
}

TEST(CheckedStreamTest, ABareStreamBeforeACheckedOneIsTakenButNotCalledChecked) {
  const Bytes a = text_input(20000, 6);
  const Bytes b = text_input(30000, 7);
  const Bytes bare = bare_stream(a);
  const Bytes stream = concat({bare, checked_stream_v1(b)});
  const CheckedVerdict verdict = decode_checked(stream, StreamChecks::strict, 999, 3);
  EXPECT_EQ(verdict.status, CodecStatus::ok);
  EXPECT_EQ(verdict.output, concat({a, b}));
  EXPECT_EQ(verdict.checks.unchecked_bytes, a.size());
  EXPECT_EQ(verdict.checks.frames, 1u);
  // Read from the end: one frame, after the bare stream.
  const StreamIndex index = stream_index_of(stream);
  EXPECT_EQ(index.frames, 1u);
  EXPECT_EQ(index.checked_offset, bare.size());
  // decompress_checked() vouches only for checked bytes.
  Bytes out(a.size() + b.size());
  CheckReport report{};
  EXPECT_EQ(
      decompress_checked(stream.data(), stream.size(), out.data(), out.size(), 2, &report).status,
      CodecStatus::check_failed);
  EXPECT_EQ(report.fault, StreamFault::unchecked);
}

TEST(CheckedStreamTest, NoOpTokensOutsideAFrameAreDamageOnlyWhenStrict) {
  const Bytes input = text_input(20000, 8);
  const Bytes bare = bare_stream(input);
  Bytes zeroed_tail = concat({bare, Bytes(4096, 0)});
  // Two no-op tokens right after the first token, a literal run.
  const auto after_first = static_cast<ptrdiff_t>(1 + (bare[0] >> 3));
  const Bytes zero_inside = concat({Bytes(bare.begin(), bare.begin() + after_first),
                                    {0x04, 0x00},
                                    Bytes(bare.begin() + after_first, bare.end())});
  for (const Bytes& stream : {zeroed_tail, zero_inside}) {
    const CheckedVerdict strict = decode_checked(stream, StreamChecks::strict);
    EXPECT_EQ(strict.status, CodecStatus::check_failed);
    EXPECT_EQ(strict.report.fault, StreamFault::stray_no_op);
    for (const StreamChecks lenient : {StreamChecks::framing, StreamChecks::none}) {
      const CheckedVerdict verdict = decode_checked(stream, lenient, 100, 4);
      EXPECT_EQ(verdict.status, CodecStatus::ok);
      EXPECT_EQ(verdict.output, input);
      // Outside frames there is no check to wait for, so in the lenient modes all decoded bytes
      // are final.
      EXPECT_EQ(verdict.final, input);
    }
  }
  // A megabyte of zeros decodes to nothing, unless strict.
  EXPECT_EQ(decode_checked(Bytes(1 << 20, 0), StreamChecks::strict).report.fault,
            StreamFault::stray_no_op);
  EXPECT_EQ(decode_checked(Bytes(1 << 20, 0), StreamChecks::none).status, CodecStatus::ok);
  // A bare stream without no-op tokens decodes in every mode, none checked.
  for (const StreamChecks checks :
       {StreamChecks::framing, StreamChecks::strict, StreamChecks::none}) {
    // Strict checks refuse no-op tokens outside a frame but not the lack of a frame. A caller that
    // needs checked data must therefore look at unchecked_bytes or frames, not at the status
    // alone.
    const CheckedVerdict verdict = decode_checked(bare, checks, 500, 5);
    EXPECT_EQ(verdict.status, CodecStatus::ok);
    EXPECT_EQ(verdict.final, input);
    EXPECT_EQ(verdict.checks.unchecked_bytes, input.size());
    EXPECT_EQ(verdict.checks.frames, 0u);
  }
}

// ---------------------------------------------------------------------------
// The incremental decoder's promises on checked streams.

TEST(CheckedDecoderTest, BytesBecomeFinalOnlyWhenTheirBlocksCheckHasPassed) {
  const Bytes input = text_input(90000, 9);
  const Bytes stream = checked_stream_v1(input, 30000);
  const std::unique_ptr<StreamDecoder, FreeDecoder> decoder(create_stream_decoder());
  set_stream_checks(decoder.get(), StreamChecks::strict);
  Bytes room(input.size());
  InBuffer in{stream.data(), stream.size(), 0};
  std::vector<uint64_t> finals;
  size_t out_pos = 0;
  while (in.pos < in.size) {
    OutBuffer out{room.data(), room.size(), out_pos};
    ASSERT_EQ(decompress_stream(decoder.get(), &in, &out).status, CodecStatus::ok);
    out_pos = out.pos;
    const StreamCheckState state = stream_decoder_checks(decoder.get());
    // A call returns as soon as a block is verified, with everything before
    // it final and nothing after it decoded.
    finals.push_back(state.final_bytes);
    EXPECT_EQ(state.final_bytes, out_pos);
    // The frame's block size while inside it.
    EXPECT_EQ(state.block_size, in.pos < in.size ? 30000u : 0u);
  }
  EXPECT_EQ(finals, (std::vector<uint64_t>{30000, 60000, 90000, 90000}));
  OutBuffer out{room.data(), room.size(), out_pos};
  EXPECT_EQ(decompress_stream_end(decoder.get(), &out).status, CodecStatus::ok);
  EXPECT_EQ(room, input);
}

// Thirteen MiB in blocks of 6 MiB make blocks of 6, 6 and 1 MiB. The sizes are needed to reach the
// decoder's direct path and its far window, which the small inputs of the other tests don't
// exercise.
TEST(CheckedDecoderTest, BlocksLongerThanTheFarWindowStraightIntoLargeRooms) {
  // Large pieces and rooms, so that the decoder runs straight into the room,
  // past a far window within each block; a damaged byte deep in block 2.
  const Bytes input = text_input(13 << 20, 14);
  const Bytes stream = block_stream(input, size_t{6} << 20, StreamFraming::checked, 4);
  const CheckedVerdict whole = decode_checked(stream, StreamChecks::strict);
  EXPECT_EQ(whole.status, CodecStatus::ok);
  EXPECT_EQ(whole.output, input);
  EXPECT_EQ(whole.checks.blocks, 3u);
  // Pieces of 1 to 2 MiB into rooms of 4 to 6 MiB: runs straight into the
  // room end inside blocks too, and the next run reaches back into the ring.
  const CheckedVerdict pieces = decode_checked(
      stream, StreamChecks::strict, SizeRange{1 << 20, 2 << 20}, SizeRange{4 << 20, 6 << 20}, 3);
  EXPECT_EQ(pieces.status, CodecStatus::ok);
  EXPECT_EQ(pieces.output, input);
  const Layout layout = layout_of(stream);
  ASSERT_EQ(layout.blocks.size(), 3u);
  Bytes damaged = stream;
  const IndexedBlock& second = layout.blocks[1];
  // Depending on whether the byte belongs to a token or a literal, this shows as an invalid token
  // or as a failed check. The test therefore asks only for a status other than ok, and for the
  // right block.
  damaged[second.stream_offset + second.stream_size - 1000] ^= 0x01;
  const CheckedVerdict refused = decode_checked(damaged, StreamChecks::strict);
  EXPECT_NE(refused.status, CodecStatus::ok);
  EXPECT_EQ(refused.report.block, 2u);
  // Exactly the first block of 6 MiB. Most of block 2 comes before the damage, yet none of it may
  // become final, since its check never passed.
  EXPECT_EQ(refused.final, Bytes(input.begin(), input.begin() + (6 << 20)));
}

TEST(CheckedDecoderTest, ATrailerIsReadWithNoRoomLeft) {
  const Bytes input = text_input(30000, 10);
  const Bytes stream = checked_stream_v1(input, 30000);
  const std::unique_ptr<StreamDecoder, FreeDecoder> decoder(create_stream_decoder());
  Bytes room(input.size());  // exactly the block
  InBuffer in{stream.data(), stream.size(), 0};
  OutBuffer out{room.data(), room.size(), 0};
  ASSERT_EQ(decompress_stream(decoder.get(), &in, &out).status, CodecStatus::ok);
  EXPECT_EQ(out.pos, out.size);
  EXPECT_EQ(stream_decoder_checks(decoder.get()).final_bytes, input.size());
  // The index and the end, with the room still full.
  while (in.pos < in.size) {
    ASSERT_EQ(decompress_stream(decoder.get(), &in, &out).status, CodecStatus::ok);
  }
  EXPECT_EQ(decompress_stream_end(decoder.get(), &out).status, CodecStatus::ok);
  EXPECT_EQ(room, input);
}

TEST(CheckedDecoderTest, AFailureStaysUntilResetAndTheSettingStaysAfterIt) {
  const Bytes stream = checked_stream_v1(text_input(5000, 11));
  Bytes damaged = stream;
  damaged[damaged.size() - 100] ^= 0x04;  // the index's total
  const std::unique_ptr<StreamDecoder, FreeDecoder> decoder(create_stream_decoder());
  set_stream_checks(decoder.get(), StreamChecks::strict);
  Bytes room(8000);
  InBuffer in{damaged.data(), damaged.size(), 0};
  OutBuffer out{room.data(), room.size(), 0};
  CodecStatus status = CodecStatus::ok;
  while (status == CodecStatus::ok && in.pos < in.size)
    status = decompress_stream(decoder.get(), &in, &out).status;
  EXPECT_EQ(status, CodecStatus::check_failed);
  EXPECT_EQ(decompress_stream(decoder.get(), &in, &out).status, CodecStatus::check_failed);
  EXPECT_EQ(decompress_stream_end(decoder.get(), &out).status, CodecStatus::check_failed);
  EXPECT_EQ(stream_decoder_checks(decoder.get()).report.fault, StreamFault::index_mismatch);
  EXPECT_NE(stream_decoder_totals(decoder.get()).fault_offset, NO_STREAM_FAULT);

  reset_stream_decoder(decoder.get());
  EXPECT_EQ(stream_decoder_checks(decoder.get()).report.fault, StreamFault::none);
  // Still strict: zeros are damage.
  const Bytes zeros(16, 0);
  InBuffer z{zeros.data(), zeros.size(), 0};
  OutBuffer o{room.data(), room.size(), 0};
  EXPECT_EQ(decompress_stream(decoder.get(), &z, &o).status, CodecStatus::check_failed);
  EXPECT_EQ(stream_decoder_checks(nullptr).report.fault, StreamFault::none);
  set_stream_checks(nullptr, StreamChecks::strict);  // ignored
}

// ---------------------------------------------------------------------------
// The index from the end, and decoding through it in memory.

TEST(CheckedIndexTest, TellsEveryBlockWhereItLies) {
  const Bytes input = text_input(250000, 12);
  const Bytes stream = checked_stream_v1(input, 100000);
  MemoryStream memory{&stream};
  const StreamSource source = memory_source(memory);
  FrameIndex frame{};
  std::vector<IndexedBlock> blocks(2);
  CheckReport report{};
  // Too little room: the count, and the frame, but no block.
  CodecResult r =
      read_frame_index(source, stream.size(), &frame, blocks.data(), blocks.size(), &report);
  EXPECT_EQ(r.status, CodecStatus::output_too_small);
  EXPECT_EQ(r.size, 3u);
  EXPECT_EQ(frame.blocks, 3u);
  blocks.resize(3);
  r = read_frame_index(source, stream.size(), &frame, blocks.data(), blocks.size(), &report);
  ASSERT_EQ(r.status, CodecStatus::ok);
  EXPECT_EQ(frame.frame_offset, 0u);
  EXPECT_EQ(frame.frame_size, stream.size());
  EXPECT_EQ(frame.decoded_size, input.size());
  EXPECT_EQ(frame.block_size, 100000u);
  EXPECT_EQ(frame.largest_block, 100000u);
  uint64_t offset = HEADER_SIZE;
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(blocks[i].stream_offset, offset);
    EXPECT_EQ(blocks[i].decoded_offset, 100000 * i);
    EXPECT_EQ(blocks[i].decoded_size, i < 2 ? 100000u : 50000u);
    EXPECT_LE(blocks[i].stream_size, frame.largest_block_stream);
    offset += blocks[i].stream_size + TRAILER_SIZE;
  }
  EXPECT_EQ(offset + index_size(3), stream.size());

  // No frame ends where the stream does not end with a signature.
  const Bytes bare = bare_stream(input);
  MemoryStream bare_memory{&bare};
  r = read_frame_index(memory_source(bare_memory), bare.size(), &frame, nullptr, 0, &report);
  EXPECT_EQ(r.status, CodecStatus::check_failed);
  EXPECT_EQ(report.fault, StreamFault::unchecked);
  StreamIndex index{};
  EXPECT_EQ(read_stream_index(memory_source(bare_memory), bare.size(), &index).status,
            CodecStatus::ok);
  EXPECT_EQ(index.frames, 0u);
  EXPECT_EQ(index.checked_offset, bare.size());

  // A source that fails, and bad arguments.
  const StreamSource failing{nullptr, [](void*, uint64_t, void*, size_t) { return false; }};
  EXPECT_EQ(read_frame_index(failing, stream.size(), &frame, nullptr, 0).status,
            CodecStatus::callback_failed);
  EXPECT_EQ(read_frame_index(source, stream.size(), nullptr, nullptr, 0).status,
            CodecStatus::invalid_argument);
  EXPECT_EQ(read_stream_index(StreamSource{nullptr, nullptr}, 0, &index).status,
            CodecStatus::invalid_argument);
}

TEST(CheckedMemoryTest, DecompressCheckedSizesItsOutputAndRefusesBareStreams) {
  const Bytes input = text_input(120000, 13);
  const Bytes stream = checked_stream_v1(input, 50000);
  Bytes small(input.size() - 1);
  CodecResult r = decompress_checked(stream.data(), stream.size(), small.data(), small.size(), 3);
  EXPECT_EQ(r.status, CodecStatus::output_too_small);
  EXPECT_EQ(r.size, input.size());
  Bytes exact(input.size());
  r = decompress_checked(stream.data(), stream.size(), exact.data(), exact.size(), 0);
  EXPECT_EQ(r.status, CodecStatus::ok);
  EXPECT_EQ(r.size, input.size());
  EXPECT_EQ(exact, input);

  // Without an index it decodes from the start, sized all the same.
  const Bytes cut_stream(stream.begin(), stream.end() - 1);
  CheckReport report{};
  r = decompress_checked(cut_stream.data(), cut_stream.size(), exact.data(), exact.size(), 3,
                         &report);
  EXPECT_EQ(r.status, CodecStatus::incomplete_stream);
  EXPECT_EQ(report.fault, StreamFault::missing_end);
  // A bare stream is refused whatever the room: nothing in it is checked.
  const Bytes bare = bare_stream(input);
  for (Bytes* room : {&small, &exact}) {
    r = decompress_checked(bare.data(), bare.size(), room->data(), room->size(), 3, &report);
    EXPECT_EQ(r.status, CodecStatus::check_failed);
    EXPECT_EQ(report.fault, StreamFault::unchecked);
  }

  // Empty: nothing to check, nothing unchecked.
  EXPECT_EQ(decompress_checked(nullptr, 0, nullptr, 0, 1).status, CodecStatus::ok);
  EXPECT_EQ(decompress_checked(nullptr, 5, nullptr, 0, 1).status, CodecStatus::invalid_argument);
}

}  // namespace
}  // namespace korvandel::testing_support
