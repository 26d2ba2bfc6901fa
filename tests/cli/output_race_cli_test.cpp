// A file that takes the output's name while a run is working: both programs
// check the name before they start, and what appears there afterwards must
// survive a run that was not told to replace it. Each test holds the run in
// the middle, after its check and before its output is put in place, creates
// the file, and only then lets the run go on.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "cli_harness.h"

namespace korvandel_cli {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

const Bytes OTHER_RUN = {'o', 't', 'h', 'e', 'r', ' ', 'r', 'u', 'n', '\n'};

bool has_temporary_file(const fs::path& folder, const std::string& target) {
  for (const std::string& name : folder_entries(folder))
    if (name.rfind("." + target + ".", 0) == 0) return true;
  return false;
}

// Waits until `ready` holds, for up to a minute.
template <typename Ready>
bool wait_until(Ready ready) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!ready()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// korv reading standard input has made its temporary file and waits for the
// rest of the input; the other file appears now.
ProgramRun korv_with_name_taken_meanwhile(const fs::path& folder,
                                          const std::vector<std::string>& args) {
  PipedProgram korv = start_piped(korv_binary(), folder, args);
  EXPECT_GT(korv.pid, 0);
  const Bytes start(100000, 'a');
  EXPECT_EQ(write(korv.input, start.data(), start.size()), static_cast<ssize_t>(start.size()));
  // Named, or unnamed where the file system has such files.
  EXPECT_TRUE(wait_until([&] {
    return has_temporary_file(folder, "out") || holds_unnamed_file(korv.pid, folder);
  })) << "no temporary file appeared";
  write_file(folder / "out", OTHER_RUN);
  return finish_piped(korv);
}

TEST(OutputRaceTest, KorvKeepsAFileThatTookTheNameWhileItWorked) {
  ScratchFolder folder;
  const ProgramRun run = korv_with_name_taken_meanwhile(folder.path, {"-o", "out"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.err, "korv: out: already exists -- not overwritten (-f overwrites)\n");
  EXPECT_EQ(read_file(folder.path / "out"), OTHER_RUN) << "the other run's file was replaced";
  EXPECT_EQ(folder_entries(folder.path), std::vector<std::string>{"out"})
      << "the temporary file was left behind";
}

TEST(OutputRaceTest, KorvWithForceReplacesIt) {
  ScratchFolder folder;
  const ProgramRun run = korv_with_name_taken_meanwhile(folder.path, {"-f", "-o", "out"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_NE(read_file(folder.path / "out"), OTHER_RUN);
  EXPECT_EQ(folder_entries(folder.path), std::vector<std::string>{"out"});
}

// The tool prints its progress lines while it compresses; on an output pipe
// of one page that nobody reads, it stops at the second page, well before it
// writes its output. 16 MiB of zeros print 256 progress lines, some 13 KB.
struct HeldTool {
  ScratchFolder folder;
  PipedProgram tool;
};

void start_held_tool(HeldTool& held) {
  write_file(held.folder.path / "z", Bytes(16 << 20, 0));
  held.tool = start_piped(korvandel_binary(), held.folder.path, {"z"}, 4096);
  ASSERT_GT(held.tool.pid, 0);
  if (const int pipe_size = fcntl(held.tool.output, F_GETPIPE_SZ); pipe_size > 4096) {
    finish_piped(held.tool);
    GTEST_SKIP() << "the smallest pipe here holds " << pipe_size
                 << " bytes, more than the tool prints before its write";
  }
  // A full pipe: the tool has printed past its "Compressing" line, so it has
  // checked the output name, and it now waits to print more.
  ASSERT_TRUE(wait_until([&] { return piped_output_waiting(held.tool) >= 4096; }))
      << "the tool did not fill its output pipe";
  ASSERT_FALSE(has_temporary_file(held.folder.path, "z.Korvandel"))
      << "the tool was not held before its write";
}

TEST(OutputRaceTest, ToolKeepsAFileThatTookTheNameWhileItWorked) {
  HeldTool held;
  start_held_tool(held);
  if (HasFatalFailure() || IsSkipped()) return;
  write_file(held.folder.path / "z.Korvandel", OTHER_RUN);
  const ProgramRun run = finish_piped(held.tool);
  EXPECT_EQ(run.exit_code, 13);
  const std::string out(run.out.begin(), run.out.end());
  EXPECT_NE(out.find("RAM-to-RAM performance: "), std::string::npos) << out;
  const std::string refusal = "\nKorvandel: Can't write 'z.Korvandel' file.\n";
  EXPECT_TRUE(out.size() > refusal.size() &&
              out.compare(out.size() - refusal.size(), refusal.size(), refusal) == 0)
      << out.substr(out.size() > 200 ? out.size() - 200 : 0);
  EXPECT_EQ(read_file(held.folder.path / "z.Korvandel"), OTHER_RUN)
      << "the other program's file was replaced";
  EXPECT_EQ(folder_entries(held.folder.path), (std::vector<std::string>{"z", "z.Korvandel"}));
}

TEST(OutputRaceTest, ToolStillReplacesAFileThatHadTheNameWhenItStarted) {
  HeldTool held;
  write_file(held.folder.path / "z.Korvandel", OTHER_RUN);
  start_held_tool(held);
  if (HasFatalFailure() || IsSkipped()) return;
  const ProgramRun run = finish_piped(held.tool);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(fs::file_size(held.folder.path / "z.Korvandel"), 2097190u);
  EXPECT_EQ(folder_entries(held.folder.path), (std::vector<std::string>{"z", "z.Korvandel"}));
}

}  // namespace
}  // namespace korvandel_cli
