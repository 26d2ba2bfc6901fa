// The counters summed over a stream's blocks (block-wise and streaming
// compression): each is held at UINT32_MAX once the sum would pass it, never
// wrapped round to a small count, and each is summed on its own.
#include <gtest/gtest.h>

#include <cstdint>

#include "block_accounting.h"

namespace korvandel {
namespace {

constexpr uint32_t MAX = UINT32_MAX;

struct HeldSum {
  uint32_t a, b, sum;
};

TEST(BlockAccounting, SumsAreHeldAtTheLargestCountInsteadOfWrapping) {
  const HeldSum cases[] = {
      {0, 0, 0},
      {3, 4, 7},
      {MAX - 1, 1, MAX},                // reaches the largest count exactly
      {MAX, 1, MAX},                    // already held
      {1, MAX, MAX},                    // the block alone is the largest count
      {MAX - 5, 10, MAX},               // would wrap to 4
      {MAX, MAX, MAX},                  // would wrap to MAX - 1
      {0x80000000u, 0x80000000u, MAX},  // would wrap to 0
  };
  for (const HeldSum& c : cases) {
    SCOPED_TRACE(testing::Message() << c.a << " + " << c.b);
    EXPECT_EQ(add_held(c.a, c.b), c.sum);
    EncodeStats sum{c.a, c.a, c.a};
    add_stats(sum, EncodeStats{c.b, c.b, c.b});
    EXPECT_EQ(sum.full_literal_runs, c.sum);
    EXPECT_EQ(sum.tiny_window_tiny_matches, c.sum);
    EXPECT_EQ(sum.tiny_window_short_matches, c.sum);
  }
}

TEST(BlockAccounting, EachCounterIsSummedOnItsOwn) {
  EncodeStats sum{MAX - 2, 10, 0};
  add_stats(sum, EncodeStats{5, MAX - 10, 7});
  EXPECT_EQ(sum.full_literal_runs, MAX);
  EXPECT_EQ(sum.tiny_window_tiny_matches, MAX);
  EXPECT_EQ(sum.tiny_window_short_matches, 7u);

  add_stats(sum, EncodeStats{1, 1, 1});
  EXPECT_EQ(sum.full_literal_runs, MAX);
  EXPECT_EQ(sum.tiny_window_tiny_matches, MAX);
  EXPECT_EQ(sum.tiny_window_short_matches, 8u);
}

}  // namespace
}  // namespace korvandel
