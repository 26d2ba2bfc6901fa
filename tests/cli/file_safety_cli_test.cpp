// The tool's promises about users' files, tried as a careless or a hostile
// user would: links at the output name, the input reachable under the output
// name, files that tell a size they do not have, files that are no files,
// private permission bits and a disk that fills up.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "cli_harness.h"

namespace korvandel_cli {
namespace {

namespace fs = std::filesystem;

const std::vector<uint8_t> IMPORTANT = {'I', 'M', 'P', 'O', 'R', 'T', 'A', 'N', 'T', '\n'};

uint32_t mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

bool is_link(const fs::path& path) {
  return fs::is_symlink(fs::symlink_status(path));
}

// Both directions: the file the tool reads and the one it writes.
struct Direction {
  const char* name;
  std::string input;
  std::vector<uint8_t> input_bytes;
  std::string output;
  std::vector<uint8_t> output_bytes;
};

void PrintTo(const Direction& d, std::ostream* os) {
  *os << d.name;
}

std::vector<Direction> directions() {
  return {{"compression", "doc", letters_input(), "doc.Korvandel", LETTERS_STREAM},
          {"decompression", "doc.Korvandel", LETTERS_STREAM, "doc", letters_input()}};
}

class FileSafetyTest : public ::testing::TestWithParam<Direction> {};

TEST_P(FileSafetyTest, SymlinkAtTheOutputNameIsReplacedAndItsTargetUntouched) {
  const Direction& d = GetParam();
  ScratchFolder folder;
  write_file(folder.path / "victim", IMPORTANT);
  write_file(folder.path / d.input, d.input_bytes);
  fs::create_symlink("victim", folder.path / d.output);
  const ToolRun run = run_tool(folder.path, {d.input});
  ASSERT_EQ(run.exit_code, 0) << run.out;
  EXPECT_EQ(read_file(folder.path / "victim"), IMPORTANT);
  EXPECT_FALSE(is_link(folder.path / d.output));
  EXPECT_EQ(read_file(folder.path / d.output), d.output_bytes);
}

TEST_P(FileSafetyTest, HardLinkOfTheInputAtTheOutputNameKeepsTheInput) {
  const Direction& d = GetParam();
  ScratchFolder folder;
  write_file(folder.path / d.input, d.input_bytes);
  fs::create_hard_link(folder.path / d.input, folder.path / d.output);
  const ToolRun run = run_tool(folder.path, {d.input});
  ASSERT_EQ(run.exit_code, 0) << run.out;
  EXPECT_EQ(read_file(folder.path / d.input), d.input_bytes) << "the input was destroyed";
  EXPECT_EQ(read_file(folder.path / d.output), d.output_bytes);
}

TEST_P(FileSafetyTest, OutputKeepsThePermissionBitsOfThePrivateInput) {
  const Direction& d = GetParam();
  ScratchFolder folder;
  write_file(folder.path / d.input, d.input_bytes);
  for (const uint32_t mode : {0600u, 0640u, 0755u}) {
    ASSERT_EQ(chmod((folder.path / d.input).c_str(), mode), 0);
    const ToolRun run = run_tool(folder.path, {d.input});
    ASSERT_EQ(run.exit_code, 0) << run.out;
    EXPECT_EQ(mode_of(folder.path / d.output), mode) << std::oct << mode;
    EXPECT_EQ(read_file(folder.path / d.output), d.output_bytes);
  }
}

TEST_P(FileSafetyTest, FullDiskKeepsTheOldOutputAndLeavesNoPartialFile) {
  const Direction& d = GetParam();
  // 64 KiB of disk, of which the old output takes 40 KiB: the new output,
  // 8 MiB of zeros or their stream of about 1.1 MiB, cannot fit.
  SmallDisk disk(64 << 10);
  if (!disk.mounted) GTEST_SKIP() << disk.why_not;
  const std::vector<uint8_t> zeros(8 << 20, 0);
  ScratchFolder staging;
  write_file(staging.path / "zeros", zeros);
  ASSERT_EQ(run_tool(staging.path, {"zeros"}).exit_code, 0);
  const std::vector<uint8_t> stream = read_file(staging.path / "zeros.Korvandel");
  ASSERT_GT(stream.size(), 64u << 10);

  const bool compressing = d.output.size() > d.input.size();
  // The input lives outside the small disk; a relative path reaches it.
  const fs::path input = staging.path / (compressing ? "doc" : "doc.Korvandel");
  write_file(input, compressing ? zeros : stream);
  fs::create_symlink(input, disk.path / d.input);
  const std::vector<uint8_t> old_output(40 << 10, 0xEE);
  write_file(disk.path / d.output, old_output);

  const ToolRun run = run_tool(disk.path, {d.input});
  EXPECT_EQ(run.exit_code, 13);
  EXPECT_NE(run.out.find("Korvandel: Can't write '" + d.output + "' file.\n"), std::string::npos)
      << run.out;
  EXPECT_EQ(read_file(disk.path / d.output), old_output) << "the old output was lost";
  EXPECT_EQ(folder_entries(disk.path), (std::vector<std::string>{"doc", "doc.Korvandel"}))
      << "a partial or temporary file was left";
}

INSTANTIATE_TEST_SUITE_P(Directions, FileSafetyTest, ::testing::ValuesIn(directions()),
                         [](const ::testing::TestParamInfo<Direction>& param_info) {
                           return std::string(param_info.param.name);
                         });

// Inputs the tool must refuse at once, with nothing written: files whose told
// size is not their content, and things that are not files at all.
struct RefusedInput {
  const char* name;
  std::string target;  // what the input name links to
  bool fifo;           // a FIFO made in the folder instead of a link
  std::string message;
};

void PrintTo(const RefusedInput& c, std::ostream* os) {
  *os << c.name;
}

std::vector<RefusedInput> refused_inputs() {
  return {
      {"proc_file_with_size_0", "/proc/self/status", false,
       "Korvandel: 'in' file changed while it was read.\n"},
      {"character_device", "/dev/zero", false, "Korvandel: 'in' is not a regular file.\n"},
      {"fifo_without_writer", "", true, "Korvandel: 'in' is not a regular file.\n"},
  };
}

class RefusedInputTest : public ::testing::TestWithParam<RefusedInput> {};

TEST_P(RefusedInputTest, IsRefusedWithoutWaitingAndWritesNothing) {
  const RefusedInput& c = GetParam();
  ScratchFolder folder;
  if (c.fifo) {
    ASSERT_EQ(mkfifo((folder.path / "in").c_str(), 0600), 0);
  } else {
    if (!fs::exists(c.target)) GTEST_SKIP() << c.target << " does not exist here";
    fs::create_symlink(c.target, folder.path / "in");
  }
  // Bounded, so that a tool that blocks fails the test instead of hanging it.
  const ToolRun run = run_tool(folder.path, {"in"}, 20);
  EXPECT_EQ(run.exit_code, 13);
  expect_transcript(run, banner_line() + c.message);
  EXPECT_EQ(folder_entries(folder.path), std::vector<std::string>{"in"});
}

INSTANTIATE_TEST_SUITE_P(Inputs, RefusedInputTest, ::testing::ValuesIn(refused_inputs()),
                         [](const ::testing::TestParamInfo<RefusedInput>& param_info) {
                           return std::string(param_info.param.name);
                         });

}  // namespace
}  // namespace korvandel_cli
