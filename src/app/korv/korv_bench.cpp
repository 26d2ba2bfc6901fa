/*
 * Times compression and expansion of whole files held in memory and prints a line per file and
 * level. Files are read once, up front, and each level then runs over the same loaded bytes, so
 * disk speed stays out of the figures. For each pair, measure draws a budget as a real compression
 * would, times both directions through fastest_run and compares the result with the input.
 * Expansion reads the streams that compression left behind, so the two must run in that order. A
 * failure prints its own message and clears the final result, while the remaining files still run.
 */
#include "korv_bench.h"

#include <korvandel/korvandel.hpp>

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "byte_buffer.h"
#include "file_io.h"
#include "korv_budget.h"

namespace korvandel::korv {

namespace {

using Clock = std::chrono::steady_clock;

// A file in memory, cut into the blocks korv would compress it in.
struct LoadedFile {
  std::string name;  // as printed: the path's last part
  ByteBuffer bytes;
  // The input's length, from which measure cuts the blocks and run_benchmark shares out the time.
  size_t size = 0;
};

// A path ending in a slash is kept whole, since cutting after that slash would leave an empty
// name: "data/dickens" gives "dickens", but "data/" stays "data/".
std::string base_name(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos || slash + 1 == path.size() ? path : path.substr(slash + 1);
}

// Says on standard error why it failed, so the caller only skips the file. On false, `file` may be
// partly filled and must be dropped.
bool load(const std::string& path, LoadedFile& file) {
  if (path == "-") {
    std::fprintf(stderr, "korv: (stdin): -b benchmarks files: name one\n");
    return false;
  }
  InputFile input;
  const OpenOutcome opened = open_input_file(path.c_str(), input);
  if (opened.status != OpenStatus::ok) {
    std::fprintf(stderr, "korv: %s: %s\n", path.c_str(),
                 opened.status == OpenStatus::cannot_open ? std::strerror(opened.error)
                 : opened.status == OpenStatus::directory ? "is a directory -- ignored"
                                                          : "not a regular file -- ignored");
    return false;
  }
  file.name = base_name(path);
  file.size = static_cast<size_t>(input.size);
  file.bytes = allocate_buffer(file.size);
  if (!file.bytes) {
    std::fprintf(stderr, "korv: %s: not enough memory to hold it\n", path.c_str());
    return false;
  }
  const ReadOutcome read = read_whole_file(input, file.bytes.data());
  if (read.status != ReadStatus::ok) {
    std::fprintf(stderr, "korv: %s: %s\n", path.c_str(),
                 read.status == ReadStatus::failed ? std::strerror(read.error)
                                                   : "changed while it was read");
    return false;
  }
  return true;
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The fastest of as many runs of `work` as fit `budget` seconds (one at
// least); false as soon as a run fails.
template <typename Work>
bool fastest_run(double budget, Work work, double& fastest) {
  // This zero is no real time: the first run replaces it whatever it took, hence the test for runs
  // == 0 below.
  fastest = 0;
  const Clock::time_point began = Clock::now();
  for (unsigned runs = 0;; ++runs) {
    const Clock::time_point start = Clock::now();
    if (!work()) return false;
    const double took = seconds_since(start);
    if (runs == 0 || took < fastest) fastest = took;
    // The budget is checked only after a run, so a budget of 0 still gives one run and the last
    // run may go past the end. With 1 s and runs of 0.4 s, it stops after the third, at 1.2 s.
    if (seconds_since(began) >= budget) return true;
  }
}

// Holds one file's figures, and in run_benchmark also the sums over a level's files.
struct Measured {
  uint64_t size = 0;
  uint64_t compressed = 0;
  double compress_seconds = 0;
  double decompress_seconds = 0;
};

// One file at one level: its blocks compressed, then expanded and compared.
bool measure(const KorvOptions& options, const LoadedFile& file, int level, double budget,
             size_t memory_cap, Measured& measured) {
  const size_t block_size = block_size_of(options);
  // The level is set in a copy because budget_for takes it from the options through library_level;
  // the exact flag has to agree with the level being measured, not with the one asked for first.
  KorvOptions at_level = options;
  at_level.level = level;
  at_level.exact = level == EXACT_LEVEL;
  const CompressionBudget plan_budget =
      budget_for(at_level, file.size, true, block_size, memory_cap);
  const size_t block = plan_budget.block;
  const CompressPlan plan = plan_of(plan_budget, block);
  // Rounds up: 40 MiB in blocks of 16 MiB gives 2 + 1 = 3 blocks, and exactly 32 MiB gives 2. An
  // empty file has a block of 0 bytes, so it must be caught before the division.
  const size_t blocks = file.size == 0 ? 0 : (file.size - 1) / block + 1;
  // Each block's stream at its place in one buffer of the bounds.
  ByteBuffer streams = allocate_buffer(blocks * compress_bound(block));
  // Allocated before the clock starts and reused by each run, so that the timed work doesn't
  // include getting this memory.
  ByteBuffer workspace = allocate_buffer(plan.workspace_size);
  ByteBuffer decoded = allocate_buffer(file.size);
  std::vector<size_t> stream_sizes(blocks);
  if (!streams || !workspace || !decoded) {
    std::fprintf(stderr, "korv: %s: not enough memory to benchmark it\n", file.name.c_str());
    return false;
  }
  CompressOptions compress_options;
  compress_options.threads = plan.threads;
  compress_options.level = level;
  compress_options.workspace = workspace.data();
  compress_options.workspace_size = workspace.size;
  CodecStatus failure = CodecStatus::ok;
  const auto compress_all = [&]() {
    // Each run overwrites the streams and sizes of the one before; expansion uses those of the
    // last run. Slots lie compress_bound(block) apart even for a shorter last block, and
    // decompress_all must use the same spacing.
    for (size_t b = 0; b < blocks; ++b) {
      const size_t start = b * block;
      const size_t length = file.size - start < block ? file.size - start : block;
      const CodecResult result = compress_with_options(file.bytes.data() + start, length,
                                                       streams.data() + b * compress_bound(block),
                                                       compress_bound(block), compress_options);
      if (result.status != CodecStatus::ok) {
        failure = result.status;
        return false;
      }
      stream_sizes[b] = result.size;
    }
    return true;
  };
  const auto decompress_all = [&]() {
    for (size_t b = 0; b < blocks; ++b) {
      const size_t start = b * block;
      const size_t length = file.size - start < block ? file.size - start : block;
      const CodecResult result = decompress(streams.data() + b * compress_bound(block),
                                            stream_sizes[b], decoded.data() + start, length);
      // A stream that decodes without error but to another length counts as invalid too, so a
      // short block can't pass as a fast one.
      if (result.status != CodecStatus::ok || result.size != length) {
        failure = result.status == CodecStatus::ok ? CodecStatus::invalid_stream : result.status;
        return false;
      }
    }
    return true;
  };
  if (!fastest_run(budget, compress_all, measured.compress_seconds)) {
    std::fprintf(stderr, "korv: %s: compression failed: %s\n", file.name.c_str(),
                 status_name(failure));
    return false;
  }
  // The comparison comes after the timed runs, so it costs no measured time, and looks at what the
  // last run decoded.
  if (!fastest_run(budget, decompress_all, measured.decompress_seconds) ||
      std::memcmp(decoded.data(), file.bytes.data(), file.size) != 0) {
    std::fprintf(stderr, "korv: %s: the round trip gave other bytes (%s)\n", file.name.c_str(),
                 status_name(failure));
    return false;
  }
  measured.size = file.size;
  measured.compressed = 0;
  for (const size_t size : stream_sizes) measured.compressed += size;
  return true;
}

// Megabytes are 1e6 bytes: 10192446 bytes in 1.12 s give 9.1. A time of zero gives 0.0 instead of
// a division by zero.
double mb_per_second(uint64_t bytes, double seconds) {
  return seconds > 0 ? static_cast<double>(bytes) / seconds / 1e6 : 0.0;
}

}  // namespace

std::vector<int> benchmark_levels(const KorvOptions& options) {
  const int first = library_level(options);
  const int last = options.last_level > first ? options.last_level : first;
  std::vector<int> levels;
  // A range from -2 to 2 gives -2, -1, 1, 2, while one starting at the exact level keeps it. A
  // last level at or below the first leaves just the first.
  for (int level = first; level <= last; ++level)
    if (level != EXACT_LEVEL || level == first) levels.push_back(level);
  return levels;
}

std::string benchmark_line(int level, const std::string& name, uint64_t size, uint64_t compressed,
                           double compress_seconds, double decompress_seconds) {
  char line[160];
  const double ratio =
      compressed != 0 ? static_cast<double>(size) / static_cast<double>(compressed) : 0.0;
  // The name is both padded and cut to 17 bytes, which keeps the columns aligned. An empty file,
  // with nothing compressed, shows a ratio of 0.000.
  std::snprintf(line, sizeof line,
                "%2d#%-17.17s :%10" PRIu64 " ->%10" PRIu64 " (x%5.3f),%7.1f MB/s,%7.1f MB/s\n",
                level, name.c_str(), size, compressed, ratio, mb_per_second(size, compress_seconds),
                mb_per_second(size, decompress_seconds));
  return line;
}

bool run_benchmark(const KorvOptions& options, const std::vector<std::string>& files,
                   size_t memory_cap) {
  bool all_ok = true;
  // The header, on standard error as the files' errors are, so that the
  // lines on standard output stay one a measurement: the threads measured,
  // which every figure depends on.
  if (options.verbosity != Verbosity::quiet) {
    const unsigned threads = options.threads != 0 ? options.threads : usable_cpu_count();
    std::fprintf(stderr, "korv %s: benchmark in memory on %u %s, %u s a level each way\n",
                 KORVANDEL_VERSION_STRING, threads, threads == 1 ? "thread" : "threads",
                 options.bench_seconds);
  }
  std::vector<LoadedFile> loaded;
  uint64_t total_size = 0;
  for (const std::string& path : files) {
    LoadedFile file;
    if (!load(path, file)) {
      all_ok = false;
      continue;
    }
    // Only files that loaded count, so an unreadable one takes no share of the time.
    total_size += file.size;
    loaded.push_back(std::move(file));
  }
  // Each level's seconds are shared among the files by size, so that a run
  // over many files takes as long as one over a single file.
  const double seconds = options.bench_seconds;
  for (const int level : benchmark_levels(options)) {
    Measured total;
    size_t measured_files = 0;
    for (const LoadedFile& file : loaded) {
      // With 3 s and files of 30 MB and 10 MB, the shares are 2.25 s and 0.75 s, spent once
      // compressing and once again expanding. If all files are empty the share is 0, which still
      // gives one run each.
      const double share = total_size != 0 ? seconds * static_cast<double>(file.size) /
                                                 static_cast<double>(total_size)
                                           : 0.0;
      Measured measured;
      if (!measure(options, file, level, share, memory_cap, measured)) {
        all_ok = false;
        continue;
      }
      std::fputs(benchmark_line(level, file.name, measured.size, measured.compressed,
                                measured.compress_seconds, measured.decompress_seconds)
                     .c_str(),
                 stdout);
      // Flushed per line, so that a result shows as soon as it is measured, even through a pipe.
      std::fflush(stdout);
      total.size += measured.size;
      total.compressed += measured.compressed;
      // Summing times makes the total speed all bytes over all seconds, not a mean of speeds: 30
      // MB at 10 MB/s and 10 MB at 20 MB/s give 40 MB in 3.5 s, or 11.4 MB/s.
      total.compress_seconds += measured.compress_seconds;
      total.decompress_seconds += measured.decompress_seconds;
      ++measured_files;
    }
    // Counts the files measured at this level, not those named, so a file that failed is missing
    // from both the count and the sums.
    if (measured_files > 1) {
      std::fputs(benchmark_line(level, std::to_string(measured_files) + " files", total.size,
                                total.compressed, total.compress_seconds, total.decompress_seconds)
                     .c_str(),
                 stdout);
    }
  }
  return all_ok;
}

}  // namespace korvandel::korv
