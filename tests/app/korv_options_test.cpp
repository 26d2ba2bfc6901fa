// korv's command line as zstd's and lz4's users write it: levels in every
// spelling, the environment's defaults under the command line's, the names
// korv runs under, and the benchmark's options.
#include "korv_options.h"

#include <gtest/gtest.h>
#include <korvandel/korvandel.hpp>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace korvandel::korv {
namespace {

// Runs argument lists through the parser and compares the options, warnings and messages that come
// out with tables of expected values. A helper supplies the program name and returns the outcome
// together with the options, so a case lists only what a user would type. The environment is
// applied to options already parsed, since it may fill in only what the command line left open;
// the program name is tested on fresh options. Further on, the help's summary of levels is read
// back and compared with what the library reports for each level. The last tables compare whole
// groups of settings at once, so an option that disturbs an unrelated setting in its group fails
// too.
struct Parsed {
  ParseOutcome outcome;
  KorvOptions options;
};

// The pointers in argv refer to the strings in args, so the program name goes in before they are
// collected: inserting later could move the strings. They are valid only until this function
// returns. No null pointer ends argv; the parser gets the count.
Parsed parse(std::vector<std::string> args) {
  args.insert(args.begin(), "korv");
  std::vector<const char*> argv;
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  Parsed parsed;
  parsed.outcome = parse_arguments(static_cast<int>(argv.size()), argv.data(), parsed.options);
  return parsed;
}

// A level may stand alone, inside a cluster or as a long option, and the last one counts: -3 -7
// gives 7. In -kT2 the digit belongs to -T, so the level comes from -12. Levels above the top are
// lowered to it with a warning, which --ultra on either side of the level prevents. --fast=1000 is
// limited to MIN_LEVEL without a warning.
TEST(KorvLevelOptionsTest, EverySpellingGivesItsLevel) {
  const struct {
    std::vector<std::string> args;
    int level;
    size_t warnings;
  } cases[] = {
      {{"-9"}, 9, 0},
      {{"-1"}, 1, 0},
      {{"-19"}, 19, 0},
      {{"-0"}, 0, 0},
      {{"-9v", "f"}, 9, 0},
      {{"-dc1"}, 1, 0},
      {{"-kT2", "-12"}, 12, 0},
      {{"-3", "-7"}, 7, 0},
      {{"--fast"}, -1, 0},
      {{"--fast=4"}, -4, 0},
      {{"--fast=1000"}, MIN_LEVEL, 0},
      {{"--best"}, MAX_LEVEL, 0},
      {{"-22"}, MAX_LEVEL, 1},
      {{"-99999999999"}, MAX_LEVEL, 1},
      {{"--ultra", "-22"}, MAX_LEVEL, 0},
      {{"-22", "--ultra"}, MAX_LEVEL, 0},
  };
  for (const auto& c : cases) {
    const Parsed parsed = parse(c.args);
    // Stops the whole table at the first list that does not parse, as the options of a failed
    // parse say nothing about levels.
    ASSERT_EQ(parsed.outcome.status, ParseStatus::run) << c.args[0] << parsed.outcome.message;
    EXPECT_EQ(parsed.options.level, c.level) << c.args[0];
    EXPECT_TRUE(parsed.options.level_given) << c.args[0];
    EXPECT_EQ(parsed.options.warnings.size(), c.warnings) << c.args[0];
  }
  // level_given tells a default from a choice: -0 in the table above sets it, although its level
  // is 0 as well.
  EXPECT_FALSE(parse({"f"}).options.level_given);
  // The cluster's other letters still count.
  const Parsed cluster = parse({"-dc1"});
  EXPECT_EQ(cluster.options.mode, Mode::decompress);
  EXPECT_TRUE(cluster.options.to_stdout);
  // After --, a dash and digits is a file.
  const Parsed file = parse({"--", "-9"});
  EXPECT_FALSE(file.options.level_given);
  EXPECT_EQ(file.options.files, std::vector<std::string>{"-9"});
}

// A value that is missing, not a number or not allowed is an error, unlike a level that is merely
// too high, which is lowered. --best takes no value at all, so --best=3 fails too.
TEST(KorvLevelOptionsTest, BadLevelsAreUsageErrors) {
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--fast=0"}, {"--fast=x"}, {"--fast="}, {"-e"}, {"-ex"}, {"-i"}, {"--best=3"}}) {
    EXPECT_EQ(parse(args).outcome.status, ParseStatus::usage_error) << args[0];
  }
}

TEST(KorvOptionsTest, FlagsOfTheDropInSet) {
  Parsed parsed = parse({"-r", "--progress", "--sparse", "-vv", "x"});
  EXPECT_TRUE(parsed.options.recursive);
  EXPECT_EQ(parsed.options.progress, Choice::always);
  EXPECT_EQ(parsed.options.sparse, Choice::always);
  EXPECT_TRUE(parsed.options.details);
  parsed = parse({"--recursive", "--no-progress", "--no-sparse", "-v", "x"});
  EXPECT_TRUE(parsed.options.recursive);
  EXPECT_EQ(parsed.options.progress, Choice::never);
  EXPECT_EQ(parsed.options.sparse, Choice::never);
  EXPECT_FALSE(parsed.options.details);
  // Details need a second v, and a later q takes them back.
  EXPECT_FALSE(parse({"-vvq"}).options.details);
  EXPECT_EQ(parse({"-qV"}).outcome.status, ParseStatus::show_version);
  // The q before the V has taken effect although the outcome is to show the version, so letters
  // are handled from left to right.
  EXPECT_EQ(parse({"-qV"}).options.verbosity, Verbosity::quiet);
}

TEST(KorvOptionsTest, BenchmarkOptions) {
  // A bare -b turns the benchmark on without choosing a level, so level_given stays false.
  Parsed parsed = parse({"-b", "f"});
  EXPECT_TRUE(parsed.options.benchmark);
  EXPECT_FALSE(parsed.options.level_given);
  parsed = parse({"-b1", "-e19", "-i0", "-T2", "f"});
  EXPECT_TRUE(parsed.options.benchmark);
  EXPECT_EQ(parsed.options.level, 1);
  EXPECT_EQ(parsed.options.last_level, 19);
  EXPECT_EQ(parsed.options.bench_seconds, 0u);
  EXPECT_EQ(parsed.options.threads, 2u);
  // Each letter takes the digits right after it and the cluster goes on: b gets 7, e gets 9 and i
  // gets 2.
  parsed = parse({"-b7e9i2", "f"});
  EXPECT_EQ(parsed.options.level, 7);
  EXPECT_EQ(parsed.options.last_level, 9);
  EXPECT_EQ(parsed.options.bench_seconds, 2u);
  // The last level is limited to MAX_LEVEL just as a single level is, and -e is accepted without
  // -b.
  parsed = parse({"-e30", "f"});
  EXPECT_EQ(parsed.options.last_level, MAX_LEVEL);
}

// Stands in for the process environment. It is global because the lookup below is passed as a
// plain function, which cannot carry state of its own. Tests that fill it should leave it empty
// for the next one.
std::map<std::string, std::string> environment;
// Answers like getenv: a null pointer for a name that is not set, otherwise the text. The pointer
// is into the map and is good only until that entry changes.
const char* from_environment(const char* name) {
  const auto found = environment.find(name);
  return found == environment.end() ? nullptr : found->second.c_str();
}

TEST(KorvEnvironmentTest, DefaultsUnderTheCommandLine) {
  environment = {{"KORV_CLEVEL", "9"}, {"KORV_NBTHREADS", "3"}};
  Parsed parsed = parse({"f"});
  // Comes after parsing, when level_given and threads_given show what the command line has
  // settled. Applied values go into the same fields, and a thread count from here sets
  // threads_given as well.
  apply_environment(from_environment, parsed.options);
  EXPECT_EQ(parsed.options.level, 9);
  EXPECT_EQ(parsed.options.threads, 3u);
  EXPECT_TRUE(parsed.options.threads_given);
  EXPECT_TRUE(parsed.options.warnings.empty());

  // With both variables still set, -5 and -T1 win over the 9 and the 3.
  parsed = parse({"-5", "-T1", "f"});
  apply_environment(from_environment, parsed.options);
  EXPECT_EQ(parsed.options.level, 5);
  EXPECT_EQ(parsed.options.threads, 1u);

  // A variable holds the signed number itself, so -4 here means what --fast=4 means on the command
  // line.
  environment = {{"KORV_CLEVEL", "-4"}};
  parsed = parse({"f"});
  apply_environment(from_environment, parsed.options);
  EXPECT_EQ(parsed.options.level, -4);
  EXPECT_FALSE(parsed.options.threads_given);

  // A level that is too high is lowered with a warning, as on the command line.
  environment = {{"KORV_CLEVEL", "25"}};
  parsed = parse({"f"});
  apply_environment(from_environment, parsed.options);
  EXPECT_EQ(parsed.options.level, MAX_LEVEL);
  EXPECT_EQ(parsed.options.warnings.size(), 1u);

  // Values that cannot be used are ignored with one warning each and leave the defaults in place;
  // a bad environment does not stop a run. The checks below also fix the order of the warnings,
  // level first.
  environment = {{"KORV_CLEVEL", "fast"}, {"KORV_NBTHREADS", "-2"}};
  parsed = parse({"f"});
  apply_environment(from_environment, parsed.options);
  EXPECT_EQ(parsed.options.level, 0);
  EXPECT_EQ(parsed.options.threads, 0u);
  EXPECT_FALSE(parsed.options.threads_given);
  ASSERT_EQ(parsed.options.warnings.size(), 2u);
  EXPECT_EQ(parsed.options.warnings[0], "KORV_CLEVEL='fast' is not a level -- ignored");
  EXPECT_EQ(parsed.options.warnings[1],
            "KORV_NBTHREADS='-2' is not a number of threads -- ignored");
  environment.clear();
}

// Only the last part of the path counts, and it must match in full: korvcat2 compresses, and so
// does a korv that lies in a folder named unkorv.
TEST(KorvProgramNameTest, UnkorvExpandsAndKorvcatExpandsToStandardOutput) {
  const struct {
    const char* argv0;
    Mode mode;
    bool to_stdout;
  } cases[] = {
      {"korv", Mode::compress, false},     {"/usr/bin/unkorv", Mode::decompress, false},
      {"unkorv", Mode::decompress, false}, {"./korvcat", Mode::decompress, true},
      {"korvcat2", Mode::compress, false}, {"/opt/unkorv/korv", Mode::compress, false},
  };
  for (const auto& c : cases) {
    KorvOptions options;
    apply_program_name(c.argv0, options);
    EXPECT_EQ(options.mode, c.mode) << c.argv0;
    EXPECT_EQ(options.to_stdout, c.to_stdout) << c.argv0;
  }
}

}  // namespace
}  // namespace korvandel::korv

namespace korvandel::korv {
namespace {

// The help's list of levels and their encoders, "-9 to 2 fast, 3 exact
// greedy, ...", read back: each level a user may give appears once, with
// the encoder the library runs at it.
TEST(KorvHelpTest, LevelSummaryFollowsTheLibrarysLevels) {
  const std::string summary = level_summary();
  std::map<int, std::string> said;
  size_t at = 0;
  // Cuts the summary at each ", ". For the last run the end is the length of the text, so the step
  // of two goes past it and ends the loop.
  while (at < summary.size()) {
    size_t end = summary.find(", ", at);
    if (end == std::string::npos) end = summary.size();
    const std::string run = summary.substr(at, end - at);
    at = end + 2;
    int first = 0, last = 0, used = 0;
    // %n stores how many characters were read and is not part of sscanf's result, so a range
    // returns 2. For "-9 to 2 fast" used becomes 8, where "fast" starts. "3 exact greedy" stops at
    // the missing "to" and returns 1; the second form then reads it with used = 2.
    if (std::sscanf(run.c_str(), "%d to %d %n", &first, &last, &used) != 2) {
      ASSERT_EQ(std::sscanf(run.c_str(), "%d %n", &first, &used), 1) << run;
      last = first;
    }
    ASSERT_GT(used, 0) << run;
    for (int level = first; level <= last; ++level) {
      // Level 0 is not an encoder of its own here, but a range from a negative to a positive level
      // passes over it.
      if (level == 0) continue;
      // Checked before the assignment, which would silently overwrite the earlier entry of a level
      // listed twice.
      EXPECT_EQ(said.count(level), 0u) << level << " twice in " << summary;
      said[level] = run.substr(static_cast<size_t>(used));
    }
  }
  for (int level = MIN_LEVEL; level <= MAX_LEVEL; ++level) {
    if (level == 0) continue;
    CompressOptions options;
    options.level = level;
    // Must come before said[level] is read: the index operator would add an empty entry for a
    // missing level and so spoil the count after the loop.
    ASSERT_EQ(said.count(level), 1u) << level << " missing from " << summary;
    EXPECT_EQ(said[level], compress_plan(0, options).method) << level;
  }
  // MIN_LEVEL to MAX_LEVEL is MAX_LEVEL - MIN_LEVEL + 1 numbers, less one for the zero. A higher
  // count means that the summary names levels outside the range.
  EXPECT_EQ(said.size(), static_cast<size_t>(MAX_LEVEL - MIN_LEVEL));
  EXPECT_NE(help_text().find(summary), std::string::npos);
}

}  // namespace
}  // namespace korvandel::korv

namespace korvandel::korv {
namespace {

// What a command line sets of korv's everyday options, as one comparable
// record: each case below sets only what differs from the defaults.
struct Settings {
  Mode mode = Mode::compress;
  bool to_stdout = false;
  std::string output_name;
  bool has_output_name = false;
  bool remove_input = false;
  bool force = false;
  Verbosity verbosity = Verbosity::normal;
  // Zero is also what parsing leaves when no count is given, so this record cannot tell
  // --threads=0 from no option at all.
  unsigned threads = 0;
  size_t block_size = 0;
  size_t memory_limit = 0;
  bool check = true;
  std::vector<std::string> files;

  // Compares every member, so a field added above takes part by itself, but settings_of must then
  // fill it too.
  bool operator==(const Settings&) const = default;
};

// The values are matched to the fields by position. Several neighbours share a type, so two of
// them swapped would still compile and compare the wrong settings; keep this order the same as the
// declaration's.
Settings settings_of(const KorvOptions& o) {
  return Settings{o.mode,         o.to_stdout,    o.output_name, o.has_output_name,
                  o.remove_input, o.force,        o.verbosity,   o.threads,
                  o.block_size,   o.memory_limit, o.check,       o.files};
}

// Quotes each argument so that an empty one stays visible in a failure message: -o followed by an
// empty name reads '-o' ''.
std::string joined(const std::vector<std::string>& args) {
  std::string text;
  for (const std::string& arg : args) {
    if (!text.empty()) text += ' ';
    text += '\'';
    text += arg;
    text += '\'';
  }
  return text;
}

TEST(KorvOptionsTableTest, ArgumentListsAndTheSettingsTheyGive) {
  // Being a constant, it can be used in the functions below without a capture, which they need to
  // convert to plain function pointers. Size suffixes are powers of 1024 in each spelling used:
  // 2KiB is 2048 and 1mb is 1,048,576. 2G, one byte over the largest block, is lowered to
  // 2147483647.
  constexpr size_t MIB = size_t{1} << 20;
  const struct {
    std::vector<std::string> args;
    void (*set)(Settings&);  // what differs from the defaults
  } cases[] = {
      {{}, nullptr},
      {{"f"}, [](Settings& s) { s.files = {"f"}; }},
      {{"-", "f", "-"},
       [](Settings& s) {
         s.files = {"-", "f", "-"};
       }},
      // Modes: the last one given counts.
      {{"-d", "f"},
       [](Settings& s) {
         s.mode = Mode::decompress;
         s.files = {"f"};
       }},
      {{"--uncompress", "f"},
       [](Settings& s) {
         s.mode = Mode::decompress;
         s.files = {"f"};
       }},
      {{"-t", "-z", "f"}, [](Settings& s) { s.files = {"f"}; }},
      {{"-z", "--test"}, [](Settings& s) { s.mode = Mode::test; }},
      {{"-l", "f"},
       [](Settings& s) {
         s.mode = Mode::list;
         s.files = {"f"};
       }},
      // Keeping and removing the input: the last word counts either way.
      {{"--rm", "f"},
       [](Settings& s) {
         s.remove_input = true;
         s.files = {"f"};
       }},
      {{"--rm", "-k", "f"}, [](Settings& s) { s.files = {"f"}; }},
      {{"--rm", "--keep", "f"}, [](Settings& s) { s.files = {"f"}; }},
      {{"-k", "--rm", "f"},
       [](Settings& s) {
         s.remove_input = true;
         s.files = {"f"};
       }},
      {{"--rm", "-fk", "f"},
       [](Settings& s) {
         // The k in the cluster cancels the earlier --rm while the f still counts, so remove_input
         // stays at its default.
         s.force = true;
         s.files = {"f"};
       }},
      // Clusters of letters, and values in the cluster or after it.
      {{"-dcf"},
       [](Settings& s) {
         // No file is named, and parsing still succeeds with an empty list.
         s.mode = Mode::decompress;
         s.to_stdout = true;
         s.force = true;
       }},
      {{"-kfT4", "f"},
       [](Settings& s) {
         s.force = true;
         // T takes the rest of its cluster as its value, so it has to be the last letter; alone,
         // as in the next case, it takes the following argument.
         s.threads = 4;
         s.files = {"f"};
       }},
      {{"-T", "3", "f"},
       [](Settings& s) {
         s.threads = 3;
         s.files = {"f"};
       }},
      {{"--threads=0"}, nullptr},
      {{"--threads", "7"}, [](Settings& s) { s.threads = 7; }},
      {{"-ofile", "in"},
       [](Settings& s) {
         s.output_name = "file";
         s.has_output_name = true;
         s.files = {"in"};
       }},
      {{"-o", "-", "in"},
       [](Settings& s) {
         // A dash as the output name is stored as it stands; to_stdout remains false, so the two
         // ways of asking stay apart at this stage.
         s.output_name.assign(1, '-');
         s.has_output_name = true;
         s.files = {"in"};
       }},
      {{"--output=out"},
       [](Settings& s) {
         s.output_name = "out";
         s.has_output_name = true;
       }},
      // Sizes in every suffix, and the largest block as it is written.
      {{"-M", "64M"}, [](Settings& s) { s.memory_limit = 64 * MIB; }},
      {{"--memory=2KiB"}, [](Settings& s) { s.memory_limit = 2048; }},
      {{"--block-size=1mb"}, [](Settings& s) { s.block_size = MIB; }},
      {{"--block-size", "4096"}, [](Settings& s) { s.block_size = 4096; }},
      {{"--block-size=2G"}, [](Settings& s) { s.block_size = 2147483647; }},
      {{"--no-check", "f"},
       [](Settings& s) {
         s.check = false;
         s.files = {"f"};
       }},
      // Verbosity: the last word counts.
      {{"-q"}, [](Settings& s) { s.verbosity = Verbosity::quiet; }},
      {{"-q", "-v"}, [](Settings& s) { s.verbosity = Verbosity::verbose; }},
      {{"-vq"}, [](Settings& s) { s.verbosity = Verbosity::quiet; }},
      // After --, and for a lone -, everything is a file.
      {{"--", "-d", "--rm", "-"},
       [](Settings& s) {
         s.files = {"-d", "--rm", "-"};
       }},
      {{"-d", "--", "--"},
       [](Settings& s) {
         s.mode = Mode::decompress;
         // Only the first -- ends the options; the second is a file name like any other.
         s.files = {"--"};
       }},
  };
  for (const auto& c : cases) {
    const Parsed parsed = parse(c.args);
    ASSERT_EQ(parsed.outcome.status, ParseStatus::run)
        << joined(c.args) << ": " << parsed.outcome.message;
    // Starts from the defaults, so a case without a function claims that its arguments change
    // nothing in the record.
    Settings expected;
    if (c.set != nullptr) c.set(expected);
    EXPECT_TRUE(settings_of(parsed.options) == expected) << joined(c.args);
  }
}

// Messages are compared word for word, so rewording one in the parser means changing it here. Zero
// is refused for -M and --block-size although --threads=0 is accepted, and 3G is refused where 2G
// is lowered. The later cases are options that are valid alone but not together, or not with that
// many inputs.
TEST(KorvOptionsTableTest, UsageErrorsSayWhatIsWrong) {
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"-x"}, "unknown option '-x'"},
      {{"--frobnicate"}, "unknown option '--frobnicate'"},
      {{"--rm=yes"}, "unknown option '--rm=yes'"},
      {{"-T"}, "option '-T' needs a number"},
      {{"-Tx"}, "invalid number of threads: 'x'"},
      {{"-T4097"}, "invalid number of threads: '4097'"},
      {{"--threads"}, "option '--threads' needs a number"},
      {{"-M0"}, "invalid memory size: '0'"},
      {{"-M", "12Q"}, "invalid memory size: '12Q'"},
      {{"--block-size=0"}, "invalid block size: '0' (1 to 2147483647 bytes)"},
      {{"--block-size=3G"}, "invalid block size: '3G' (1 to 2147483647 bytes)"},
      {{"-o"}, "option '-o' needs a name"},
      {{"-o", ""}, "option '-o' needs a name, not an empty one"},
      {{"-o", "x", "a", "b"}, "option '-o' takes a single input"},
      {{"-c", "-o", "x"}, "options '-o' and '-c' exclude each other"},
      {{"-S"}, "option '-S' needs a suffix"},
      {{"-S", ""}, "invalid suffix: an empty one"},
      {{"--suffix=a/b"}, "invalid suffix 'a/b': it holds a '/'"},
      {{"--output-dir-flat"}, "option '--output-dir-flat' needs a folder"},
      {{"--output-dir-mirror="}, "option '--output-dir-mirror' needs a folder, not an empty name"},
      {{"--output-dir-flat=a", "--output-dir-mirror=b"},
       "options '--output-dir-flat' and '--output-dir-mirror' exclude each other"},
      {{"--output-dir-flat=a", "-c"}, "options '-c' and '--output-dir-...' exclude each other"},
      {{"--output-dir-mirror=a", "-o", "x"},
       "options '-o' and '--output-dir-...' exclude each other"},
      {{"--filelist"}, "option '--filelist' needs a file"},
      {{"--files0-from="}, "option '--files0-from' needs a file, not an empty name"},
      {{"--files0-from=-", "a", "-"}, "standard input cannot be both a list of files and an input"},
  };
  for (const auto& c : cases) {
    const Parsed parsed = parse(c.args);
    EXPECT_EQ(parsed.outcome.status, ParseStatus::usage_error) << joined(c.args);
    EXPECT_EQ(parsed.outcome.message, c.message) << joined(c.args);
  }
  // Help asked for before an unknown option is still given; the bad option does not turn it into
  // an error.
  EXPECT_EQ(parse({"-h", "-x"}).outcome.status, ParseStatus::show_help);
  EXPECT_EQ(parse({"--version"}).outcome.status, ParseStatus::show_version);
}

// Covers the options that Settings leaves out. The value may follow in the same argument or in the
// next one, and the last suffix given counts. Both kinds of list share one sequence in the order
// given: a, then b with its mark, then the dash for standard input.
TEST(KorvFileOptionsTest, SuffixOutputFoldersListsAndExclusion) {
  const struct {
    std::vector<std::string> args;
    std::string suffix;
    OutputDir kind;
    std::string folder;
    std::vector<std::string> lists;  // each path, "0:" before a NUL-separated one's
    bool exclude;
  } cases[] = {
      {{}, ".Korvandel", OutputDir::beside, "", {}, false},
      {{"-S", ".kv"}, ".kv", OutputDir::beside, "", {}, false},
      {{"-dS.kv"}, ".kv", OutputDir::beside, "", {}, false},
      {{"--suffix", ".z"}, ".z", OutputDir::beside, "", {}, false},
      {{"--suffix=.z", "-S", ".y"}, ".y", OutputDir::beside, "", {}, false},
      {{"--output-dir-flat=out"}, ".Korvandel", OutputDir::flat, "out", {}, false},
      {{"--output-dir-mirror", "m/n"}, ".Korvandel", OutputDir::mirror, "m/n", {}, false},
      {{"--filelist=a", "--files0-from", "b", "--filelist", "-"},
       ".Korvandel",
       OutputDir::beside,
       "",
       {"a", "0:b", "-"},
       false},
      {{"--exclude-compressed"}, ".Korvandel", OutputDir::beside, "", {}, true},
  };
  for (const auto& c : cases) {
    const Parsed parsed = parse(c.args);
    ASSERT_EQ(parsed.outcome.status, ParseStatus::run) << parsed.outcome.message;
    const KorvOptions& o = parsed.options;
    EXPECT_EQ(o.suffix, c.suffix);
    EXPECT_EQ(o.output_dir_kind, c.kind);
    EXPECT_EQ(o.output_dir, c.folder);
    std::vector<std::string> lists;
    // The prefix puts the kind of list into the text, so one comparison checks path, kind and
    // order together.
    for (const FileList& list : o.file_lists)
      lists.push_back((list.nul_separated ? "0:" : "") + list.path);
    EXPECT_EQ(lists, c.lists);
    EXPECT_EQ(o.exclude_compressed, c.exclude);
    // The cases name no inputs, so a value of a suffix, folder or list option that ended up among
    // the files would show here.
    EXPECT_TRUE(o.files.empty());
  }
}

}  // namespace
}  // namespace korvandel::korv
