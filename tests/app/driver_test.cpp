// The driver's pure pieces: the rate formula, the suffix test, output names,
// the compression buffer size.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "compression_run.h"
#include "driver.h"
#include "korvandel/korvandel.hpp"
#include "timing.h"
#include "tool_constants.h"

namespace korvandel {
namespace {

// Checks the small pure functions behind the driver: transfer rates, the suffix test, output names
// and the compression buffer size, plus the millisecond clock that the rates are taken from. Rates
// and suffixes run as parameterised tables, one record per case, and the other checks are single
// tests. The expected rates pin the rounding and the order of the arithmetic, so a more exact
// formula would fail them. The name tests work at the edge of the name buffer, where one more
// character must be refused.
struct RateCase {
  const char* what;
  int32_t count;
  int32_t start;
  int32_t end;
  uint64_t bytes_per_second;
};

class BytesPerSecondTest : public ::testing::TestWithParam<RateCase> {};

// Both clock readings count, so equal readings make one tick: 100,000,000 bytes from 0 to 99 take
// 100 ticks, and 100,000,000 * 1000 / 100 gives 1,000,000,000. Across the 32-bit wrap, INT32_MAX
// to INT32_MIN + 9 is 10 steps, hence 11 ticks.
TEST_P(BytesPerSecondTest, FollowsTheSinglePrecisionSteps) {
  const RateCase& c = GetParam();
  EXPECT_EQ(bytes_per_second(c.count, c.start, c.end), c.bytes_per_second) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BytesPerSecondTest,
    ::testing::Values(
        // 33,554,431 rounds up to 2^25 in single precision: exact arithmetic
        // would give 33,554,431,000.
        RateCase{"single precision rounds the count", 33554431, 500, 500, 33554432000ull},
        RateCase{"16,777,003 bytes in one tick", 16777003, 7, 7, 16777003008ull},
        RateCase{"100 ticks", 100000000, 0, 99, 1000000000ull},
        RateCase{"6,400 ticks", 100000000, 1000, 7399, 15625000ull},
        RateCase{"100,000 ticks", 10000000, 5, 100004, 100000ull},
        RateCase{"nothing produced", 0, 3, 9, 0ull},
        RateCase{"a clock that stepped back counts one tick", 1000, 10, 5, 1000000ull},
        RateCase{"readings on both sides of the 32-bit wrap", 11000, INT32_MAX, INT32_MIN + 9,
                 1000000ull}));

TEST(SpeedFigureTest, ShiftComesBeforeTheMultiplication) {
  // One pass of 100,000,000 bytes in 100 ticks: 953 MB/s.
  EXPECT_EQ(bytes_per_second(100000000, 0, 99) >> 20, 953u);
  // 64 passes of the same in 6,400 ticks: 14 per pass, times 64.
  EXPECT_EQ((bytes_per_second(100000000, 0, 6399) >> 20) * 64, 896u);
  // The rounded rate is 2^25 * 1000, which shifts down to exactly 32000; unrounded arithmetic
  // would give 31999.
  EXPECT_EQ(bytes_per_second(33554431, 0, 0) >> 20, 32000u);
  // Single precision turns 16,777,003,000 into 16,777,003,008, a multiple of 1024; without that
  // rounding the shift would give 16383791.
  EXPECT_EQ(bytes_per_second(16777003, 0, 0) >> 10, 16383792u);
  EXPECT_EQ(bytes_per_second(10000000, 0, 99999) >> 10, 97u);
}

TEST(ClockTest, TickAlignmentReturnsAReadingAfterAStep) {
  const int32_t before = read_clock_ms();
  const int32_t start = wait_for_clock_tick();
  // An unchanged reading already counts as one tick, so only a result above 1 shows that the clock
  // moved on.
  EXPECT_GT(clock_ticks(before, start), 1) << "the start lies at least one step later";
  EXPECT_GE(clock_ticks(start, read_clock_ms()), 1);
}

struct SuffixCase {
  const char* name;
  bool compressed;
};

class SuffixTest : public ::testing::TestWithParam<SuffixCase> {};

// The suffix has ten characters with its dot, and case matters. Names shorter than that, even the
// empty one, must simply give false.
TEST_P(SuffixTest, MatchesTheLastTenBytesExactly) {
  EXPECT_EQ(has_compressed_suffix(GetParam().name), GetParam().compressed) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(
    Names, SuffixTest,
    ::testing::Values(SuffixCase{"data.Korvandel", true}, SuffixCase{"dir/data.Korvandel", true},
                      SuffixCase{".Korvandel", true}, SuffixCase{"data.korvandel", false},
                      SuffixCase{"data.KORVANDEL", false}, SuffixCase{"Korvandel", false},
                      SuffixCase{"short", false}, SuffixCase{"", false},
                      SuffixCase{"data.Korvandel.bak", false}, SuffixCase{"data.Korvande", false}));

TEST(OutputNameTest, DecompressionDropsTheSuffix) {
  char out[NAME_BUFFER_SIZE];
  ASSERT_TRUE(make_decompressed_name("dir/data.Korvandel", out));
  EXPECT_STREQ(out, "dir/data");
  // A name that is nothing but the suffix is accepted and leaves an empty string.
  ASSERT_TRUE(make_decompressed_name(".Korvandel", out));
  EXPECT_STREQ(out, "");
}

TEST(OutputNameTest, CompressionAppendsTheSuffix) {
  char out[NAME_BUFFER_SIZE];
  ASSERT_TRUE(make_compressed_name("notes.txt", out));
  EXPECT_STREQ(out, "notes.txt.Korvandel");
  ASSERT_TRUE(make_compressed_name("", out));
  EXPECT_STREQ(out, ".Korvandel");
}

TEST(OutputNameTest, NamesMustFitTheNameBuffer) {
  char out[NAME_BUFFER_SIZE];
  ASSERT_TRUE(make_decompressed_name((std::string(245, 'd') + ".Korvandel").c_str(), out));
  EXPECT_EQ(std::string(out), std::string(245, 'd'));
  // The limit falls on the name given, not on the result: 246 + 10 is 256 characters, refused
  // although the 246 left over would fit.
  EXPECT_FALSE(make_decompressed_name((std::string(246, 'd') + ".Korvandel").c_str(), out));

  ASSERT_TRUE(make_compressed_name(std::string(245, 'c').c_str(), out));
  // 245 characters and the ten of the suffix make 255, the longest name accepted; the terminating
  // null needs one more byte.
  EXPECT_EQ(std::string(out).size(), 255u);
  std::memset(out, 'z', sizeof out);
  EXPECT_FALSE(make_compressed_name(std::string(246, 'c').c_str(), out));
  EXPECT_EQ(out[0], 'z') << "a refused name leaves the buffer alone";
}

TEST(CompressionOutputSizeTest, AlwaysHoldsTheWorstCaseStream) {
  for (const int32_t size :
       {0, 1, 7, 1000, 234884608 - 7, 234884608, 234884609, 1040186944, INT32_MAX}) {
    const size_t buffer = compression_output_size(size);
    // The sum is taken in 64 bits because the last size is INT32_MAX, which leaves a signed 32-bit
    // sum no room for the slack.
    EXPECT_GE(buffer, static_cast<uint64_t>(size) + ENCODE_OUTPUT_SLACK) << size;
    EXPECT_GE(buffer, compress_bound(static_cast<size_t>(size))) << size;
  }
  // The checks above are lower bounds, which an oversized buffer would also pass; this one pins
  // the exact size for a small input.
  EXPECT_EQ(compression_output_size(1000), 1000 + ENCODE_OUTPUT_SLACK);
}

}  // namespace
}  // namespace korvandel
