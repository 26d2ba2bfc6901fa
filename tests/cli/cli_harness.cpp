#include "cli_harness.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <thread>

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

std::string korvandel_binary() {
  return KORVANDEL_BINARY;
}

std::string korv_binary() {
  return KORV_BINARY;
}

namespace {

struct SpawnFiles {
  posix_spawn_file_actions_t actions;
  SpawnFiles() { posix_spawn_file_actions_init(&actions); }
  ~SpawnFiles() { posix_spawn_file_actions_destroy(&actions); }
};

pid_t spawn_in(const std::string& binary, const std::filesystem::path& folder,
               const std::vector<std::string>& args, SpawnFiles& files) {
  posix_spawn_file_actions_addchdir_np(&files.actions, folder.c_str());
  std::vector<std::string> words{binary};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, binary.c_str(), &files.actions, nullptr, argv.data(), environ) != 0)
    return -1;
  return pid;
}

// Waits up to `timeout_seconds`, then kills; returns the wait status, and
// the program's peak resident size in `peak_kib` when not null.
int wait_with_timeout(pid_t pid, int timeout_seconds, long* peak_kib = nullptr) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
  int status = 0;
  for (;;) {
    struct rusage usage {};
    const pid_t done = wait4(pid, &status, WNOHANG, &usage);
    if (done == pid) {
      if (peak_kib != nullptr) *peak_kib = usage.ru_maxrss;
      return status;
    }
    if (done < 0 && errno != EINTR) return -1;
    if (std::chrono::steady_clock::now() > give_up) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return status;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

int exit_code_of(int status) {
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

ProgramRun run_program(const std::string& binary, const std::filesystem::path& folder,
                       const std::vector<std::string>& args, const std::vector<uint8_t>& input,
                       int timeout_seconds) {
  static std::atomic<int> runs{0};
  const std::string capture =
      folder.string() + ".program-" + std::to_string(getpid()) + "-" + std::to_string(runs++);
  write_file(capture + ".stdin", input);
  SpawnFiles files;
  posix_spawn_file_actions_addopen(&files.actions, 0, (capture + ".stdin").c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&files.actions, 1, (capture + ".stdout").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&files.actions, 2, (capture + ".stderr").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const pid_t pid = spawn_in(binary, folder, args, files);
  ProgramRun run{-1, -1, {}, {}};
  if (pid > 0) {
    run.wait_status = wait_with_timeout(pid, timeout_seconds, &run.peak_memory_kib);
    run.exit_code = exit_code_of(run.wait_status);
  }
  run.out = read_file(capture + ".stdout");
  run.err = read_text(capture + ".stderr");
  for (const char* end : {".stdin", ".stdout", ".stderr"}) std::filesystem::remove(capture + end);
  return run;
}

StartedTool start_program(const std::string& binary, const std::filesystem::path& folder,
                          const std::vector<std::string>& args) {
  SpawnFiles files;
  posix_spawn_file_actions_addopen(&files.actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&files.actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&files.actions, 2, "/dev/null", O_WRONLY, 0);
  return StartedTool{spawn_in(binary, folder, args, files)};
}

PipedProgram start_piped(const std::string& binary, const std::filesystem::path& folder,
                         const std::vector<std::string>& args, int output_pipe_bytes) {
  static std::atomic<int> runs{0};
  PipedProgram program;
  program.err_path =
      folder.string() + ".piped-" + std::to_string(getpid()) + "-" + std::to_string(runs++);
  int input[2] = {-1, -1};
  int output[2] = {-1, -1};
  if (pipe2(input, O_CLOEXEC) != 0) return program;
  if (pipe2(output, O_CLOEXEC) != 0) {
    close(input[0]);
    close(input[1]);
    return program;
  }
  if (output_pipe_bytes > 0) fcntl(output[1], F_SETPIPE_SZ, output_pipe_bytes);
  SpawnFiles files;
  posix_spawn_file_actions_adddup2(&files.actions, input[0], 0);
  posix_spawn_file_actions_adddup2(&files.actions, output[1], 1);
  posix_spawn_file_actions_addopen(&files.actions, 2, program.err_path.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  program.pid = spawn_in(binary, folder, args, files);
  close(input[0]);
  close(output[1]);
  program.input = input[1];
  program.output = output[0];
  return program;
}

int piped_output_waiting(const PipedProgram& program) {
  int waiting = 0;
  if (ioctl(program.output, FIONREAD, &waiting) != 0) return -1;
  return waiting;
}

bool piped_ended_within(PipedProgram& program, int timeout_seconds) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
  while (!program.ended && program.pid > 0 && std::chrono::steady_clock::now() < give_up) {
    if (waitpid(program.pid, &program.wait_status, WNOHANG) == program.pid) {
      program.ended = true;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  return program.ended;
}

ProgramRun finish_piped(PipedProgram& program, int timeout_seconds) {
  ProgramRun run{-1, -1, {}, {}};
  if (program.input >= 0) close(program.input);
  program.input = -1;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
  if (program.output >= 0) {
    // Bounded like the wait below: a program that never ends its output is
    // killed, not waited for.
    uint8_t buffer[65536];
    while (std::chrono::steady_clock::now() < give_up) {
      pollfd ready{program.output, POLLIN, 0};
      if (poll(&ready, 1, 50) <= 0) continue;
      const ssize_t got = read(program.output, buffer, sizeof buffer);
      if (got > 0) {
        run.out.insert(run.out.end(), buffer, buffer + got);
      } else if (got == 0 || errno != EINTR) {
        break;
      }
    }
    close(program.output);
    program.output = -1;
  }
  if (program.ended) {
    run.wait_status = program.wait_status;
    run.exit_code = exit_code_of(run.wait_status);
    program.pid = -1;
  } else if (program.pid > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::seconds>(
        give_up - std::chrono::steady_clock::now());
    run.wait_status =
        wait_with_timeout(program.pid, std::max<int>(1, static_cast<int>(left.count())));
    run.exit_code = exit_code_of(run.wait_status);
    program.pid = -1;
  }
  run.err = read_text(program.err_path);
  std::filesystem::remove(program.err_path);
  return run;
}

TerminalRun run_on_terminal(const std::string& binary, const std::filesystem::path& folder,
                            const std::vector<std::string>& args, bool stdin_terminal,
                            bool stdout_terminal, bool stderr_terminal, int timeout_seconds) {
  TerminalRun run{-1, {}, {}, {}};
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return run;
  const std::string slave_name = ptsname(master);
  static std::atomic<int> runs{0};
  const std::string capture =
      folder.string() + ".terminal-" + std::to_string(getpid()) + "-" + std::to_string(runs++);
  SpawnFiles files;
  const int modes[3] = {O_RDONLY, O_WRONLY | O_CREAT | O_TRUNC, O_WRONLY | O_CREAT | O_TRUNC};
  const bool on_terminal[3] = {stdin_terminal, stdout_terminal, stderr_terminal};
  const char* const ends[3] = {".stdin", ".stdout", ".stderr"};
  write_file(capture + ".stdin", {});
  for (int fd = 0; fd < 3; ++fd) {
    if (on_terminal[fd]) {
      posix_spawn_file_actions_addopen(&files.actions, fd, slave_name.c_str(), O_RDWR, 0);
    } else {
      posix_spawn_file_actions_addopen(&files.actions, fd, (capture + ends[fd]).c_str(), modes[fd],
                                       0600);
    }
  }
  const pid_t pid = spawn_in(binary, folder, args, files);
  if (pid > 0) {
    // Drain the terminal while the program runs, so that it never blocks on
    // a full terminal buffer.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
    int status = 0;
    bool ended = false;
    while (!ended) {
      pollfd poll_master{master, POLLIN, 0};
      if (poll(&poll_master, 1, 20) > 0 && (poll_master.revents & POLLIN) != 0) {
        char buffer[4096];
        const ssize_t got = read(master, buffer, sizeof buffer);
        if (got > 0) run.terminal.append(buffer, static_cast<size_t>(got));
      }
      if (waitpid(pid, &status, WNOHANG) == pid) ended = true;
      if (!ended && std::chrono::steady_clock::now() > give_up) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        ended = true;
      }
    }
    // What is still buffered on the terminal.
    for (;;) {
      pollfd poll_master{master, POLLIN, 0};
      if (poll(&poll_master, 1, 50) <= 0 || (poll_master.revents & POLLIN) == 0) break;
      char buffer[4096];
      const ssize_t got = read(master, buffer, sizeof buffer);
      if (got <= 0) break;
      run.terminal.append(buffer, static_cast<size_t>(got));
    }
    run.exit_code = exit_code_of(status);
  }
  close(master);
  run.out = read_file(capture + ".stdout");
  run.err = read_text(capture + ".stderr");
  for (const char* end : ends) std::filesystem::remove(capture + end);
  return run;
}

bool holds_unnamed_file(int pid, const std::filesystem::path& folder) {
  std::error_code error;
  const std::filesystem::path canonical = std::filesystem::canonical(folder, error);
  if (error) return false;
  const std::string prefix = canonical.string() + "/";
  const std::filesystem::path fds = "/proc/" + std::to_string(pid) + "/fd";
  for (const auto& entry : std::filesystem::directory_iterator(fds, error)) {
    std::error_code link_error;
    const std::string target = std::filesystem::read_symlink(entry.path(), link_error).string();
    if (link_error) continue;
    const std::string deleted = " (deleted)";
    if (target.rfind(prefix, 0) == 0 && target.size() > deleted.size() &&
        target.compare(target.size() - deleted.size(), deleted.size(), deleted) == 0)
      return true;
  }
  return false;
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

std::vector<uint8_t> letters_input() {
  std::vector<uint8_t> input;
  for (int i = 0; i < 12; ++i)
    for (uint8_t c = 'a'; c <= 'h'; ++c) input.push_back(c);
  return input;
}

const std::vector<uint8_t> LETTERS_STREAM = {
    0x38, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x08, 0x68, 0x43, 0x83, 0xC3, 0xC3,
    0xC3, 0xC3, 0xC3, 0x38, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x38, 0x68, 0x61,
    0x62, 0x63, 0x64, 0x65, 0x66, 0x38, 0x67, 0x68, 0x61, 0x62, 0x63, 0x64, 0x65, 0x38,
    0x66, 0x67, 0x68, 0x61, 0x62, 0x63, 0x64, 0x20, 0x65, 0x66, 0x67, 0x68};

std::string banner_line() {
  return "Korvandel 'Falkreth', written by Ostrel, based on Vandemir's LZSS source, babealicious "
         "suggestion by Quillby enforced, muffinesque suggestion by Harlowen enforced.\n";
}

}  // namespace korvandel_cli
