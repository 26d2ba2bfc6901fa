#include "cli_harness.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>

namespace korvandel_cli {

namespace {

std::string shell_quote(const std::string& text) {
  std::string quoted(1, '\'');
  for (const char c : text) {
    if (c == '\'') {
      quoted.append("'\\''");
    } else {
      quoted.push_back(c);
    }
  }
  quoted.push_back('\'');
  return quoted;
}

std::string read_text(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

}  // namespace

ScratchFolder::ScratchFolder() {
  static std::atomic<int> counter{0};
  std::random_device random;
  path = std::filesystem::temp_directory_path() /
         ("korvandel-cli-" + std::to_string(random()) + "-" + std::to_string(counter++));
  std::filesystem::create_directories(path);
}

ScratchFolder::~ScratchFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

ToolRun run_tool(const std::filesystem::path& folder, const std::vector<std::string>& args,
                 int timeout_seconds) {
  // The captures go beside the folder, not into it: a test may make the folder
  // read-only, or look at what the tool left there.
  static std::atomic<int> runs{0};
  const std::string capture =
      folder.string() + ".capture-" + std::to_string(getpid()) + "-" + std::to_string(runs++);
  const std::filesystem::path out_path = capture + ".stdout";
  const std::filesystem::path err_path = capture + ".stderr";
  std::string command("cd ");
  command.append(shell_quote(folder.string())).append(" && ");
  if (timeout_seconds > 0)
    command.append("timeout -s KILL ").append(std::to_string(timeout_seconds)).append(" ");
  command.append(KORVANDEL_BINARY);
  for (const std::string& arg : args) command.append(" ").append(shell_quote(arg));
  command.append(" >").append(shell_quote(out_path.string()));
  command.append(" 2>").append(shell_quote(err_path.string())).append(" </dev/null");
  const int status = std::system(command.c_str());
  ToolRun run{};
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = read_text(out_path);
  run.err = read_text(err_path);
  std::filesystem::remove(out_path);
  std::filesystem::remove(err_path);
  return run;
}

StartedTool start_tool(const std::filesystem::path& folder, const std::vector<std::string>& args) {
  std::string command("cd ");
  command.append(shell_quote(folder.string())).append(" && exec ").append(KORVANDEL_BINARY);
  for (const std::string& arg : args) command.append(" ").append(shell_quote(arg));
  command.append(" >/dev/null 2>&1 </dev/null");
  const char* const argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
  pid_t pid = -1;
  // exec: the shell becomes the tool, so a signal sent to the pid reaches it.
  if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0)
    pid = -1;
  return StartedTool{pid};
}

int wait_for_tool(const StartedTool& tool) {
  int status = 0;
  while (waitpid(tool.pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

std::vector<std::string> folder_entries(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

SmallDisk::SmallDisk(size_t bytes) : path(base.path / "disk") {
  std::filesystem::create_directories(path);
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0777";
  if (mount("tmpfs", path.c_str(), "tmpfs", 0, options.c_str()) == 0) {
    mounted = true;
  } else {
    why_not = std::string("cannot mount a tmpfs here (") + std::strerror(errno) +
              "); this test needs root or CAP_SYS_ADMIN";
  }
}

SmallDisk::~SmallDisk() {
  if (mounted) umount2(path.c_str(), MNT_DETACH);
}

bool SmallDisk::make_read_only() {
  if (!mounted) return false;
  if (mount(nullptr, path.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0) return true;
  why_not = std::string("cannot remount the tmpfs read-only (") + std::strerror(errno) + ")";
  return false;
}

UnwritableFolder::UnwritableFolder() : disk_(1 << 20), as_root_(geteuid() == 0) {
  path = as_root_ ? disk_.path : plain_.path;
}

UnwritableFolder::~UnwritableFolder() {
  if (!as_root_) chmod(plain_.path.c_str(), 0700);  // so that it can be removed
}

bool UnwritableFolder::seal() {
  if (!as_root_) return chmod(plain_.path.c_str(), 0555) == 0;
  if (!disk_.mounted) {
    why_not = disk_.why_not;
    return false;
  }
  if (!disk_.make_read_only()) {
    why_not = disk_.why_not;
    return false;
  }
  return true;
}

void write_file(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

std::vector<uint8_t> read_file(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(file)),
                              std::istreambuf_iterator<char>());
}

bool matches_transcript(const std::string& actual, const std::string& expected, std::string& why) {
  size_t a = 0;
  for (size_t e = 0; e < expected.size(); ++e) {
    const bool any_number = expected.compare(e, ANY_NUMBER.size(), ANY_NUMBER) == 0;
    const bool any_hex = expected.compare(e, ANY_HEX.size(), ANY_HEX) == 0;
    if (any_number || any_hex) {
      const size_t digits_start = a;
      while (a < actual.size() &&
             (any_number ? std::isdigit(static_cast<unsigned char>(actual[a]))
                         : std::isxdigit(static_cast<unsigned char>(actual[a])))) {
        ++a;
      }
      if (a == digits_start) {
        why = "expected a number at byte " + std::to_string(a);
        return false;
      }
      continue;
    }
    if (a >= actual.size() || actual[a] != expected[e]) {
      std::ostringstream message;
      message << "first difference at byte " << a << " of the output; output from there: \""
              << actual.substr(a, 60) << "\", expected from there: \"" << expected.substr(e, 60)
              << "\"";
      why = message.str();
      return false;
    }
    ++a;
  }
  if (a != actual.size()) {
    why = "output has extra bytes: \"" + actual.substr(a, 80) + "\"";
    return false;
  }
  return true;
}

void expect_transcript(const ToolRun& run, const std::string& expected) {
  std::string why;
  EXPECT_TRUE(matches_transcript(run.out, expected, why)) << why;
  EXPECT_EQ(run.err, "") << "nothing goes to the error stream";
}

std::string banner_line() {
  return "Korvandel 'Falkreth', written by Ostrel, based on Vandemir's LZSS source, babealicious "
         "suggestion by Quillby enforced, muffinesque suggestion by Harlowen enforced.\n";
}

}  // namespace korvandel_cli
