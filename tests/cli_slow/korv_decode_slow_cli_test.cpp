// korv's decoding of checked files on threads, on files of many megabytes:
// -M bounds its memory for -d and -t as for compression (the peak resident
// size the test reads from the child's getrusage), the output is the same
// on any number of threads for blocks from 4 KiB to 256 MiB, and a run
// killed outright over an existing file leaves that file and nothing else.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "cli_harness.h"

namespace korvandel_cli {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Text of words in a random order, with a number now and then: quick to
// make and to compress, and no run of it repeats another far back.
Bytes wordy(size_t size, uint32_t seed) {
  static const char* const WORDS[] = {"alpha ",  "beta ", "gamma ", "delta ", "epsilon ",
                                      "zeta ",   "eta ",  "theta ", "iota\n", "kappa ",
                                      "lambda ", "mu ",   "nu ",    "xi ",    "omicron "};
  Bytes bytes;
  bytes.reserve(size + 16);
  uint64_t state = seed * 0x9E3779B97F4A7C15ull + 1;
  while (bytes.size() < size) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    const unsigned pick = static_cast<unsigned>(state >> 59) % 15;
    const std::string word = WORDS[pick];
    bytes.insert(bytes.end(), word.begin(), word.end());
    if ((state >> 40) % 7 == 0) {
      const std::string number = std::to_string((state >> 20) % 100000) + " ";
      bytes.insert(bytes.end(), number.begin(), number.end());
    }
  }
  bytes.resize(size);
  return bytes;
}

bool ok(const ProgramRun& run) {
  return run.exit_code == 0;
}

// `name` compressed by korv in blocks of `block` bytes, quickly.
void compress_into(const fs::path& folder, const std::string& name, const std::string& block) {
  const ProgramRun run = run_program(
      korv_binary(), folder, {"-q", "--fast", "-T4", "--block-size=" + block, name}, {}, 600);
  ASSERT_TRUE(ok(run)) << run.err;
}

constexpr long MIB_IN_KIB = 1024;

// Blocks of 32 MiB, three of them: on three threads, holding each block
// whole takes some 100 MiB. The peak a child reports counts what this
// process held when it started the child, so the input is made, written
// and let go before, and made again to compare.
TEST(KorvDecodeSlowTest, MemoryLimitHoldsForDecodingAndTesting) {
  ScratchFolder folder;
  constexpr size_t SIZE = size_t{96} << 20;
  // A child makes the input, so that this process's peak stays small: a
  // child started by posix_spawn reports at least the peak of the process
  // that started it.
  const pid_t maker = fork();
  ASSERT_GE(maker, 0);
  if (maker == 0) {
    write_file(folder.path / "f", wordy(SIZE, 3));
    _exit(0);
  }
  int made = 0;
  ASSERT_EQ(waitpid(maker, &made, 0), maker);
  ASSERT_TRUE(WIFEXITED(made) && WEXITSTATUS(made) == 0);
  compress_into(folder.path, "f", "32M");
  fs::remove(folder.path / "f");
  rusage own{};
  getrusage(RUSAGE_SELF, &own);
  if (own.ru_maxrss > 16 * MIB_IN_KIB)
    GTEST_SKIP() << "this process reached " << own.ru_maxrss
                 << " KiB before, which its children's peaks would count";

  // Testing and into a file: pieces through a window, whatever the block.
  const ProgramRun tested =
      run_program(korv_binary(), folder.path, {"-t", "-T0", "-M", "40M", "f.Korvandel"});
  const ProgramRun into_file = run_program(korv_binary(), folder.path,
                                           {"-d", "-T0", "-M", "40M", "-o", "out", "f.Korvandel"});
  // Below one block's room: refused, and said so.
  const ProgramRun refused =
      run_program(korv_binary(), folder.path, {"-dc", "-T0", "-M", "24M", "f.Korvandel"});
  // To standard output, verified blocks whole: as many as the limit holds.
  // Its output comes into this process, so it runs last.
  const ProgramRun piped =
      run_program(korv_binary(), folder.path, {"-dc", "-T0", "-M", "80M", "f.Korvandel"}, {}, 120);

  EXPECT_TRUE(ok(tested)) << tested.err;
  EXPECT_LE(tested.peak_memory_kib, 40 * MIB_IN_KIB) << "-t -M 40M";
  EXPECT_TRUE(ok(into_file)) << into_file.err;
  EXPECT_LE(into_file.peak_memory_kib, 40 * MIB_IN_KIB) << "-d -M 40M";
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.err,
            "korv: f.Korvandel: the memory limit (-M) is below what decompressing it takes on "
            "one thread\n");
  EXPECT_TRUE(refused.out.empty());
  EXPECT_TRUE(ok(piped)) << piped.err;
  EXPECT_LE(piped.peak_memory_kib, 80 * MIB_IN_KIB) << "-dc -M 80M";
  const Bytes input = wordy(SIZE, 3);
  EXPECT_TRUE(piped.out == input);
  EXPECT_TRUE(read_file(folder.path / "out") == input);
}

// The same bytes on 1, 2 and 15 threads, into a file and to standard
// output, for blocks of 4 KiB, 1 MiB (many of them) and 256 MiB (one that
// passes through the window many times, and a short last one).
TEST(KorvDecodeSlowTest, SameOutputOnAnyThreadsForEveryBlockSize) {
  struct Case {
    const char* block;
    size_t size;
  };
  for (const Case& c : {Case{"4K", size_t{6} << 20}, Case{"1M", size_t{24} << 20},
                        Case{"256M", (size_t{260} << 20) + 12345}}) {
    ScratchFolder folder;
    const Bytes input = wordy(c.size, 11);
    write_file(folder.path / "f", input);
    compress_into(folder.path, "f", c.block);
    fs::remove(folder.path / "f");
    for (const char* threads : {"-T1", "-T2", "-T15"}) {
      const ProgramRun into_file = run_program(korv_binary(), folder.path,
                                               {"-d", "-f", threads, "-k", "f.Korvandel"}, {}, 300);
      EXPECT_TRUE(ok(into_file)) << c.block << " " << threads << ": " << into_file.err;
      EXPECT_TRUE(read_file(folder.path / "f") == input) << c.block << " " << threads;
      const ProgramRun piped =
          run_program(korv_binary(), folder.path, {"-dc", threads, "f.Korvandel"}, {}, 300);
      EXPECT_TRUE(ok(piped)) << c.block << " " << threads << ": " << piped.err;
      EXPECT_TRUE(piped.out == input) << c.block << " " << threads;
    }
  }
}

bool has_named_temporary(const fs::path& folder, const std::string& target) {
  for (const std::string& name : folder_entries(folder))
    if (name.rfind("." + target + ".", 0) == 0) return true;
  return false;
}

// SIGKILL cannot be caught: only an output file without a name until it is
// complete leaves nothing of the run behind.
TEST(KorvDecodeSlowTest, KilledRunOverAnExistingFileLeavesOnlyTheOldFile) {
  ScratchFolder folder;
  write_file(folder.path / "big", wordy(size_t{512} << 20, 5));
  compress_into(folder.path, "big", "16M");
  const Bytes old_output = {'O', 'L', 'D', '\n'};
  write_file(folder.path / "big", old_output);

  const StartedTool korv =
      start_program(korv_binary(), folder.path, {"-d", "-f", "-T0", "-k", "big.Korvandel"});
  ASSERT_GT(korv.pid, 0);
  bool seen = false;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!seen && std::chrono::steady_clock::now() < give_up) {
    int status = 0;
    if (waitpid(korv.pid, &status, WNOHANG) == korv.pid)
      FAIL() << "korv ended before its output file was seen";
    seen = holds_unnamed_file(korv.pid, folder.path) || has_named_temporary(folder.path, "big");
    if (!seen) std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  ASSERT_TRUE(seen) << "no output file appeared";
  ASSERT_EQ(kill(korv.pid, SIGKILL), 0);
  const int status = wait_for_tool(korv);
  ASSERT_TRUE(WIFSIGNALED(status)) << "ended with status " << status;
  EXPECT_EQ(read_file(folder.path / "big"), old_output) << "the old file was lost";
  EXPECT_EQ(folder_entries(folder.path), (std::vector<std::string>{"big", "big.Korvandel"}))
      << "a partial output was left";
}

}  // namespace
}  // namespace korvandel_cli
