// The copy comparison's arithmetic and pool placement.
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "copy_benchmark.h"

namespace korvandel {
namespace {

// Pins the figures worked out from a copy's clock count and a second rate, and where the copy pool
// starts. The expected rates fit 524,288,000 divided by the clocks and cut to a whole number:
// 100,001 clocks give 5242. The ratio is then the second rate in percent of that, 896 * 100 /
// 5242, cut to 17.
TEST(CopyFiguresTest, HundredThousandClocks) {
  const CopyFigures figures = copy_figures(100001, 896);
  EXPECT_EQ(figures.clocks, 100001);
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", static_cast<double>(figures.mb_per_clock));
  EXPECT_STREQ(text, "5.243");
  EXPECT_EQ(figures.copy_rate, 5242);
  EXPECT_EQ(figures.ratio, 17);
}

TEST(CopyFiguresTest, RatioHasNoUpperCap) {
  // 524,288 MB in 100 clocks is 5,242,880 MB/s; a run faster than that shows more than 100.
  const CopyFigures figures = copy_figures(100, 6000000);
  EXPECT_EQ(figures.copy_rate, 5242880);
  EXPECT_EQ(figures.ratio, 114);
}

// 524,288,000 / 600,000,000 is below 1 and is cut to 0, so the ratio has no divisor and is set to
// 0.
TEST(CopyFiguresTest, ZeroCopyRateGivesZeroRatio) {
  const CopyFigures figures = copy_figures(600000000, 896);
  EXPECT_EQ(figures.copy_rate, 0);
  EXPECT_EQ(figures.ratio, 0);
}

TEST(CopyFiguresTest, BackwardClockCountsOneTick) {
  const CopyFigures figures = copy_figures(-5, 1);
  EXPECT_EQ(figures.clocks, 1);
  EXPECT_EQ(figures.copy_rate, 524288000);
}

// The rate is cut to 1 here, so the ratio would be INT64_MAX * 100, far beyond its 32-bit limit.
TEST(CopyFiguresTest, HugeRatioIsClampedNotUndefined) {
  const CopyFigures figures = copy_figures(524287999, INT64_MAX);
  EXPECT_EQ(figures.copy_rate, 1);
  EXPECT_EQ(figures.ratio, INT32_MAX);
}

// The 64 offsets cover every remainder modulo 64, wherever the vector's memory begins. The
// furthest pool start is 63 + 64 = 127 bytes in, well inside the buffer.
TEST(CopyPoolTest, StartsOneToSixtyFourBytesInOnASixtyFourByteBoundary) {
  std::vector<uint8_t> buffer(256);
  for (size_t offset = 0; offset < 64; ++offset) {
    uint8_t* const start = buffer.data() + offset;
    uint8_t* const pool = copy_pool_start(start);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(pool) % 64, 0u);
    EXPECT_GE(pool - start, 1);
    EXPECT_LE(pool - start, 64);
    if (reinterpret_cast<uintptr_t>(start) % 64 == 0) {
      EXPECT_EQ(pool - start, 64);
    }
  }
}

}  // namespace
}  // namespace korvandel
