#include "korv_options.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace korvandel::korv {

namespace {

// The most threads a caller may ask for; more could only be a typing slip.
constexpr unsigned long MAX_THREADS = 4096;

// The largest block is 2 GiB - 1 bytes, which --block-size=2G names.
constexpr size_t LARGEST_BLOCK_WRITTEN = size_t{1} << 31;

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
  size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
  if (digits == 0) return false;
  errno = 0;
  const unsigned long long value = std::strtoull(text.substr(0, digits).c_str(), nullptr, 10);
  if (errno != 0) return false;
  std::string unit = text.substr(digits);
  for (char& c : unit) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  unsigned shift = 0;
  if (!unit.empty() && unit != "b") {
    const size_t letter = std::string("kmg").find(unit[0]);
    const std::string rest = unit.substr(1);
    if (letter == std::string::npos || !(rest.empty() || rest == "ib" || rest == "b")) return false;
    shift = 10 * static_cast<unsigned>(letter + 1);
  }
  if (value > (~0ull >> shift)) return false;
  size = static_cast<size_t>(value << shift);
  return true;
}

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
  version
};

struct FlagSpelling {
  Flag flag;
  char letter;  // '\0': a long name only
  const char* name;
};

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
};

const FlagSpelling* flag_named(const std::string& name) {
  for (const FlagSpelling& spelling : FLAG_SPELLINGS)
    if (name == spelling.name) return &spelling;
  return nullptr;
}

const FlagSpelling* flag_lettered(char letter) {
  for (const FlagSpelling& spelling : FLAG_SPELLINGS)
    if (letter != '\0' && letter == spelling.letter) return &spelling;
  return nullptr;
}

// Sets what `flag` says; help and version end the parsing with their status
// in `stop`, and give false.
bool apply_flag(Flag flag, KorvOptions& options, ParseOutcome& stop) {
  switch (flag) {
    case Flag::compress:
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
      options.remove_input = false;
      break;
    case Flag::remove:
      options.remove_input = true;
      break;
    case Flag::force:
      options.force = true;
      break;
    case Flag::quiet:
      options.verbosity = Verbosity::quiet;
      break;
    case Flag::verbose:
      options.verbosity = Verbosity::verbose;
      break;
    case Flag::help:
      stop = {ParseStatus::show_help, ""};
      return false;
    case Flag::version:
      stop = {ParseStatus::show_version, ""};
      return false;
  }
  return true;
}

}  // namespace

std::string help_text() {
  return "Usage: korv [OPTION]... [FILE]...\n"
         "Compress or expand FILEs in the Korvandel format (by default, compress FILE\n"
         "into FILE.Korvandel, keeping FILE). With no FILE, or when FILE is -, read\n"
         "standard input and write standard output.\n"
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
         "                      follow a symbolic link named as FILE\n"
         "  -T#, --threads=#    work on # threads, 0 for every CPU korv may use (the\n"
         "                      default), no more than those; the output is the same\n"
         "                      for every count\n"
         "  -M, --memory=SIZE   compress with at most SIZE bytes of match-search tables\n"
         "                      (K, M, G suffixes), on fewer threads if need be\n"
         "      --block-size=N  compress in blocks of N bytes (K, M, G suffixes); the\n"
         "                      default is 16M for checked files, 2147483647 with\n"
         "                      --no-check\n"
         "      --no-check      compress into a bare stream, without checks or index: for\n"
         "                      a file of up to 2147483647 bytes, the very stream\n"
         "                      Korvandel writes; expand or test without verifying\n"
         "  -q, --quiet         print no progress and no warnings\n"
         "  -v, --verbose       print a line for each file done\n"
         "  -h, --help          print this help and exit\n"
         "  -V, --version       print the version and exit\n"
         "  --                  end of options: every later argument is a FILE\n"
         "\n"
         "Exit status: 0 when every file succeeded, 1 when any failed (the others are\n"
         "still processed), 2 for a usage error.\n";
}

ParseOutcome parse_arguments(int argc, const char* const* argv, KorvOptions& options) {
  bool options_ended = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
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
      if (i + 1 >= argc) return false;
      value = argv[++i];
      return true;
    };

    if (arg.compare(0, 2, "--") == 0) {
      const size_t equals = arg.find('=');
      const std::string name =
          arg.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
      const bool has_value = equals != std::string::npos;
      std::string value = has_value ? arg.substr(equals + 1) : std::string();
      if (const FlagSpelling* spelling = flag_named(name); spelling != nullptr && !has_value) {
        ParseOutcome stop;
        if (!apply_flag(spelling->flag, options, stop)) return stop;
      } else if (name == "threads") {
        if (!has_value && !next_value(value)) return usage("option '--threads' needs a number");
        if (!parse_threads(value, options.threads))
          return usage("invalid number of threads: '" + value + "'");
      } else if (name == "memory") {
        if (!has_value && !next_value(value)) return usage("option '--memory' needs a size");
        if (!parse_size(value, options.memory_limit) || options.memory_limit == 0)
          return usage("invalid memory size: '" + value + "'");
      } else if (name == "block-size") {
        if (!has_value && !next_value(value)) return usage("option '--block-size' needs a size");
        if (!parse_size(value, options.block_size) || options.block_size == 0 ||
            options.block_size > LARGEST_BLOCK_WRITTEN)
          return usage("invalid block size: '" + value + "' (1 to 2147483647 bytes)");
        // 2G is how the largest block is written, a byte over it.
        if (options.block_size == LARGEST_BLOCK_WRITTEN) options.block_size = 2147483647;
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
          break;
        case 'M':
          if (!cluster_value()) return usage("option '-M' needs a size");
          if (!parse_size(value, options.memory_limit) || options.memory_limit == 0)
            return usage("invalid memory size: '" + value + "'");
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
  if (options.has_output_name) {
    // An empty name is a script's unset variable, not standard output.
    if (options.output_name.empty()) return usage("option '-o' needs a name, not an empty one");
    const size_t inputs = options.files.empty() ? 1 : options.files.size();
    if (inputs > 1) return usage("option '-o' takes a single input");
    if (options.to_stdout) return usage("options '-o' and '-c' exclude each other");
  }
  return {ParseStatus::run, ""};
}

}  // namespace korvandel::korv
