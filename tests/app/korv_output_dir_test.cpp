// korv's output names: the suffix added or taken off, the folders of
// --output-dir-flat and --output-dir-mirror, and the clashes between them.
#include "korv_output_dir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvandel::korv {
namespace {

// Runs tables of option sets and inputs through the functions that choose korv's output names, and
// compares the status, the name and any clash they report. This helper packs each table row into
// one options record, which both tests then pass on. The first test names one input at a time. The
// second looks at a whole list of inputs, where two good names can still collide.
KorvOptions options_of(Mode mode, const std::string& suffix, OutputDir kind,
                       const std::string& folder, bool force = false) {
  KorvOptions options;
  options.mode = mode;
  options.suffix = suffix;
  options.output_dir_kind = kind;
  options.output_dir = folder;
  options.force = force;
  return options;
}

// Each row changes the mode, suffix, folder kind or force flag and states the outcome. With the
// suffix ".kv", "b.kv" is refused as already compressed, but force turns the same input into
// "b.kv.kv".
TEST(KorvOutputNamesTest, SuffixAndFoldersGiveTheOutputName) {
  const std::string K = ".Korvandel";
  const struct {
    Mode mode;
    std::string suffix;
    OutputDir kind;
    std::string folder;
    bool force;
    std::string input;
    NameStatus status;
    std::string name;
  } cases[] = {
      {Mode::compress, K, OutputDir::beside, "", false, "a/b.txt", NameStatus::ok,
       "a/b.txt.Korvandel"},
      {Mode::compress, ".kv", OutputDir::beside, "", false, "b", NameStatus::ok, "b.kv"},
      {Mode::compress, ".kv", OutputDir::beside, "", false, "b.kv", NameStatus::has_suffix, ""},
      // Either suffix says "compressed already".
      {Mode::compress, ".kv", OutputDir::beside, "", false, "b.Korvandel", NameStatus::has_suffix,
       ""},
      {Mode::compress, ".kv", OutputDir::beside, "", true, "b.kv", NameStatus::ok, "b.kv.kv"},
      {Mode::decompress, K, OutputDir::beside, "", false, "a/b.Korvandel", NameStatus::ok, "a/b"},
      {Mode::decompress, ".kv", OutputDir::beside, "", false, "b.kv", NameStatus::ok, "b"},
      {Mode::decompress, ".kv", OutputDir::beside, "", false, "b.Korvandel", NameStatus::ok, "b"},
      {Mode::decompress, ".kv", OutputDir::beside, "", false, "b.txt", NameStatus::unknown_suffix,
       ""},
      // A suffix alone names nothing to expand into.
      {Mode::decompress, K, OutputDir::beside, "", false, "a/.Korvandel",
       NameStatus::unknown_suffix, ""},
      {Mode::compress, K, OutputDir::flat, "out", false, "a/b/c", NameStatus::ok,
       "out/c.Korvandel"},
      {Mode::decompress, K, OutputDir::flat, "o/p", false, "/x/c.Korvandel", NameStatus::ok,
       "o/p/c"},
      {Mode::compress, K, OutputDir::mirror, "m", false, "a/./b//c", NameStatus::ok,
       "m/a/b/c.Korvandel"},
      {Mode::compress, K, OutputDir::mirror, "m", false, "/abs/c", NameStatus::ok,
       "m/abs/c.Korvandel"},
      {Mode::compress, K, OutputDir::mirror, "m", false, "../c", NameStatus::leaves_folder, ""},
      {Mode::decompress, K, OutputDir::mirror, "m", false, "a/../c.Korvandel",
       NameStatus::leaves_folder, ""},
  };
  // Rows are independent, and the input is printed on a mismatch because it is what tells the
  // failing row apart.
  for (const auto& c : cases) {
    const OutputNaming naming =
        output_name_for(options_of(c.mode, c.suffix, c.kind, c.folder, c.force), c.input);
    EXPECT_EQ(naming.status, c.status) << c.input;
    // A refused input has no name to compare, so the empty name in those rows is only a filler.
    if (c.status == NameStatus::ok) {
      EXPECT_EQ(naming.name, c.name) << c.input;
    }
  }
}

TEST(KorvOutputNamesTest, ClashesAreFoundOnlyWithAnOutputFolder) {
  std::string first, second, output;
  // Under a flat folder only the last path component survives, so "a/same" and "b/same" both
  // become "o/same.Korvandel". The entries "x" and "-" must not be reported.
  const std::vector<std::string> inputs = {"x", "a/same", "-", "b/same"};
  EXPECT_TRUE(find_name_clash(options_of(Mode::compress, ".Korvandel", OutputDir::flat, "o"),
                              inputs, first, second, output));
  // The clashing inputs come back in list order, the earlier one first.
  EXPECT_EQ(first, "a/same");
  EXPECT_EQ(second, "b/same");
  EXPECT_EQ(output, "o/same.Korvandel");
  // A mirrored folder keeps "a" and "b" apart, so the same list gives two different names.
  EXPECT_FALSE(find_name_clash(options_of(Mode::compress, ".Korvandel", OutputDir::mirror, "o"),
                               inputs, first, second, output));
  // Without an output folder even the same input given twice is not reported.
  EXPECT_FALSE(find_name_clash(options_of(Mode::compress, ".Korvandel", OutputDir::beside, ""),
                               {"a", "a"}, first, second, output));
  // Testing writes nothing, so nothing clashes.
  EXPECT_FALSE(find_name_clash(options_of(Mode::test, ".Korvandel", OutputDir::flat, "o"),
                               {"a/s.Korvandel", "b/s.Korvandel"}, first, second, output));
}

}  // namespace
}  // namespace korvandel::korv
