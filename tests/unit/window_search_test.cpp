// find_in_window: the boundary cases as a table, then a differential test
// against a plain comparison at every offset on many generated haystacks and
// needles (small alphabets where nearly every pair is marked, high bytes,
// needles that continue past the haystack's end in memory). Every search runs
// with the haystack and the needle each ending right before an unmapped page,
// so a read past either faults even without a sanitizer.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "support/byte_test_support.h"
#include "support/guarded_buffer.h"
#include "window_search.h"

namespace korvandel {
namespace {

using testing_support::Bytes;
using testing_support::bytes_of;
using testing_support::GuardedBuffer;
using testing_support::repeated;

constexpr int64_t NOT_FOUND = -1;

// The definition itself: the first offset at which all needle bytes equal the
// haystack's, looking only inside the haystack.
int64_t leftmost_by_plain_scan(const Bytes& haystack, const Bytes& needle) {
  if (needle.size() > haystack.size()) return NOT_FOUND;
  for (size_t off = 0; off + needle.size() <= haystack.size(); ++off) {
    bool equal = true;
    for (size_t j = 0; j < needle.size() && equal; ++j) equal = haystack[off + j] == needle[j];
    if (equal) return static_cast<int64_t>(off);
  }
  return NOT_FOUND;
}

constexpr size_t REGION_CAPACITY = 1 << 17;

// Two regions shared by every test: one holds the haystack, the other the
// needle, each against its own guard page.
struct Regions {
  GuardedBuffer haystack{REGION_CAPACITY};
  GuardedBuffer needle{REGION_CAPACITY};
};

Regions& regions() {
  static Regions shared;
  return shared;
}

// The search with both strings against guard pages, as an offset.
int64_t search_guarded(const Bytes& haystack, const Bytes& needle) {
  EXPECT_TRUE(regions().haystack.ok() && regions().needle.ok());
  const uint8_t* const h = regions().haystack.place_at_end(haystack);
  const uint8_t* const n = regions().needle.place_at_end(needle);
  const uint8_t* const found = find_in_window(h, n, static_cast<uint32_t>(haystack.size()),
                                              static_cast<uint32_t>(needle.size()));
  if (found == nullptr) return NOT_FOUND;
  EXPECT_GE(found, h);
  EXPECT_LE(found + needle.size(), h + haystack.size());
  return found - h;
}

// The search in the encoder's layout: the needle stored right behind the
// haystack, the two ending at a guard page together. Bytes of the needle then
// follow the haystack in memory, and none of them may count.
int64_t search_with_needle_behind(const Bytes& haystack, const Bytes& needle) {
  Bytes joined = haystack;
  joined.insert(joined.end(), needle.begin(), needle.end());
  const uint8_t* const h = regions().haystack.place_at_end(joined);
  const uint8_t* const found =
      find_in_window(h, h + haystack.size(), static_cast<uint32_t>(haystack.size()),
                     static_cast<uint32_t>(needle.size()));
  return found == nullptr ? NOT_FOUND : found - h;
}

struct SearchCase {
  const char* name;
  Bytes haystack;
  Bytes needle;
  int64_t expected;  // offset of the leftmost occurrence, or NOT_FOUND
};

std::vector<SearchCase> search_cases() {
  const Bytes run(40, 0x5A);
  Bytes run_first_differs(8, 0x5A);
  run_first_differs.front() = 0x5B;
  Bytes run_last_differs(4, 0x5A);
  run_last_differs.back() = 0x5B;
  return {
      {"needle_longer_than_haystack", bytes_of("abcdefg"), bytes_of("abcdefgh"), NOT_FOUND},
      {"empty_haystack_short_needle", {}, bytes_of("abcd"), NOT_FOUND},
      {"empty_haystack_long_needle", {}, bytes_of("abcdefgh"), NOT_FOUND},
      {"haystack_as_long_as_needle_equal", bytes_of("abcdefgh"), bytes_of("abcdefgh"), 0},
      {"haystack_as_long_as_needle_last_byte_differs", bytes_of("abcdefgh"), bytes_of("abcdefgi"),
       NOT_FOUND},
      {"haystack_as_long_as_needle_first_byte_differs", bytes_of("abcd"), bytes_of("xbcd"),
       NOT_FOUND},
      {"occurrence_ending_at_last_byte", bytes_of("zzzzzzzzabcdefgh"), bytes_of("abcdefgh"), 8},
      {"tiny_needle_ending_at_last_byte", bytes_of("zzzzzzzzzabc"), bytes_of("zabc"), 8},
      {"occurrence_would_run_past_end", bytes_of("qqqqqqab"), bytes_of("abab"), NOT_FOUND},
      {"first_of_two_occurrences", bytes_of("abcdxabcd"), bytes_of("abcd"), 0},
      {"first_of_many_overlapping", repeated("ab", 20), bytes_of("baba"), 1},
      {"run_with_needle_of_the_run", run, Bytes(8, 0x5A), 0},
      {"run_with_tiny_needle_of_the_run", run, Bytes(4, 0x5A), 0},
      {"run_with_needle_first_byte_differing", run, run_first_differs, NOT_FOUND},
      {"run_with_needle_last_byte_differing", run, run_last_differs, NOT_FOUND},
      {"high_bytes", {0x7F, 0x80, 0x80, 0x7F, 0x80, 0x7F, 0x7F, 0x80}, {0x80, 0x7F, 0x7F, 0x80}, 4},
      {"only_byte_zero_pairs", Bytes(12, 0), {0, 0, 0, 0, 0, 0, 0, 1}, NOT_FOUND},
      // A tail-probe skip of n - 1 must land exactly on the occurrence.
      {"occurrence_right_after_a_full_skip", bytes_of("xxxxxxxabcdefgh"), bytes_of("abcdefgh"), 7},
      // ... and one of n - 3 after the second probe: at offset 0 the tail pair
      // "bc" is marked, the pair "xa" at offset 4 is not.
      {"occurrence_right_after_a_second_probe_skip", bytes_of("xxxxxabcdefgh"),
       bytes_of("abcdefgh"), 5},
      {"short_needle_completed_behind_the_end", bytes_of("qqqqqqabab"), bytes_of("abababab"),
       NOT_FOUND},
      // A 19-byte needle, the longest of the pair-table scan: its last word
      // comparison starts at needle byte 0.
      {"longest_table_needle", bytes_of("--abcdefghijklmnopqrrabcdefghijklmnopqrs"),
       bytes_of("abcdefghijklmnopqrs"), 21},
      {"longest_table_needle_differing_in_byte_0", bytes_of("--xbcdefghijklmnopqrs"),
       bytes_of("abcdefghijklmnopqrs"), NOT_FOUND},
      // Lengths the encoder never asks for, answered by the plain scan.
      {"empty_needle_is_at_offset_0", bytes_of("abc"), {}, 0},
      {"empty_needle_in_empty_haystack", {}, {}, 0},
      {"one_byte_needle", bytes_of("xyzzy"), bytes_of("z"), 2},
      {"two_byte_needle_past_end", bytes_of("xyza"), bytes_of("ab"), NOT_FOUND},
      {"three_byte_needle", bytes_of("aabaabc"), bytes_of("abc"), 4},
      {"twenty_byte_needle", bytes_of("-abcdefghijklmnopqrst"), bytes_of("abcdefghijklmnopqrst"),
       1},
      {"long_needle_completed_behind_the_end", bytes_of("qqqqqabababababababababab"),
       bytes_of("abababababababababab"
                "a"),
       NOT_FOUND},
  };
}

class FindInWindowCaseTest : public ::testing::TestWithParam<SearchCase> {};

TEST_P(FindInWindowCaseTest, GivesTheLeftmostOccurrenceInsideTheHaystack) {
  const SearchCase& c = GetParam();
  ASSERT_EQ(leftmost_by_plain_scan(c.haystack, c.needle), c.expected) << "case table is wrong";
  EXPECT_EQ(search_guarded(c.haystack, c.needle), c.expected);
  EXPECT_EQ(search_with_needle_behind(c.haystack, c.needle), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, FindInWindowCaseTest, ::testing::ValuesIn(search_cases()),
                         [](const ::testing::TestParamInfo<SearchCase>& param_info) {
                           return std::string(param_info.param.name);
                         });

TEST(FindInWindowTest, NeedleLongerThanHaystackReadsNeitherString) {
  // Both pointers point at inaccessible memory; any read faults.
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  void* p = mmap(nullptr, page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(p, MAP_FAILED);
  const auto* inaccessible = static_cast<const uint8_t*>(p);
  EXPECT_EQ(find_in_window(inaccessible, inaccessible, 7, 8), nullptr);
  EXPECT_EQ(find_in_window(inaccessible, inaccessible, 0, 4), nullptr);
  EXPECT_EQ(find_in_window(nullptr, nullptr, 3, 4), nullptr);
  munmap(p, page);
}

TEST(FindInWindowTest, EmptyNeedleGivesTheHaystackWithoutReading) {
  EXPECT_EQ(find_in_window(nullptr, nullptr, 0, 0), nullptr);  // the haystack pointer itself
  const uint8_t byte = 1;
  EXPECT_EQ(find_in_window(&byte, nullptr, 1, 0), &byte);
}

// ---------------------------------------------------------------------------
// Differential test: random haystacks and needles from several byte sources;
// needles are often cut from the haystack (so that they occur), sometimes
// with one byte changed, and sometimes made to continue past the haystack's
// end.

struct ByteSource {
  const char* name;
  std::vector<uint8_t> values;  // drawn uniformly; empty means any byte
};

std::vector<ByteSource> byte_sources() {
  std::vector<uint8_t> high(128);
  for (size_t i = 0; i < high.size(); ++i) high[i] = static_cast<uint8_t>(0x80 + i);
  return {
      {"two_values", {0x00, 0x01}},
      {"two_high_values", {0x80, 0xFF}},
      {"three_values", {'a', 'b', 'c'}},
      {"three_values_mixed_halves", {0x7F, 0x80, 0xFE}},
      {"high_half", high},
      {"any_byte", {}},
  };
}

uint8_t draw(std::mt19937& rng, const ByteSource& source) {
  if (source.values.empty()) return static_cast<uint8_t>(rng());
  return source.values[rng() % source.values.size()];
}

Bytes draw_bytes(std::mt19937& rng, const ByteSource& source, size_t count) {
  Bytes out(count);
  for (uint8_t& b : out) b = draw(rng, source);
  return out;
}

enum class NeedleKind { drawn, cut_from_haystack, cut_and_changed, running_past_end };

Bytes make_needle(std::mt19937& rng, const ByteSource& source, const Bytes& haystack, size_t n,
                  NeedleKind kind) {
  if (kind == NeedleKind::drawn || haystack.size() < n) return draw_bytes(rng, source, n);
  if (kind == NeedleKind::running_past_end && n > 1) {
    // The haystack's last k bytes start the needle, and the needle itself
    // (stored behind the haystack) completes it.
    const size_t k = 1 + rng() % (n - 1);
    Bytes needle(haystack.end() - static_cast<ptrdiff_t>(k), haystack.end());
    const Bytes rest = draw_bytes(rng, source, n - k);
    needle.insert(needle.end(), rest.begin(), rest.end());
    return needle;
  }
  const size_t at = rng() % (haystack.size() - n + 1);
  Bytes needle(haystack.begin() + static_cast<ptrdiff_t>(at),
               haystack.begin() + static_cast<ptrdiff_t>(at + n));
  if (kind == NeedleKind::cut_and_changed && n > 0) {
    // Change the first, the last or a middle byte: the probes look at the
    // tail, the first word at the head.
    const size_t which[] = {0, n - 1, rng() % n};
    needle[which[rng() % 3]] ^= static_cast<uint8_t>(1 + rng() % 255);
  }
  return needle;
}

class FindInWindowDifferentialTest : public ::testing::TestWithParam<ByteSource> {};

TEST_P(FindInWindowDifferentialTest, AgreesWithAPlainScan) {
  const ByteSource& source = GetParam();
  std::mt19937 rng(static_cast<uint32_t>(std::hash<std::string>{}(source.name)));
  const NeedleKind kinds[] = {NeedleKind::drawn, NeedleKind::cut_from_haystack,
                              NeedleKind::cut_and_changed, NeedleKind::running_past_end};
  size_t found_count = 0;
  size_t trials = 0;
  for (uint32_t n = 0; n <= 24; ++n) {
    for (int round = 0; round < 160; ++round) {
      // Mostly short haystacks, where the ends matter, some long ones.
      const size_t length = round % 8 == 0 ? rng() % 3000 : rng() % 64;
      const Bytes haystack = draw_bytes(rng, source, length);
      const NeedleKind kind = kinds[round % 4];
      const Bytes needle = make_needle(rng, source, haystack, n, kind);
      const int64_t want = leftmost_by_plain_scan(haystack, needle);
      SCOPED_TRACE(::testing::Message()
                   << "n=" << n << " length=" << length << " kind=" << static_cast<int>(kind));
      ASSERT_EQ(search_guarded(haystack, needle), want);
      ASSERT_EQ(search_with_needle_behind(haystack, needle), want);
      found_count += want != NOT_FOUND;
      ++trials;
    }
  }
  // Both outcomes must be well represented for the comparison to mean much.
  EXPECT_GT(found_count, trials / 10);
  EXPECT_LT(found_count, trials - trials / 10);
}

INSTANTIATE_TEST_SUITE_P(Sources, FindInWindowDifferentialTest, ::testing::ValuesIn(byte_sources()),
                         [](const ::testing::TestParamInfo<ByteSource>& param_info) {
                           return std::string(param_info.param.name);
                         });

TEST(FindInWindowTest, FindsAnOccurrenceAtEveryOffsetForEveryLength) {
  // A haystack of distinct bytes, with a needle of other distinct bytes
  // planted at each possible offset in turn: whatever the skips, the scan
  // meets the occurrence's start.
  constexpr size_t LENGTH = 60;
  for (uint32_t n = 1; n <= 24; ++n) {
    Bytes needle(n);
    for (uint32_t j = 0; j < n; ++j) needle[j] = static_cast<uint8_t>(0xC0 + j);
    for (size_t at = 0; at + n <= LENGTH; ++at) {
      Bytes haystack(LENGTH);
      for (size_t i = 0; i < LENGTH; ++i) haystack[i] = static_cast<uint8_t>(i);
      std::copy(needle.begin(), needle.end(), haystack.begin() + static_cast<ptrdiff_t>(at));
      ASSERT_EQ(search_guarded(haystack, needle), static_cast<int64_t>(at))
          << "n=" << n << " at=" << at;
    }
  }
}

TEST(FindInWindowTest, LongHaystackOfTwoValues) {
  // Every pair is marked, so the scan compares at nearly every offset of a
  // window as long as the encoder's mid window.
  std::mt19937 rng(11);
  Bytes haystack(100000);
  for (uint8_t& b : haystack) b = static_cast<uint8_t>(rng() & 1);
  for (uint32_t n : {4u, 8u}) {
    for (int round = 0; round < 20; ++round) {
      Bytes needle(n);
      for (uint8_t& b : needle) b = static_cast<uint8_t>(rng() & 1);
      if (round % 2 == 0) needle.assign(haystack.end() - 3 - n, haystack.end() - 3);
      ASSERT_EQ(search_guarded(haystack, needle), leftmost_by_plain_scan(haystack, needle));
    }
  }
}

}  // namespace
}  // namespace korvandel
