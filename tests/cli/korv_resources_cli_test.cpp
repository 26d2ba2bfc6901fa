// korv's threads and memory: no more threads than the CPUs it may use, the
// affinity mask as the count of -T0, fewer threads where memory is short,
// and korv's memory bounded by -M. The witness is the memory a
// run takes (each thread adds its tables), compared within one test with a
// one-thread run of the same input; the stream is the same throughout.
#include <gtest/gtest.h>
#include <sched.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli_harness.h"
#include "korv_test_inputs.h"

namespace korvandel_cli {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// The test process, and so every program it starts, on one CPU for the life
// of the guard, as `taskset -c N` would put it.
struct OneCpu {
  cpu_set_t before{};
  bool pinned = false;
  OneCpu() {
    if (sched_getaffinity(0, sizeof before, &before) != 0) return;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (!CPU_ISSET(cpu, &before)) continue;
      cpu_set_t one;
      CPU_ZERO(&one);
      CPU_SET(cpu, &one);
      pinned = sched_setaffinity(0, sizeof one, &one) == 0;
      return;
    }
  }
  ~OneCpu() {
    if (pinned) sched_setaffinity(0, sizeof before, &before);
  }
};

// Runs of the exact ladder, whose tables are the largest a thread adds.
struct Fixture {
  ScratchFolder folder;
  Bytes input = text_like(4u << 20, 42);  // enough for 64 threads of 64 KiB each
  Bytes stream = checked(input, korvandel::DEFAULT_CHECKED_BLOCK_SIZE, korvandel::EXACT_LEVEL);
  Fixture() { write_file(folder.path / "t", input); }
  ProgramRun korv(const std::vector<std::string>& options) {
    std::vector<std::string> args = options;
    args.insert(args.end(), {"--exact", "-c", "t"});
    ProgramRun run = run_program(korv_binary(), folder.path, args);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, stream) << options[0];
    return run;
  }
};

// Each thread beyond the first adds tables of its own; one thread's run with
// a quarter more is still a one-thread run.
void expect_one_threads_memory(const ProgramRun& run, const ProgramRun& one_thread,
                               const std::string& what) {
  EXPECT_LT(run.peak_memory_kib, one_thread.peak_memory_kib * 5 / 4)
      << what << ": " << run.peak_memory_kib << " KiB, one thread " << one_thread.peak_memory_kib
      << " KiB";
}

TEST(KorvThreadsTest, CountsAboveTheUsableCpusAndZeroTakeOnlyThem) {
  Fixture f;
  const OneCpu pin;
  if (!pin.pinned) GTEST_SKIP() << "cannot set this process's CPU affinity";
  const ProgramRun one = f.korv({"-T1"});
  const ProgramRun every = f.korv({"-T0"});
  const ProgramRun many = f.korv({"-vT4096"});
  expect_one_threads_memory(every, one, "-T0");
  expect_one_threads_memory(many, one, "-T4096");
  EXPECT_EQ(
      many.err,
      "korv: -T4096: more threads than CPUs korv may use (1); compressing on 1\n"
      "korv: level 0: the exact greedy encoder\n"
      "korv: t: 4194304 -> " +
          std::to_string(f.stream.size()) + " bytes (" +
          [&] {
            char ratio[32];
            std::snprintf(ratio, sizeof ratio, "%.2f%%",
                          100.0 * static_cast<double>(f.stream.size()) / (4 << 20));
            return std::string(ratio);
          }() +
          ") -> (stdout)\n");
  EXPECT_EQ(every.err, "") << "-T0 is no count to cap";
}

TEST(KorvThreadsTest, MemoryLimitLowersTheThreadCountOrRefusesWhenOneIsTooMany) {
  Fixture f;
  const ProgramRun one = f.korv({"-T1"});
  // -M bounds korv's memory in all: 4 MiB, its stream, one thread's tables
  // of some 96 MiB and korv's own take some 113 MiB; two threads' some 193.
  expect_one_threads_memory(f.korv({"-T8", "-M", "150M"}), one, "-T8 -M 150M");
  expect_one_threads_memory(f.korv({"-T8", "--memory=150MiB"}), one, "-T8 --memory=150MiB");
  const ProgramRun refused = run_program(korv_binary(), f.folder.path, {"--exact", "-M1m", "t"});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.err,
            "korv: t: the memory limit (-M) is below what compressing it takes on one thread\n");
  EXPECT_EQ(folder_entries(f.folder.path), std::vector<std::string>{"t"});
}

TEST(KorvThreadsTest, ShortOfMemoryItCompressesOnFewerThreads) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reserves more address space than any ulimit -v leaves";
#else
  Fixture f;
  // 250 MB of address space: one thread's run of 4 MiB fits, eight threads'
  // tables do not.
  const ProgramRun run =
      run_program("/bin/sh", f.folder.path,
                  {"-c", "ulimit -v 250000 && exec \"$0\" --exact -T8 -c t", korv_binary()});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, f.stream);
#endif
}

}  // namespace
}  // namespace korvandel_cli
