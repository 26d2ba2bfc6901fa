// The tool's file handling where it takes large files to show: a signal that
// arrives while a large result is being written, and a compressed file
// longer than 2^31 - 1 bytes, as the tool itself writes for incompressible
// inputs near the largest size.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "cli_harness.h"

namespace korvandel_cli {
namespace {

namespace fs = std::filesystem;

// 32 literal bytes, then `matches` 8-byte matches at distance 31 (the token
// 0xFB): a short stream that decodes to 32 + 8 * matches bytes.
void write_repeating_stream(const fs::path& path, uint64_t matches) {
  std::ofstream file(path, std::ios::binary);
  uint8_t next = 1;
  for (const uint8_t count : {7, 7, 7, 7, 4}) {
    file.put(static_cast<char>(count * 8));
    for (uint8_t i = 0; i < count; ++i) file.put(static_cast<char>(next++));
  }
  const std::vector<char> block(1 << 20, static_cast<char>(0xFB));
  for (uint64_t left = matches; left > 0;) {
    const uint64_t piece = std::min<uint64_t>(left, block.size());
    file.write(block.data(), static_cast<std::streamsize>(piece));
    left -= piece;
  }
}

bool has_temporary_file(const fs::path& folder, const std::string& target) {
  for (const std::string& name : folder_entries(folder)) {
    if (name.rfind("." + target + ".", 0) == 0) return true;
  }
  return false;
}

class SignalDuringWriteTest : public ::testing::TestWithParam<int> {
 protected:
  // SIGQUIT, SIGXFSZ and SIGXCPU dump a core by default; none is wanted in
  // the folder the test looks at.
  void SetUp() override {
    const rlimit no_core{0, 0};
    ASSERT_EQ(setrlimit(RLIMIT_CORE, &no_core), 0);
  }
};

TEST_P(SignalDuringWriteTest, LeavesTheOldOutputAndNoTemporaryFile) {
  const int signal_number = GetParam();
  ScratchFolder folder;
  // 512 MiB of output: its write and flush take long enough to be caught.
  write_repeating_stream(folder.path / "big.Korvandel", (uint64_t{512} << 20) / 8);
  const std::vector<uint8_t> old_output = {'O', 'L', 'D', '\n'};
  write_file(folder.path / "big", old_output);

  const StartedTool tool = start_tool(folder.path, {"big.Korvandel"});
  ASSERT_GT(tool.pid, 0);
  // The temporary file appears once the decoding is done and the write begins.
  bool seen = false;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!seen && std::chrono::steady_clock::now() < give_up) {
    int status = 0;
    if (waitpid(tool.pid, &status, WNOHANG) == tool.pid) {
      FAIL() << "the tool ended before its temporary file was seen";
    }
    seen = has_temporary_file(folder.path, "big");
    if (!seen) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  ASSERT_TRUE(seen) << "no temporary file appeared";
  ASSERT_EQ(kill(tool.pid, signal_number), 0);
  const int status = wait_for_tool(tool);

  ASSERT_TRUE(WIFSIGNALED(status)) << "ended with status " << status;
  EXPECT_EQ(WTERMSIG(status), signal_number) << "the signal's usual status";
  EXPECT_EQ(read_file(folder.path / "big"), old_output) << "the old output was lost";
  EXPECT_EQ(folder_entries(folder.path), (std::vector<std::string>{"big", "big.Korvandel"}))
      << "a partial or temporary file was left";
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalDuringWriteTest,
                         ::testing::Values(SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ, SIGXCPU,
                                           SIGQUIT, SIGUSR1, SIGUSR2),
                         [](const ::testing::TestParamInfo<int>& param_info) {
                           return std::string(sigabbrev_np(param_info.param));
                         });

TEST(LargeStreamFileTest, StreamLongerThan2GiBMinusOneIsDecoded) {
  // Literal runs of 7 only, as an input without a single match gives: 8
  // stream bytes per 7 output bytes. 268,435,457 runs make a stream of
  // 2,147,483,656 bytes, just over 2^31 - 1, and 1,879,048,199 output bytes.
  constexpr uint64_t RUNS = 268435457;
  constexpr uint64_t STREAM_SIZE = RUNS * 8;
  constexpr uint64_t OUTPUT_SIZE = RUNS * 7;
  static_assert(STREAM_SIZE > 2147483647);
  ScratchFolder folder;
  const fs::space_info space = fs::space(folder.path);
  if (space.available < STREAM_SIZE + OUTPUT_SIZE + (uint64_t{512} << 20))
    GTEST_SKIP() << "needs about 4.1 GB of free disk in " << folder.path;

  auto literal = [](uint64_t i) { return static_cast<char>((i * 7 + 3) % 251); };
  {
    std::ofstream file(folder.path / "huge.Korvandel", std::ios::binary);
    std::vector<char> block;
    uint64_t produced = 0;
    for (uint64_t run = 0; run < RUNS; ++run) {
      block.push_back(0x38);
      for (int k = 0; k < 7; ++k) block.push_back(literal(produced++));
      if (block.size() >= (8 << 20)) {
        file.write(block.data(), static_cast<std::streamsize>(block.size()));
        block.clear();
      }
    }
    file.write(block.data(), static_cast<std::streamsize>(block.size()));
    ASSERT_TRUE(file.good());
  }
  ASSERT_EQ(fs::file_size(folder.path / "huge.Korvandel"), STREAM_SIZE);

  const ToolRun run = run_tool(folder.path, {"huge.Korvandel"});
  ASSERT_EQ(run.exit_code, 0) << run.out;
  expect_transcript(run, banner_line() + "Decompressing " + std::to_string(STREAM_SIZE) +
                             " bytes ...\nRAM-to-RAM performance: " + ANY_NUMBER + " MB/s.\n");
  fs::remove(folder.path / "huge.Korvandel");
  ASSERT_EQ(fs::file_size(folder.path / "huge"), OUTPUT_SIZE);
  std::ifstream file(folder.path / "huge", std::ios::binary);
  std::vector<char> block(8 << 20);
  uint64_t offset = 0;
  uint64_t mismatches = 0;
  while (file.read(block.data(), static_cast<std::streamsize>(block.size())) || file.gcount() > 0) {
    const auto got = static_cast<size_t>(file.gcount());
    for (size_t i = 0; i < got; ++i, ++offset) mismatches += block[i] != literal(offset);
  }
  EXPECT_EQ(offset, OUTPUT_SIZE);
  EXPECT_EQ(mismatches, 0u);
}

}  // namespace
}  // namespace korvandel_cli
