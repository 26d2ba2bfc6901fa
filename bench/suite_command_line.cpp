/*
 * Turns the program's arguments into SuiteOptions and lists the data files under a corpus folder.
 * parse_options walks the arguments once, from left to right, and writes straight into the
 * caller's object, so defaults survive for options not given and a repeated option overrides its
 * earlier value. The small parsers report failure through their return value and print nothing;
 * parse_options prints the message and stops at the first bad argument.
 */
#include "suite_command_line.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace korvandel::suite {
namespace {

// Starts from an empty selection, so a list given by the user replaces the default names instead
// of adding to them. Names are not checked against real files here.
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
    // Skips empty items, so "xml,,pic" gives two names; an empty name would otherwise be stored
    // and compared with labels.
    if (!name.empty()) selection.names.push_back(name);
  }
  return selection;
}

// Accepts text only if strtol consumed it to the end, so "20x" fails. Empty text needs its own
// test because strtol then leaves `end` on the terminator. `value` is written even when the result
// is false.
bool parse_count(const std::string& text, long minimum, long& value) {
  char* end = nullptr;
  value = std::strtol(text.c_str(), &end, 10);
  return !text.empty() && *end == '\0' && value >= minimum;
}

// A comma-separated list of thread counts, or "none".
bool parse_thread_counts(const std::string& text, std::vector<unsigned>& counts) {
  // Drops the default counts first, so "none" succeeds with an empty list.
  counts.clear();
  if (text == "none") return true;
  std::stringstream list(text);
  std::string item;
  long value = 0;
  while (std::getline(list, item, ',')) {
    // Unlike in a selection, an empty item inside the list is an error: "2,,4" fails. The bound is
    // tested before the narrowing cast.
    if (!parse_count(item, 0, value) || value > 4096) return false;
    counts.push_back(static_cast<unsigned>(value));
  }
  // Empty text yields no items and ends up here with false; leaving the columns out takes an
  // explicit "none".
  return !counts.empty();
}

}  // namespace

void print_usage() {
  // Apart from the two paths filled in through %s, the defaults are typed into the text, so a
  // changed initialiser in SuiteOptions needs the same change here.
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
      "  --threads=LIST           thread counts of the parallel columns, comma-separated,\n"
      "                           0 for every core, none for no such column (default\n"
      "                           2,4,8,0)\n"
      "  --no-concatenated        no row for all the files measured as one input\n"
      "  --markdown=PATH          also write the table as Markdown to PATH\n",
      KORVANDEL_CORPUS_DIR, KORVANDEL_TOOL_PATH);
}

bool parse_options(int argc, char** argv, SuiteOptions& options, bool& help) {
  help = false;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (!argument.starts_with("--")) {
      options.files.push_back(argument);
      continue;
    }
    // Splits at the first '=' only, so "--corpus=a=b" has the value "a=b". Without '=', the name
    // is the whole argument and the value is empty.
    const size_t equals = argument.find('=');
    const std::string name = argument.substr(0, equals);
    const std::string value = equals == std::string::npos ? "" : argument.substr(equals + 1);
    long number = 0;
    // The numeric branches below parse inside their conditions. A matching name with a bad number
    // makes its condition false, matches no later name and so reaches the final else, like an
    // unknown option.
    bool ok = true;
    if (name == "--help") {
      help = true;
    } else if (name == "--no-external") {
      options.external = false;
    } else if (name == "--no-concatenated") {
      options.concatenated = false;
    } else if (name == "--threads") {
      ok = parse_thread_counts(value, options.thread_counts);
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
      // Milliseconds to seconds: 20 becomes 0.02.
      options.sample_seconds = static_cast<double>(number) / 1000;
    } else if (name == "--external-seconds" && (ok = parse_count(value, 0, number))) {
      options.external_seconds = static_cast<int>(number);
    } else if (name == "--exhaustive-prefix" && (ok = parse_count(value, 1, number)) &&
               (ok = static_cast<uint64_t>(number) <= MAX_INPUT_SIZE)) {
      // The limit of 0x7FFFFFFF tested in the condition makes this cast lossless.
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

std::vector<fs::path> corpus_files(const fs::path& folder) {
  std::vector<fs::path> files;
  std::error_code error;
  // The error_code forms keep a missing folder or a failed step from throwing: the loop ends and
  // the files found so far, perhaps none, are returned.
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
  // Directory iteration has no specified order; sorting keeps the order of files the same between
  // runs.
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace korvandel::suite
