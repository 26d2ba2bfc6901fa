// encode_buffer_with: worked streams byte for byte, the console transcript,
// the window edges and the order of the ladder (with the searcher's calls at
// the position in question), the literal-run machine, and the progress lines
// with their single-precision percentages. Multi-megabyte inputs are built so
// that no 4-byte string repeats except where a test plants one, and run with
// a searcher that asks the exhaustive reference only where a repeat exists.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "encoder.h"
#include "progress_report.h"
#include "stream_format.h"
#include "support/encoding_test_support.h"
#include "support/worked_streams.h"

namespace korvandel {
namespace {

using namespace testing_support;

Bytes counting(size_t size) {
  Bytes out(size);
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>(i);
  return out;
}

std::string final_and_statistics_lines(const char* spinner, uint32_t full, uint32_t tiny,
                                       uint32_t shorts) {
  return std::string(spinner) + "; Each rotation means 64KB are encoded; Done 100%\n" +
         "NumberOfFullLiterals (lower-the-better): " + std::to_string(full) + "\n" +
         "NumberOf(Tiny)Matches[Tiny]Window (4): " + std::to_string(tiny) + "\n" +
         "NumberOf(Short)Matches[Tiny]Window (8): " + std::to_string(shorts) + "\n";
}

std::string progress_line(const char* spinner, int percent) {
  return std::string(spinner) + "; Each rotation means 64KB are encoded; Done " +
         std::to_string(percent) + "%\r";
}

// ---------------------------------------------------------------------------
// Worked streams.

struct WorkedCase {
  const char* name;
  Bytes input;
  Bytes stream;
  EncodeStats stats;
};

// `k` literals, the last four of them ABCD, then ABCD nine more times: the
// first match is ABCD at distance 4 at position k, and the 32 bytes after it
// lie in the tail where no match is tried.
Bytes literals_then_match(size_t k) {
  return concat({counting(k - 4), repeated(bytes_of("ABCD"), 10)});
}

Bytes stream_of_literals_then_match(size_t k) {
  return concat({literal_runs_of(concat({counting(k - 4), bytes_of("ABCD")})),
                 {0x27},
                 literal_runs_of(repeated(bytes_of("ABCD"), 8))});
}

std::vector<WorkedCase> worked_cases() {
  return {
      {"empty", {}, {}, {0, 0, 0}},
      {"letters_a_to_h_twelve_times", letters_input(), letters_stream(), {5, 0, 7}},
      {"zeros_100", Bytes(100, 0), zeros_100_stream(), {3, 1, 8}},
      {"zeros_38", Bytes(38, 0), zeros_38_stream(), {4, 1, 0}},
      {"zeros_37_all_literals", Bytes(37, 0), literal_runs_of(Bytes(37, 0)), {5, 0, 0}},
      {"bytes_00_to_07", counting(8), {0x38, 0, 1, 2, 3, 4, 5, 6, 0x08, 7}, {1, 0, 0}},
      {"literals_7", counting(7), {0x38, 0, 1, 2, 3, 4, 5, 6}, {0, 0, 0}},
      {"literals_14", counting(14), literal_runs_of(counting(14)), {1, 0, 0}},
      {"literals_15", counting(15), literal_runs_of(counting(15)), {2, 0, 0}},
      // The stretch before the match adds 0, 1, 1 and 2 full runs; the 32
      // tail literals after it always add 4.
      {"literals_7_then_match",
       literals_then_match(7),
       stream_of_literals_then_match(7),
       {4, 1, 0}},
      {"literals_8_then_match",
       literals_then_match(8),
       stream_of_literals_then_match(8),
       {5, 1, 0}},
      {"literals_14_then_match",
       literals_then_match(14),
       stream_of_literals_then_match(14),
       {5, 1, 0}},
      {"literals_15_then_match",
       literals_then_match(15),
       stream_of_literals_then_match(15),
       {6, 1, 0}},
  };
}

class EncoderWorkedTest : public ::testing::TestWithParam<WorkedCase> {};

TEST_P(EncoderWorkedTest, WritesTheStreamByteForByte) {
  const WorkedCase& c = GetParam();
  const Encoded e = encode_exhaustively(c.input);
  EXPECT_EQ(e.stream, c.stream);
  EXPECT_EQ(e.stats.full_literal_runs, c.stats.full_literal_runs);
  EXPECT_EQ(e.stats.tiny_window_tiny_matches, c.stats.tiny_window_tiny_matches);
  EXPECT_EQ(e.stats.tiny_window_short_matches, c.stats.tiny_window_short_matches);
  EXPECT_EQ(e.console, final_and_statistics_lines("|", c.stats.full_literal_runs,
                                                  c.stats.tiny_window_tiny_matches,
                                                  c.stats.tiny_window_short_matches));
  expect_stream_invariants(c.input, e);
}

INSTANTIATE_TEST_SUITE_P(Streams, EncoderWorkedTest, ::testing::ValuesIn(worked_cases()),
                         [](const ::testing::TestParamInfo<WorkedCase>& param_info) {
                           return std::string(param_info.param.name);
                         });

TEST(EncoderTest, TranscriptOfTheFirstExample) {
  const Encoded e = encode_exhaustively(letters_input());
  EXPECT_EQ(e.console,
            "|; Each rotation means 64KB are encoded; Done 100%\n"
            "NumberOfFullLiterals (lower-the-better): 5\n"
            "NumberOf(Tiny)Matches[Tiny]Window (4): 0\n"
            "NumberOf(Short)Matches[Tiny]Window (8): 7\n");
}

TEST(EncoderTest, ProgressAndStatisticsAreOptional) {
  const Bytes input = repeated(bytes_of("abcdefgh"), 9000);  // passes a progress stride
  Bytes output(max_encoded_size(input.size()));
  ExhaustiveSearchState state{input.data()};
  const uint32_t count = encode_buffer_with(input.data(), static_cast<uint32_t>(input.size()),
                                            output.data(), make_exhaustive_searcher(state));
  output.resize(count);
  const Encoded reported = encode_exhaustively(input);
  EXPECT_EQ(output, reported.stream);
  EXPECT_EQ(console_lines(reported.console).size(), 1u + 4u);
}

TEST(EncoderTest, InputsUpTo37BytesAreAllLiterals) {
  for (size_t size = 1; size <= 37; ++size) {
    for (const Bytes& input : {Bytes(size, 0), counting(size), repeated(bytes_of("ab"), 20)}) {
      const Bytes cut(input.begin(), input.begin() + static_cast<ptrdiff_t>(size));
      const Encoded e = encode_exhaustively(cut);
      SCOPED_TRACE(::testing::Message() << "size " << size);
      EXPECT_EQ(e.stream.size(), size + (size + 6) / 7);
      EXPECT_EQ(e.stream, literal_runs_of(cut));
      EXPECT_EQ(e.stats.full_literal_runs, (size - 1) / 7);
    }
  }
}

TEST(EncoderTest, EveryStreamKeepsTheFormatsPromises) {
  // Inputs of several kinds, small enough for the exhaustive searcher.
  std::mt19937 rng(3);
  std::vector<Bytes> inputs;
  for (size_t size : {38u, 39u, 41u, 100u, 777u, 5000u}) {
    Bytes text(size);
    const char* words[] = {"the ", "window ", "match ", "literal ", "run ", "of ", "a "};
    for (size_t i = 0; i < size;) {
      for (const char* c = words[rng() % 7]; *c != 0 && i < size; ++c) text[i++] = *c;
    }
    inputs.push_back(text);
    Bytes two_values(size);
    for (uint8_t& b : two_values) b = static_cast<uint8_t>(rng() % 2);
    inputs.push_back(two_values);
    Bytes random(size);
    for (uint8_t& b : random) b = static_cast<uint8_t>(rng());
    inputs.push_back(random);
  }
  for (const Bytes& input : inputs) {
    SCOPED_TRACE(::testing::Message() << "input of " << input.size() << " bytes");
    expect_stream_invariants(input, encode_exhaustively(input));
  }
}

TEST(EncoderTest, TheRepeatFilterChangesNoAnswer) {
  // The window-edge and progress tests below lean on the filtered searcher;
  // here it must give the reference's stream and ask only what the encoder
  // may ask.
  std::mt19937 rng(5);
  for (size_t size : {0u, 50u, 3000u, 20000u}) {
    Bytes input(size);
    for (size_t i = 0; i < size; ++i) {
      input[i] = rng() % 4 == 0 ? static_cast<uint8_t>(rng()) : static_cast<uint8_t>("aab"[i % 3]);
    }
    const WatchedEncoding w = encode_watching(input);
    EXPECT_EQ(w.encoded.stream, encode_exhaustively(input).stream) << size;
    EXPECT_EQ(w.broken_promises, 0u);
  }
}

// ---------------------------------------------------------------------------
// Window edges and the order of the ladder. A string of bytes from 0xF0 up is
// planted into an input without repeats, once at `earlier` and once at the
// position under test, so that the only searches that can succeed are those
// for it.

Bytes planted_string(uint32_t length) {
  Bytes s(length);
  for (uint32_t i = 0; i < length; ++i) s[i] = static_cast<uint8_t>(0xF0 + i);
  return s;
}

struct Piece {
  uint32_t at;
  Bytes bytes;
};

// Writes the pieces, and a fence byte of its own (0xE0 up, also absent from
// the base sequence) right before and after each one where that place is not
// inside a piece: a fence occurs once, so every 4-byte string across a
// piece's edge occurs once too, and only the strings wholly inside the pieces
// can repeat.
void plant(Bytes& input, const std::vector<Piece>& pieces) {
  for (const Piece& piece : pieces) {
    std::copy(piece.bytes.begin(), piece.bytes.end(), input.begin() + piece.at);
  }
  const auto inside_a_piece = [&](uint32_t place) {
    for (const Piece& piece : pieces) {
      if (place >= piece.at && place < piece.at + piece.bytes.size()) return true;
    }
    return false;
  };
  uint8_t fence = 0xE0;
  for (const Piece& piece : pieces) {
    const uint32_t before = piece.at - 1;
    const uint32_t after = piece.at + static_cast<uint32_t>(piece.bytes.size());
    if (!inside_a_piece(before)) input[before] = fence++;
    if (after < input.size() && !inside_a_piece(after)) input[after] = fence++;
  }
}

// The positions that repeat a 4-byte string when `piece` is planted at two
// places: each start inside its second copy that holds 4 of its bytes.
std::vector<uint32_t> repeats_of_second_copy(uint32_t at, const Bytes& piece) {
  std::vector<uint32_t> out;
  for (uint32_t i = 0; i + 4 <= piece.size(); ++i) out.push_back(at + i);
  return out;
}

struct Step {
  uint32_t span;
  uint32_t length;
};
constexpr Step LADDER[8] = {{TINY_WINDOW_SPAN, 8}, {TINY_WINDOW_SPAN, 4}, {NEAR_WINDOW_SPAN, 8},
                            {MID_WINDOW_SPAN, 8},  {FAR_WINDOW_SPAN, 8},  {NEAR_WINDOW_SPAN, 4},
                            {MID_WINDOW_SPAN, 4},  {FAR_WINDOW_SPAN, 4}};
constexpr uint32_t STEP_LOW_BITS[8] = {3, 7, 2, 1, 1, 6, 5, 5};

uint32_t window_start(uint32_t position, uint32_t span) {
  return position > span ? position - span : 0;
}

// The calls the ladder makes at `position` when step `hit` (1 to 8) is the
// first to find `found`, or when none does (hit 0).
std::vector<SearchCall> expected_calls(uint32_t position, int hit, uint32_t found) {
  std::vector<SearchCall> calls;
  for (int step = 1; step <= 8; ++step) {
    const Step& s = LADDER[step - 1];
    calls.push_back(
        {window_start(position, s.span), s.length, step == hit ? found : NO_OCCURRENCE});
    if (step == hit) break;
  }
  return calls;
}

constexpr uint32_t EARLIER = 40;  // where the first copy goes

struct EdgeCase {
  uint32_t length;
  uint32_t distance;
  int step;  // the ladder step that takes it, 0 for none
};

std::string edge_name(const ::testing::TestParamInfo<EdgeCase>& param_info) {
  return "length_" + std::to_string(param_info.param.length) + "_distance_" +
         std::to_string(param_info.param.distance);
}

class EncoderWindowEdgeTest : public ::testing::TestWithParam<EdgeCase> {};

TEST_P(EncoderWindowEdgeTest, TakesTheStepWhoseWindowHoldsTheDistance) {
  const EdgeCase& c = GetParam();
  const uint32_t position = EARLIER + c.distance;
  Bytes input = quad_unique_bytes(position + 64);
  const Bytes piece = planted_string(c.length);
  plant(input, {{EARLIER, piece}, {position, piece}});
  ASSERT_EQ(positions_repeating_a_quad(input), repeats_of_second_copy(position, piece));

  const WatchedEncoding w = encode_watching(input, position);
  EXPECT_EQ(w.broken_promises, 0u);
  EXPECT_EQ(w.calls_at_watched, expected_calls(position, c.step, EARLIER));
  expect_stream_invariants(input, w.encoded);
  const Trace t = trace_stream(w.encoded.stream);
  const Token* token = token_at_position(t, position);
  if (c.step == 0) {
    // Not found: no match token anywhere in the stream.
    for (const Token& each : t.tokens) EXPECT_TRUE(each.literal) << each.position;
    return;
  }
  ASSERT_NE(token, nullptr);
  EXPECT_FALSE(token->literal);
  EXPECT_EQ(token->low_bits, STEP_LOW_BITS[c.step - 1]);
  EXPECT_EQ(token->distance, c.distance);
  EXPECT_EQ(token->length, c.length);
  // It is the only match token.
  size_t matches = 0;
  for (const Token& each : t.tokens) matches += !each.literal;
  EXPECT_EQ(matches, 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Edges, EncoderWindowEdgeTest,
    ::testing::Values(EdgeCase{8, 31, 1}, EdgeCase{8, 32, 3}, EdgeCase{8, 8191, 3},
                      EdgeCase{8, 8192, 4}, EdgeCase{8, 262143, 4}, EdgeCase{8, 262144, 5},
                      EdgeCase{8, 2097151, 5}, EdgeCase{8, 2097152, 0}, EdgeCase{4, 31, 2},
                      EdgeCase{4, 32, 6}, EdgeCase{4, 8191, 6}, EdgeCase{4, 8192, 7},
                      EdgeCase{4, 262143, 7}, EdgeCase{4, 262144, 8}, EdgeCase{4, 2097151, 8},
                      EdgeCase{4, 2097152, 0}, EdgeCase{8, 8, 1}, EdgeCase{4, 4, 2}),
    edge_name);

struct OrderCase {
  const char* name;
  uint32_t short_distance;  // where the 8 bytes at the position occur
  uint32_t tiny_distance;   // where only their first 4 occur
  int step;
  Bytes token;
};

class EncoderLadderOrderTest : public ::testing::TestWithParam<OrderCase> {};

TEST_P(EncoderLadderOrderTest, FirstStepToFindAnOccurrenceWins) {
  const OrderCase& c = GetParam();
  const uint32_t position = EARLIER + c.short_distance;
  Bytes input = quad_unique_bytes(position + 64);
  const Bytes piece = planted_string(8);
  plant(input, {{EARLIER, piece},
                {position - c.tiny_distance, Bytes(piece.begin(), piece.begin() + 4)},
                {position, piece}});
  std::vector<uint32_t> repeats = repeats_of_second_copy(position, piece);
  repeats.insert(repeats.begin(), position - c.tiny_distance);
  ASSERT_EQ(positions_repeating_a_quad(input), repeats);

  const WatchedEncoding w = encode_watching(input, position);
  const uint32_t found = c.step == 2 ? position - c.tiny_distance : EARLIER;
  EXPECT_EQ(w.calls_at_watched, expected_calls(position, c.step, found));
  expect_stream_invariants(input, w.encoded);
  const Trace t = trace_stream(w.encoded.stream);
  const Token* token = token_at_position(t, position);
  ASSERT_NE(token, nullptr);
  const Bytes written(w.encoded.stream.begin() + token->offset,
                      w.encoded.stream.begin() + token->offset + token->width);
  EXPECT_EQ(written, c.token);
}

INSTANTIATE_TEST_SUITE_P(
    Order, EncoderLadderOrderTest,
    ::testing::Values(
        // 8 * 8 + 4 + 3 = 0x47: the 1-byte token beats a 2-byte one.
        OrderCase{"tiny_window_tiny_match_before_near_window_short_match", 116, 8, 2, {0x47}},
        // 300,056 * 8 + 1 = 0x24A0C1: all short-match steps come before the
        // near window's tiny match.
        OrderCase{"far_window_short_match_before_near_window_tiny_match",
                  300056,
                  48,
                  5,
                  {0xC1, 0xA0, 0x24}}),
    [](const ::testing::TestParamInfo<OrderCase>& param_info) {
      return std::string(param_info.param.name);
    });

// ---------------------------------------------------------------------------
// Progress: the positions the encoder reports, as the tool prints them.

// An input without repeats of `size` bytes, encoded; every position is a
// literal.
Encoded encode_without_matches(size_t size) {
  const Bytes input = quad_unique_bytes(size);
  EXPECT_TRUE(positions_repeating_a_quad(input).empty());
  const WatchedEncoding w = encode_watching(input);
  EXPECT_EQ(w.broken_promises, 0u);
  EXPECT_EQ(w.encoded.stream.size(), max_encoded_size(size));
  return w.encoded;
}

TEST(EncoderProgressTest, OneStrideWithoutMatches) {
  const Encoded e = encode_without_matches(65536);
  EXPECT_EQ(e.stream.size(), 74899u);
  EXPECT_EQ(e.console, progress_line("|", 100) + final_and_statistics_lines("/", 9362, 0, 0));
}

TEST(EncoderProgressTest, NoProgressLineBeforeTheFirstStride) {
  const Encoded e = encode_without_matches(65535);
  EXPECT_EQ(e.console, final_and_statistics_lines("|", 9362, 0, 0));
}

TEST(EncoderProgressTest, ThreeStrides) {
  const Encoded e = encode_without_matches(196608);
  EXPECT_EQ(e.console, progress_line("|", 33) + progress_line("/", 66) + progress_line("-", 100) +
                           final_and_statistics_lines("\\", 28086, 0, 0));
}

TEST(EncoderProgressTest, MatchCarryingThePositionAcrossAStride) {
  // An 8-byte match at 65,529 takes the position to 65,537; the line is
  // printed there, with a = 65,538, which shows 99 where 65,537 or 65,530
  // would show 98.
  constexpr uint32_t POSITION = 65529;
  constexpr uint32_t SIZE = 66199;
  Bytes input = quad_unique_bytes(SIZE);
  const Bytes piece = planted_string(8);
  plant(input, {{POSITION - 1000, piece}, {POSITION, piece}});
  ASSERT_EQ(positions_repeating_a_quad(input), repeats_of_second_copy(POSITION, piece));

  const WatchedEncoding w = encode_watching(input);
  const Trace t = trace_stream(w.encoded.stream);
  const Token* token = token_at_position(t, POSITION);
  ASSERT_NE(token, nullptr);
  EXPECT_FALSE(token->literal);
  EXPECT_EQ(token->distance, 1000u);
  expect_stream_invariants(input, w.encoded);
  const std::vector<std::string> lines = console_lines(w.encoded.console);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], progress_line("|", 99));
  EXPECT_EQ(lines[1], "/; Each rotation means 64KB are encoded; Done 100%\n");
}

TEST(EncoderProgressTest, SinglePrecisionShows99AtTheEndOf720896Bytes) {
  const Encoded e = encode_without_matches(720896);
  const std::vector<std::string> lines = console_lines(e.console);
  ASSERT_EQ(lines.size(), 11u + 4u);
  const int percents[] = {9, 18, 27, 36, 45, 54, 63, 72, 81, 90, 99};
  for (size_t i = 0; i < 11; ++i) EXPECT_EQ(lines[i], progress_line(SPINNER[i % 4], percents[i]));
  EXPECT_EQ(lines[11], "\\; Each rotation means 64KB are encoded; Done 100%\n");
}

TEST(EncoderProgressTest, SinglePrecisionShows68At5898240Of8673883Bytes) {
  const Encoded e = encode_without_matches(8673883);
  const std::vector<std::string> lines = console_lines(e.console);
  ASSERT_EQ(lines.size(), 132u + 4u);
  EXPECT_EQ(lines[89], progress_line("/", 68));
  EXPECT_EQ(lines[131], progress_line("\\", 99));
  EXPECT_EQ(lines[132], "|; Each rotation means 64KB are encoded; Done 100%\n");
}

TEST(EncoderTestSupport, SequenceWithoutRepeatsHasNone) {
  // The sequence the tests rely on; the largest inputs check it themselves,
  // across the carry into the fourth digit at block 2^21.
  for (size_t size : {0u, 3u, 4u, 5u, 1000u, 70000u}) {
    EXPECT_TRUE(positions_repeating_a_quad(quad_unique_bytes(size)).empty()) << size;
  }
  EXPECT_EQ(positions_repeating_a_quad(bytes_of("abcabcab")), (std::vector<uint32_t>{3, 4}));
}

}  // namespace
}  // namespace korvandel
