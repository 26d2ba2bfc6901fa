// Outputs whose name a device, a FIFO or a socket has, or a symbolic link to
// one (as /dev/stdout is): no program may put a regular file in its place.
// korv -f writes into it, as zstd does, and refuses it without -f; the tool
// refuses it before any work.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <filesystem>
#include <string>
#include <vector>

#include "cli_harness.h"
#include "korv_test_inputs.h"

namespace korvandel_cli {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

bool is_fifo_node(const fs::path& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0 && S_ISFIFO(info.st_mode);
}

bool is_device_node(const fs::path& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0 && S_ISCHR(info.st_mode);
}

// A reader of the FIFO at `path` that does not wait for a writer, so that a
// writer's open succeeds; what came through once the writer is done.
struct FifoReader {
  explicit FifoReader(const fs::path& path) : fd(open(path.c_str(), O_RDONLY | O_NONBLOCK)) {}
  ~FifoReader() {
    if (fd >= 0) close(fd);
  }
  Bytes drain() const {
    Bytes got;
    uint8_t buffer[4096];
    ssize_t n = 0;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) got.insert(got.end(), buffer, buffer + n);
    return got;
  }
  int fd;
};

TEST(DeviceOutputTest, KorvForcedWritesIntoAFifoAndKeepsIt) {
  ScratchFolder folder;
  write_file(folder.path / "doc", letters_input());
  ASSERT_EQ(mkfifo((folder.path / "fifo").c_str(), 0600), 0);
  fs::create_symlink("fifo", folder.path / "link");
  for (const char* name : {"fifo", "link"}) {
    const ProgramRun refused = run_program(korv_binary(), folder.path, {"-o", name, "doc"});
    EXPECT_EQ(refused.exit_code, 1) << name;
    EXPECT_EQ(refused.err, std::string("korv: ") + name +
                               ": already exists -- not overwritten (-f overwrites)\n");

    // --rm keeps the input: what went into a FIFO is no file that holds it.
    const FifoReader reader(folder.path / "fifo");
    ASSERT_GE(reader.fd, 0);
    const ProgramRun forced =
        run_program(korv_binary(), folder.path, {"-f", "--rm", "-o", name, "doc"});
    EXPECT_EQ(forced.exit_code, 0) << forced.err;
    EXPECT_EQ(reader.drain(), checked(letters_input())) << name;
  }
  EXPECT_TRUE(is_fifo_node(folder.path / "fifo"));
  EXPECT_TRUE(fs::is_symlink(folder.path / "link"));
  EXPECT_EQ(folder_entries(folder.path), (std::vector<std::string>{"doc", "fifo", "link"}));
}

TEST(DeviceOutputTest, KorvForcedWritesIntoADeviceAndKeepsIt) {
  ScratchFolder folder;
  write_file(folder.path / "doc.Korvandel", LETTERS_STREAM);
  // A node of the null device, as a copy of /dev/null would be.
  if (mknod((folder.path / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
    GTEST_SKIP() << "cannot make a device node here (needs root): " << std::strerror(errno);
  const ProgramRun forced =
      run_program(korv_binary(), folder.path, {"-df", "-o", "null", "doc.Korvandel"});
  EXPECT_EQ(forced.exit_code, 0) << forced.err;
  EXPECT_TRUE(is_device_node(folder.path / "null")) << "the device was replaced";
  EXPECT_EQ(folder_entries(folder.path), (std::vector<std::string>{"doc.Korvandel", "null"}));
}

TEST(DeviceOutputTest, ToolRefusesADeviceOrFifoBeforeAnyWork) {
  ScratchFolder folder;
  write_file(folder.path / "doc.Korvandel", LETTERS_STREAM);
  write_file(folder.path / "fifo.Korvandel", LETTERS_STREAM);
  write_file(folder.path / "link.Korvandel", LETTERS_STREAM);
  ASSERT_EQ(mkfifo((folder.path / "fifo").c_str(), 0600), 0);
  fs::create_symlink("fifo", folder.path / "link");
  std::vector<std::string> names = {"fifo", "link"};
  if (mknod((folder.path / "doc").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0)
    names.push_back("doc");
  for (const std::string& name : names) {
    const ToolRun run = run_tool(folder.path, {name + ".Korvandel"}, 60);
    EXPECT_EQ(run.exit_code, 13) << name;
    expect_transcript(run, banner_line() + "Korvandel: Can't write '" + name +
                               "' file: it is not a regular file.\n");
  }
  EXPECT_TRUE(is_fifo_node(folder.path / "fifo"));
  EXPECT_TRUE(fs::is_symlink(folder.path / "link"));
  if (names.size() == 3) {
    EXPECT_TRUE(is_device_node(folder.path / "doc"));
  }
  EXPECT_EQ(folder_entries(folder.path).size(), 3 + names.size()) << "a temporary file was left";
}

}  // namespace
}  // namespace korvandel_cli
