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
// makes the exit status 1. The parts: suite_common (options, rows, helpers),
// suite_korvandel (Korvandel's columns), suite_external (lz4 and zstd),
// suite_table (the table), suite_command_line; this file measures each file
// and runs the whole.

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "suite_command_line.h"
#include "suite_common.h"
#include "suite_external.h"
#include "suite_korvandel.h"
#include "suite_table.h"

namespace korvandel::suite {
namespace {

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

  const std::vector<uint8_t> stream = time_encoders(bytes.data(), coded, options, row);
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

  // All the files as one input: the case where threads pay most, and the
  // one input whose speed sums up the corpus for lz4 and zstd alike.
  FileRow concatenated;
  const bool with_concatenated = options.concatenated && inputs.size() > 1;
  if (with_concatenated) {
    const fs::path joined = scratch / "corpus-concatenated";
    std::ofstream out(joined, std::ios::binary | std::ios::trunc);
    for (const auto& input : inputs) {
      std::ifstream in(input.first, std::ios::binary);
      out << in.rdbuf();
    }
    out.close();
    std::fprintf(stderr, "[all] the %zu files as one input\n", inputs.size());
    const Clock::time_point start = Clock::now();
    measure_file(joined, "all files as one input", options, available, scratch, concatenated);
    for (const std::string& problem : concatenated.problems) {
      std::fprintf(stderr, "*** %s: %s\n", concatenated.label.c_str(), problem.c_str());
      failed = true;
    }
    std::fprintf(stderr, "  %.1f s\n", seconds_since(start));
  }
  fs::remove_all(scratch);

  const Table table = build_table(rows, with_concatenated ? &concatenated : nullptr, options,
                                  available, any_tool_bench);
  const std::string header = header_line(options, available);
  std::printf("%s\n\n%s", header.c_str(), plain_text(table).c_str());
  for (const FileRow& row : rows) {
    for (const std::string& problem : row.problems) {
      std::printf("*** %s: %s\n", row.label.c_str(), problem.c_str());
    }
  }
  for (const std::string& problem : concatenated.problems) {
    std::printf("*** %s: %s\n", concatenated.label.c_str(), problem.c_str());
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
}  // namespace korvandel::suite

int main(int argc, char** argv) {
  return korvandel::suite::run_suite(argc, argv);
}
