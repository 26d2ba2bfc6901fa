// A file size limit (ulimit -f) that the output outgrows, in both programs:
// the limit's signal ends the run as it would any program, but not before
// the partial temporary file is removed; where the signal is ignored, the
// write fails and the run says so. A file that had the output name is kept
// either way.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <csignal>
#include <filesystem>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "cli_harness.h"

namespace korvandel_cli {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

const Bytes OLD_OUTPUT = {'o', 'l', 'd', '\n'};

struct Program {
  const char* name;
  bool korv;
  const char* refusal;  // its message when the write fails
  int failure_exit;
};

void PrintTo(const Program& p, std::ostream* os) {
  *os << p.name;
}

class FileSizeLimitTest : public ::testing::TestWithParam<Program> {
 protected:
  // 1 MiB without repeats, whose stream is larger still; the limit of 64
  // blocks (32 or 64 KiB, as the shell counts them) is far below either.
  void SetUp() override {
    std::mt19937 random(7);
    Bytes noise(1 << 20);
    for (uint8_t& b : noise) b = static_cast<uint8_t>(random());
    write_file(folder_.path / "in", noise);
    write_file(folder_.path / "in.Korvandel", OLD_OUTPUT);
  }

  // The program on "in" under the limit, `prelude` run first in the shell.
  ProgramRun run_limited(const std::string& prelude) {
    const Program& p = GetParam();
    const std::string binary = p.korv ? korv_binary() : korvandel_binary();
    const std::string command =
        prelude + "ulimit -c 0 && ulimit -f 64 && exec \"$0\" " + (p.korv ? "-f in" : "in");
    return run_program("/bin/sh", folder_.path, {"-c", command, binary});
  }

  void expect_old_output_alone() {
    EXPECT_EQ(read_file(folder_.path / "in.Korvandel"), OLD_OUTPUT) << "the old output was lost";
    EXPECT_EQ(folder_entries(folder_.path), (std::vector<std::string>{"in", "in.Korvandel"}))
        << "a partial or temporary file was left";
  }

  ScratchFolder folder_;
};

TEST_P(FileSizeLimitTest, TheLimitsSignalEndsTheRunAfterTheTemporaryFileIsRemoved) {
  const ProgramRun run = run_limited("");
  ASSERT_TRUE(WIFSIGNALED(run.wait_status)) << "exit " << run.exit_code << ": " << run.err;
  EXPECT_EQ(WTERMSIG(run.wait_status), SIGXFSZ);
  expect_old_output_alone();
}

TEST_P(FileSizeLimitTest, WithTheSignalIgnoredTheWriteFails) {
  const ProgramRun run = run_limited("trap '' XFSZ && ");
  EXPECT_EQ(run.exit_code, GetParam().failure_exit);
  const std::string said = GetParam().korv ? run.err : std::string(run.out.begin(), run.out.end());
  EXPECT_NE(said.find(GetParam().refusal), std::string::npos) << said;
  expect_old_output_alone();
}

INSTANTIATE_TEST_SUITE_P(
    Programs, FileSizeLimitTest,
    ::testing::Values(Program{"tool", false, "Korvandel: Can't write 'in.Korvandel' file.\n", 13},
                      Program{"korv", true, "korv: in.Korvandel: File too large\n", 1}),
    [](const ::testing::TestParamInfo<Program>& param_info) {
      return std::string(param_info.param.name);
    });

}  // namespace
}  // namespace korvandel_cli
