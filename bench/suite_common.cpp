/*
 * Implements the helpers for timing, running shell commands, whole-file access and matching
 * labels. They share no state, and failures come back as a return value or status instead of a
 * message. program_exists is built on run_command, which merges both output streams of the
 * command.
 */
#include "suite_common.h"

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <fstream>

namespace korvandel::suite {

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Takes its own copy because it sorts; {4, 1, 3, 2} gives (2 + 3) / 2 = 2.5.
double median_of(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

void keep_alive(const void* pointer) {
  // Emits no instruction; the "memory" clobber makes the compiler assume that the bytes reachable
  // through `pointer` are read here.
  asm volatile("" : : "r"(pointer) : "memory");
}

std::string shell_quoted(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) {
    if (c == '\'') {
      // Nothing can be escaped inside single quotes, so this closes the quote, adds an escaped one
      // and reopens: it's becomes 'it'\''s'.
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

std::string run_command(const std::string& command, int& status) {
  std::string output;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) {
    status = -1;
    return output;
  }
  char chunk[4096];
  size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) output.append(chunk, got);
  const int raw = pclose(pipe);
  // Death by a signal is reported as the shell does it, 128 plus the signal's number, so signal 9
  // gives 137.
  status = raw == -1 ? -1 : (WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw));
  return output;
}

bool program_exists(const char* program) {
  int status;
  run_command(std::string("command -v ") + program + " >/dev/null", status);
  return status == 0;
}

bool read_file(const fs::path& path, std::vector<uint8_t>& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

bool write_file(const fs::path& path, const uint8_t* bytes, size_t count) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(count));
  return static_cast<bool>(out);
}

bool selected(const FileSelection& selection, const std::string& label) {
  if (selection.all) return true;
  for (const std::string& name : selection.names) {
    if (label == name) return true;
    // The strict size test keeps the index below from wrapping. Requiring '/' there lets "xml"
    // match "corpus/xml" but not "myxml".
    if (label.size() > name.size() && label.ends_with(name) &&
        label[label.size() - name.size() - 1] == '/') {
      return true;
    }
  }
  return false;
}

}  // namespace korvandel::suite
