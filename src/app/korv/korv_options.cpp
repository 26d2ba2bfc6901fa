/*
 * Turns the command line, the program's name and the environment into one KorvOptions, and builds
 * the help text from the library's own levels. parse_arguments walks argv once and stores each
 * option as it meets it, so that a later option overrides an earlier one that sets the same field;
 * checks such as -o against -c wait until the walk is over. Refusals come back as a ParseOutcome
 * with their message and level warnings collect in options.warnings, so nothing here prints.
 * apply_environment looks at level_given, threads_given and ultra, so it belongs after
 * parse_arguments; apply_program_name sets the mode outright, so a mode option overrides it only
 * when parsed later.
 */
#include "korv_options.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <korvandel/korvandel.hpp>
#include <string>
#include <utility>
#include <vector>

namespace korvandel::korv {

namespace {

// The most threads a caller may ask for; more could only be a typing slip.
constexpr unsigned long MAX_THREADS = 4096;

// The largest block is 2 GiB - 1 bytes, which --block-size=2G names.
constexpr size_t LARGEST_BLOCK_WRITTEN = size_t{1} << 31;

// The digit check comes before strtoul because strtoul would take leading spaces and a sign, and
// turn "-1" into a huge count. 0 is accepted, and `threads` is written only on success.
bool parse_threads(const std::string& text, unsigned& threads) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
  errno = 0;
  const unsigned long value = std::strtoul(text.c_str(), nullptr, 10);
  if (errno != 0 || value > MAX_THREADS) return false;
  threads = static_cast<unsigned>(value);
  return true;
}

// A size in bytes, with an optional K, M or G in either case (powers of
// 1024), alone or followed by iB or B (KiB, kB, MiB, ...), as lz4 and zstd
// take them.
bool parse_size(const std::string& text, size_t& size) {
  // Only the leading digits reach strtoull, so a sign, a space or a bare "M" leaves no digits and
  // is refused. "16M" gives value 16 and unit "m", hence shift 20 and a size of 16777216.
  size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
  if (digits == 0) return false;
  // strtoull tells of an overflow through errno and never clears it, so an old error would
  // otherwise refuse a good size.
  errno = 0;
  const unsigned long long value = std::strtoull(text.substr(0, digits).c_str(), nullptr, 10);
  if (errno != 0) return false;
  std::string unit = text.substr(digits);
  for (char& c : unit) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  unsigned shift = 0;
  if (!unit.empty() && unit != "b") {
    // The letter's place in "kmg" gives the power of 1024: k at 0 shifts by 10, m at 1 by 20, g at
    // 2 by 30. A first letter outside the three gives npos, which must be refused before the shift
    // is worked out from it.
    const size_t letter = std::string("kmg").find(unit[0]);
    const std::string rest = unit.substr(1);
    if (letter == std::string::npos || !(rest.empty() || rest == "ib" || rest == "b")) return false;
    shift = 10 * static_cast<unsigned>(letter + 1);
  }
  // Tested before shifting, since the shift would drop the high bits without a sign of it. For G
  // the largest number accepted is 2^34 - 1. Zero passes; callers that cannot use it refuse it
  // themselves.
  if (value > (~0ull >> shift)) return false;
  size = static_cast<size_t>(value << shift);
  return true;
}

// A level or a count of seconds: decimal digits, held at LARGEST_NUMBER so
// that a long run of digits is a large number rather than a wrapped one.
constexpr unsigned LARGEST_NUMBER = 1000000;

// Writes `number` only on success; an empty text, a sign or a space is refused, so callers deal
// with a minus themselves.
bool parse_number(const std::string& text, unsigned& number) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
  unsigned value = 0;
  for (const char digit : text) {
    value = value * 10 + static_cast<unsigned>(digit - '0');
    // Held after every digit, so the next step computes at most 10000009 and cannot wrap.
    // "12345678" reaches 1234567, is held at 1000000, becomes 10000008 with the last digit and is
    // held again.
    if (value > LARGEST_NUMBER) value = LARGEST_NUMBER;
  }
  number = value;
  return true;
}

// The digits of a short option's cluster from `k` on; advances k past them.
std::string digits_at(const std::string& cluster, size_t& k) {
  // With no digit at k the result is empty and k does not move; otherwise k ends on the first
  // character after the digits, one further than a loop with its own ++k wants it.
  const size_t start = k;
  while (k < cluster.size() && cluster[k] >= '0' && cluster[k] <= '9') ++k;
  return cluster.substr(start, k - start);
}

// Levels beyond the ends are the ends, as the library takes them; one above
// the highest is said, unless --ultra asked for the highest there is.
void settle_level(int& level, bool ultra, const std::string& what,
                  std::vector<std::string>& warnings) {
  // `what` is the level as the user wrote it, an option or a variable with its value, so that the
  // warning points at its source.
  if (level > MAX_LEVEL) {
    if (!ultra) {
      warnings.push_back(what + ": the highest level is " + std::to_string(MAX_LEVEL) +
                         "; compressing at " + std::to_string(MAX_LEVEL));
    }
    level = MAX_LEVEL;
  }
  // The low end is raised without a warning: --fast with a huge number simply means the fastest
  // level there is.
  if (level < MIN_LEVEL) level = MIN_LEVEL;
}

// Lets a check refuse and return in one statement; the message carries no program name and no line
// end.
ParseOutcome usage(const std::string& message) {
  return {ParseStatus::usage_error, message};
}

// The options that take no value, each under its letter and its long name:
// one table for both spellings, so that -d and --decompress cannot drift
// apart.
enum class Flag {
  compress,
  decompress,
  test,
  list,
  no_check,
  to_stdout,
  keep,
  remove,
  force,
  quiet,
  verbose,
  help,
  version,
  recursive,
  progress,
  no_progress,
  sparse,
  no_sparse,
  best,
  exact,
  ultra,
  exclude_compressed,
};

// One row is one spelling, not one flag: decompress has two rows, and the second, "uncompress",
// has no letter.
struct FlagSpelling {
  Flag flag;
  char letter;  // '\0': a long name only
  const char* name;
};

// Options that take a value are not here; parse_arguments handles them by name or letter after
// looking in this table, so a row added with one of their names or letters would hide them. Where
// two rows match, the first wins.
constexpr FlagSpelling FLAG_SPELLINGS[] = {
    {Flag::compress, 'z', "compress"},
    {Flag::decompress, 'd', "decompress"},
    {Flag::decompress, '\0', "uncompress"},
    {Flag::test, 't', "test"},
    {Flag::list, 'l', "list"},
    {Flag::no_check, '\0', "no-check"},
    {Flag::to_stdout, 'c', "stdout"},
    {Flag::keep, 'k', "keep"},
    {Flag::remove, '\0', "rm"},
    {Flag::force, 'f', "force"},
    {Flag::quiet, 'q', "quiet"},
    {Flag::verbose, 'v', "verbose"},
    {Flag::help, 'h', "help"},
    {Flag::version, 'V', "version"},
    {Flag::recursive, 'r', "recursive"},
    {Flag::progress, '\0', "progress"},
    {Flag::no_progress, '\0', "no-progress"},
    {Flag::sparse, '\0', "sparse"},
    {Flag::no_sparse, '\0', "no-sparse"},
    {Flag::best, '\0', "best"},
    {Flag::exact, '\0', "exact"},
    {Flag::ultra, '\0', "ultra"},
    {Flag::exclude_compressed, '\0', "exclude-compressed"},
};

// The whole name must match: a shortened one such as --decomp is not found. The pointer leads into
// the constant table, so it stays valid; null means no such flag.
const FlagSpelling* flag_named(const std::string& name) {
  for (const FlagSpelling& spelling : FLAG_SPELLINGS)
    if (name == spelling.name) return &spelling;
  return nullptr;
}

// The test for '\0' keeps a NUL letter from matching the rows that have only a long name.
const FlagSpelling* flag_lettered(char letter) {
  for (const FlagSpelling& spelling : FLAG_SPELLINGS)
    if (letter != '\0' && letter == spelling.letter) return &spelling;
  return nullptr;
}

// Sets what `flag` says; help and version end the parsing with their status
// in `stop`, and give false.
bool apply_flag(Flag flag, KorvOptions& options, ParseOutcome& stop) {
  // Every Flag has its case and there is no default, so a compiler that warns about unhandled
  // enumerators can point out a new flag forgotten here.
  switch (flag) {
    case Flag::compress:
      // The four modes share one field, so the last of -z, -d, -t and -l on the command line
      // decides.
      options.mode = Mode::compress;
      break;
    case Flag::decompress:
      options.mode = Mode::decompress;
      break;
    case Flag::test:
      options.mode = Mode::test;
      break;
    case Flag::list:
      options.mode = Mode::list;
      break;
    case Flag::no_check:
      options.check = false;
      break;
    case Flag::to_stdout:
      options.to_stdout = true;
      break;
    case Flag::keep:
      // Shares its field with --rm: "--rm -k" keeps the input and "-k --rm" removes it.
      options.remove_input = false;
      break;
    case Flag::remove:
      options.remove_input = true;
      break;
    case Flag::force:
      options.force = true;
      break;
    case Flag::quiet:
      // Clears the details as well, so that a -v after -q starts again at one step: "-vvqv" is
      // verbose without details.
      options.verbosity = Verbosity::quiet;
      options.details = false;
      break;
    case Flag::verbose:
      // A second -v (-vv) adds each file's details.
      if (options.verbosity == Verbosity::verbose) options.details = true;
      // Set after the test above, which must see what the verbosity was before this -v; the other
      // way round a single -v would already turn on the details.
      options.verbosity = Verbosity::verbose;
      break;
    case Flag::recursive:
      options.recursive = true;
      break;
    case Flag::progress:
      options.progress = Choice::always;
      break;
    case Flag::no_progress:
      options.progress = Choice::never;
      break;
    case Flag::sparse:
      options.sparse = Choice::always;
      break;
    case Flag::no_sparse:
      options.sparse = Choice::never;
      break;
    case Flag::best:
      // Each way of giving a level also settles `exact`, so the last one wins whole: "--exact
      // --best" is the highest level, not the exact ladder.
      options.level = MAX_LEVEL;
      options.level_given = true;
      options.exact = false;
      break;
    case Flag::exact:
      // Level 0 elsewhere means the default, but library_level looks at `exact` first and never
      // reads it. level_given keeps KORV_CLEVEL from taking over.
      options.level = 0;
      options.level_given = true;
      options.exact = true;
      break;
    case Flag::ultra:
      // Raises no level by itself; it only silences the warning in settle_level.
      options.ultra = true;
      break;
    case Flag::exclude_compressed:
      options.exclude_compressed = true;
      break;
    case Flag::help:
      // Parsing ends here, so a bad option after --help goes unnoticed while one before it is a
      // usage error. What was already set stays in `options`: after -qV the verbosity is quiet.
      stop = {ParseStatus::show_help, ""};
      return false;
    case Flag::version:
      stop = {ParseStatus::show_version, ""};
      return false;
  }
  return true;
}

}  // namespace

// Maps the two special cases to library levels: `exact` wins over any number, and 0, whether never
// set or typed as -0, becomes DEFAULT_LEVEL.
int library_level(const KorvOptions& options) {
  if (options.exact) return EXACT_LEVEL;
  return options.level != 0 ? options.level : DEFAULT_LEVEL;
}

// Asks compress_plan for the encoder of each level and joins neighbours with the same one. If
// levels 1, 2 and 3 had encoders A, A and B, the result would be "1 to 2 A, 3 B".
std::string level_summary() {
  auto method_of = [](int level) {
    CompressOptions options;
    options.level = level;
    return std::string(compress_plan(0, options).method);
  };
  // Every level a user may give (0 stands for the default, and is none;
  // the exact ladder is --exact), in runs of consecutive ones that share an
  // encoder.
  std::vector<int> levels;
  // Collected first so that the levels on both sides of 0 become neighbours; a shared encoder then
  // makes one run across the gap.
  for (int level = MIN_LEVEL; level <= MAX_LEVEL; ++level) {
    if (level != 0) levels.push_back(level);
  }
  std::string summary;
  // The index where the current run began; it moves only when a run has been written.
  size_t first = 0;
  for (size_t k = 0; k < levels.size(); ++k) {
    const std::string method = method_of(levels[k]);
    // While the next level has the same encoder the run goes on and nothing is written. The bounds
    // test makes the last level always close its run.
    if (k + 1 < levels.size() && method_of(levels[k + 1]) == method) continue;
    if (!summary.empty()) summary += ", ";
    summary += std::to_string(levels[first]);
    // A run of one level is written as a single number, without "to".
    if (first != k) summary += " to " + std::to_string(levels[k]);
    summary += " " + method;
    first = k + 1;
  }
  return summary;
}

// The text holds marks in braces where a level or an encoder list belongs; they are replaced at
// the end, each wherever it occurs.
std::string help_text() {
  std::string text =
      "Usage: korv [OPTION]... [FILE]...\n"
      "Compress or expand FILEs in the Korvandel format (by default, compress FILE\n"
      "into FILE.Korvandel, keeping FILE). With no FILE, or when FILE is -, read\n"
      "standard input and write standard output. As unkorv it expands, as korvcat\n"
      "it expands to standard output.\n"
      "\n"
      "  -z, --compress      compress (the default)\n"
      "  -d, --decompress    expand FILE.Korvandel into FILE\n"
      "  -t, --test          check that compressed files are whole and valid; write nothing\n"
      "  -l, --list          list the sizes, blocks and check of compressed files\n"
      "  -c, --stdout        write to standard output, keep the input files\n"
      "  -o NAME             write the output to NAME (one input only)\n"
      "  -k, --keep          keep the input files (the default)\n"
      "      --rm            remove each input file once its output is safely written\n"
      "  -f, --force         overwrite existing output files, write compressed data\n"
      "                      to a terminal, compress a name ending in .Korvandel,\n"
      "                      follow a symbolic link named as FILE; with -dc, copy\n"
      "                      data that is no Korvandel stream through unchanged\n"
      "  -r, --recursive     walk into folders: compress the files in them (expand\n"
      "                      the .Korvandel ones with -d); other entries and symbolic\n"
      "                      links are skipped\n"
      "  -S, --suffix=SUF    write SUF in place of .Korvandel; when expanding, take\n"
      "                      names ending in SUF (and .Korvandel)\n"
      "      --output-dir-flat=DIR\n"
      "                      write every output into the folder DIR\n"
      "      --output-dir-mirror=DIR\n"
      "                      write each output into DIR under its input's own path\n"
      "                      (with -r, a copy of the tree)\n"
      "      --filelist=FILE\n"
      "                      read more FILEs from FILE, one a line\n"
      "      --files0-from=FILE\n"
      "                      read more FILEs from FILE, each ended by a NUL byte\n"
      "      --exclude-compressed\n"
      "                      leave alone the files whose data is compressed already\n"
      "                      (a known suffix, or a sample that does not compress)\n"
      "\n"
      "  -#                  compression level, 1 (fastest) to {MAX} (smallest); the\n"
      "                      default is {DEFAULT}; encoders:\n"
      "                      {LEVELS}\n"
      "      --exact         the exact greedy ladder, the stream Korvandel writes\n"
      "                      (with --no-check, its very file)\n"
      "      --fast[=N]      faster still: level -N (N from 1, --fast is -1)\n"
      "      --best          the highest level, {MAX}\n"
      "      --ultra         take levels above {MAX} as {MAX} without a warning\n"
      "  -T#, --threads=#    work on # threads, 0 for every CPU korv may use, no\n"
      "                      more than those; by default as many as the memory cap\n"
      "                      gives the input (see -M); the output is the same for\n"
      "                      every count\n"
      "  -M, --memory=SIZE   compress, decompress, test or list in at most SIZE\n"
      "                      bytes of memory (K, M, G suffixes), on fewer threads if\n"
      "                      need be; by default the lesser of a quarter of the RAM\n"
      "                      and 1 GiB, and compressing no more than the larger of\n"
      "                      256 MiB and the input's size\n"
      "      --block-size=N  compress in blocks of N bytes (K, M, G suffixes); the\n"
      "                      default is 16M for checked files, 2147483647 with\n"
      "                      --no-check\n"
      "      --no-check      compress into a bare stream, without checks or index: for\n"
      "                      a file of up to 2147483647 bytes, the very stream\n"
      "                      Korvandel writes; expand or test without verifying\n"
      "      --sparse        expand runs of zeros into holes of the output file (the\n"
      "                      default for files korv writes, never for standard output)\n"
      "      --no-sparse     write every byte\n"
      "\n"
      "  -q, --quiet         print no progress and no warnings; -qV the bare version\n"
      "  -v, --verbose       print a line for each file done; -vv adds its blocks,\n"
      "                      threads and memory\n"
      "      --progress      show the progress line even when standard error is no\n"
      "                      terminal\n"
      "      --no-progress   never show the progress line\n"
      "  -h, --help          print this help and exit\n"
      "  -V, --version       print the version and exit\n"
      "  --                  end of options: every later argument is a FILE\n"
      "\n"
      "Benchmark, in memory: each FILE compressed and expanded again and again, its\n"
      "ratio and speeds in MB/s (10^6 bytes a second) printed as zstd -b prints them:\n"
      "  -b#                 benchmark level # (default: the level given, else {DEFAULT}), on\n"
      "                      one thread unless -T# asks for more\n"
      "  -e#                 and every level after it up to #\n"
      "  -i#                 time each level # seconds in each direction (default 3)\n"
      "\n"
      "Environment: KORV_CLEVEL sets the level and KORV_NBTHREADS the threads where\n"
      "the command line does not.\n"
      "\n"
      "Exit status: 0 when every file succeeded, 1 when any failed (the others are\n"
      "still processed), 2 for a usage error.\n";
  // The levels' bounds from the public header and their encoders as the
  // library names them, so that the help follows the library's levels.
  const std::pair<const char*, std::string> values[] = {
      {"{MAX}", std::to_string(MAX_LEVEL)},
      {"{DEFAULT}", std::to_string(DEFAULT_LEVEL)},
      {"{LEVELS}", level_summary()},
  };
  for (const auto& [mark, value] : values) {
    // The search resumes where the value was just put, not after it, so a value must not contain
    // its own mark or this loop would not end.
    for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at))
      text.replace(at, std::strlen(mark), value);
  }
  return text;
}

// Returns `run` only when the whole command line was accepted; with any other status `options`
// holds whatever was set up to that point. Options and files may be mixed in any order up to "--".
ParseOutcome parse_arguments(int argc, const char* const* argv, KorvOptions& options) {
  bool options_ended = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // A lone "-" stands for a standard stream and counts as a file, and so does an empty argument.
    // After "--" everything lands here, a second "--" included.
    if (options_ended || arg == "-" || arg.empty() || arg[0] != '-') {
      options.files.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options_ended = true;
      continue;
    }
    // A value for an option: after '=' in a long option, the rest of a short
    // option's cluster, or else the next argument.
    auto next_value = [&](std::string& value) -> bool {
      // Moves the outer loop's own index, so the argument taken as a value is not parsed again. It
      // is taken whatever it looks like: "-o -v" names the output "-v".
      if (i + 1 >= argc) return false;
      value = argv[++i];
      return true;
    };

    if (arg.compare(0, 2, "--") == 0) {
      const size_t equals = arg.find('=');
      // For "--threads=4" the '=' is at 9, so the name is the 7 characters from 2 on. The first
      // '=' splits, so a value may itself hold one.
      const std::string name =
          arg.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
      // Kept apart from the value's text: "--suffix=" gives an empty value, which is refused
      // later, and does not reach for the next argument.
      const bool has_value = equals != std::string::npos;
      std::string value = has_value ? arg.substr(equals + 1) : std::string();
      // A flag written with a value, as in "--keep=1", matches nothing further down either and
      // ends as an unknown option.
      if (const FlagSpelling* spelling = flag_named(name); spelling != nullptr && !has_value) {
        ParseOutcome stop;
        if (!apply_flag(spelling->flag, options, stop)) return stop;
      } else if (name == "threads") {
        if (!has_value && !next_value(value)) return usage("option '--threads' needs a number");
        if (!parse_threads(value, options.threads))
          return usage("invalid number of threads: '" + value + "'");
        options.threads_given = true;
      } else if (name == "memory") {
        if (!has_value && !next_value(value)) return usage("option '--memory' needs a size");
        // parse_size accepts 0, so it is refused here; a cap of no bytes is no cap to work in.
        if (!parse_size(value, options.memory_limit) || options.memory_limit == 0)
          return usage("invalid memory size: '" + value + "'");
      } else if (name == "block-size") {
        if (!has_value && !next_value(value)) return usage("option '--block-size' needs a size");
        if (!parse_size(value, options.block_size) || options.block_size == 0 ||
            options.block_size > LARGEST_BLOCK_WRITTEN)
          return usage("invalid block size: '" + value + "' (1 to 2147483647 bytes)");
        // 2G is how the largest block is written, a byte over it.
        if (options.block_size == LARGEST_BLOCK_WRITTEN) options.block_size = 2147483647;
      } else if (name == "fast") {
        // --fast alone is --fast=1, level -1.
        unsigned faster = 1;
        // The value counts only after '='. In "--fast 3" the 3 is a file, since looking at the
        // next argument would swallow file names.
        if (has_value && (!parse_number(value, faster) || faster == 0))
          return usage("invalid value for '--fast': '" + value + "' (1 or more)");
        // parse_number holds the number at LARGEST_NUMBER, so it fits an int and can be negated;
        // settle_level later raises it to MIN_LEVEL if need be.
        options.level = -static_cast<int>(faster);
        options.level_given = true;
        options.exact = false;
      } else if (name == "suffix") {
        if (!has_value && !next_value(value)) return usage("option '--suffix' needs a suffix");
        options.suffix = value;
        options.suffix_given = true;
      } else if (name == "output-dir-flat" || name == "output-dir-mirror") {
        if (!has_value && !next_value(value))
          return usage("option '--" + name + "' needs a folder");
        // Any kind but `beside` means that a folder was already given, so giving the same option
        // twice is refused too.
        if (options.output_dir_kind != OutputDir::beside)
          return usage("options '--output-dir-flat' and '--output-dir-mirror' exclude each other");
        if (value.empty())
          return usage("option '--" + name + "' needs a folder, not an empty name");
        options.output_dir = value;
        options.output_dir_kind = name == "output-dir-flat" ? OutputDir::flat : OutputDir::mirror;
      } else if (name == "filelist" || name == "files0-from") {
        if (!has_value && !next_value(value)) return usage("option '--" + name + "' needs a file");
        if (value.empty()) return usage("option '--" + name + "' needs a file, not an empty name");
        // Only recorded here, in command-line order; the lists are not opened while parsing. The
        // second member is true for names ended by NUL bytes.
        options.file_lists.push_back({value, name == "files0-from"});
      } else if (name == "output") {
        if (!has_value && !next_value(value)) return usage("option '--output' needs a name");
        options.output_name = value;
        options.has_output_name = true;
      } else {
        return usage("unknown option '" + arg + "'");
      }
      continue;
    }

    // A cluster of short options.
    for (size_t k = 1; k < arg.size(); ++k) {
      const char letter = arg[k];
      std::string value;
      // A level: -9, -19, and in a cluster (-9v, -dc1).
      if (letter >= '0' && letter <= '9') {
        unsigned level = 0;
        // The result needs no check, since the letter just tested guarantees at least one digit.
        parse_number(digits_at(arg, k), level);
        // digits_at stops after the digits and the loop adds one more. In "-19v" k goes from 1 to
        // 3, back to 2, and the loop then reads the 'v' at 3.
        --k;
        options.level = static_cast<int>(level);
        options.level_given = true;
        options.exact = false;
        continue;
      }
      // Takes all that is left of the cluster, letters included: "-T4" gives "4", "-ofv" names the
      // output "fv", and "-T4v" fails as a number. Moving k to the end stops the cluster loop.
      auto cluster_value = [&]() -> bool {
        if (k + 1 < arg.size()) {
          value = arg.substr(k + 1);
          k = arg.size();
          return true;
        }
        return next_value(value);
      };
      if (const FlagSpelling* spelling = flag_lettered(letter)) {
        ParseOutcome stop;
        if (!apply_flag(spelling->flag, options, stop)) return stop;
        continue;
      }
      switch (letter) {
        case 'T':
          if (!cluster_value()) return usage("option '-T' needs a number");
          if (!parse_threads(value, options.threads))
            return usage("invalid number of threads: '" + value + "'");
          options.threads_given = true;
          break;
        case 'M':
          if (!cluster_value()) return usage("option '-M' needs a size");
          if (!parse_size(value, options.memory_limit) || options.memory_limit == 0)
            return usage("invalid memory size: '" + value + "'");
          break;
        case 'b': {
          // -b alone benchmarks the level given elsewhere; -b# that level.
          options.benchmark = true;
          // Works on a copy of the position, because -b without digits must leave k where it is.
          // In "-b9e12" the digits end at 3, k becomes 2, and the loop goes on with 'e'.
          size_t at = k + 1;
          const std::string digits = digits_at(arg, at);
          if (!digits.empty()) {
            unsigned level = 0;
            parse_number(digits, level);
            options.level = static_cast<int>(level);
            options.level_given = true;
            options.exact = false;
            k = at - 1;
          }
          break;
        }
        case 'e':
        case 'i': {
          size_t at = k + 1;
          const std::string digits = digits_at(arg, at);
          unsigned number = 0;
          // The number must be attached: digits_at gives an empty text for "-e 9", and
          // parse_number refuses that. It is read up to the first other character, so "-b1e5i2"
          // sets all three in one cluster.
          if (!parse_number(digits, number))
            return usage(std::string("option '-") + letter + "' needs a number (-" + letter + "3)");
          if (letter == 'e') {
            options.last_level = static_cast<int>(number);
          } else {
            options.bench_seconds = number;
          }
          k = at - 1;
          break;
        }
        case 'S':
          if (!cluster_value()) return usage("option '-S' needs a suffix");
          options.suffix = value;
          options.suffix_given = true;
          break;
        case 'o':
          if (!cluster_value()) return usage("option '-o' needs a name");
          options.output_name = value;
          options.has_output_name = true;
          break;
        default:
          return usage(std::string("unknown option '-") + letter + "'");
      }
    }
  }
  // These checks wait for the end of the walk, so that the order of the options makes no
  // difference.
  if (options.has_output_name) {
    // An empty name is a script's unset variable, not standard output.
    if (options.output_name.empty()) return usage("option '-o' needs a name, not an empty one");
    // No file at all means standard input, which counts as one input.
    const size_t inputs = options.files.empty() ? 1 : options.files.size();
    if (inputs > 1) return usage("option '-o' takes a single input");
    if (options.to_stdout) return usage("options '-o' and '-c' exclude each other");
  }
  for (const FileList& list : options.file_lists) {
    if (list.path != "-") continue;
    // Both would read the same stream: the list would use up the bytes that the input "-" is meant
    // to deliver.
    for (const std::string& file : options.files)
      if (file == "-") return usage("standard input cannot be both a list of files and an input");
  }
  if (options.suffix_given) {
    // A suffix is added to a name and taken off one: it cannot be nothing,
    // nor name a folder.
    if (options.suffix.empty()) return usage("invalid suffix: an empty one");
    if (options.suffix.find('/') != std::string::npos)
      return usage("invalid suffix '" + options.suffix + "': it holds a '/'");
  }
  if (options.output_dir_kind != OutputDir::beside) {
    // -o names one place and -c another, so neither leaves anything for an output folder to
    // decide.
    if (options.has_output_name)
      return usage("options '-o' and '--output-dir-...' exclude each other");
    if (options.to_stdout) return usage("options '-c' and '--output-dir-...' exclude each other");
  }
  if (options.level_given) {
    // Settled once, after the walk: --ultra counts wherever it stands, and a high level overridden
    // by a later one draws no warning. The text is built before the level is lowered, so it shows
    // the number asked for.
    settle_level(options.level, options.ultra, "-" + std::to_string(options.level),
                 options.warnings);
  }
  // The end of a benchmark's range is lowered without a warning.
  if (options.last_level > MAX_LEVEL) options.last_level = MAX_LEVEL;
  return {ParseStatus::run, ""};
}

// Looks at the part after the last '/', so "/usr/bin/unkorv" acts as "unkorv". A null argv0, as
// with an empty argument list, and any other name change nothing.
void apply_program_name(const char* argv0, KorvOptions& options) {
  if (argv0 == nullptr) return;
  const char* base = std::strrchr(argv0, '/');
  const std::string name = base != nullptr ? base + 1 : argv0;
  if (name == "unkorv") {
    options.mode = Mode::decompress;
  } else if (name == "korvcat") {
    options.mode = Mode::decompress;
    options.to_stdout = true;
  }
}

// The lookup is passed in, so a caller can supply its own variables. std::getenv returns a plain
// char*, so it does not fit this pointer type without a wrapper.
void apply_environment(const char* (*get)(const char*), KorvOptions& options) {
  if (!options.level_given) {
    if (const char* text = get("KORV_CLEVEL"); text != nullptr) {
      const std::string value = text;
      const bool negative = !value.empty() && value[0] == '-';
      unsigned magnitude = 0;
      // The minus is cut off first, as parse_number takes digits only: "-3" gives magnitude 3 and
      // level -3. An empty value, "-" alone and "+3" all fail and lead to the warning, with the
      // level left as it was.
      if (parse_number(negative ? value.substr(1) : value, magnitude)) {
        options.level = negative ? -static_cast<int>(magnitude) : static_cast<int>(magnitude);
        settle_level(options.level, options.ultra, "KORV_CLEVEL=" + value, options.warnings);
      } else {
        options.warnings.push_back("KORV_CLEVEL='" + value + "' is not a level -- ignored");
      }
    }
  }
  if (!options.threads_given) {
    if (const char* text = get("KORV_NBTHREADS"); text != nullptr) {
      const std::string value = text;
      // A bad value leaves `threads` untouched and is only warned about, while the same text after
      // -T is a usage error.
      if (parse_threads(value, options.threads)) {
        options.threads_given = true;
      } else {
        options.warnings.push_back("KORV_NBTHREADS='" + value +
                                   "' is not a number of threads -- ignored");
      }
    }
  }
}

}  // namespace korvandel::korv
