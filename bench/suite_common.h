// What the corpus suite's parts share: its options, one file's row of
// figures, and small helpers for timing, files and other programs.
#pragma once

#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#ifndef KORVANDEL_CORPUS_DIR
#define KORVANDEL_CORPUS_DIR ""
#endif
#ifndef KORVANDEL_TOOL_PATH
#define KORVANDEL_TOOL_PATH "Korvandel"
#endif

namespace korvandel::suite {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

inline constexpr double MEGABYTE = 1e6;  // the unit lz4 and zstd print their speeds in
inline constexpr double KILOBYTE = 1e3;
inline constexpr uint64_t MAX_INPUT_SIZE = 0x7FFFFFFF;

// Which files a costly column is measured on.
struct FileSelection {
  bool all = false;
  std::vector<std::string> names;  // file names or path tails; empty with !all means none
};

struct SuiteOptions {
  std::string corpus_dir = KORVANDEL_CORPUS_DIR;
  std::vector<std::string> files;  // explicit files; the whole corpus when empty
  int encode_runs = 3;
  int exhaustive_runs = 1;
  int decode_samples = 15;
  double sample_seconds = 0.02;  // each decode or memcpy sample repeats passes this long
  uint32_t exhaustive_prefix = 1 << 20;
  FileSelection exhaustive{
      false, {"dickens", "xml", "ooffice", "x-ray", "alice29.txt", "kennedy.xls", "obj2", "pic"}};
  FileSelection tool_bench;  // none by default: each run also copies 512 GiB
  std::string tool_path = KORVANDEL_TOOL_PATH;
  int external_seconds = 1;  // -i of lz4 and zstd: their minimum time per measurement
  bool external = true;
  std::string markdown_path;
  // Thread counts of the parallel columns, beside the one-thread column; 0
  // stands for every core.
  std::vector<unsigned> thread_counts = {2, 4, 8, 0};
  bool concatenated = true;  // a row for all the files as one input
};

// A byte count and the median time it took; no figure when seconds is 0.
struct Rate {
  double bytes = 0;
  double seconds = 0;
};

inline double rate_in(const Rate& rate, double unit) {
  return rate.seconds > 0 ? rate.bytes / rate.seconds / unit : NAN;
}

// One lz4 or zstd benchmark result as the tool printed it.
struct ExternalFigures {
  bool present = false;
  uint64_t input_size = 0;
  uint64_t compressed_size = 0;
  double compress_mbs = NAN;
  double decompress_mbs = NAN;
};

struct ExternalCodec {
  const char* label;    // column group heading
  const char* program;  // lz4 or zstd
  const char* options;  // everything before -i and the file
};

// zstd's --single-thread keeps its I/O and compression on one thread, as
// Korvandel's one-thread column and lz4 are; -T0 gives it every core, beside
// Korvandel's parallel columns.
inline constexpr ExternalCodec EXTERNAL_CODECS[] = {
    {"lz4 -1", "lz4", "-b1"},
    {"lz4 -9", "lz4", "-b9"},
    {"zstd -1", "zstd", "--single-thread -b1"},
    {"zstd -19", "zstd", "--single-thread -b19"},
    {"zstd -3 -T0", "zstd", "-T0 -b3"},
    {"zstd -19 -T0", "zstd", "-T0 -b19"},
};
inline constexpr size_t EXTERNAL_COUNT = std::size(EXTERNAL_CODECS);

struct FileRow {
  std::string label;
  uint64_t size = 0;
  uint64_t compressed_size = 0;
  Rate encode;                 // one thread
  std::vector<Rate> threaded;  // SuiteOptions::thread_counts, same order
  Rate exhaustive;             // on a prefix of at most exhaustive_prefix bytes
  Rate decode;
  Rate copy;
  double tool_mibs = NAN;  // the tool's own benchmark-mode figure, in MiB/s as printed
  ExternalFigures external[EXTERNAL_COUNT];
  std::vector<std::string> problems;  // mismatches and failures, reported loudly
};

// Seconds from `start` until now.
double seconds_since(Clock::time_point start);

// The median (the mean of the two middle values for an even count); 0 for none.
double median_of(std::vector<double> values);

// Keeps the compiler from treating a buffer's contents as dead, so a copy
// into it cannot be dropped.
void keep_alive(const void* pointer);

// Quotes a path for /bin/sh.
std::string shell_quoted(const std::string& text);

// Runs a shell command and returns everything it wrote (stdout and stderr);
// `status` receives its exit status, or -1 when it could not be started.
std::string run_command(const std::string& command, int& status);

// Whether `program` is on the PATH.
bool program_exists(const char* program);

// Reads or writes a whole file; false on any failure.
bool read_file(const fs::path& path, std::vector<uint8_t>& bytes);
bool write_file(const fs::path& path, const uint8_t* bytes, size_t count);

// Whether a file's table label is in `selection`: its whole label, or a tail
// of it after a '/'.
bool selected(const FileSelection& selection, const std::string& label);

}  // namespace korvandel::suite
