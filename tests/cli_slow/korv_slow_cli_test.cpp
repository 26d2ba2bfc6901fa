// korv where it takes large inputs or real time to show: the very files the
// Korvandel tool writes (every corpus file, and an input of the largest size
// the tool takes) with --exact --no-check, checked files of every corpus file that the
// tool expands, SIGINT while a large input is compressed, and the progress
// line on a terminal.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "cli_harness.h"

namespace korvandel_cli {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// `mib` MiB of random bytes, in which nothing repeats to speak of.
void write_noise_file(const fs::path& path, int mib, uint64_t seed) {
  std::ofstream file(path, std::ios::binary);
  std::mt19937_64 random(seed);
  std::vector<uint64_t> block(1 << 17);
  for (int piece = 0; piece < mib; ++piece) {
    for (uint64_t& word : block) word = random();
    file.write(reinterpret_cast<const char*>(block.data()),
               static_cast<std::streamsize>(block.size() * 8));
  }
}

bool same_files(const fs::path& a, const fs::path& b) {
  std::ifstream fa(a, std::ios::binary);
  std::ifstream fb(b, std::ios::binary);
  if (!fa || !fb) return false;
  std::vector<char> ba(1 << 20);
  std::vector<char> bb(1 << 20);
  for (;;) {
    fa.read(ba.data(), static_cast<std::streamsize>(ba.size()));
    fb.read(bb.data(), static_cast<std::streamsize>(bb.size()));
    if (fa.gcount() != fb.gcount()) return false;
    if (!std::equal(ba.begin(), ba.begin() + fa.gcount(), bb.begin())) return false;
    if (fa.gcount() == 0) return true;
  }
}

TEST(KorvCorpusTest, EveryCorpusFileGivesTheToolsFileAndExpandsBack) {
  const fs::path corpus = KORVANDEL_CORPUS_DIR;
  if (!fs::is_directory(corpus)) GTEST_SKIP() << "corpus folder not found: " << corpus;
  size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(corpus)) {
    if (!entry.is_regular_file()) continue;
    const std::string name = entry.path().filename().string();
    if (name == "README.md" || name == "SHA256SUMS") continue;
    ScratchFolder tool_folder;
    ScratchFolder korv_folder;
    fs::copy_file(entry.path(), tool_folder.path / "f");
    fs::copy_file(entry.path(), korv_folder.path / "f");
    ASSERT_EQ(run_tool(tool_folder.path, {"f"}).exit_code, 0) << entry.path();
    const ProgramRun korv =
        run_program(korv_binary(), korv_folder.path, {"--exact", "--no-check", "f"}, {}, 600);
    ASSERT_EQ(korv.exit_code, 0) << entry.path() << ": " << korv.err;
    EXPECT_TRUE(same_files(tool_folder.path / "f.Korvandel", korv_folder.path / "f.Korvandel"))
        << entry.path();
    // korv's checked files, in one block and in many, are files the tool
    // expands to the input.
    for (const char* block : {"--block-size=16M", "--block-size=64K"}) {
      ScratchFolder checked_folder;
      fs::copy_file(entry.path(), checked_folder.path / "f");
      const ProgramRun checked =
          run_program(korv_binary(), checked_folder.path, {"--rm", block, "f"}, {}, 600);
      ASSERT_EQ(checked.exit_code, 0) << entry.path() << ": " << checked.err;
      ASSERT_EQ(run_tool(checked_folder.path, {"f.Korvandel"}).exit_code, 0) << entry.path();
      EXPECT_TRUE(same_files(checked_folder.path / "f", entry.path())) << entry.path() << block;
    }
    // korv expands what the tool wrote.
    fs::remove(tool_folder.path / "f");
    const ProgramRun expand =
        run_program(korv_binary(), tool_folder.path, {"-d", "f.Korvandel"}, {}, 600);
    ASSERT_EQ(expand.exit_code, 0) << entry.path() << ": " << expand.err;
    EXPECT_TRUE(same_files(tool_folder.path / "f", entry.path())) << entry.path();
    ++files;
  }
  EXPECT_GT(files, 30u);
}

TEST(KorvLargestInputTest, InputOf2GiBMinusOneGivesTheToolsFile) {
  constexpr uint64_t SIZE = 2147483647;
  ScratchFolder folder;
  const fs::space_info space = fs::space(folder.path);
  if (space.available < SIZE + (uint64_t{1} << 30))
    GTEST_SKIP() << "needs about 3 GB of free disk in " << folder.path;
  // A period of 31 bytes, broken by a burst of noise every MiB: quick to
  // code, and not all one kind of token.
  {
    std::ofstream file(folder.path / "big", std::ios::binary);
    std::mt19937 random(7);
    std::vector<char> block(1 << 20);
    for (uint64_t done = 0; done < SIZE;) {
      for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((done + i) % 31);
      for (size_t i = 0; i < 64; ++i) block[i * 97 % block.size()] = static_cast<char>(random());
      const uint64_t piece = std::min<uint64_t>(block.size(), SIZE - done);
      file.write(block.data(), static_cast<std::streamsize>(piece));
      done += piece;
    }
    ASSERT_TRUE(file.good());
  }
  ASSERT_EQ(fs::file_size(folder.path / "big"), SIZE);
  fs::create_directories(folder.path / "by-korv");
  const ProgramRun korv =
      run_program(korv_binary(), folder.path,
                  {"--exact", "--no-check", "-o", "by-korv/big.Korvandel", "big"}, {}, 1800);
  ASSERT_EQ(korv.exit_code, 0) << korv.err;
  const ToolRun tool = run_tool(folder.path, {"big"});
  ASSERT_EQ(tool.exit_code, 0) << tool.out;
  EXPECT_TRUE(same_files(folder.path / "big.Korvandel", folder.path / "by-korv/big.Korvandel"));
}

class KorvInterruptTest : public ::testing::TestWithParam<int> {
 protected:
  // SIGQUIT, SIGXFSZ and SIGXCPU dump a core by default; none is wanted in
  // the folder the test looks at.
  void SetUp() override {
    const rlimit no_core{0, 0};
    ASSERT_EQ(setrlimit(RLIMIT_CORE, &no_core), 0);
  }
};

TEST_P(KorvInterruptTest, SignalDuringCompressionLeavesNoOutputFile) {
  ScratchFolder folder;
  // 64 MiB without repeats codes for several seconds on one thread.
  write_noise_file(folder.path / "noise", 64, 3);
  const StartedTool korv = start_program(korv_binary(), folder.path, {"-T1", "noise"});
  ASSERT_GT(korv.pid, 0);
  // The temporary output exists from the start (named, or unnamed where the
  // file system has such files); let the coding get under way.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  bool seen = false;
  while (!seen && std::chrono::steady_clock::now() < give_up) {
    for (const std::string& name : folder_entries(folder.path))
      seen = seen || name.rfind(".noise.Korvandel.", 0) == 0;
    seen = seen || holds_unnamed_file(korv.pid, folder.path);
    if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(seen) << "no temporary file appeared";
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_EQ(kill(korv.pid, GetParam()), 0);
  const int status = wait_for_tool(korv);
  ASSERT_TRUE(WIFSIGNALED(status)) << "ended with status " << status << " before the signal";
  EXPECT_EQ(WTERMSIG(status), GetParam());
  EXPECT_EQ(folder_entries(folder.path), std::vector<std::string>{"noise"});
}

INSTANTIATE_TEST_SUITE_P(Signals, KorvInterruptTest,
                         ::testing::Values(SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ, SIGXCPU,
                                           SIGQUIT, SIGUSR1, SIGUSR2),
                         [](const ::testing::TestParamInfo<int>& param_info) {
                           return std::string(sigabbrev_np(param_info.param));
                         });

TEST(KorvProgressTest, LongWorkDrawsAProgressLineOnATerminalButNotWhenQuiet) {
  ScratchFolder folder;
  // 48 MiB of noise: several seconds on one thread for the exact ladder.
  write_noise_file(folder.path / "p", 48, 4);
  const TerminalRun shown =
      run_on_terminal(korv_binary(), folder.path, {"--exact", "-T1", "p"}, false, false, true);
  ASSERT_EQ(shown.exit_code, 0);
  EXPECT_NE(shown.terminal.find("\rkorv: p: "), std::string::npos) << shown.terminal;
  EXPECT_NE(shown.terminal.find("% "), std::string::npos);
  EXPECT_NE(shown.terminal.find(" MB/s"), std::string::npos);
  // The line is cleared at the end, before the note that the noise grew, so
  // that the note and then the prompt come on clean lines.
  const size_t note = shown.terminal.rfind("korv: p: the output is larger than the input");
  ASSERT_NE(note, std::string::npos) << shown.terminal;
  ASSERT_GE(note, 4u);
  EXPECT_EQ(shown.terminal.substr(note - 4, 4), "\r\x1b[K");
  EXPECT_EQ(shown.terminal.find('\n'), shown.terminal.size() - 1);

  const TerminalRun quiet =
      run_on_terminal(korv_binary(), folder.path, {"--exact", "-qfT1", "p"}, false, false, true);
  ASSERT_EQ(quiet.exit_code, 0);
  EXPECT_EQ(quiet.terminal, "");
}

}  // namespace
}  // namespace korvandel_cli
