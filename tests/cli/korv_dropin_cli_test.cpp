// korv as a drop-in for zstd and lz4: tar passing levels, -r over a tree,
// the names unkorv and korvcat, the environment's defaults, holes in
// expanded files, the bare version, the benchmark's lines, the progress
// line asked for, and korvgrep over korvcat.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <korvandel/korvandel.hpp>

#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "cli_harness.h"
#include "korv_test_inputs.h"

namespace korvandel_cli {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// run_program hands back standard output as bytes; turning it into a string lets tests compare it
// with literals and search it for newlines. text_of_bytes goes the other way.
std::string text_of(const Bytes& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// A shell command line in `folder`, korv's path as $0.
ProgramRun shell(const fs::path& folder, const std::string& script, const Bytes& input = {}) {
  // With sh -c, the first operand after the script becomes $0, so scripts start korv as "$0" and
  // need no path pasted in. Quoting it there keeps a path with blanks whole. An assignment in
  // front of exec "$0" ends up in korv's environment.
  return run_program("/bin/sh", folder, {"-c", script, korv_binary()}, input);
}

// The library's stream of `input` at `level`: what korv writes for it.
Bytes stream_at(const Bytes& input, int level) {
  // The buffer starts at the library's worst-case size for this input and is cut to r.size below,
  // so that comparing it with korv's output compares lengths too.
  Bytes stream(korvandel::compress_bound(input.size()));
  korvandel::CompressOptions options;
  options.level = level;
  const korvandel::CodecResult r = korvandel::compress_with_options(
      input.data(), input.size(), stream.data(), stream.size(), options);
  // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and cannot be used
  // in a function that returns one.
  EXPECT_EQ(r.status, korvandel::CodecStatus::ok);
  stream.resize(r.size);
  return stream;
}

Bytes text_of_bytes(const std::string& text) {
  return Bytes(text.begin(), text.end());
}

// Asks the shell by exit code whether it can find the program. The name goes into the script
// unquoted, so it has to be a plain word.
bool have_program(const std::string& name) {
  return shell(fs::temp_directory_path(), "command -v " + name + " >/dev/null").exit_code == 0;
}

// Each case runs korv with the given options and compares its bytes with stream_at for the
// expected level, so a level that is reported correctly but not applied still fails. The second
// half checks what -v says about the encoder.
TEST(KorvDropInTest, LevelsAsZstdTakesThemAndWhatVerboseSays) {
  ScratchFolder folder;
  const Bytes input = text_like(300000, 3);
  write_file(folder.path / "t", input);
  // Where two options name a level, the later one wins: "-3 --exact" gives the exact level and
  // "--exact -3" gives 3. -22 is brought down to 19 with a warning, while "--ultra -22" is listed
  // with no warning text.
  const struct {
    std::vector<std::string> args;
    int level;
    std::string warning;
  } cases[] = {
      {{"-9"}, 9, ""},
      {{"-1"}, 1, ""},
      {{"-19"}, 19, ""},
      {{"--fast=3"}, -3, ""},
      {{"--fast"}, -1, ""},
      {{"--best"}, 19, ""},
      {{"-0"}, korvandel::DEFAULT_LEVEL, ""},
      {{"--exact"}, korvandel::EXACT_LEVEL, ""},
      {{"-3", "--exact"}, korvandel::EXACT_LEVEL, ""},
      {{"--exact", "-3"}, 3, ""},
      {{"-22"}, 19, "korv: -22: the highest level is 19; compressing at 19\n"},
      {{"--ultra", "-22"}, 19, ""},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    // The bare stream, which is the level's stream itself.
    args.insert(args.end(), {"--no-check", "-vv", "-c", "t"});
    const ProgramRun run = run_program(korv_binary(), folder.path, args);
    EXPECT_EQ(run.exit_code, 0) << c.args[0] << run.err;
    EXPECT_EQ(run.out, stream_at(input, c.level)) << c.args[0];
    // Compares just the start of stderr, since the -vv lines follow the warning. For an empty
    // warning this compares zero characters and asks nothing of the output.
    EXPECT_EQ(run.err.compare(0, c.warning.size(), c.warning), 0) << run.err;
    // The " (" after the number ends it, so that "level 1 (" cannot be found inside a line about
    // level 19.
    EXPECT_NE(run.err.find("korv: t: level " + std::to_string(c.level) + " ("), std::string::npos)
        << c.args[0] << ": " << run.err;
  }
  // -v says which of the library's encoders a level asked for runs, in the
  // library's words, and that a level named as the exact ladder's gives its
  // stream.
  const korvandel::CompressPlan usual = korvandel::compress_plan(0, korvandel::CompressOptions{});
  for (const int level : {-5, 1, 2, 3, 4, 9, 19}) {
    korvandel::CompressOptions at_level;
    at_level.level = level;
    const korvandel::CompressPlan plan = korvandel::compress_plan(0, at_level);
    // Negative levels are spelled as --fast with the sign dropped: -5 becomes "--fast=5", while 9
    // becomes "-9".
    std::string arg = level < 0 ? "--fast=" : "-";
    arg += std::to_string(level < 0 ? -level : level);
    const ProgramRun said = run_program(korv_binary(), folder.path, {arg, "-v", "-c", "t"});
    std::string line = "korv: level " + std::to_string(level) + ": the " + plan.method + " encoder";
    // The suffix is expected when this level's plan names the same method as the plan from default
    // options. Asking the library for both keeps the test right if the levels are mapped to other
    // encoders later.
    if (level != 0 && std::string(plan.method) == usual.method)
      line += " of level 0, the same stream";
    // The newline is part of the search, so a line that carries the "same stream" suffix without
    // being due one fails, as does one that lacks it.
    EXPECT_NE(said.err.find(line + "\n"), std::string::npos) << arg << ": " << said.err;
  }
  const ProgramRun quiet = run_program(korv_binary(), folder.path, {"-9", "-c", "t"});
  EXPECT_EQ(quiet.err.find("korv: level"), std::string::npos) << quiet.err;
  // Exit code 2 is korv's answer to a command line it refuses, here a --fast of zero; a run that
  // fails on its files gives 1, as other tests here check.
  EXPECT_EQ(run_program(korv_binary(), folder.path, {"--fast=0", "t"}).exit_code, 2);
  // So it is of a level from the environment.
  korvandel::CompressOptions at_nine;
  at_nine.level = 9;
  const ProgramRun from_environment = shell(folder.path, "KORV_CLEVEL=9 exec \"$0\" -v -c t");
  EXPECT_NE(from_environment.err.find("korv: level 9: the " +
                                      std::string(korvandel::compress_plan(0, at_nine).method) +
                                      " encoder"),
            std::string::npos)
      << from_environment.err;
}

// Packs and unpacks a small tree with GNU tar's -I, which splits the option into program and
// arguments and adds -d itself when extracting. So "korv -9" is also run as "korv -9 -d", and a
// level in front of -d must do no harm.
TEST(KorvDropInTest, TarPassesLevelsAndGetsItsArchiveBack) {
  if (!have_program("tar")) GTEST_SKIP() << "tar not found";
  ScratchFolder folder;
  fs::create_directories(folder.path / "src" / "sub");
  write_file(folder.path / "src" / "a.txt", text_like(200000, 1));
  write_file(folder.path / "src" / "sub" / "b.bin", Bytes(70000, 0x5a));
  // tar runs its -I program by name: korv's folder goes first on PATH.
  const std::string path = "PATH=\"$(dirname \"$0\")\":$PATH; export PATH; ";
  for (const std::string& compressor : {std::string("korv -9"), std::string("korv")}) {
    const ProgramRun packed =
        shell(folder.path, path + "tar -I '" + compressor + "' -cf a.tar.Korvandel src");
    ASSERT_EQ(packed.exit_code, 0) << compressor << ": " << packed.err;
    fs::create_directories(folder.path / "out");
    const ProgramRun unpacked =
        shell(folder.path, path + "tar -I '" + compressor + "' -xf a.tar.Korvandel -C out");
    ASSERT_EQ(unpacked.exit_code, 0) << compressor << ": " << unpacked.err;
    EXPECT_EQ(read_file(folder.path / "out" / "src" / "a.txt"),
              read_file(folder.path / "src" / "a.txt"));
    EXPECT_EQ(read_file(folder.path / "out" / "src" / "sub" / "b.bin"),
              read_file(folder.path / "src" / "sub" / "b.bin"));
    // The archive is korv's stream of the tar file.
    const ProgramRun tar = shell(folder.path, "tar -cf - src");
    const ProgramRun listed = shell(folder.path, "\"$0\" -dc a.tar.Korvandel");
    EXPECT_EQ(listed.out.size(), tar.out.size());
    // Both are removed so that the second compressor starts clean; files left from the first round
    // could otherwise satisfy the comparisons above.
    fs::remove_all(folder.path / "out");
    fs::remove(folder.path / "a.tar.Korvandel");
  }
}

TEST(KorvDropInTest, RecursiveWalksFoldersSkippingFifosAndLinks) {
  ScratchFolder folder;
  const fs::path tree = folder.path / "tree";
  fs::create_directories(tree / "sub" / "deeper");
  const Bytes a = text_like(50000, 1), b = text_like(60000, 2), c = text_like(1000, 3);
  write_file(tree / "a.txt", a);
  write_file(tree / "sub" / "b.txt", b);
  // A file whose name looks like an option. The walk must treat it as a path, both here and when
  // expanding.
  write_file(tree / "sub" / "deeper" / "-c", c);
  // Already compressed, so compressing the tree has to leave it alone: the entries expected below
  // hold old.Korvandel and no second suffix on it.
  write_file(tree / "sub" / "old.Korvandel", compressed(c));
  ASSERT_EQ(::mkfifo((tree / "fifo").c_str(), 0644), 0);
  fs::create_symlink("a.txt", tree / "link");
  // This link points back to the tree's own root, so a walk that followed it would come round to
  // the same files again.
  fs::create_directory_symlink("..", tree / "sub" / "up");
  write_file(folder.path / "outside", c);
  // Leads out of the tree. With --rm, following it would replace a file the user never named,
  // which the checks on "outside" below would catch.
  fs::create_symlink("../outside", tree / "out-link");

  // -f follows no link in a walk, and a FIFO is no file to wait on.
  ProgramRun run = run_program(korv_binary(), folder.path, {"-r", "-f", "--rm", "tree"}, {}, 30);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_NE(run.err.find("korv: tree/fifo: not a regular file -- skipped\n"), std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("korv: tree/link: is a symbolic link -- skipped\n"), std::string::npos);
  EXPECT_NE(run.err.find("korv: tree/sub/up: is a symbolic link -- skipped\n"), std::string::npos);
  // --rm has removed a.txt, so its compressed form stands alone and "link" now dangles until the
  // expanding run brings a.txt back.
  EXPECT_EQ(folder_entries(tree),
            (std::vector<std::string>{"a.txt.Korvandel", "fifo", "link", "out-link", "sub"}));
  EXPECT_EQ(folder_entries(tree / "sub"),
            (std::vector<std::string>{"b.txt.Korvandel", "deeper", "old.Korvandel", "up"}));
  EXPECT_EQ(read_file(tree / "a.txt.Korvandel"), checked(a));
  EXPECT_EQ(read_file(tree / "sub" / "deeper" / "-c.Korvandel"), checked(c));
  EXPECT_TRUE(fs::exists(folder.path / "outside"));
  EXPECT_FALSE(fs::exists(folder.path / "outside.Korvandel"));

  // -q says nothing of what it skips; -d takes only the compressed files.
  run = run_program(korv_binary(), folder.path, {"-drq", "--rm", "--", "tree"}, {}, 30);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(read_file(tree / "a.txt"), a);
  EXPECT_EQ(read_file(tree / "sub" / "b.txt"), b);
  EXPECT_EQ(read_file(tree / "sub" / "deeper" / "-c"), c);
  // old.Korvandel was written with compressed() and the others by korv itself, whose output equals
  // checked(). Expanding the tree must handle both forms in one run.
  EXPECT_EQ(read_file(tree / "sub" / "old"), c);

  // -o takes a single input, which a walk finding several is not.
  run = run_program(korv_binary(), folder.path, {"-r", "-o", "x", "tree"});
  // The refusal has to come before anything is opened for writing, which the missing "x" shows.
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_FALSE(fs::exists(folder.path / "x"));
  // A folder that cannot be read fails the run, and the rest is coded.
  if (geteuid() != 0) {
    fs::permissions(tree / "sub", fs::perms::none);
    run = run_program(korv_binary(), folder.path, {"-r", "-f", "tree"});
    // Permissions come back straight after the run, ahead of the checks, so that the scratch
    // folder can be removed whatever they find. The test leaves this part out for root, whom the
    // missing permissions would not stop.
    fs::permissions(tree / "sub", fs::perms::owner_all);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.err.find("korv: tree/sub: Permission denied\n"), std::string::npos) << run.err;
  }
}

// Both links lead to the same binary, so the name it is started under is what changes its
// behaviour: korvcat expands to standard output, unkorv expands to a file beside the source.
TEST(KorvDropInTest, UnkorvAndKorvcatAreKorvUnderOtherNames) {
  ScratchFolder folder;
  fs::create_symlink(korv_binary(), folder.path / "unkorv");
  fs::create_symlink(korv_binary(), folder.path / "korvcat");
  const Bytes input = text_like(100000, 9);
  write_file(folder.path / "t.Korvandel", compressed(input));
  ProgramRun run = run_program((folder.path / "korvcat").string(), folder.path, {"t.Korvandel"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, input);
  // With no file named, korvcat reads standard input.
  run = run_program((folder.path / "korvcat").string(), folder.path, {}, compressed(input));
  EXPECT_EQ(run.out, input);
  run = run_program((folder.path / "unkorv").string(), folder.path, {"--", "t.Korvandel"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(read_file(folder.path / "t"), input);
  // unkorv keeps its source when --rm is not given.
  EXPECT_TRUE(fs::exists(folder.path / "t.Korvandel"));
  // The options still count: unkorv -t tests, writing nothing.
  fs::remove(folder.path / "t");
  run = run_program((folder.path / "unkorv").string(), folder.path, {"-t", "t.Korvandel"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_FALSE(fs::exists(folder.path / "t"));
}

// The variables replace korv's built-in defaults and an option replaces the variable, separately
// for level and threads. The cases that set just KORV_NBTHREADS expect "level 9", which is the
// default level showing through.
TEST(KorvDropInTest, EnvironmentDefaultsYieldToTheCommandLine) {
  ScratchFolder folder;
  const Bytes input = text_like(4u << 20, 5);
  write_file(folder.path / "t", input);
  const struct {
    std::string script;
    std::string level;
    std::string threads;
  } cases[] = {
      {"KORV_CLEVEL=9 exec \"$0\" -vv -c t", "level 9 (", ""},
      {"KORV_CLEVEL=9 exec \"$0\" -5 -vv -c t", "level 5 (", ""},
      {"KORV_CLEVEL=-2 exec \"$0\" -vv -c t", "level -2 (", ""},
      {"KORV_NBTHREADS=1 exec \"$0\" -vv -c t", "level 9 (", ", 1 thread, "},
      {"KORV_NBTHREADS=1 exec \"$0\" -T2 -vv -c t", "level 9 (", ", 2 threads, "},
      {"KORV_NBTHREADS=2 KORV_CLEVEL=7 exec \"$0\" -T1 -1 -vv -c t", "level 1 (", ", 1 thread, "},
  };
  // On a machine with one usable CPU korv need not report two threads, so ", 2 threads, " is
  // looked for only when there are at least two. The single-thread cases are checked everywhere.
  const bool two_cpus = korvandel::usable_cpu_count() >= 2;
  for (const auto& c : cases) {
    const ProgramRun run = shell(folder.path, c.script);
    EXPECT_EQ(run.exit_code, 0) << c.script << run.err;
    EXPECT_NE(run.err.find(c.level), std::string::npos) << c.script << ": " << run.err;
    if (!c.threads.empty() && (two_cpus || c.threads == ", 1 thread, ")) {
      EXPECT_NE(run.err.find(c.threads), std::string::npos) << c.script << ": " << run.err;
    }
    // Feeds the compressed output back through standard input, so whatever level and thread count
    // were chosen, the stream must still expand to the input.
    EXPECT_EQ(shell(folder.path, "\"$0\" -dc", run.out).out, input) << c.script;
  }
  // A value that is no level is said and ignored; -q says nothing.
  ProgramRun run = shell(folder.path, "KORV_CLEVEL=high exec \"$0\" -c t");
  EXPECT_EQ(run.exit_code, 0);
  // The whole of stderr is compared, so the ignored value costs exactly one line. The stream must
  // then equal the default one, and the bad variable must not fail the run.
  EXPECT_EQ(run.err, "korv: KORV_CLEVEL='high' is not a level -- ignored\n");
  EXPECT_EQ(run.out, checked(input));
  run = shell(folder.path, "KORV_NBTHREADS=many exec \"$0\" -q -c t");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, checked(input));
}

// Blocks of 512 bytes allocated to `path`.
long allocated_bytes(const fs::path& path) {
  // Holes show in st_blocks and not in the file's size. A stat that fails gives -1, which no real
  // file can have.
  struct stat status;
  if (::stat(path.c_str(), &status) != 0) return -1;
  return static_cast<long>(status.st_blocks) * 512;
}

// Expands a file with long zero runs and compares the space allocated with its length, while the
// contents must stay byte for byte the same. Leaving a hole is thus checked as a matter of storage
// alone.
TEST(KorvDropInTest, ZerosOfAnExpandedFileBecomeHoles) {
  ScratchFolder folder;
  // Data, 8 MiB of zeros, data, and zeros to the end, so that the file ends
  // in a hole.
  Bytes input = text_like(100000, 4);
  input.resize(input.size() + (8u << 20), 0);
  const Bytes middle = text_like(5000, 5);
  input.insert(input.end(), middle.begin(), middle.end());
  input.resize(input.size() + (1u << 20), 0);
  write_file(folder.path / "z.Korvandel", compressed(input));

  const struct {
    std::vector<std::string> args;
    bool holes;
  } cases[] = {
      {{"-d", "z.Korvandel"}, true},
      {{"-d", "--sparse", "z.Korvandel"}, true},
      {{"-d", "--no-sparse", "z.Korvandel"}, false},
      {{"-d", "--sparse", "-o", "z", "z.Korvandel"}, true},
  };
  for (const auto& c : cases) {
    // Removed before each case so that the allocation measured belongs to this run and not to an
    // earlier file of that name.
    fs::remove(folder.path / "z");
    const ProgramRun run = run_program(korv_binary(), folder.path, c.args);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(read_file(folder.path / "z"), input);
    const long allocated = allocated_bytes(folder.path / "z");
    if (c.holes) {
      // The input is 9542184 bytes, so the bound is 9542184 - 8388608 = 1153576. The long run
      // holds 8384512 bytes in whole aligned 4 KiB units, a little under 8 MiB, so part of the
      // zeros at the end must be a hole too.
      EXPECT_LT(allocated, static_cast<long>(input.size()) - (8l << 20)) << c.args[1];
    } else if (allocated < static_cast<long>(input.size())) {
      // If the file system drops zeros even under --no-sparse, allocation says nothing about korv.
      // The skip leaves the whole test, so the checks further down do not run there either.
      GTEST_SKIP() << "this file system leaves zeros unallocated by itself";
    }
  }
  // A file of korv's own, in its default form, expanded on every core.
  write_file(folder.path / "made", input);
  ASSERT_EQ(run_program(korv_binary(), folder.path, {"-q", "made"}).exit_code, 0);
  fs::remove(folder.path / "made");
  const ProgramRun made = run_program(korv_binary(), folder.path, {"-d", "made.Korvandel"});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  EXPECT_EQ(read_file(folder.path / "made"), input);
  // The file ends in a hole, and skipping over zeros does not by itself extend a file, so the
  // final length has to be set explicitly.
  EXPECT_EQ(fs::file_size(folder.path / "made"), input.size());
  EXPECT_LT(allocated_bytes(folder.path / "made"), static_cast<long>(input.size()) - (8l << 20));
  // Standard output gets every byte, --sparse or not: a file opened there
  // may hold older data where a hole would be.
  write_file(folder.path / "old", Bytes(input.size(), 0xff));
  // 1<>old opens the file for reading and writing without cutting it to zero length, so its 0xff
  // bytes stay wherever korv writes nothing. A skipped run of zeros would show up as 0xff in the
  // comparison.
  const ProgramRun run = shell(folder.path, "exec \"$0\" -dc --sparse z.Korvandel 1<>old");
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(read_file(folder.path / "old"), input);
  // -vv says what was left out: the aligned 4 KiB units of the zeros, less
  // a few where the decoder's pieces end.
  fs::remove(folder.path / "z");
  const ProgramRun told = run_program(korv_binary(), folder.path, {"-dvv", "z.Korvandel"});
  std::smatch m;
  // The match keeps iterators into told.err, so the string has to outlive m; it must not be a
  // temporary.
  ASSERT_TRUE(std::regex_search(told.err, m, std::regex(R"(, (\d+) bytes left as holes)")))
      << told.err;
  const long holes = std::stol(m[1]);
  // The long run covers bytes 100000 to 8488608, whose whole units span 102400 to 8486912: 8384512
  // bytes. The tail covers 8493608 to 9542184, whole units 8495104 to 9539584: 1044480 bytes.
  // Together they make 9428992. A change to the sizes above changes this number.
  EXPECT_LE(holes, 9428992) << "the whole aligned units of zeros";
  EXPECT_GE(holes, 9428992 - 16 * 4096);
  // Ties the reported figure to the disk: with 9428992 bytes of holes, 113192 remain, and 65536
  // more are allowed for what the file system adds.
  EXPECT_LE(allocated_bytes(folder.path / "z"), static_cast<long>(input.size()) - holes + 65536);
}

TEST(KorvDropInTest, QuietVersionIsTheBareNumber) {
  ScratchFolder folder;
  ProgramRun run = run_program(korv_binary(), folder.path, {"-qV"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(text_of(run.out), std::string(KORVANDEL_VERSION_STRING) + "\n");
  run = run_program(korv_binary(), folder.path, {"-q", "--version"});
  EXPECT_EQ(text_of(run.out), std::string(KORVANDEL_VERSION_STRING) + "\n");
  // Without -q the number appears twice, for the program and for the library; both must match the
  // version this test was built with.
  run = run_program(korv_binary(), folder.path, {"-V"});
  EXPECT_EQ(text_of(run.out), std::string("korv ") + KORVANDEL_VERSION_STRING +
                                  " (Korvandel library " + KORVANDEL_VERSION_STRING + ")\n");
}

// Runs two levels over two files and rebuilds each expected row from the library's own streams.
// Sizes and ratio can be checked exactly, but speeds depend on the machine and need only be above
// zero.
TEST(KorvDropInTest, BenchmarkPrintsZstdsLinesPerFileAndInTotal) {
  ScratchFolder folder;
  const Bytes first = text_like(200000, 6), second = text_like(90000, 7);
  write_file(folder.path / "first.txt", first);
  write_file(folder.path / "second.txt", second);
  const ProgramRun run =
      run_program(korv_binary(), folder.path, {"-b2", "-e3", "-i0", "first.txt", "second.txt"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  // The name sits in a field of exactly 17 characters, padded, which is why the check further down
  // compares just its beginning.
  const std::regex line(
      R"( ?(-?\d+)#(.{17}) : *(\d+) -> *(\d+) \(x(\d+\.\d{3})\), *(\d+\.\d) MB/s, *(\d+\.\d) MB/s)");
  std::vector<std::string> lines;
  std::string text = text_of(run.out);
  // Keeps the text before each newline; a last line without one would be dropped and the count
  // below would fail.
  for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
    lines.push_back(text.substr(at, end - at));
  // Two levels times three rows: one for each file and one for the total.
  ASSERT_EQ(lines.size(), 6u) << text;
  size_t k = 0;
  for (const int level : {2, 3}) {
    const Bytes s1 = stream_at(first, level), s2 = stream_at(second, level);
    const struct {
      std::string name;
      // The total's compressed size is the sum of the two separate streams, so the files must be
      // compressed one by one and not joined first.
      size_t size, compressed;
    } expected[] = {{"first.txt", first.size(), s1.size()},
                    {"second.txt", second.size(), s2.size()},
                    {"2 files", first.size() + second.size(), s1.size() + s2.size()}};
    for (const auto& e : expected) {
      std::smatch m;
      ASSERT_TRUE(std::regex_match(lines[k], m, line)) << lines[k];
      EXPECT_EQ(std::stoi(m[1]), level);
      EXPECT_EQ(m[2].str().substr(0, e.name.size()), e.name);
      EXPECT_EQ(std::stoul(m[3]), e.size);
      EXPECT_EQ(std::stoul(m[4]), e.compressed);
      // A ratio printed with three decimals is off by up to 0.0005 from rounding; 0.0006 leaves a
      // little room for floating point.
      EXPECT_NEAR(std::stod(m[5]), static_cast<double>(e.size) / e.compressed, 0.0006);
      EXPECT_GT(std::stod(m[6]), 0.0);
      EXPECT_GT(std::stod(m[7]), 0.0);
      ++k;
    }
  }
  const ProgramRun missing = run_program(korv_binary(), folder.path, {"-b", "nothing"});
  EXPECT_EQ(missing.exit_code, 1);
  // The heading is printed before the file is opened, so it comes first even when the file is
  // missing. It also shows the defaults: one thread and 3 s when -i is not given.
  EXPECT_EQ(missing.err, "korv " KORVANDEL_VERSION_STRING
                         ": benchmark in memory on 1 thread, 3 s a level each way\n"
                         "korv: nothing: No such file or directory\n");
}

TEST(KorvDropInTest, ProgressAskedForIsDrawnOffATerminal) {
  ScratchFolder folder;
  // An input that takes more than the second before the first drawing.
  PipedProgram program = start_piped(korv_binary(), folder.path, {"--progress", "-c"});
  const Bytes piece = text_like(1u << 20, 8);
  // A pipe commonly holds far less than 1 MiB, so this write finishes only because korv reads
  // while the test writes.
  ASSERT_EQ(::write(program.input, piece.data(), piece.size()), static_cast<ssize_t>(piece.size()));
  std::this_thread::sleep_for(std::chrono::milliseconds(1300));
  // The second piece arrives after 1.3 s, past the one-second wait, and gives korv fresh input on
  // which to draw its line.
  ASSERT_EQ(::write(program.input, piece.data(), piece.size()), static_cast<ssize_t>(piece.size()));
  const ProgramRun run = finish_piped(program);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  // The carriage return in front is what lets a progress line be redrawn in place.
  EXPECT_NE(run.err.find("\rkorv: (stdin): "), std::string::npos) << run.err;
  // Off a terminal, and unasked, nothing is drawn.
  const ProgramRun plain = run_program(korv_binary(), folder.path, {"-c"}, piece);
  EXPECT_EQ(plain.err, "");
}

// Checks that korvgrep keeps grep's conventions over compressed files: the file name as a prefix
// when several are given, and exit codes 0 for a match, 1 for none and 2 for trouble.
TEST(KorvDropInTest, KorvgrepSearchesCompressedFiles) {
  if (!have_program("grep") || !have_program("bash")) GTEST_SKIP() << "grep or bash not found";
  ScratchFolder folder;
  fs::create_symlink(korv_binary(), folder.path / "korvcat");
  write_file(folder.path / "a.Korvandel", compressed(text_of_bytes("one apple\ntwo pears\n")));
  write_file(folder.path / "-b.Korvandel", compressed(text_of_bytes("apple pie\nno fruit\n")));
  // KORVCAT tells the script which expander to run. The relative path works because shell() starts
  // in the scratch folder, where the link was made.
  const std::string grep = "KORVCAT=./korvcat exec " KORVANDEL_SHELL_DIR "/korvgrep ";
  ProgramRun run = shell(folder.path, grep + "apple a.Korvandel");
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(text_of(run.out), "one apple\n");
  // The second file's name starts with a dash, so "--" has to end the options, and the label in
  // front of its match must come out unchanged.
  run = shell(folder.path, grep + "-n -e apple -- a.Korvandel -b.Korvandel");
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(text_of(run.out), "a.Korvandel:1:one apple\n-b.Korvandel:1:apple pie\n");
  run = shell(folder.path, grep + "-c fruit -- a.Korvandel -b.Korvandel");
  EXPECT_EQ(text_of(run.out), "a.Korvandel:0\n-b.Korvandel:1\n");
  run = shell(folder.path, grep + "-q grape a.Korvandel");
  EXPECT_EQ(run.exit_code, 1);
  run = shell(folder.path, grep + "apple missing.Korvandel a.Korvandel");
  EXPECT_EQ(run.exit_code, 2);
  // A missing file does not stop the search: the other one's match is still printed, with its
  // prefix because two files were named, and the exit code tells of the failure.
  EXPECT_EQ(text_of(run.out), "a.Korvandel:one apple\n");
  // With no file named, the script searches standard input, here a checked stream.
  run = shell(folder.path, grep + "pears", checked(text_of_bytes("two pears\n")));
  EXPECT_EQ(text_of(run.out), "two pears\n");
}

// Standard output is not a terminal here, and less then copies its input through as cat does, so
// the result can be compared byte for byte without anyone paging.
TEST(KorvDropInTest, KorvlessShowsCompressedFilesExpandedAndOthersAsTheyAre) {
  if (!have_program("less")) GTEST_SKIP() << "less not found";
  ScratchFolder folder;
  fs::create_symlink(korv_binary(), folder.path / "korvcat");
  const Bytes text = text_of_bytes("a line\nanother line\n");
  // The blank in the name shows whether the script quotes its arguments.
  write_file(folder.path / "a b.Korvandel", compressed(text));
  write_file(folder.path / "plain", text);
  // A checked stream under any name, as korv writes it by default.
  write_file(folder.path / "checked.log", checked(text));
  const std::string less = "KORVCAT=./korvcat exec " KORVANDEL_SHELL_DIR "/korvless ";
  EXPECT_EQ(shell(folder.path, less + "'a b.Korvandel'").out, text);
  EXPECT_EQ(shell(folder.path, less + "plain").out, text);
  EXPECT_EQ(shell(folder.path, less + "checked.log").out, text);
  // Standard input gets the same treatment as files: plain text passes through, and a compressed
  // stream, in the next check, is expanded.
  EXPECT_EQ(shell(folder.path, less, text).out, text);
  EXPECT_EQ(shell(folder.path, less, checked(text)).out, text);
}

}  // namespace
}  // namespace korvandel_cli
