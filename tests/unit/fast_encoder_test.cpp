// The fast encoder of the lower levels, and the token writer it shares: every
// stream valid and decoding to its input, its counters and progress reports
// those of its own tokens, nothing written past it, short periods coded as
// 8-byte matches, and text told apart from other data.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "compression_levels.h"
#include "fast_encoder.h"
#include "stream_format.h"
#include "support/encoding_capture.h"
#include "support/generated_inputs.h"
#include "token_writer.h"

namespace korvandel {
namespace {

using testing_support::Encoding;
using Bytes = std::vector<uint8_t>;

// The fast levels' settings, by level.
const int FAST_LEVELS[] = {MIN_LEVEL, -1, 1, 2};

Encoding encode_fast_on(const Bytes& input, const FastSettings& settings, uint32_t threads,
                        uint32_t segment_size) {
  const auto size = static_cast<uint32_t>(input.size());
  const FastPlan plan = plan_fast_encoding(size, threads, segment_size);
  // One byte in, since the encoder aligns its parts itself.
  const std::unique_ptr<uint8_t[]> workspace(new uint8_t[plan.workspace_size + 1]);
  return testing_support::capture_encoding(
      input.size(), [&](uint8_t* output, const ProgressSink& progress, EncodeStats* stats) {
        return encode_fast(input.data(), size, output, settings, plan, workspace.get() + 1,
                           progress, stats);
      });
}

class FastEncoderInputTest : public testing::TestWithParam<testing_support::GeneratedInput> {};

TEST_P(FastEncoderInputTest, EveryFastLevelWritesAValidStreamOfItsInput) {
  const Bytes input = GetParam().make();
  for (const int level : FAST_LEVELS) {
    SCOPED_TRACE(::testing::Message() << "level " << level);
    const FastSettings settings = settings_for_level(level).fast;
    testing_support::expect_encoding_of(encode_fast_on(input, settings, 1, 0), input);
    // Short segments: many primed tables, matches reaching back across
    // segment ends, progress reports from segment after segment.
    testing_support::expect_encoding_of(encode_fast_on(input, settings, 1, 40000), input);
  }
}

INSTANTIATE_TEST_SUITE_P(
    FastEncoder, FastEncoderInputTest,
    testing::ValuesIn(testing_support::hard_inputs({
        {"zeros", [] { return Bytes(300000, 0); }},
        {"empty", [] { return Bytes(); }},
        {"one_byte", [] { return Bytes(1, 7); }},
        {"tail_guard_and_one", [] { return Bytes(34, 0); }},
    })),
    [](const testing::TestParamInfo<testing_support::GeneratedInput>& param_info) {
      return param_info.param.name;
    });

TEST(FastEncoderTest, StreamIsTheSameWithoutCountersOrProgress) {
  // Without a progress sink or counters to fill the encoder keeps no
  // accounts, and its tokens must not notice.
  const Bytes input = testing_support::wordy_bytes(2500000, 12);
  for (const int level : FAST_LEVELS) {
    SCOPED_TRACE(::testing::Message() << "level " << level);
    const FastSettings settings = settings_for_level(level).fast;
    const Encoding accounted = encode_fast_on(input, settings, 1, 0);
    for (const uint32_t threads : {1u, 3u}) {
      const FastPlan plan = plan_fast_encoding(static_cast<uint32_t>(input.size()), threads, 0);
      const std::unique_ptr<uint8_t[]> workspace(new uint8_t[plan.workspace_size]);
      Bytes stream(max_encoded_size(input.size()));
      stream.resize(encode_fast(input.data(), static_cast<uint32_t>(input.size()), stream.data(),
                                settings, plan, workspace.get()));
      EXPECT_TRUE(stream == accounted.stream) << threads << " threads";
    }
  }
}

TEST(FastEncoderTest, SegmentsOfAFewBytesStillGiveValidStreams) {
  const Bytes input = testing_support::wordy_bytes(3000, 4);
  for (const uint32_t segment : {1u, 2u, 7u, 8u, 33u, 100u}) {
    SCOPED_TRACE(::testing::Message() << "segments of " << segment);
    testing_support::expect_encoding_of(
        encode_fast_on(input, settings_for_level(1).fast, 1, segment), input);
  }
}

TEST(FastEncoderTest, DataWithoutRepeatsOverManySegmentsStaysWithinTheBound) {
  // Each segment ends its own literal run; with any segment size asked for,
  // the stream must still fit max_encoded_size, one header per 7 bytes.
  const Bytes input = testing_support::random_bytes(5000, 256, 11);
  for (const uint32_t segment : {1u, 5u, 6u, 8u, 13u, 1000u}) {
    SCOPED_TRACE(::testing::Message() << "segments of " << segment);
    const Encoding e = encode_fast_on(input, settings_for_level(1).fast, 1, segment);
    testing_support::expect_encoding_of(e, input);
    EXPECT_EQ(e.stream.size(), max_encoded_size(input.size()));
  }
  EXPECT_EQ(FAST_SEGMENT % MAX_LITERAL_RUN, 0u);
}

TEST(FastEncoderTest, ShortPeriodsAreCodedAsEightByteMatches) {
  // A run of one byte value, or a period of 3 or 5, repeats at no distance
  // of 8 or more that the table holds for its keys: the repeat at the period
  // itself stands in for it. Coded as 8-byte matches at a multiple of the
  // period, a 1-byte token takes 8 input bytes; at the period as 4-byte
  // matches (or not at all), at most 4.
  for (const size_t period : {size_t{1}, size_t{3}, size_t{5}}) {
    const Bytes input = testing_support::periodic_bytes(100000, period, 9);
    for (const int level : FAST_LEVELS) {
      SCOPED_TRACE(::testing::Message() << "period " << period << ", level " << level);
      const Encoding e = encode_fast_on(input, settings_for_level(level).fast, 1, 0);
      testing_support::expect_encoding_of(e, input);
      EXPECT_LT(e.stream.size(), input.size() / 7);
    }
  }
}

TEST(FastEncoderTest, TextIsToldApartFromOtherData) {
  const auto text_of = [](const Bytes& bytes) {
    return segment_looks_like_text(bytes.data(), 0, static_cast<uint32_t>(bytes.size()));
  };
  const std::string prose = "It was the best of times,\tit was the worst of times.\r\n";
  Bytes text;
  while (text.size() < 100000) text.insert(text.end(), prose.begin(), prose.end());
  EXPECT_TRUE(text_of(text));
  EXPECT_FALSE(text_of(testing_support::random_bytes(100000, 256, 3)));
  EXPECT_FALSE(text_of(Bytes(100000, 0)));
  EXPECT_FALSE(text_of(Bytes()));
  // Up to one sampled byte in 32 may be something else; one more is too many.
  Bytes mixed = text;
  const uint32_t samples = static_cast<uint32_t>((mixed.size() + 255) / 256);
  for (uint32_t i = 0; i < samples / 32; ++i) mixed[256 * size_t{i}] = 0x80;
  EXPECT_TRUE(text_of(mixed));
  mixed[256 * size_t{samples / 32}] = 0x80;
  EXPECT_FALSE(text_of(mixed));
  // Only the segment's own bytes count.
  EXPECT_TRUE(segment_looks_like_text(mixed.data(), 256 * 100, 256 * 200));
}

TEST(FastEncoderTest, PlanHasNoMoreThreadsThanSegmentsAndRoomForEach) {
  EXPECT_EQ(plan_fast_encoding(1000, 8, 0).threads, 1u);
  EXPECT_EQ(plan_fast_encoding(1000, 8, 1).segment_size, 7u);
  EXPECT_EQ(plan_fast_encoding(1000, 8, 0).segment_size, FAST_SEGMENT);
  EXPECT_EQ(plan_fast_encoding(3 * FAST_SEGMENT, 8, 0).threads, 3u);
  EXPECT_EQ(plan_fast_encoding(3 * FAST_SEGMENT + 1, 8, 0).threads, 4u);
  EXPECT_EQ(plan_fast_encoding(100, 0, 10).threads, 1u);
  EXPECT_GT(plan_fast_encoding(64 * FAST_SEGMENT, 8, 0).workspace_size,
            plan_fast_encoding(64 * FAST_SEGMENT, 1, 0).workspace_size);
}

// The literal runs of `count` bytes as the format writes them: runs of 7,
// the last one shorter.
Bytes literal_runs_of(const uint8_t* literals, uint32_t count) {
  Bytes runs;
  for (uint32_t at = 0; at < count; at += MAX_LITERAL_RUN) {
    const uint32_t run = std::min(count - at, MAX_LITERAL_RUN);
    runs.push_back(static_cast<uint8_t>(run << 3));
    runs.insert(runs.end(), literals + at, literals + at + run);
  }
  return runs;
}

TEST(TokenWriterTest, LiteralRunsOfEveryLengthAsTheFormatHasThem) {
  const Bytes literals = testing_support::random_bytes(400 + 16, 256, 5);
  for (uint32_t count = 0; count <= 400; ++count) {
    SCOPED_TRACE(::testing::Message() << count << " literals");
    const Bytes want = literal_runs_of(literals.data(), count);
    // With bytes to spare behind it, as for a stretch that more tokens follow.
    Bytes spare(want.size() + 16, 0xEE);
    EXPECT_EQ(put_literal_runs(spare.data(), 0, literals.data(), count), want.size());
    EXPECT_TRUE(std::equal(want.begin(), want.end(), spare.begin()));
    // The last stretch of a stream: exactly its bytes, into exactly its room.
    Bytes exact(want.size(), 0xEE);
    const std::unique_ptr<uint8_t[]> source(new uint8_t[count + 1]);
    std::memcpy(source.get(), literals.data(), count);
    EXPECT_EQ(put_last_literal_runs(exact.data(), 0, source.get(), count), want.size());
    EXPECT_EQ(exact, want);
  }
}

const LiteralRunForm LITERAL_RUN_FORMS[] = {LiteralRunForm::WORDS, LiteralRunForm::AVX2,
                                            LiteralRunForm::AVX512_VBMI};

// Puts back the form the process chose, whatever a test chose.
class LiteralRunFormRestorer {
 public:
  LiteralRunFormRestorer() : form_(literal_run_form()) {}
  ~LiteralRunFormRestorer() { choose_literal_run_form(form_); }
  LiteralRunFormRestorer(const LiteralRunFormRestorer&) = delete;
  LiteralRunFormRestorer& operator=(const LiteralRunFormRestorer&) = delete;

 private:
  LiteralRunForm form_;
};

TEST(TokenWriterTest, TheProcessorPicksTheWidestFormItHas) {
  ASSERT_TRUE(literal_run_form_available(LiteralRunForm::WORDS));
  LiteralRunForm widest = LiteralRunForm::WORDS;
  for (const LiteralRunForm form : LITERAL_RUN_FORMS) {
    if (literal_run_form_available(form)) widest = form;
  }
  EXPECT_EQ(literal_run_form(), widest);
  const LiteralRunFormRestorer restorer;
  // A form the processor lacks is refused, and the choice stays.
  for (const LiteralRunForm form : LITERAL_RUN_FORMS) {
    ASSERT_TRUE(choose_literal_run_form(LiteralRunForm::WORDS));
    EXPECT_EQ(choose_literal_run_form(form), literal_run_form_available(form));
    EXPECT_EQ(literal_run_form(), literal_run_form_available(form) ? form : LiteralRunForm::WORDS);
  }
}

TEST(TokenWriterTest, EveryFormWritesTheFormatsRunsAndNothingPastThem) {
  const LiteralRunFormRestorer restorer;
  const Bytes literals = testing_support::random_bytes(40 * MAX_LITERAL_RUN + 2, 256, 9);
  uint32_t forms_run = 0;
  for (const LiteralRunForm form : LITERAL_RUN_FORMS) {
    if (!choose_literal_run_form(form)) continue;
    ++forms_run;
    // From no run to more than four steps of the widest form, with runs left
    // over for the narrower steps and the words.
    for (uint32_t runs = 0; runs <= 40; ++runs) {
      SCOPED_TRACE(::testing::Message()
                   << "form " << static_cast<int>(form) << ", " << runs << " runs");
      const Bytes want = literal_runs_of(literals.data(), runs * MAX_LITERAL_RUN);
      // Three bytes in, so that no store is aligned, and a guard behind.
      Bytes out(3 + want.size() + 64, 0xEE);
      EXPECT_EQ(put_full_literal_runs(out.data(), 3, literals.data(), runs), 3 + want.size());
      EXPECT_TRUE(std::equal(want.begin(), want.end(), out.begin() + 3));
      EXPECT_TRUE(std::all_of(out.begin() + 3 + static_cast<std::ptrdiff_t>(want.size()), out.end(),
                              [](uint8_t byte) { return byte == 0xEE; }));
      EXPECT_TRUE(
          std::all_of(out.begin(), out.begin() + 3, [](uint8_t byte) { return byte == 0xEE; }));
    }
  }
  EXPECT_GE(forms_run, 1u);
  if (forms_run < 3) {
    std::printf("note: %u of 3 literal-run forms available on this processor\n", forms_run);
  }
}

TEST(FastEncoderTest, StreamIsTheSameWithEveryLiteralRunForm) {
  // Data that does not repeat gives long literal stretches, text and zeros
  // the runs between matches; many segments, some on several threads.
  Bytes input = testing_support::random_bytes(150000, 256, 3);
  const Bytes words = testing_support::wordy_bytes(150000, 4);
  input.insert(input.end(), words.begin(), words.end());
  input.insert(input.end(), 20000, 0);
  const LiteralRunFormRestorer restorer;
  for (const int level : FAST_LEVELS) {
    SCOPED_TRACE(::testing::Message() << "level " << level);
    const FastSettings settings = settings_for_level(level).fast;
    ASSERT_TRUE(choose_literal_run_form(LiteralRunForm::WORDS));
    const Encoding want = encode_fast_on(input, settings, 1, 40000);
    testing_support::expect_encoding_of(want, input);
    for (const LiteralRunForm form : LITERAL_RUN_FORMS) {
      if (!choose_literal_run_form(form)) continue;
      SCOPED_TRACE(::testing::Message() << "form " << static_cast<int>(form));
      testing_support::expect_same_encoding(encode_fast_on(input, settings, 1, 40000), want);
      testing_support::expect_same_encoding(encode_fast_on(input, settings, 3, 40000), want);
    }
  }
}

TEST(TokenWriterTest, MatchTokensTakeTheNarrowestWidth) {
  const struct {
    uint32_t distance;
    uint32_t length;
    Bytes token;
  } cases[] = {
      {31, 8, {0xFB}},
      {31, 4, {0xFF}},
      {1000, 8, {0x42, 0x1F}},
      {8191, 4, {0xFE, 0xFF}},
      {300000, 4, {0x05, 0x9F, 0x24}},
      {FAR_WINDOW_SPAN, 8, {0xF9, 0xFF, 0xFF}},
  };
  for (const auto& c : cases) {
    Bytes out(8, 0);
    const uint32_t end =
        put_match_token(out.data(), 0, c.distance, c.length, size_code_for_distance(c.distance));
    EXPECT_EQ(Bytes(out.begin(), out.begin() + end), c.token) << "distance " << c.distance;
  }
}

}  // namespace
}  // namespace korvandel
