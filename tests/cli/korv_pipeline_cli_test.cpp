// korv's compression with several blocks in flight: from a file read at
// offsets or a pipe read in order, to a file written at offsets or a pipe
// written in order, the stream of one thread on any thread count; the memory
// cap held with many blocks at once (the peak resident size the child's
// getrusage reports); and a run that fails midway, on a full disk, over the
// file size limit or on an input that shrinks, leaves no output and keeps
// the old file.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <korvandel/korvandel.hpp>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "cli_harness.h"
#include "korv_test_inputs.h"

namespace korvandel_cli {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

Bytes noise(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  Bytes bytes(size);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
  return bytes;
}

// Text with stretches of noise, so that blocks code at different speeds
// and finish out of order.
Bytes mixed(size_t size, uint32_t seed) {
  Bytes out;
  uint32_t part = 0;
  while (out.size() < size) {
    const Bytes piece = part % 3 == 1 ? noise(70000, seed + part) : text_like(150000, seed + part);
    out.insert(out.end(), piece.begin(), piece.end());
    ++part;
  }
  out.resize(size);
  return out;
}

struct Collected {
  Bytes stream;
  static bool write(void* context, const void* bytes, size_t size) {
    auto* c = static_cast<Collected*>(context);
    const auto* b = static_cast<const uint8_t*>(bytes);
    c->stream.insert(c->stream.end(), b, b + size);
    return true;
  }
};

struct Given {
  const Bytes* input;
  size_t pos = 0;
  static size_t read(void* context, void* buffer, size_t capacity) {
    auto* g = static_cast<Given*>(context);
    const size_t count = std::min(capacity, g->input->size() - g->pos);
    std::copy_n(g->input->begin() + static_cast<std::ptrdiff_t>(g->pos), count,
                static_cast<uint8_t*>(buffer));
    g->pos += count;
    return count;
  }
};

// The library's stream on one thread: what every run must write.
Bytes one_thread_stream(const Bytes& input, size_t block, int level, bool checked) {
  Given given{&input};
  Collected collected;
  korvandel::CompressOptions options;
  options.level = level;
  const korvandel::BlockCompressResult r = korvandel::compress_blocks(
      {&given, Given::read}, {&collected, Collected::write}, block, options,
      checked ? korvandel::StreamFraming::checked : korvandel::StreamFraming::bare);
  EXPECT_EQ(r.status, korvandel::CodecStatus::ok);
  return collected.stream;
}

constexpr size_t BLOCK = 256 << 10;

TEST(KorvPipelineTest, EveryThreadCountWritesTheStreamOfOneThreadToFilesAndPipes) {
  ScratchFolder folder;
  const Bytes input = mixed(3 << 20, 3);  // 12 blocks
  write_file(folder.path / "in", input);
  struct Setting {
    const char* level;
    int level_number;
    bool checked;
  };
  const Setting settings[] = {{"-1", 1, true}, {"-1", 1, false}, {"-3", 3, true}};
  for (const Setting& s : settings) {
    const Bytes want = one_thread_stream(input, BLOCK, s.level_number, s.checked);
    for (const char* threads : {"-T1", "-T2", "-T3", "-T15"}) {
      std::vector<std::string> common = {threads, s.level, "--block-size=256K"};
      if (!s.checked) common.push_back("--no-check");
      const std::string what = std::string(threads) + " " + s.level + (s.checked ? "" : " bare");
      // File to file: read at offsets, written at offsets.
      std::vector<std::string> to_file = common;
      to_file.insert(to_file.end(), {"-f", "in", "-o", "out"});
      const ProgramRun file = run_program(korv_binary(), folder.path, to_file);
      ASSERT_EQ(file.exit_code, 0) << what << ": " << file.err;
      EXPECT_TRUE(read_file(folder.path / "out") == want) << what << ", file to file";
      // The level 3 runs take longest; the other ends are the same for them.
      if (s.level_number == 3) continue;
      // File to a pipe: read at offsets, written in order.
      std::vector<std::string> to_pipe = common;
      to_pipe.insert(to_pipe.end(), {"-c", "in"});
      const ProgramRun piped_out = run_program(korv_binary(), folder.path, to_pipe);
      ASSERT_EQ(piped_out.exit_code, 0) << what << ": " << piped_out.err;
      EXPECT_TRUE(piped_out.out == want) << what << ", file to a pipe";
      // A pipe to a file: read in order, written at offsets.
      PipedProgram from_pipe = [&] {
        std::vector<std::string> args = common;
        args.insert(args.end(), {"-f", "-o", "from_pipe"});
        return start_piped(korv_binary(), folder.path, args);
      }();
      // Its output goes to a file, so the whole input may go in first.
      for (size_t done = 0; done < input.size();) {
        const ssize_t n = ::write(from_pipe.input, input.data() + done,
                                  std::min<size_t>(input.size() - done, 65536));
        ASSERT_GT(n, 0) << what;
        done += static_cast<size_t>(n);
      }
      const ProgramRun piped_in = finish_piped(from_pipe);
      ASSERT_EQ(piped_in.exit_code, 0) << what << ": " << piped_in.err;
      EXPECT_TRUE(read_file(folder.path / "from_pipe") == want) << what << ", a pipe to a file";
    }
  }
}

TEST(KorvPipelineTest, ManyBlocksAtOnceStayWithinTheMemoryCap) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer's shadow memory and quarantine are no part of korv's budget";
#endif
  ScratchFolder folder;
  const Bytes input = mixed(24 << 20, 5);
  write_file(folder.path / "in", input);
  struct Cap {
    std::vector<std::string> args;
    long cap_kib;
  };
  const Cap caps[] = {
      // -M on a file of 24 blocks, threads for each of them asked.
      {{"-1", "-T15", "-M", "80M", "--block-size=1M", "-f", "in", "-o", "out"}, 80 << 10},
      {{"-3", "-T15", "-M", "200M", "--block-size=1M", "-f", "in", "-o", "out"}, 200 << 10},
      // The default budget of a pipe, whose size nobody knows: 256 MiB.
      {{"-1", "-c", "-"}, 256 << 10},
  };
  for (const Cap& c : caps) {
    const bool from_stdin = c.args.back() == "-";
    const ProgramRun run =
        run_program(korv_binary(), folder.path, c.args, from_stdin ? input : Bytes{}, 120);
    ASSERT_EQ(run.exit_code, 0) << c.args[0] << ": " << run.err;
    EXPECT_LE(run.peak_memory_kib, c.cap_kib) << c.args[0] << " " << c.args[1];
    const Bytes stream = from_stdin ? run.out : read_file(folder.path / "out");
    EXPECT_EQ(korvandel::decompressed_size(stream.data(), stream.size()).size, input.size());
  }
}

class KorvPipelineFailureTest : public ::testing::Test {
 protected:
  const Bytes OLD_OUTPUT = {'o', 'l', 'd', '\n'};
  // Noise, whose stream is larger still: 16 blocks of 256 KiB.
  const Bytes input = noise(4 << 20, 11);
  ScratchFolder folder;

  void expect_old_output_alone(const fs::path& where, const std::vector<std::string>& entries) {
    EXPECT_EQ(read_file(where / "in.Korvandel"), OLD_OUTPUT) << "the old output was lost";
    EXPECT_EQ(folder_entries(where), entries) << "a partial or temporary file was left";
  }
};

TEST_F(KorvPipelineFailureTest, AFullDiskMidwayKeepsTheOldFileAndLeavesNoPartialOne) {
  // 1 MiB of disk: the first blocks fit, the rest do not.
  SmallDisk disk(1 << 20);
  if (!disk.mounted) GTEST_SKIP() << disk.why_not;
  write_file(folder.path / "in", input);
  write_file(disk.path / "in.Korvandel", OLD_OUTPUT);
  const ProgramRun run = run_program(
      korv_binary(), folder.path,
      {"-T4", "-1", "--block-size=256K", "-f", "in", "-o", (disk.path / "in.Korvandel").string()});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_NE(run.err.find("No space left on device"), std::string::npos) << run.err;
  expect_old_output_alone(disk.path, {"in.Korvandel"});
}

TEST_F(KorvPipelineFailureTest, TheFileSizeLimitMidwayKeepsTheOldFileAndLeavesNoPartialOne) {
  write_file(folder.path / "in", input);
  write_file(folder.path / "in.Korvandel", OLD_OUTPUT);
  // 1 MiB or 2 (blocks of 512 or 1024 bytes, as the shell counts them).
  const std::string limit = "ulimit -c 0 && ulimit -f 2048 && ";
  const std::string korv = " exec \"$0\" -T4 -1 --block-size=256K -f in";
  {
    const ProgramRun run = run_program("/bin/sh", folder.path, {"-c", limit + korv, korv_binary()});
    ASSERT_TRUE(WIFSIGNALED(run.wait_status)) << "exit " << run.exit_code << ": " << run.err;
    EXPECT_EQ(WTERMSIG(run.wait_status), SIGXFSZ);
    expect_old_output_alone(folder.path, {"in", "in.Korvandel"});
  }
  {
    const ProgramRun run = run_program("/bin/sh", folder.path,
                                       {"-c", "trap '' XFSZ && " + limit + korv, korv_binary()});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.err.find("File too large"), std::string::npos) << run.err;
    expect_old_output_alone(folder.path, {"in", "in.Korvandel"});
  }
}

TEST_F(KorvPipelineFailureTest, AnInputThatShrinksMidwayIsRefused) {
  write_file(folder.path / "in", input);
  // The output pipe holds a page: korv stops on its first block's stream,
  // with only the blocks in flight read, while the file is cut short.
  PipedProgram run =
      start_piped(korv_binary(), folder.path, {"-T2", "-1", "--block-size=256K", "-c", "in"}, 4096);
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (piped_output_waiting(run) == 0 && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_GT(piped_output_waiting(run), 0) << "korv wrote nothing";
  fs::resize_file(folder.path / "in", 1 << 20);
  const ProgramRun done = finish_piped(run);
  EXPECT_EQ(done.exit_code, 1);
  EXPECT_NE(done.err.find("in: changed while it was read"), std::string::npos) << done.err;
  EXPECT_LT(done.out.size(), input.size()) << "the stream stops at the cut";
}

}  // namespace
}  // namespace korvandel_cli
