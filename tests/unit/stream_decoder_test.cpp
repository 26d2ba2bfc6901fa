// The incremental decoder of <korvandel/korvandel.h> against decompress()
// and a plain decoder: the same bytes and the same verdict for the corpus
// files' streams, generated streams, streams cut at every offset and hostile
// streams, whatever the sizes of the input pieces and output rooms; matches
// at the far window's edge across piece boundaries; buffers against guard
// pages; and the calls' own contract (memory, held bytes, end, reset,
// arguments, counters).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "korvandel/korvandel.hpp"
#include "stream_decoder.h"
#include "stream_format.h"
#include "support/byte_test_support.h"
#include "support/guarded_buffer.h"
#include "support/stream_test_support.h"
#include "support/worked_streams.h"

namespace korvandel {
namespace {

using namespace testing_support;

// One decoder serves every run of a test program: each is reset first, and
// a fresh one would cost 2 MiB of page faults per run.
StreamDecoder* decoder() {
  static StreamDecoder* const shared = create_stream_decoder();
  return shared;
}

// Where two outputs first differ, for a failure message that does not print
// megabytes.
std::string first_difference(const Bytes& got, const Bytes& want) {
  const size_t common = std::min(got.size(), want.size());
  const auto at = std::mismatch(got.begin(), got.begin() + common, want.begin());
  return "sizes " + std::to_string(got.size()) + " and " + std::to_string(want.size()) +
         ", first difference at byte " + std::to_string(at.first - got.begin());
}

// The decoder in `feeding` agrees with decompress() and the plain decoder:
// on a valid stream it delivers its output and says ok; on any other it says
// invalid_stream, having delivered exactly the output of the tokens before
// the faulty one, and names where that token starts.
void expect_agreement(const Bytes& stream, const PlainDecode& plain, CodecStatus one_shot,
                      const Feeding& feeding, uint64_t seed, const std::vector<size_t>& cuts = {}) {
  SCOPED_TRACE(::testing::Message() << feeding.what << ", seed " << seed);
  ASSERT_EQ(one_shot, plain.valid ? CodecStatus::ok : CodecStatus::invalid_stream);
  const StreamRun run = decode_in_pieces(decoder(), stream, feeding, seed, cuts);
  ASSERT_EQ(run.broken, "");
  ASSERT_EQ(run.verdict, one_shot) << status_name(run.verdict);
  ASSERT_TRUE(run.output == plain.output) << first_difference(run.output, plain.output);
  EXPECT_EQ(run.totals.fault_offset, plain.valid ? NO_STREAM_FAULT : plain.fault_offset);
}

void expect_agreement_in_every_feeding(const Bytes& stream, uint64_t seed) {
  const PlainDecode plain = plain_decode(stream);
  const CodecStatus one_shot = decompress_whole(stream).status;
  for (const Feeding& feeding : feedings()) {
    expect_agreement(stream, plain, one_shot, feeding, seed++);
    if (::testing::Test::HasFatalFailure()) return;
  }
}

// ---------------------------------------------------------------------------
// Corpus files: the stream compress() writes for each, in every feeding.

const std::filesystem::path CORPUS_DIR = KORVANDEL_CORPUS_DIR;
const char* const CORPUS_SETS[] = {"calgary", "canterbury", "silesia", "snappy"};

std::vector<std::string> corpus_files() {
  std::vector<std::string> files;
  for (const char* set : CORPUS_SETS) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(CORPUS_DIR / set, error))
      if (entry.is_regular_file())
        files.push_back(std::string(set) + "/" + entry.path().filename().string());
  }
  std::sort(files.begin(), files.end());
  // A placeholder keeps the suite instantiated, and says so, when the folder is absent.
  if (files.empty()) files.push_back("");
  return files;
}

class StreamDecoderCorpusTest : public ::testing::TestWithParam<std::string> {};

TEST_P(StreamDecoderCorpusTest, SameBytesAsDecompressInEveryFeeding) {
  if (GetParam().empty()) GTEST_SKIP() << "corpus folder " << CORPUS_DIR << " is absent";
  std::ifstream file(CORPUS_DIR / GetParam(), std::ios::binary);
  ASSERT_TRUE(file) << GetParam();
  const Bytes input((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  Bytes stream(compress_bound(input.size()));
  const CodecResult packed = compress(input.data(), input.size(), stream.data(), stream.size());
  ASSERT_EQ(packed.status, CodecStatus::ok);
  stream.resize(packed.size);
  const OneShot one_shot = decompress_whole(stream);
  ASSERT_EQ(one_shot.status, CodecStatus::ok);
  ASSERT_TRUE(one_shot.output == input);
  const PlainDecode plain{true, input, stream.size()};
  uint64_t seed = 1;
  for (const Feeding& feeding : feedings()) {
    expect_agreement(stream, plain, one_shot.status, feeding, seed++);
    if (HasFatalFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(Files, StreamDecoderCorpusTest, ::testing::ValuesIn(corpus_files()),
                         [](const ::testing::TestParamInfo<std::string>& file) {
                           std::string name;
                           for (const char c : file.param)
                             name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return name.empty() ? std::string("absent") : name;
                         });

// ---------------------------------------------------------------------------
// Generated streams: every token form, literal runs of 0 and 8, matches all
// over the far window, and outputs of several ring's worth, so that the
// ring wraps and runs straight into the output alternate with runs through
// the ring.

TEST(StreamDecoderGeneratedTest, NearAndFarStreamsInEveryFeeding) {
  expect_agreement_in_every_feeding(make_valid_stream(21, 7 * MIB, FAR_SHAPE), 100);
  expect_agreement_in_every_feeding(make_valid_stream(22, 5 * MIB, NEAR_SHAPE), 200);
}

TEST(StreamDecoderGeneratedTest, ShortStreams) {
  for (size_t output : {size_t{0}, size_t{1}, size_t{9}, size_t{100}, size_t{5000}}) {
    SCOPED_TRACE(output);
    expect_agreement_in_every_feeding(
        make_valid_stream(static_cast<uint32_t>(output), output, FAR_SHAPE), output);
  }
  // The format's worked and small streams, the empty one and tokens that
  // yield nothing among them.
  uint64_t seed = 1;
  for (const std::vector<WorkedStream>& table : {worked_streams(), small_valid_streams()}) {
    for (const WorkedStream& w : table) {
      SCOPED_TRACE(w.what);
      ASSERT_EQ(plain_decode(w.stream).output, w.decoded);
      expect_agreement_in_every_feeding(w.stream, seed++);
    }
  }
}

// ---------------------------------------------------------------------------
// Cuts: every prefix of small streams. A prefix that ends inside a token is
// refused by the end call, with the bytes of the whole tokens before the cut
// delivered and nothing of the cut one.

TEST(StreamDecoderCutTest, EveryPrefixOfSmallStreams) {
  Bytes prose;
  for (int line = 0; prose.size() < 600; ++line) {
    const std::string text = "Line " + std::to_string(line % 7) + " of a text that repeats.\n";
    prose.insert(prose.end(), text.begin(), text.end());
  }
  Bytes packed(compress_bound(prose.size()));
  packed.resize(compress(prose.data(), prose.size(), packed.data(), packed.size()).size);
  const Bytes streams[] = {
      packed,
      make_valid_stream(31, 800, FAR_SHAPE),
      make_valid_stream(32, 800, NEAR_SHAPE),
      concat({eight_literals(), {0x40, 1, 2, 3, 4, 5, 6, 7, 8, 0x43, 0x00, 0x41, 0x00, 0x00}}),
  };
  const Feeding cut_feedings[] = {
      {"1 in, 1 out", {1, 1}, {1, 1}},
      {"random small", {1, 40}, {1, 40}},
      {"whole prefix, 64 KiB out", {SIZE_MAX, SIZE_MAX}, {65536, 65536}},
  };
  uint64_t seed = 7;
  for (const Bytes& stream : streams) {
    for (size_t cut = 0; cut <= stream.size(); ++cut) {
      SCOPED_TRACE(::testing::Message() << "prefix of " << cut << " of " << stream.size());
      const Bytes prefix(stream.begin(), stream.begin() + cut);
      const PlainDecode plain = plain_decode(prefix);
      const CodecStatus one_shot = decompress_whole(prefix).status;
      for (const Feeding& feeding : cut_feedings) {
        expect_agreement(prefix, plain, one_shot, feeding, seed++);
        if (HasFatalFailure()) return;
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Hostile streams.

TEST(StreamDecoderHostileTest, ShortStreamsOfTheDecoderTests) {
  uint64_t seed = 11;
  for (const HostileStream& h : short_hostile_streams()) {
    SCOPED_TRACE(h.what);
    ASSERT_FALSE(plain_decode(h.stream).valid);
    expect_agreement_in_every_feeding(h.stream, seed);
    seed += 100;
  }
}

TEST(StreamDecoderHostileTest, FaultsDeepInsideLongStreams) {
  // Once while a match can still reach before the start of the output, once
  // well past a far window and a ring's wrap; and once behind 1.5 MB of
  // literals, more than a straight run into the caller's output needs
  // before it (1 MiB of input) and less than a far window, so that the fault
  // meets the straight run's loop over the run and the ring.
  struct Body {
    const char* what;
    Bytes stream;
  };
  const Body bodies[] = {
      {"100000 bytes of matches", make_valid_stream(100000, 100000, FAR_SHAPE)},
      {"3 MiB of matches", make_valid_stream(3 * MIB, 3 * MIB, FAR_SHAPE)},
      {"1.5 MB of literals", literal_stream(1500000, 14)},
  };
  uint64_t seed = 12;
  for (const Body& b : bodies) {
    const Bytes& body = b.stream;
    const char* const body_output = b.what;
    std::vector<DeepFault> faults = deep_faults();
    const size_t produced = plain_decode(body).output.size();
    if (produced < FAR_WINDOW_SPAN) faults.push_back(beyond_output_fault(produced));
    for (const DeepFault& fault : faults) {
      for (const AfterFault after : ALL_AFTER_FAULTS) {
        if (fault.last && after != AfterFault::short_tail) continue;  // nothing follows it
        SCOPED_TRACE(::testing::Message() << fault.what << " after " << body_output << ", then "
                                          << after_fault_name(after));
        const Bytes stream = with_deep_fault(body, fault, after);
        ASSERT_FALSE(plain_decode(stream).valid);
        expect_agreement_in_every_feeding(stream, seed);
        seed += 100;
        if (HasFatalFailure()) return;
      }
    }
  }
}

TEST(StreamDecoderHostileTest, ChangedAndRandomBytes) {
  std::mt19937 rng(13);
  const Feeding random_feedings[] = {
      {"random small", {1, 300}, {1, 300}},
      {"random, 1 byte to large", {1, 3 * MIB}, {1, 9 * MIB}},
  };
  for (int round = 0; round < 400; ++round) {
    Bytes stream;
    if (round % 2 == 0) {
      stream.resize(1 + rng() % 200);
      for (uint8_t& b : stream) b = static_cast<uint8_t>(rng());
    } else {
      stream = make_valid_stream(rng(), 1 + rng() % 20000, round % 4 == 1 ? NEAR_SHAPE : FAR_SHAPE);
      for (int i = 0; i < 1 + round % 3; ++i)
        stream[rng() % stream.size()] = static_cast<uint8_t>(rng());
    }
    SCOPED_TRACE(::testing::Message() << "round " << round);
    expect_agreement(stream, plain_decode(stream), decompress_whole(stream).status,
                     random_feedings[round % 3 == 0], rng());
    if (HasFatalFailure()) return;
  }
}

// ---------------------------------------------------------------------------
// The far window across piece boundaries: a match that reaches back exactly
// 2,097,151 bytes, into bytes an earlier piece delivered, one byte too far,
// and after the ring has wrapped.

struct FarCase {
  const char* what;
  size_t body_output;  // literal bytes before the matches
  bool valid;
};

TEST(StreamDecoderFarTest, MatchesAtTheWindowEdgeAcrossPieces) {
  const FarCase cases[] = {
      {"exactly a far window out", FAR_WINDOW_SPAN, true},
      {"one byte short of a far window", FAR_WINDOW_SPAN - 1, false},
      {"after three far windows", 3 * size_t{FAR_WINDOW_SPAN} + 12345, true},
  };
  // An 8-byte and a 4-byte match at the largest distance, in the 3-byte form,
  // then more literals: as a piece of their own, or in a large piece that
  // starts with them.
  const Bytes far_matches = {0xF9, 0xFF, 0xFF, 0xFD, 0xFF, 0xFF};
  const Feeding far_feedings[] = {
      {"64 MiB rooms", {SIZE_MAX, SIZE_MAX}, {64 * MIB, 64 * MIB}},
      {"4 KiB pieces and rooms", {4096, 4096}, {4096, 4096}},
      {"1-byte pieces, 64 MiB rooms", {1, 1}, {64 * MIB, 64 * MIB}},
      {"random", {1, 3 * MIB}, {1, 9 * MIB}},
  };
  uint64_t seed = 40;
  for (const FarCase& c : cases) {
    const Bytes body = literal_stream(c.body_output, static_cast<uint32_t>(c.body_output));
    const Bytes stream = concat({body, far_matches, literal_stream(2 * MIB, 5)});
    const PlainDecode plain = plain_decode(stream);
    ASSERT_EQ(plain.valid, c.valid) << c.what;
    const CodecStatus one_shot = decompress_whole(stream).status;
    const size_t at = body.size();
    // Pieces that end just before the matches, inside the first one, between
    // them, and after them.
    const std::vector<std::vector<size_t>> splits = {
        {at}, {at + 1}, {at + 2}, {at + 3}, {at, at + 3, at + 6}, {at + 6}};
    for (const Feeding& feeding : far_feedings) {
      for (const std::vector<size_t>& cuts : splits) {
        SCOPED_TRACE(::testing::Message() << c.what << ", piece ends at " << cuts.front());
        expect_agreement(stream, plain, one_shot, feeding, seed++, cuts);
        if (HasFatalFailure()) return;
      }
    }
  }
}

TEST(StreamDecoderFarTest, NearMatchesAcrossTheRingsWrap) {
  // Right after the ring wraps, a near match's bytes lie partly in its last
  // slots and partly in its first ones: bodies that end a few bytes either
  // side of the wrap, then matches at every short distance.
  Bytes matches;
  for (uint32_t distance = 4; distance <= 20; ++distance) {
    matches.push_back(
        static_cast<uint8_t>(match_token_value(distance, TINY_MATCH_LENGTH, SIZE_CODE_1_BYTE)));
    if (distance >= 8)
      matches.push_back(
          static_cast<uint8_t>(match_token_value(distance, SHORT_MATCH_LENGTH, SIZE_CODE_1_BYTE)));
  }
  const Feeding wrap_feedings[] = {
      {"4 KiB pieces and rooms", {4096, 4096}, {4096, 4096}},
      {"random small", {1, 64}, {1, 64}},
      {"64 MiB rooms", {SIZE_MAX, SIZE_MAX}, {64 * MIB, 64 * MIB}},
  };
  uint64_t seed = 60;
  for (size_t past = 0; past <= 24; past += 3) {
    const size_t body_output = HISTORY_RING_SIZE - 12 + past;
    const Bytes stream = concat({literal_stream(body_output, 9), matches, literal_stream(100, 10)});
    const PlainDecode plain = plain_decode(stream);
    ASSERT_TRUE(plain.valid);
    for (const Feeding& feeding : wrap_feedings) {
      SCOPED_TRACE(::testing::Message() << "body of " << body_output);
      expect_agreement(stream, plain, CodecStatus::ok, feeding, seed++);
      if (HasFatalFailure()) return;
    }
  }
}

// ---------------------------------------------------------------------------
// Guard pages: every input piece ends where an unmapped page begins, and
// every output room too, with bytes before its position that must survive.

TEST(StreamDecoderGuardPageTest, ReadsAndWritesStayInsideTheCallersBuffers) {
  const Bytes stream = make_valid_stream(50, 3 * MIB, FAR_SHAPE);
  const PlainDecode plain = plain_decode(stream);
  const PieceSizes schedules[][2] = {
      {{1, 64}, {1, 64}},
      {{1000, 70000}, {1000, 70000}},
      {{MIB, 3 * MIB}, {4 * MIB, 8 * MIB}},
  };
  std::mt19937_64 rng(51);
  for (const auto& schedule : schedules) {
    StreamDecoder* const d = decoder();
    reset_stream_decoder(d);
    Bytes output;
    size_t fed = 0;
    int calls = 0;
    while (fed < stream.size() && calls < 300) {
      const size_t piece = std::min(draw(rng, schedule[0]), stream.size() - fed);
      GuardedBuffer in_bytes(piece);
      ASSERT_TRUE(in_bytes.ok());
      std::memcpy(in_bytes.data(), stream.data() + fed, piece);
      InBuffer in{in_bytes.data(), piece, 0};
      while (in.pos < in.size) {
        const size_t lead = rng() % 16;
        GuardedBuffer room(lead + draw(rng, schedule[1]));
        ASSERT_TRUE(room.ok());
        std::memset(room.data(), 0xA5, lead);
        OutBuffer out{room.data(), room.size(), lead};
        ASSERT_EQ(decompress_stream(d, &in, &out).status, CodecStatus::ok);
        ASSERT_EQ(room.bytes(lead), Bytes(lead, 0xA5)) << "a byte before the position changed";
        output.insert(output.end(), room.data() + lead, room.data() + out.pos);
        ++calls;
      }
      fed += piece;
    }
    const size_t compared = std::min(output.size(), plain.output.size());
    EXPECT_TRUE(std::equal(output.begin(), output.begin() + compared, plain.output.begin()));
    EXPECT_GT(output.size(), 0u);
  }
}

// ---------------------------------------------------------------------------
// The calls' own contract.

// Feeds the whole stream in one call with `room` bytes of room.
CodecResult feed_all(StreamDecoder* d, const Bytes& stream, Bytes& output, size_t room) {
  InBuffer in{stream.data(), stream.size(), 0};
  Bytes buffer(room + 1);
  OutBuffer out{buffer.data(), room, 0};
  const CodecResult r = decompress_stream(d, &in, &out);
  output.insert(output.end(), buffer.begin(), buffer.begin() + out.pos);
  return r;
}

TEST(StreamDecoderMemoryTest, CallerMemoryAtAnyAlignment) {
  const size_t size = stream_decoder_size();
  // The far window and a little.
  EXPECT_GE(size, size_t{FAR_WINDOW_SPAN});
  EXPECT_LE(size, size_t{FAR_WINDOW_SPAN} + 4096);
  std::vector<uint8_t> memory(size + 8);
  EXPECT_EQ(init_stream_decoder(nullptr, size), nullptr);
  EXPECT_EQ(init_stream_decoder(memory.data(), size - 1), nullptr);
  for (size_t offset = 0; offset < 8; ++offset) {
    SCOPED_TRACE(offset);
    StreamDecoder* const d = init_stream_decoder(memory.data() + offset, size);
    ASSERT_NE(d, nullptr);
    EXPECT_GE(reinterpret_cast<uint8_t*>(d), memory.data() + offset);
    Bytes output;
    ASSERT_EQ(feed_all(d, letters_stream(), output, 200).status, CodecStatus::ok);
    Bytes room(8);
    OutBuffer out{room.data(), room.size(), 0};
    EXPECT_EQ(decompress_stream_end(d, &out).status, CodecStatus::ok);
    EXPECT_EQ(output, letters_input());
  }
  free_stream_decoder(nullptr);
}

TEST(StreamDecoderContractTest, HeldBytesAndTheEndCall) {
  // 8 literals, then 8-byte matches: with 3 bytes of room a call delivers 3
  // and holds the rest of the token.
  const Bytes stream = concat({eight_literals(), Bytes(4, 0x43)});
  StreamDecoder* const d = decoder();
  reset_stream_decoder(d);
  InBuffer in{stream.data(), stream.size(), 0};
  Bytes output;
  uint8_t room[3];
  for (int call = 0; call < 100 && in.pos < in.size; ++call) {
    OutBuffer out{room, sizeof room, 0};
    const CodecResult r = decompress_stream(d, &in, &out);
    ASSERT_EQ(r.status, CodecStatus::ok);
    EXPECT_EQ(out.pos, sizeof room) << "call " << call;
    EXPECT_LE(r.size, 7u);
    output.insert(output.end(), room, room + out.pos);
  }
  ASSERT_EQ(in.pos, in.size);
  // Bytes are still held: without room the end call says how many.
  OutBuffer none{nullptr, 0, 0};
  const CodecResult held = decompress_stream_end(d, &none);
  ASSERT_EQ(held.status, CodecStatus::output_too_small);
  const size_t want = 8 + 4 * 8;
  EXPECT_EQ(held.size, want - output.size());
  EXPECT_EQ(stream_decoder_totals(d).decoded_bytes, output.size());
  for (;;) {
    OutBuffer out{room, sizeof room, 0};
    const CodecResult end = decompress_stream_end(d, &out);
    output.insert(output.end(), room, room + out.pos);
    if (end.status != CodecStatus::output_too_small) {
      EXPECT_EQ(end.status, CodecStatus::ok);
      break;
    }
  }
  EXPECT_EQ(output, plain_decode(stream).output);
  EXPECT_EQ(stream_decoder_totals(d).decoded_bytes, want);
}

TEST(StreamDecoderContractTest, AnEndThatSaysOkLeavesTheStreamOpen) {
  // Two streams one after the other are one stream: an end call between
  // them changes nothing, and a match of the second may reach into the first.
  const Bytes first = letters_stream();
  const Bytes second = {0x08, 'Z', 0x02, 0x02};  // 2-byte form, 8 bytes from distance 64
  StreamDecoder* const d = decoder();
  reset_stream_decoder(d);
  Bytes output;
  ASSERT_EQ(feed_all(d, first, output, 1000).status, CodecStatus::ok);
  OutBuffer none{nullptr, 0, 0};
  ASSERT_EQ(decompress_stream_end(d, &none).status, CodecStatus::ok);
  ASSERT_EQ(feed_all(d, second, output, 1000).status, CodecStatus::ok);
  ASSERT_EQ(decompress_stream_end(d, &none).status, CodecStatus::ok);
  const OneShot whole = decompress_whole(concat({first, second}));
  ASSERT_EQ(whole.status, CodecStatus::ok);
  EXPECT_EQ(output, whole.output);
  const StreamDecoderTotals totals = stream_decoder_totals(d);
  EXPECT_EQ(totals.stream_bytes, first.size() + second.size());
  EXPECT_EQ(totals.decoded_bytes, whole.output.size());
  EXPECT_EQ(totals.fault_offset, NO_STREAM_FAULT);
}

TEST(StreamDecoderContractTest, ResetStartsAnewAfterAFailure) {
  StreamDecoder* const d = decoder();
  reset_stream_decoder(d);
  Bytes output;
  const Bytes bad = concat({eight_literals(), {0x3B}});  // distance 7 for 8 bytes
  EXPECT_EQ(feed_all(d, bad, output, 100).status, CodecStatus::invalid_stream);
  EXPECT_EQ(output, bytes_of("abcdefgh"));
  EXPECT_EQ(stream_decoder_totals(d).fault_offset, 9u);
  // The failure stays until the reset; the stream that follows it is a new one.
  EXPECT_EQ(feed_all(d, letters_stream(), output, 100).status, CodecStatus::invalid_stream);
  reset_stream_decoder(d);
  output.clear();
  EXPECT_EQ(feed_all(d, letters_stream(), output, 100).status, CodecStatus::ok);
  EXPECT_EQ(output, letters_input());
  const StreamDecoderTotals totals = stream_decoder_totals(d);
  EXPECT_EQ(totals.stream_bytes, letters_stream().size());
  EXPECT_EQ(totals.fault_offset, NO_STREAM_FAULT);
}

TEST(StreamDecoderContractTest, BadArgumentsChangeNothing) {
  StreamDecoder* const d = decoder();
  reset_stream_decoder(d);
  const Bytes stream = letters_stream();
  uint8_t room[16];
  const auto refused = [&](StreamDecoder* dec, InBuffer in, OutBuffer out) {
    const InBuffer in_before = in;
    const OutBuffer out_before = out;
    const bool same_status =
        decompress_stream(dec, &in, &out).status == CodecStatus::invalid_argument;
    return same_status && in.pos == in_before.pos && out.pos == out_before.pos;
  };
  const InBuffer good_in{stream.data(), stream.size(), 0};
  const OutBuffer good_out{room, sizeof room, 0};
  EXPECT_TRUE(refused(nullptr, good_in, good_out));
  EXPECT_TRUE(refused(d, {stream.data(), stream.size(), stream.size() + 1}, good_out));
  EXPECT_TRUE(refused(d, {nullptr, 1, 0}, good_out));
  EXPECT_TRUE(refused(d, good_in, {room, sizeof room, sizeof room + 1}));
  EXPECT_TRUE(refused(d, good_in, {nullptr, 1, 0}));
  InBuffer in = good_in;
  OutBuffer out = good_out;
  EXPECT_EQ(decompress_stream(d, nullptr, &out).status, CodecStatus::invalid_argument);
  EXPECT_EQ(decompress_stream(d, &in, nullptr).status, CodecStatus::invalid_argument);
  EXPECT_EQ(decompress_stream_end(d, nullptr).status, CodecStatus::invalid_argument);
  EXPECT_EQ(decompress_stream_end(nullptr, &out).status, CodecStatus::invalid_argument);
  const StreamDecoderTotals totals = stream_decoder_totals(d);
  EXPECT_EQ(totals.stream_bytes, 0u);
  EXPECT_EQ(totals.decoded_bytes, 0u);
  // Empty buffers with null pointers are fine, and do nothing.
  InBuffer empty_in{nullptr, 0, 0};
  OutBuffer empty_out{nullptr, 0, 0};
  EXPECT_EQ(decompress_stream(d, &empty_in, &empty_out).status, CodecStatus::ok);
  EXPECT_EQ(decompress_stream_end(d, &empty_out).status, CodecStatus::ok);
  const StreamDecoderTotals none = stream_decoder_totals(nullptr);
  EXPECT_EQ(none.fault_offset, NO_STREAM_FAULT);
}

TEST(StreamDecoderContractTest, OverlappingBuffersAreRefused) {
  const Bytes stream = letters_stream();
  // The stream, then room for its output, then a decoder, all in one block.
  Bytes block(stream.size() + 200 + stream_decoder_size(), 0);
  std::copy(stream.begin(), stream.end(), block.begin());
  uint8_t* const room = block.data() + stream.size();
  StreamDecoder* const d = init_stream_decoder(room + 200, block.size() - stream.size() - 200);
  ASSERT_NE(d, nullptr);
  const auto* const decoder_bytes = reinterpret_cast<uint8_t*>(d);
  // Where the decoder starts after its alignment: room reaching one byte past
  // this runs into it.
  const auto to_decoder = static_cast<size_t>(decoder_bytes - room);
  const auto refused = [&](InBuffer in, OutBuffer out) {
    return decompress_stream(d, &in, &out).status == CodecStatus::invalid_argument && in.pos == 0 &&
           out.pos == 0;
  };
  EXPECT_TRUE(refused({block.data(), stream.size(), 0}, {block.data() + 10, 200, 0}));
  EXPECT_TRUE(refused({room, 30, 0}, {block.data(), stream.size() + 1, 0}));
  EXPECT_TRUE(refused({block.data(), stream.size(), 0}, {room + 100, to_decoder - 99, 0}));
  EXPECT_TRUE(refused({decoder_bytes + 8, 8, 0}, {room, 100, 0}));
  OutBuffer into_decoder{room + 150, to_decoder - 149, 0};
  EXPECT_EQ(decompress_stream_end(d, &into_decoder).status, CodecStatus::invalid_argument);
  EXPECT_EQ(stream_decoder_totals(d).stream_bytes, 0u);

  // Only what a call still reads and writes counts: bytes before the
  // positions may be shared.
  InBuffer in{block.data(), stream.size(), 0};
  OutBuffer out{room, 200, 0};
  ASSERT_EQ(decompress_stream(d, &in, &out).status, CodecStatus::ok);
  OutBuffer rest{room, out.pos + 8, out.pos};
  EXPECT_EQ(decompress_stream_end(d, &rest).status, CodecStatus::ok);
  EXPECT_EQ(Bytes(room, room + rest.pos), letters_input());
}

}  // namespace
}  // namespace korvandel
