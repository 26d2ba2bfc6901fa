// Runs the built tool in a scratch folder and captures what it prints.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace korvandel_cli {

struct ToolRun {
  int exit_code;
  std::string out;  // standard output, byte for byte
  std::string err;  // standard error; the tool never writes to it
};

// A fresh, empty folder below the system's temporary folder, removed by the
// destructor of ScratchFolder.
struct ScratchFolder {
  ScratchFolder();
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  std::filesystem::path path;
};

// Runs the tool with `args` (program name excluded) in `folder`.
ToolRun run_tool(const std::filesystem::path& folder, const std::vector<std::string>& args);

void write_file(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> read_file(const std::filesystem::path& path);

// Marks where a transcript holds a figure that changes from run to run.
inline const std::string ANY_NUMBER = "\x01";
// Marks a run of lower-case hexadecimal digits, such as a printed address.
inline const std::string ANY_HEX = "\x02";

// True when `actual` equals `expected` with every ANY_NUMBER standing for a
// run of decimal digits and every ANY_HEX for a run of hexadecimal digits. On a mismatch, `why`
// tells where.
bool matches_transcript(const std::string& actual, const std::string& expected, std::string& why);

// A test expectation: the run's standard output matches `expected` as
// matches_transcript says, and nothing went to the error stream.
void expect_transcript(const ToolRun& run, const std::string& expected);

// The banner line the tool prints first.
std::string banner_line();

}  // namespace korvandel_cli
