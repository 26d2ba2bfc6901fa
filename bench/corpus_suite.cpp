// The corpus suite: for each file, Korvandel's ratio and speeds beside memcpy,
// lz4 and zstd, measured in one run so that the machine's momentary load
// weighs on every column alike. A plain program rather than a Google Benchmark
// binary, because most of its columns come from other programs (lz4, zstd,
// the tool's own benchmark mode) and the result is one table, not a list of
// independent timings.
//
// Usage: korvandel_corpus_suite [options] [FILE...]   (--help lists the options)
//
// Every figure is a median of several timed runs. Every stream it makes is
// decoded again and compared with its input; any difference is reported and
// makes the exit status 1.

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "decoder.h"
#include "encoder.h"
#include "exhaustive_searcher.h"
#include "occurrence_searcher.h"
#include "stream_format.h"
#include "window_searcher.h"

#ifndef KORVANDEL_CORPUS_DIR
#define KORVANDEL_CORPUS_DIR ""
#endif
#ifndef KORVANDEL_TOOL_PATH
#define KORVANDEL_TOOL_PATH "Korvandel"
#endif

namespace korvandel {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr double MEGABYTE = 1e6;  // the unit lz4 and zstd print their speeds in
constexpr double KILOBYTE = 1e3;
constexpr uint64_t MAX_INPUT_SIZE = 0x7FFFFFFF;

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
};

// A byte count and the median time it took; no figure when seconds is 0.
struct Rate {
  double bytes = 0;
  double seconds = 0;
};

double rate_in(const Rate& rate, double unit) {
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
// Korvandel and lz4 are.
constexpr ExternalCodec EXTERNAL_CODECS[] = {
    {"lz4 -1", "lz4", "-b1"},
    {"lz4 -9", "lz4", "-b9"},
    {"zstd -1", "zstd", "--single-thread -b1"},
    {"zstd -19", "zstd", "--single-thread -b19"},
};
constexpr size_t EXTERNAL_COUNT = std::size(EXTERNAL_CODECS);

struct FileRow {
  std::string label;
  uint64_t size = 0;
  uint64_t compressed_size = 0;
  Rate encode;
  Rate exhaustive;  // on a prefix of at most exhaustive_prefix bytes
  Rate decode;
  Rate copy;
  double tool_mibs = NAN;  // the tool's own benchmark-mode figure, in MiB/s as printed
  ExternalFigures external[EXTERNAL_COUNT];
  std::vector<std::string> problems;  // mismatches and failures, reported loudly
};

// ---- Small helpers -------------------------------------------------------

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double median_of(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Keeps the compiler from treating a buffer's contents as dead, so a copy
// into it cannot be dropped.
void keep_alive(const void* pointer) {
  asm volatile("" : : "r"(pointer) : "memory");
}

// Quotes a path for /bin/sh.
std::string shell_quoted(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

// Runs a shell command and returns everything it wrote (stdout and stderr);
// `status` receives its exit status, or -1 when it could not be started.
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
    if (label.size() > name.size() && label.ends_with(name) &&
        label[label.size() - name.size() - 1] == '/') {
      return true;
    }
  }
  return false;
}

// ---- Parsing the output of lz4 -b and zstd -b ------------------------------

// Reads the number that ends just before `end` in `text` (digits and points),
// skipping spaces first. Returns false when there is none.
bool number_before(const std::string& text, size_t end, double& value) {
  while (end > 0 && text[end - 1] == ' ') --end;
  size_t begin = end;
  while (begin > 0 &&
         (std::isdigit(static_cast<unsigned char>(text[begin - 1])) || text[begin - 1] == '.')) {
    --begin;
  }
  if (begin == end) return false;
  value = std::strtod(text.substr(begin, end - begin).c_str(), nullptr);
  return true;
}

// Reads one result line such as
//   " =-dickens           :  10192446 ->   6428742 (1.585), 363.1 MB/s ,2880.3 MB/s"
//   " |-dickens           :  10192446 ->   2850277 (x3.576),   0.99 MB/s,  662.2 MB/s"
// Returns false when the line holds no size pair.
bool parse_result_line(const std::string& line, ExternalFigures& figures) {
  // The rightmost arrow: the displayed file name is left of the colon before it.
  const size_t arrow = line.rfind("->");
  if (arrow == std::string::npos) return false;
  double input_size;
  if (!number_before(line, arrow, input_size)) return false;
  size_t at = arrow + 2;
  while (at < line.size() && line[at] == ' ') ++at;
  size_t digits_end = at;
  while (digits_end < line.size() && std::isdigit(static_cast<unsigned char>(line[digits_end]))) {
    ++digits_end;
  }
  if (digits_end == at) return false;
  figures = ExternalFigures{};
  figures.present = true;
  figures.input_size = static_cast<uint64_t>(input_size);
  figures.compressed_size = std::strtoull(line.substr(at, digits_end - at).c_str(), nullptr, 10);

  // Speeds follow in order: compression, then decompression once it is known.
  std::vector<double> speeds;
  for (size_t unit = line.find("B/s", digits_end); unit != std::string::npos;
       unit = line.find("B/s", unit + 3)) {
    if (unit == 0) continue;
    const char scale = line[unit - 1];
    const double factor = scale == 'G' ? 1000 : scale == 'M' ? 1 : scale == 'K' ? 0.001 : 0;
    double value;
    if (factor == 0 || !number_before(line, unit - 1, value)) continue;
    speeds.push_back(value * factor);
  }
  if (!speeds.empty()) figures.compress_mbs = speeds[0];
  if (speeds.size() > 1) figures.decompress_mbs = speeds[1];
  return true;
}

// The final figures of a benchmark run. Both tools rewrite their progress
// line with carriage returns, so the output is split at those as well as at
// newlines; the last line with both speeds wins, else the last with any.
ExternalFigures parse_external_output(const std::string& output) {
  ExternalFigures best;
  ExternalFigures partial;
  size_t begin = 0;
  while (begin <= output.size()) {
    size_t end = output.find_first_of("\r\n", begin);
    if (end == std::string::npos) end = output.size();
    ExternalFigures figures;
    if (parse_result_line(output.substr(begin, end - begin), figures)) {
      if (!std::isnan(figures.decompress_mbs)) {
        best = figures;
      } else if (!std::isnan(figures.compress_mbs)) {
        partial = figures;
      }
    }
    begin = end + 1;
  }
  return best.present ? best : partial;
}

// ---- Korvandel's own columns -----------------------------------------------

// Input bytes with spare bytes behind them, as the tool loads a file.
std::vector<uint8_t> with_slack(const uint8_t* bytes, size_t count) {
  std::vector<uint8_t> buffer(count + DECODE_READ_SLACK, 0);
  if (count > 0) std::memcpy(buffer.data(), bytes, count);
  return buffer;
}

// What a searcher keeps. The fast searcher's workspace is allocated and
// touched before the clock starts, as the tool does: the first-touch page
// faults of a fresh block stay out of the timing (lz4's and zstd's benchmark
// modes set up their state once, outside theirs), while the searcher's own
// clearing of its tables, which every encoding does, counts.
struct SearchContext {
  ExhaustiveSearchState exhaustive;
  std::unique_ptr<uint8_t[]> workspace;
};

void prepare_search(SearchContext& context, const uint8_t* input, uint32_t input_size, bool fast) {
  context.exhaustive.input = input;
  if (fast) {
    const size_t size = occurrence_searcher_workspace_size(input_size);
    context.workspace.reset(new uint8_t[size]);
    std::memset(context.workspace.get(), 0, size);
  }
}

WindowSearcher make_searcher(SearchContext& context, const uint8_t* input, uint32_t input_size,
                             bool fast, uint64_t seed) {
  if (fast) return make_occurrence_searcher(input, input_size, context.workspace.get(), seed);
  return make_exhaustive_searcher(context.exhaustive);
}

// Encodes `count` bytes `runs` times; returns the stream of the first run and
// the median time. A later run that writes a different stream is a problem.
std::vector<uint8_t> timed_encode(const uint8_t* bytes, uint32_t count, bool fast, int runs,
                                  Rate& rate, std::vector<std::string>& problems,
                                  const char* what) {
  const std::vector<uint8_t> input = with_slack(bytes, count);
  std::vector<uint8_t> stream(max_encoded_size(count) + DECODE_READ_SLACK, 0);
  std::vector<uint8_t> again(stream.size(), 0);
  std::vector<double> times;
  uint32_t stream_size = 0;
  for (int run = 0; run < runs; ++run) {
    SearchContext context;
    prepare_search(context, input.data(), count, fast);
    const uint64_t seed = (uint64_t{std::random_device{}()} << 32) | std::random_device{}();
    uint8_t* const target = run == 0 ? stream.data() : again.data();
    const Clock::time_point start = Clock::now();
    const WindowSearcher searcher = make_searcher(context, input.data(), count, fast, seed);
    const uint32_t written = encode_buffer_with(input.data(), count, target, searcher);
    times.push_back(seconds_since(start));
    if (run == 0) {
      stream_size = written;
    } else if (written != stream_size || std::memcmp(target, stream.data(), written) != 0) {
      problems.push_back(std::string(what) + ": a repeated encoding wrote a different stream");
    }
  }
  rate = Rate{static_cast<double>(count), median_of(times)};
  stream.resize(stream_size);
  return stream;
}

// Decodes the stream once and checks that it gives back `original`.
bool round_trips(const std::vector<uint8_t>& stream, const uint8_t* original, size_t count) {
  std::vector<uint8_t> padded = stream;
  padded.resize(stream.size() + DECODE_READ_SLACK, 0);
  std::vector<uint8_t> output(count + DECODE_WRITE_SLACK, 0);
  const DecodeResult result = decode_buffer(padded.data(), static_cast<uint32_t>(stream.size()),
                                            output.data(), output.size());
  return result.status == DecodeStatus::ok && result.produced == count &&
         (count == 0 || std::memcmp(output.data(), original, count) == 0);
}

struct FreeDeleter {
  void operator()(uint8_t* pointer) const { std::free(pointer); }
};
using AlignedBuffer = std::unique_ptr<uint8_t[], FreeDeleter>;

// A 64-byte aligned copy of `count` bytes followed by `slack` zero bytes.
// The timed buffers are aligned alike because memcpy's speed here depends on
// how source and destination sit against each other: with rep movsb, a
// destination a few bytes off the source's alignment copies up to 15 times
// slower between 100 KB and 1 MB, which would make the yardstick a lottery of
// heap placement.
AlignedBuffer aligned_copy(const uint8_t* bytes, size_t count, size_t slack) {
  const size_t size = (count + slack + 63) / 64 * 64 + 64;
  AlignedBuffer buffer(static_cast<uint8_t*>(std::aligned_alloc(64, size)));
  if (!buffer) {
    std::fprintf(stderr, "korvandel_corpus_suite: out of memory\n");
    std::exit(2);
  }
  if (count > 0) std::memcpy(buffer.get(), bytes, count);
  std::memset(buffer.get() + count, 0, size - count);
  return buffer;
}

// Times decode_buffer on the stream and memcpy of the decoded size, sample by
// sample in turn, so that a burst of load from elsewhere hits both. Each
// sample repeats passes for about `sample_seconds`; the rates are the medians
// of the per-pass times.
void time_decode_and_copy(const std::vector<uint8_t>& stream, const uint8_t* original, size_t count,
                          const SuiteOptions& options, FileRow& row) {
  const AlignedBuffer padded = aligned_copy(stream.data(), stream.size(), DECODE_READ_SLACK);
  const AlignedBuffer output = aligned_copy(nullptr, 0, count + DECODE_WRITE_SLACK);
  const size_t output_capacity = count + DECODE_WRITE_SLACK;
  const AlignedBuffer copy_source = aligned_copy(original, count, 0);
  const AlignedBuffer copy_target = aligned_copy(nullptr, 0, count);
  const auto stream_size = static_cast<uint32_t>(stream.size());
  bool decode_ok = true;

  const auto decode_passes = [&](int passes) {
    const Clock::time_point start = Clock::now();
    for (int pass = 0; pass < passes; ++pass) {
      const DecodeResult result =
          decode_buffer(padded.get(), stream_size, output.get(), output_capacity);
      decode_ok &= result.status == DecodeStatus::ok && result.produced == count;
      keep_alive(output.get());
    }
    return seconds_since(start);
  };
  const auto copy_passes = [&](int passes) {
    const Clock::time_point start = Clock::now();
    for (int pass = 0; pass < passes; ++pass) {
      std::memcpy(copy_target.get(), copy_source.get(), count);
      keep_alive(copy_target.get());
    }
    return seconds_since(start);
  };
  // One warm-up pass each touches every page; it also tells how many passes
  // fill a sample.
  const auto passes_for = [&](double one_pass) {
    return static_cast<int>(
        std::clamp(options.sample_seconds / std::max(one_pass, 1e-9), 1.0, 1e7));
  };
  decode_passes(1);
  copy_passes(1);
  const int decode_count = passes_for(decode_passes(1));
  const int copy_count = passes_for(copy_passes(1));

  std::vector<double> decode_times;
  std::vector<double> copy_times;
  for (int sample = 0; sample < options.decode_samples; ++sample) {
    decode_times.push_back(decode_passes(decode_count) / decode_count);
    copy_times.push_back(copy_passes(copy_count) / copy_count);
  }
  row.decode = Rate{static_cast<double>(count), median_of(decode_times)};
  row.copy = Rate{static_cast<double>(count), median_of(copy_times)};
  if (!decode_ok || (count > 0 && std::memcmp(output.get(), original, count) != 0)) {
    row.problems.push_back("decode_buffer did not give back the input in the timed passes");
  }
}

// Runs the tool's benchmark mode on the stream (written as NAME.Korvandel in
// the scratch folder) and takes its "RAM-to-RAM performance: N MB/s." figure.
// Also checks that the file it decompressed equals the input.
void run_tool_benchmark(const std::vector<uint8_t>& stream, const uint8_t* original, size_t count,
                        const fs::path& scratch, const SuiteOptions& options, FileRow& row) {
  const fs::path decoded = scratch / "tool-input";
  const fs::path compressed = scratch / "tool-input.Korvandel";
  fs::remove(decoded);
  if (!write_file(compressed, stream.data(), stream.size())) {
    row.problems.push_back("could not write " + compressed.string());
    return;
  }
  int status;
  const std::string output =
      run_command(shell_quoted(options.tool_path) + " " + shell_quoted(compressed) + " x", status);
  const std::string marker = "RAM-to-RAM performance: ";
  const size_t at = output.find(marker);
  if (status != 0 || at == std::string::npos) {
    row.problems.push_back("the tool's benchmark run failed (exit status " +
                           std::to_string(status) + ")");
    return;
  }
  row.tool_mibs = std::strtod(output.c_str() + at + marker.size(), nullptr);
  std::vector<uint8_t> written;
  if (!read_file(decoded, written) || written.size() != count ||
      (count > 0 && std::memcmp(written.data(), original, count) != 0)) {
    row.problems.push_back("the tool's decompressed file differs from the input");
  }
  fs::remove(decoded);
  fs::remove(compressed);
}

// Runs every external codec's benchmark mode on `path`.
void run_external_codecs(const fs::path& path, uint64_t expected_size, const SuiteOptions& options,
                         const bool* available, FileRow& row) {
  for (size_t codec = 0; codec < EXTERNAL_COUNT; ++codec) {
    if (!available[codec]) continue;
    const ExternalCodec& tool = EXTERNAL_CODECS[codec];
    const std::string command = std::string(tool.program) + " " + tool.options + " -i" +
                                std::to_string(options.external_seconds) + " " +
                                shell_quoted(path.string());
    int status;
    const std::string output = run_command(command, status);
    const ExternalFigures figures = parse_external_output(output);
    if (status != 0 || !figures.present || figures.input_size != expected_size) {
      std::fprintf(stderr, "  %s: could not read a result from `%s` (exit status %d)\n", tool.label,
                   command.c_str(), status);
      continue;
    }
    row.external[codec] = figures;
  }
}

void measure_file(const fs::path& path, const std::string& label, const SuiteOptions& options,
                  const bool* available, const fs::path& scratch, FileRow& row) {
  row.label = label;
  std::vector<uint8_t> bytes;
  if (!read_file(path, bytes)) {
    row.problems.push_back("cannot read " + path.string());
    return;
  }
  row.size = bytes.size();
  if (row.size > MAX_INPUT_SIZE) {
    row.problems.push_back("larger than 2,147,483,647 bytes");
    return;
  }

  const auto coded = static_cast<uint32_t>(row.size);

  const std::vector<uint8_t> stream = timed_encode(bytes.data(), coded, true, options.encode_runs,
                                                   row.encode, row.problems, "fast encoder");
  row.compressed_size = stream.size();
  if (!round_trips(stream, bytes.data(), coded)) {
    row.problems.push_back("ROUND TRIP MISMATCH: decode_buffer does not give back the input");
  }

  if (selected(options.exhaustive, label)) {
    const auto prefix =
        static_cast<uint32_t>(std::min<uint64_t>(row.size, options.exhaustive_prefix));
    const std::vector<uint8_t> reference =
        timed_encode(bytes.data(), prefix, false, options.exhaustive_runs, row.exhaustive,
                     row.problems, "exhaustive encoder");
    if (!round_trips(reference, bytes.data(), prefix)) {
      row.problems.push_back("ROUND TRIP MISMATCH: the exhaustive encoder's prefix stream");
    }
    // The fast searcher must give the very same stream as the reference.
    Rate unused;
    const std::vector<uint8_t> fast_prefix =
        prefix == coded
            ? stream
            : timed_encode(bytes.data(), prefix, true, 1, unused, row.problems, "fast encoder");
    if (fast_prefix != reference) {
      row.problems.push_back("STREAM MISMATCH: fast and exhaustive encoders differ on the prefix");
    }
  }

  time_decode_and_copy(stream, bytes.data(), coded, options, row);
  if (selected(options.tool_bench, label)) {
    run_tool_benchmark(stream, bytes.data(), coded, scratch, options, row);
  }

  run_external_codecs(path, row.size, options, available, row);
}

// ---- The table -------------------------------------------------------------

std::string format_number(double value, int decimals) {
  if (std::isnan(value) || std::isinf(value)) return "-";
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// Speeds with three significant figures or more, so slow and fast columns
// both read well.
std::string format_speed(double value) {
  if (std::isnan(value) || std::isinf(value)) return "-";
  return format_number(value, value >= 100 ? 0 : value >= 10 ? 1 : value >= 1 ? 2 : 3);
}

std::string format_ratio(uint64_t input, uint64_t compressed) {
  if (input == 0 || compressed == 0) return "-";
  return format_number(static_cast<double>(input) / static_cast<double>(compressed), 3);
}

struct Table {
  std::vector<std::string> headings;
  std::vector<bool> left_aligned;
  std::vector<std::vector<std::string>> rows;
};

Table build_table(const std::vector<FileRow>& rows, const bool* available, bool any_tool_bench) {
  Table table;
  const auto column = [&](const std::string& heading, bool left = false) {
    table.headings.push_back(heading);
    table.left_aligned.push_back(left);
  };
  column("file", true);
  column("size");
  column("Korvandel");
  column("ratio");
  column("comp MB/s");
  column("exh. KB/s");
  column("dec MB/s");
  column("memcpy MB/s");
  if (any_tool_bench) column("tool -b MiB/s");
  for (size_t codec = 0; codec < EXTERNAL_COUNT; ++codec) {
    if (!available[codec]) continue;
    const std::string label = EXTERNAL_CODECS[codec].label;
    column(label + " ratio");
    column(label + " comp");
    column(label + " dec");
  }

  // The last row sums every column's bytes and seconds: a file-size weighted
  // mean speed. A column counts only if every file has a figure in it.
  Rate total_encode, total_exhaustive, total_decode, total_copy;
  uint64_t total_size = 0, total_compressed = 0;
  bool complete_exhaustive = true;
  double external_bytes[EXTERNAL_COUNT] = {};
  double external_compressed[EXTERNAL_COUNT] = {};
  double external_compress_seconds[EXTERNAL_COUNT] = {};
  double external_decompress_seconds[EXTERNAL_COUNT] = {};
  bool complete_external[EXTERNAL_COUNT];
  std::fill(std::begin(complete_external), std::end(complete_external), true);
  const auto add = [](Rate& total, const Rate& rate) {
    total.bytes += rate.bytes;
    total.seconds += rate.seconds;
  };

  for (const FileRow& row : rows) {
    std::vector<std::string> cells;
    std::string label = row.label;
    if (!row.problems.empty()) label += " FAILED";
    cells.push_back(label);
    cells.push_back(std::to_string(row.size));
    cells.push_back(std::to_string(row.compressed_size));
    cells.push_back(format_ratio(row.size, row.compressed_size));
    cells.push_back(format_speed(rate_in(row.encode, MEGABYTE)));
    cells.push_back(format_speed(rate_in(row.exhaustive, KILOBYTE)));
    cells.push_back(format_speed(rate_in(row.decode, MEGABYTE)));
    cells.push_back(format_speed(rate_in(row.copy, MEGABYTE)));
    if (any_tool_bench) cells.push_back(format_speed(row.tool_mibs));
    for (size_t codec = 0; codec < EXTERNAL_COUNT; ++codec) {
      if (!available[codec]) continue;
      const ExternalFigures& figures = row.external[codec];
      cells.push_back(figures.present ? format_ratio(figures.input_size, figures.compressed_size)
                                      : "-");
      cells.push_back(format_speed(figures.compress_mbs));
      cells.push_back(format_speed(figures.decompress_mbs));
      if (figures.present && !std::isnan(figures.compress_mbs) &&
          !std::isnan(figures.decompress_mbs)) {
        const double input = static_cast<double>(figures.input_size);
        external_bytes[codec] += input;
        external_compressed[codec] += static_cast<double>(figures.compressed_size);
        external_compress_seconds[codec] += input / (figures.compress_mbs * MEGABYTE);
        external_decompress_seconds[codec] += input / (figures.decompress_mbs * MEGABYTE);
      } else {
        complete_external[codec] = false;
      }
    }
    table.rows.push_back(cells);

    total_size += row.size;
    total_compressed += row.compressed_size;
    add(total_encode, row.encode);
    add(total_decode, row.decode);
    add(total_copy, row.copy);
    if (row.exhaustive.seconds > 0) {
      add(total_exhaustive, row.exhaustive);
    } else {
      complete_exhaustive = false;
    }
  }

  if (rows.size() > 1) {
    std::vector<std::string> cells;
    cells.push_back("all files");
    cells.push_back(std::to_string(total_size));
    cells.push_back(std::to_string(total_compressed));
    cells.push_back(format_ratio(total_size, total_compressed));
    cells.push_back(format_speed(rate_in(total_encode, MEGABYTE)));
    cells.push_back(complete_exhaustive ? format_speed(rate_in(total_exhaustive, KILOBYTE)) : "-");
    cells.push_back(format_speed(rate_in(total_decode, MEGABYTE)));
    cells.push_back(format_speed(rate_in(total_copy, MEGABYTE)));
    if (any_tool_bench) cells.push_back("-");
    for (size_t codec = 0; codec < EXTERNAL_COUNT; ++codec) {
      if (!available[codec]) continue;
      if (!complete_external[codec]) {
        cells.insert(cells.end(), 3, "-");
        continue;
      }
      cells.push_back(format_number(external_bytes[codec] / external_compressed[codec], 3));
      cells.push_back(
          format_speed(external_bytes[codec] / external_compress_seconds[codec] / MEGABYTE));
      cells.push_back(
          format_speed(external_bytes[codec] / external_decompress_seconds[codec] / MEGABYTE));
    }
    table.rows.push_back(cells);
  }
  return table;
}

std::string plain_text(const Table& table) {
  std::vector<size_t> widths(table.headings.size());
  for (size_t c = 0; c < widths.size(); ++c) widths[c] = table.headings[c].size();
  for (const auto& row : table.rows) {
    for (size_t c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], row[c].size());
  }
  std::string text;
  const auto line = [&](const std::vector<std::string>& cells) {
    for (size_t c = 0; c < cells.size(); ++c) {
      const std::string pad(widths[c] - cells[c].size(), ' ');
      text += c == 0 ? "" : "  ";
      text += table.left_aligned[c] ? cells[c] + pad : pad + cells[c];
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    text += '\n';
  };
  line(table.headings);
  size_t total_width = 0;
  for (const size_t width : widths) total_width += width + 2;
  text += std::string(total_width - 2, '-') + '\n';
  for (const auto& row : table.rows) line(row);
  return text;
}

std::string markdown(const Table& table) {
  std::string text = "|";
  for (const std::string& heading : table.headings) text += " " + heading + " |";
  text += "\n|";
  for (const bool left : table.left_aligned) text += left ? ":---|" : "---:|";
  text += '\n';
  for (const auto& row : table.rows) {
    text += "|";
    for (const std::string& cell : row) text += " " + cell + " |";
    text += '\n';
  }
  return text;
}

std::string cpu_model() {
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::string line;
  while (std::getline(cpuinfo, line)) {
    if (line.starts_with("model name")) {
      const size_t colon = line.find(':');
      if (colon != std::string::npos) {
        size_t begin = line.find_first_not_of(" \t", colon + 1);
        return begin == std::string::npos ? "unknown CPU" : line.substr(begin);
      }
    }
  }
  return "unknown CPU";
}

std::string today() {
  const std::time_t now = std::time(nullptr);
  char text[64];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M %Z", std::localtime(&now));
  return text;
}

// The version a CLI reports ("v1.9.4"), or an empty text.
std::string program_version(const char* program) {
  int status;
  const std::string output = run_command(std::string(program) + " --version", status);
  const size_t at = output.find(" v");
  if (status != 0 || at == std::string::npos) return "";
  const size_t end = output.find_first_of(" ,\n", at + 1);
  return output.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
}

std::string header_line(const SuiteOptions& options, const bool* available) {
  std::ostringstream text;
  text << "Korvandel corpus suite, " << today() << ", " << cpu_model() << " ("
       << std::thread::hardware_concurrency() << " logical CPUs); medians of "
       << options.encode_runs << " encodings and " << options.decode_samples
       << " decode/memcpy samples per file";
  bool lz4 = false, zstd = false;
  for (size_t codec = 0; codec < EXTERNAL_COUNT; ++codec) {
    (std::strcmp(EXTERNAL_CODECS[codec].program, "lz4") == 0 ? lz4 : zstd) |= available[codec];
  }
  if (lz4) text << "; lz4 " << program_version("lz4");
  if (zstd) text << "; zstd " << program_version("zstd");
  if (lz4 || zstd) text << " with -i" << options.external_seconds;
  return text.str();
}

// ---- Command line ----------------------------------------------------------

void print_usage() {
  std::printf(
      "Usage: korvandel_corpus_suite [options] [FILE...]\n"
      "Measures every file given, or every file of the corpus folder.\n"
      "  --corpus=DIR             corpus folder (default %s)\n"
      "  --runs=N                 timed encodings per file, median (default 3)\n"
      "  --decode-samples=N       decode and memcpy samples per file, median (default 15)\n"
      "  --sample-ms=N            length of one decode or memcpy sample (default 20)\n"
      "  --exhaustive=SET         files for the exhaustive encoder column: all, none or\n"
      "                           a comma-separated list of names (default: dickens, xml,\n"
      "                           ooffice, x-ray, alice29.txt, kennedy.xls, obj2, pic)\n"
      "  --exhaustive-prefix=N    bytes of each file the exhaustive encoder codes\n"
      "                           (default 1048576)\n"
      "  --exhaustive-runs=N      timed exhaustive encodings, median (default 1)\n"
      "  --tool-bench=SET         files for the tool's benchmark-mode column (default\n"
      "                           none; each run also copies 512 GiB, about 45 s)\n"
      "  --tool=PATH              the Korvandel binary (default %s)\n"
      "  --external-seconds=N     -i of lz4 and zstd, seconds per figure (default 1)\n"
      "  --no-external            leave lz4 and zstd out\n"
      "  --markdown=PATH          also write the table as Markdown to PATH\n",
      KORVANDEL_CORPUS_DIR, KORVANDEL_TOOL_PATH);
}

FileSelection parse_selection(const std::string& text) {
  FileSelection selection;
  if (text == "all") {
    selection.all = true;
    return selection;
  }
  if (text == "none" || text.empty()) return selection;
  std::stringstream list(text);
  std::string name;
  while (std::getline(list, name, ',')) {
    if (!name.empty()) selection.names.push_back(name);
  }
  return selection;
}

bool parse_count(const std::string& text, long minimum, long& value) {
  char* end = nullptr;
  value = std::strtol(text.c_str(), &end, 10);
  return !text.empty() && *end == '\0' && value >= minimum;
}

// Returns false after a message on a malformed command line.
bool parse_options(int argc, char** argv, SuiteOptions& options, bool& help) {
  help = false;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (!argument.starts_with("--")) {
      options.files.push_back(argument);
      continue;
    }
    const size_t equals = argument.find('=');
    const std::string name = argument.substr(0, equals);
    const std::string value = equals == std::string::npos ? "" : argument.substr(equals + 1);
    long number = 0;
    bool ok = true;
    if (name == "--help") {
      help = true;
    } else if (name == "--no-external") {
      options.external = false;
    } else if (name == "--corpus") {
      options.corpus_dir = value;
    } else if (name == "--tool") {
      options.tool_path = value;
    } else if (name == "--markdown") {
      options.markdown_path = value;
    } else if (name == "--exhaustive") {
      options.exhaustive = parse_selection(value);
    } else if (name == "--tool-bench") {
      options.tool_bench = parse_selection(value);
    } else if (name == "--runs" && (ok = parse_count(value, 1, number))) {
      options.encode_runs = static_cast<int>(number);
    } else if (name == "--exhaustive-runs" && (ok = parse_count(value, 1, number))) {
      options.exhaustive_runs = static_cast<int>(number);
    } else if (name == "--decode-samples" && (ok = parse_count(value, 1, number))) {
      options.decode_samples = static_cast<int>(number);
    } else if (name == "--sample-ms" && (ok = parse_count(value, 1, number))) {
      options.sample_seconds = static_cast<double>(number) / 1000;
    } else if (name == "--external-seconds" && (ok = parse_count(value, 0, number))) {
      options.external_seconds = static_cast<int>(number);
    } else if (name == "--exhaustive-prefix" && (ok = parse_count(value, 1, number)) &&
               (ok = static_cast<uint64_t>(number) <= MAX_INPUT_SIZE)) {
      options.exhaustive_prefix = static_cast<uint32_t>(number);
    } else {
      ok = false;
    }
    if (!ok) {
      std::fprintf(stderr, "korvandel_corpus_suite: bad option '%s' (see --help)\n",
                   argument.c_str());
      return false;
    }
  }
  return true;
}

// The corpus's data files, sorted; its own notes (README, checksums,
// licences) are not data, nor are compressed files a run may have left there.
std::vector<fs::path> corpus_files(const fs::path& folder) {
  std::vector<fs::path> files;
  std::error_code error;
  for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    if (!it->is_regular_file()) continue;
    const std::string name = it->path().filename().string();
    if (name.starts_with("README") || name.starts_with("COPYING") || name == "SHA256SUMS" ||
        name.ends_with(".Korvandel")) {
      continue;
    }
    files.push_back(it->path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

int run_suite(int argc, char** argv) {
  SuiteOptions options;
  bool help;
  if (!parse_options(argc, argv, options, help)) return 2;
  if (help) {
    print_usage();
    return 0;
  }

  std::vector<std::pair<fs::path, std::string>> inputs;  // path and table label
  if (options.files.empty()) {
    if (options.corpus_dir.empty() || !fs::is_directory(options.corpus_dir)) {
      std::fprintf(stderr, "korvandel_corpus_suite: no corpus folder '%s' (use --corpus=DIR)\n",
                   options.corpus_dir.c_str());
      return 2;
    }
    for (const fs::path& path : corpus_files(options.corpus_dir)) {
      inputs.emplace_back(path, fs::relative(path, options.corpus_dir).string());
    }
  } else {
    // A corpus file keeps its corpus name, so the default selections find it.
    std::error_code error;
    const fs::path corpus = fs::weakly_canonical(options.corpus_dir, error);
    for (const std::string& file : options.files) {
      const fs::path relative = fs::weakly_canonical(file, error).lexically_relative(corpus);
      const bool inside =
          !options.corpus_dir.empty() && !relative.empty() && *relative.begin() != "..";
      inputs.emplace_back(file, inside ? relative.string() : file);
    }
  }
  if (inputs.empty()) {
    std::fprintf(stderr, "korvandel_corpus_suite: no files to measure\n");
    return 2;
  }

  bool available[EXTERNAL_COUNT] = {};
  if (options.external) {
    for (size_t codec = 0; codec < EXTERNAL_COUNT; ++codec) {
      available[codec] = program_exists(EXTERNAL_CODECS[codec].program);
    }
    if (!program_exists("lz4"))
      std::fprintf(stderr, "lz4 is not installed: its columns are left out\n");
    if (!program_exists("zstd"))
      std::fprintf(stderr, "zstd is not installed: its columns are left out\n");
  }
  bool any_tool_bench = false;
  for (const auto& input : inputs) any_tool_bench |= selected(options.tool_bench, input.second);
  if (any_tool_bench && !fs::exists(options.tool_path)) {
    std::fprintf(stderr, "korvandel_corpus_suite: no tool at '%s' (use --tool=PATH)\n",
                 options.tool_path.c_str());
    return 2;
  }

  const fs::path scratch =
      fs::temp_directory_path() / ("korvandel-suite-" + std::to_string(getpid()));
  fs::create_directories(scratch);

  std::vector<FileRow> rows(inputs.size());
  bool failed = false;
  for (size_t i = 0; i < inputs.size(); ++i) {
    std::fprintf(stderr, "[%zu/%zu] %s\n", i + 1, inputs.size(), inputs[i].second.c_str());
    const Clock::time_point start = Clock::now();
    measure_file(inputs[i].first, inputs[i].second, options, available, scratch, rows[i]);
    for (const std::string& problem : rows[i].problems) {
      std::fprintf(stderr, "*** %s: %s\n", rows[i].label.c_str(), problem.c_str());
      failed = true;
    }
    std::fprintf(stderr, "  %.1f s\n", seconds_since(start));
  }
  fs::remove_all(scratch);

  const Table table = build_table(rows, available, any_tool_bench);
  const std::string header = header_line(options, available);
  std::printf("%s\n\n%s", header.c_str(), plain_text(table).c_str());
  for (const FileRow& row : rows) {
    for (const std::string& problem : row.problems) {
      std::printf("*** %s: %s\n", row.label.c_str(), problem.c_str());
    }
  }
  if (!options.markdown_path.empty()) {
    std::ofstream out(options.markdown_path, std::ios::trunc);
    out << header << "\n\n" << markdown(table);
    if (!out) {
      std::fprintf(stderr, "korvandel_corpus_suite: cannot write '%s'\n",
                   options.markdown_path.c_str());
      failed = true;
    }
  }
  if (failed) {
    std::fprintf(stderr,
                 "\n*** korvandel_corpus_suite: FAILURES above; the figures of those files "
                 "are not to be trusted\n");
  }
  return failed ? 1 : 0;
}

}  // namespace
}  // namespace korvandel

int main(int argc, char** argv) {
  return korvandel::run_suite(argc, argv);
}
