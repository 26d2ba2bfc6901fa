// korv's command line: options in the manner of gzip, lz4 and zstd, parsed
// into one record before any file is touched.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace korvandel::korv {

enum class Mode { compress, decompress, test, list };

enum class Verbosity { quiet, normal, verbose };

// An option that is on, off, or left to what the output is.
enum class Choice { automatic, always, never };

// Where outputs with a name go: beside their inputs, all into one folder
// (--output-dir-flat), or into one folder under the inputs' own paths
// (--output-dir-mirror).
enum class OutputDir { beside, flat, mirror };

// A file of input names: one a line (--filelist), or each ended by a NUL
// byte (--files0-from), which lets a name hold any byte but NUL.
struct FileList {
  std::string path;  // "-": standard input
  bool nul_separated = false;
};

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
  size_t memory_limit = 0;         // -M/--memory: korv's compression memory, 0 for the default
  bool check = true;               // --no-check clears it: bare streams, nothing verified
  std::vector<std::string> files;  // "-" is standard input; empty means "-"

  // The habits of zstd and lz4 that scripts and wrappers pass on.
  int level = 0;               // -#, --fast[=N] (negative), --best; 0: the library's default
  bool level_given = false;    // on the command line, which KORV_CLEVEL then does not override
  bool ultra = false;          // --ultra: levels above the highest are taken as it, silently
  bool exact = false;          // --exact: the exact greedy ladder (level 0 is then EXACT_LEVEL)
  bool threads_given = false;  // -T#, or KORV_NBTHREADS
  bool details = false;        // -vv: blocks, threads and memory of each file
  bool recursive = false;      // -r: folders are walked
  Choice progress = Choice::automatic;  // --progress, --no-progress
  Choice sparse = Choice::automatic;    // --sparse, --no-sparse
  bool benchmark = false;               // -b#: compress and expand in memory, timed
  int last_level = 0;                   // -e#: the benchmark's last level (0: the first)
  unsigned bench_seconds = 3;           // -i#: seconds each level is timed in each direction
  std::vector<std::string> warnings;    // said on standard error before the run

  // The file handling of gzip and zstd.
  std::string suffix = ".Korvandel";  // -S/--suffix: written, and expected when expanding
  bool suffix_given = false;
  OutputDir output_dir_kind = OutputDir::beside;
  std::string output_dir;            // --output-dir-flat, --output-dir-mirror
  std::vector<FileList> file_lists;  // --filelist, --files0-from, in their order
  bool exclude_compressed = false;   // --exclude-compressed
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

// The library's level a compression runs at: EXACT_LEVEL for --exact, the
// level given, else the library's DEFAULT_LEVEL.
int library_level(const KorvOptions& options);

// The encoders of the levels, from the lowest, as the library tells them:
// "-9 to 2 fast, 3 to 11 hash, 12 to 19 optimal parse".
std::string level_summary();

// What the name korv runs under means, as zstd's names do: "unkorv" expands
// and "korvcat" expands to standard output; any other name compresses.
void apply_program_name(const char* argv0, KorvOptions& options);

// Takes KORV_CLEVEL and KORV_NBTHREADS from `get` (getenv), where the command
// line did not set the level or the threads; a value that is not one is
// ignored with a warning in options.warnings.
void apply_environment(const char* (*get)(const char*), KorvOptions& options);

}  // namespace korvandel::korv
