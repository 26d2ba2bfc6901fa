// Benchmark-mode runs of the tool: exactly one argument after the file name.
// Each run copies 512 GiB for its yardstick, so these tests take tens of
// seconds each and carry a label of their own.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli_harness.h"

namespace korvandel_cli {
namespace {

namespace fs = std::filesystem;

// The four comparison lines, with the machine's figures left open.
std::string copy_comparison_lines() {
  // Everything but the address, the clock counts and the ratio is matched literally. The total is
  // fixed by the sizes: 1024 copies of a 512MB block are 524288MB.
  return "Memory pool starting address: 0x" + ANY_HEX + " ... 64 byte aligned, OK\n" +
         "Copying a 512MB block 1024 times i.e. 512GB READ + 512GB WRITTEN ...\n" +
         "memcpy(): (512MB block); 524288MB copied in " + ANY_NUMBER + " clocks or " + ANY_NUMBER +
         "." + ANY_NUMBER + "MB per clock\n" +
         "RAM-to-RAM performance vs memcpy() ratio (bigger-the-better): " + ANY_NUMBER + "%\n";
}

// Reads the number after the first occurrence of the prefix; std::stoull stops at the first
// non-digit, so a unit behind it does no harm. A missing prefix gives UINT64_MAX, whose remainder
// by 64 is 63, so the multiple-of-64 check below fails instead of passing by accident.
uint64_t number_after(const std::string& text, const std::string& prefix) {
  const size_t at = text.find(prefix);
  if (at == std::string::npos) return UINT64_MAX;
  return std::stoull(text.substr(at + prefix.size()));
}

TEST(BenchmarkModeTest, DecompressionMakes64PassesThenComparesWithTheCopy) {
  ScratchFolder folder;
  // 100 zero bytes, as the encoder writes them.
  const std::vector<uint8_t> stream = {
      0x20, 0, 0, 0, 0, 0x27, 0x43, 0x83, 0xC3, 0xFB, 0xFB, 0xFB, 0xFB, 0xFB, 0x38, 0,
      0,    0, 0, 0, 0, 0,    0x38, 0,    0,    0,    0,    0,    0,    0,    0x38, 0,
      0,    0, 0, 0, 0, 0,    0x38, 0,    0,    0,    0,    0,    0,    0};
  // The transcript below spells out 46 bytes, so a slip in the table stops the test here, before
  // the long run.
  ASSERT_EQ(stream.size(), 46u);
  write_file(folder.path / "zeros.Korvandel", stream);
  const ToolRun run = run_tool(folder.path, {"zeros.Korvandel", "bench"});
  EXPECT_EQ(run.exit_code, 0);
  std::string why;
  EXPECT_TRUE(matches_transcript(run.out,
                                 banner_line() + "Decompressing 46 bytes ...\n" +
                                     "RAM-to-RAM performance: " + ANY_NUMBER + " MB/s.\n" +
                                     copy_comparison_lines(),
                                 why))
      << why << "\n"
      << run.out;
  EXPECT_EQ(number_after(run.out, "RAM-to-RAM performance: ") % 64, 0u)
      << "64 passes: the figure is a multiple of 64";
  // The result lands under the input's name without its suffix, and benchmark mode must still
  // write it in full.
  EXPECT_EQ(read_file(folder.path / "zeros"), std::vector<uint8_t>(100, 0));
}

TEST(BenchmarkModeTest, SmallCompressionRunsTheCopyInAnAreaOfItsOwn) {
  ScratchFolder folder;
  write_file(folder.path / "small", {1, 2, 3, 4, 5});
  const ToolRun run = run_tool(folder.path, {"small", "bench"});
  EXPECT_EQ(run.exit_code, 0);
  std::string why;
  EXPECT_TRUE(matches_transcript(run.out,
                                 banner_line() + "Compressing 5 bytes ...\n" +
                                     "|; Each rotation means 64KB are encoded; Done 100%\n"
                                     "NumberOfFullLiterals (lower-the-better): 0\n"
                                     "NumberOf(Tiny)Matches[Tiny]Window (4): 0\n"
                                     "NumberOf(Short)Matches[Tiny]Window (8): 0\n"
                                     "RAM-to-RAM performance: " +
                                     ANY_NUMBER + " KB/s.\n" + copy_comparison_lines(),
                                 why))
      << why << "\n"
      << run.out;
  // Five distinct bytes offer no match, so the stream is a single literal run: the head byte 5 * 8
  // = 0x28, then the bytes themselves.
  EXPECT_EQ(read_file(folder.path / "small.Korvandel"),
            (std::vector<uint8_t>{0x28, 1, 2, 3, 4, 5}));
}

TEST(BenchmarkModeTest, FailedWriteSkipsTheCopyComparison) {
  UnwritableFolder folder;
  write_file(folder.path / "w", {1, 2, 3});
  // The input has to be in place before seal(), as the folder is meant to refuse new files from
  // then on. Where sealing does not work, the write would not fail and the test would prove
  // nothing, so it is skipped.
  if (!folder.seal()) GTEST_SKIP() << folder.why_not;
  const ToolRun run = run_tool(folder.path, {"w", "bench"});
  EXPECT_EQ(run.exit_code, 13);
  // "Memory pool" opens the comparison lines, so its absence shows that the comparison was not
  // reported.
  EXPECT_EQ(run.out.find("Memory pool"), std::string::npos);
  EXPECT_NE(run.out.find("Korvandel: Can't write 'w.Korvandel' file.\n"), std::string::npos);
}

}  // namespace
}  // namespace korvandel_cli
