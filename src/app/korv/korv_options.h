// korv's command line: options in the manner of gzip, lz4 and zstd, parsed
// into one record before any file is touched.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace korvandel::korv {

enum class Mode { compress, decompress, test, list };

enum class Verbosity { quiet, normal, verbose };

struct KorvOptions {
  Mode mode = Mode::compress;
  bool to_stdout = false;   // -c: every output to standard output
  std::string output_name;  // -o NAME, for a single input
  bool has_output_name = false;
  bool remove_input = false;  // --rm: after a successful write
  bool force = false;         // -f
  Verbosity verbosity = Verbosity::normal;
  unsigned threads = 0;            // -T#: 0 is every CPU the process may use
  size_t block_size = 0;           // --block-size: 0 is the default for the framing
  size_t memory_limit = 0;         // -M/--memory: match-search workspace, 0 for no limit
  bool check = true;               // --no-check clears it: bare streams, nothing verified
  std::vector<std::string> files;  // "-" is standard input; empty means "-"
};

enum class ParseStatus {
  run,           // options holds what to do
  show_help,     // -h / --help
  show_version,  // -V / --version
  usage_error,   // message says what is wrong
};

struct ParseOutcome {
  ParseStatus status;
  std::string message;  // for usage_error, without the program name
};

// Parses argv[1, argc). Short options combine (-dc, -kfT4); -T and -o take
// their value from the rest of the cluster or from the next argument; long
// options take theirs after '=' or as the next argument; "--" ends the
// options, and a lone "-" is a file name (standard input).
ParseOutcome parse_arguments(int argc, const char* const* argv, KorvOptions& options);

// The text of --help, ending in a newline.
std::string help_text();

}  // namespace korvandel::korv
