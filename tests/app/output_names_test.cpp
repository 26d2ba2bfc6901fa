// The suffix and the output names both front ends give.
#include "output_names.h"

#include <gtest/gtest.h>

#include <string>

namespace korvandel {
namespace {

TEST(OutputNamesTest, SuffixAndNamesBothWays) {
  const struct {
    std::string input;
    bool compressed;
    std::string decompressed;  // empty: no decompression's output
  } cases[] = {
      {"data.Korvandel", true, "data"},
      {"dir/data.txt.Korvandel", true, "dir/data.txt"},
      {".Korvandel", true, ""},  // nothing but the suffix names no output
      {"data.korvandel", false, ""},
      {"data.Korvandel.", false, ""},
      {"Korvandel", false, ""},
      {"", false, ""},
      {std::string("a\0b.Korvandel", 13), true, std::string("a\0b", 3)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(has_compressed_suffix(c.input), c.compressed) << c.input;
    EXPECT_EQ(decompressed_name_of(c.input), c.decompressed) << c.input;
    EXPECT_EQ(compressed_name_of(c.input), c.input + ".Korvandel");
  }
  EXPECT_EQ(decompressed_name_of(compressed_name_of("notes.txt")), "notes.txt");
}

}  // namespace
}  // namespace korvandel
