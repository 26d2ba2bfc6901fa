// End-to-end runs of korv: every option, pipes, several files, refusals and
// their exact messages and exit statuses.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <korvandel/korvandel.hpp>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "cli_harness.h"
#include "korv_test_inputs.h"

namespace korvandel_cli {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Returns a new vector and leaves both arguments as they were, so calls can be nested to join
// three streams.
Bytes concat(const Bytes& a, const Bytes& b) {
  Bytes out = a;
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

// Runs korv in `folder` with `input` on its standard input. With no file among `args`, that is the
// data korv codes; otherwise it can stay empty.
ProgramRun korv(const fs::path& folder, const std::vector<std::string>& args,
                const Bytes& input = {}) {
  return run_program(korv_binary(), folder, args, input);
}

// Success here also means silence on standard error, so a stray note or warning fails the test.
// Runs with -v report there and have to be checked by hand instead.
void expect_success(const ProgramRun& run) {
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.err, "");
}

// Follows the message of a refused command line. Errors about single files, with exit status 1,
// come without it.
const std::string TRY_HELP = "Try 'korv --help' for more information.\n";

// ---------------------------------------------------------------------------

TEST(KorvTest, CompressesIntoTheNamePlusSuffixAndKeepsTheInput) {
  ScratchFolder folder;
  const Bytes input = text_like(50000, 1);
  write_file(folder.path / "notes.txt", input);
  const ProgramRun run = korv(folder.path, {"notes.txt"});
  expect_success(run);
  EXPECT_TRUE(run.out.empty());
  EXPECT_EQ(read_file(folder.path / "notes.txt.Korvandel"), checked(input));
  EXPECT_EQ(read_file(folder.path / "notes.txt"), input);
  // Without checks, the default level's bare stream; with --exact, the
  // Korvandel tool's very file.
  expect_success(korv(folder.path, {"-f", "--no-check", "notes.txt"}));
  // The default level and the exact one give different bare streams for this input, so the first
  // comparison fails if korv ignores the default level and codes as the tool does. Both expand to
  // the same bytes.
  const Bytes bare = read_file(folder.path / "notes.txt.Korvandel");
  EXPECT_NE(bare, compressed(input));
  EXPECT_EQ(korv(folder.path, {"-d", "-c", "notes.txt.Korvandel"}).out, input);
  expect_success(korv(folder.path, {"-f", "--exact", "--no-check", "notes.txt"}));
  // The tool names its output after its input, so a copy called "tool" keeps it from writing over
  // the notes.txt.Korvandel it is to be compared with.
  write_file(folder.path / "tool", input);
  ASSERT_EQ(run_program(korvandel_binary(), folder.path, {"tool"}).exit_code, 0);
  EXPECT_EQ(read_file(folder.path / "notes.txt.Korvandel"),
            read_file(folder.path / "tool.Korvandel"));
  // Together with the comparison above, this ties three results to one another: korv with --exact,
  // the tool, and compressed().
  EXPECT_EQ(read_file(folder.path / "notes.txt.Korvandel"), compressed(input));
}

TEST(KorvTest, DecompressesIntoTheNameWithoutSuffix) {
  ScratchFolder folder;
  const Bytes input = text_like(30000, 2);
  write_file(folder.path / "doc.Korvandel", compressed(input));
  for (const char* option : {"-d", "--decompress", "--uncompress"}) {
    // Nothing is there to remove in the first round, which is no error for fs::remove. In later
    // rounds the old "doc" must go, as korv refuses an existing output without -f.
    fs::remove(folder.path / "doc");
    const ProgramRun run = korv(folder.path, {option, "doc.Korvandel"});
    expect_success(run);
    EXPECT_EQ(read_file(folder.path / "doc"), input) << option;
    EXPECT_TRUE(fs::exists(folder.path / "doc.Korvandel")) << "the input is kept";
  }
}

TEST(KorvTest, PipesCompressAndExpandBetweenStandardInputAndOutput) {
  ScratchFolder folder;
  const Bytes input = text_like(70000, 3);
  // With no file named, korv reads standard input and writes standard output. The lone "-" below
  // asks for the same thing explicitly, so the two outputs must be equal.
  const ProgramRun packed = korv(folder.path, {}, input);
  expect_success(packed);
  EXPECT_EQ(packed.out, checked(input));
  const ProgramRun dash = korv(folder.path, {"-"}, input);
  EXPECT_EQ(dash.out, packed.out);
  const ProgramRun unpacked = korv(folder.path, {"-d"}, packed.out);
  expect_success(unpacked);
  EXPECT_EQ(unpacked.out, input);
  EXPECT_TRUE(folder_entries(folder.path).empty()) << "a pipe writes no file";
}

TEST(KorvTest, StdoutOptionWritesEveryFileToStandardOutputAsOneStream) {
  ScratchFolder folder;
  const Bytes a = text_like(9000, 4);
  const Bytes b = text_like(7000, 5);
  write_file(folder.path / "a", a);
  write_file(folder.path / "b", b);
  const ProgramRun run = korv(folder.path, {"-c", "a", "b"});
  expect_success(run);
  // Each file gets a checked stream of its own, in command line order; the two inputs are not
  // joined before they are coded.
  EXPECT_EQ(run.out, concat(checked(a), checked(b)));
  EXPECT_EQ(folder_entries(folder.path), (std::vector<std::string>{"a", "b"}));
  // Streams one after the other are one stream: it expands to both inputs,
  // each checked.
  const ProgramRun expanded = korv(folder.path, {"-dc"}, run.out);
  expect_success(expanded);
  EXPECT_EQ(expanded.out, concat(a, b));
}

TEST(KorvTest, OutputOptionNamesTheOutput) {
  ScratchFolder folder;
  const Bytes input = text_like(5000, 6);
  write_file(folder.path / "in", input);
  expect_success(korv(folder.path, {"-o", "packed", "in"}));
  EXPECT_EQ(read_file(folder.path / "packed"), checked(input));
  // "packed" lacks the .Korvandel suffix, so -d alone would refuse it; -o supplies the output name
  // that cannot be derived. The name is attached to the option here, while the run before gave it
  // as a separate argument.
  expect_success(korv(folder.path, {"-d", "-orestored", "packed"}));
  EXPECT_EQ(read_file(folder.path / "restored"), input);
  // With no input named, the data comes from standard input, and -o sends the result to a file
  // instead of standard output.
  expect_success(korv(folder.path, {"--output=from-pipe"}, input));
  EXPECT_EQ(read_file(folder.path / "from-pipe"), checked(input));
}

TEST(KorvTest, RemoveOptionRemovesTheInputOnlyAfterSuccess) {
  ScratchFolder folder;
  const Bytes input = text_like(8000, 7);
  write_file(folder.path / "f", input);
  expect_success(korv(folder.path, {"--rm", "f"}));
  // Listing the whole folder checks two things at once: the input is gone, and the output is the
  // one file left.
  EXPECT_EQ(folder_entries(folder.path), std::vector<std::string>{"f.Korvandel"});
  expect_success(korv(folder.path, {"-d", "--rm", "f.Korvandel"}));
  EXPECT_EQ(folder_entries(folder.path), std::vector<std::string>{"f"});
  EXPECT_EQ(read_file(folder.path / "f"), input);

  // A failure keeps the input: here the output exists already.
  write_file(folder.path / "f.Korvandel", {1, 2, 3});
  // The refusal comes from the three bytes already at the output name. Removing "f" in spite of it
  // would lose the only good copy of the data.
  const ProgramRun refused = korv(folder.path, {"--rm", "f"});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(read_file(folder.path / "f"), input);
  // And -k, the default, keeps it after a success too.
  expect_success(korv(folder.path, {"-kf", "f"}));
  EXPECT_EQ(read_file(folder.path / "f"), input);
  EXPECT_EQ(read_file(folder.path / "f.Korvandel"), checked(input));
}

TEST(KorvTest, ExistingOutputIsRefusedWithoutForce) {
  ScratchFolder folder;
  const Bytes input = text_like(4000, 8);
  write_file(folder.path / "x", input);
  const Bytes old_output = {9, 9, 9};
  write_file(folder.path / "x.Korvandel", old_output);
  const ProgramRun refused = korv(folder.path, {"x"});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.err, "korv: x.Korvandel: already exists -- not overwritten (-f overwrites)\n");
  EXPECT_EQ(read_file(folder.path / "x.Korvandel"), old_output);
  for (const char* force : {"-f", "--force"}) {
    // Put back in each round, so that the second spelling also meets an old file and not the
    // result of the first.
    write_file(folder.path / "x.Korvandel", old_output);
    expect_success(korv(folder.path, {force, "x"}));
    EXPECT_EQ(read_file(folder.path / "x.Korvandel"), checked(input)) << force;
  }
}

TEST(KorvTest, TestModeChecksAndWritesNothing) {
  ScratchFolder folder;
  const Bytes input = text_like(20000, 9);
  write_file(folder.path / "good.Korvandel", checked(input));
  // A bare stream carries no checks, so the most -t can tell is that it decodes. The "no checks"
  // expected below keeps that apart from a verified file.
  write_file(folder.path / "bare.Korvandel", compressed(input));
  // The token asks for two literal bytes and one is there, so the file ends inside the token that
  // began at byte 0. "bad" is whole but invalid; the two get different messages.
  write_file(folder.path / "cut.Korvandel", Bytes{0x10, 'a'});  // a literal run of 2, cut
  write_file(folder.path / "bad.Korvandel", Bytes{0x1F});       // a match before any output
  const ProgramRun good = korv(folder.path, {"-t", "good.Korvandel"});
  expect_success(good);
  EXPECT_TRUE(good.out.empty());
  const ProgramRun verbose = korv(folder.path, {"--test", "-v", "good.Korvandel"});
  // The report goes to standard error and standard output stays free for data, even though -t has
  // none to write.
  EXPECT_EQ(verbose.err, "korv: good.Korvandel: OK (20000 bytes, every block checked)\n");
  // -T0 rather than a count: a count above the CPUs korv may use (a small
  // machine, or an affinity mask) adds a note to -v's lines.
  for (const char* threads : {"-T1", "-T0"}) {
    const ProgramRun bare = korv(folder.path, {"-tv", threads, "bare.Korvandel"});
    EXPECT_EQ(bare.err, "korv: bare.Korvandel: OK (20000 bytes, no checks)\n") << threads;
  }
  // The same checked file as before, but with its checks passed over: the line must then say so
  // and not claim that each block was checked.
  const ProgramRun unverified = korv(folder.path, {"-tv", "--no-check", "good.Korvandel"});
  EXPECT_EQ(unverified.err, "korv: good.Korvandel: OK (20000 bytes, not verified)\n");

  const ProgramRun both = korv(folder.path, {"-t", "cut.Korvandel", "bad.Korvandel"});
  // Both files are reported, in the order given: the first failure does not end the run.
  EXPECT_EQ(both.exit_code, 1);
  EXPECT_EQ(both.err,
            "korv: cut.Korvandel: stream cut short (it ends inside the token at byte 0)\n"
            "korv: bad.Korvandel: not a valid Korvandel stream (bad token at byte 0)\n");
  EXPECT_EQ(folder_entries(folder.path),
            (std::vector<std::string>{"bad.Korvandel", "bare.Korvandel", "cut.Korvandel",
                                      "good.Korvandel"}));
}

TEST(KorvTest, InvalidStreamLeavesNoOutputFile) {
  ScratchFolder folder;
  // A valid literal run, then a match reaching before the output.
  write_file(folder.path / "bad.Korvandel", Bytes{0x10, 'a', 'b', 0xFF});
  const ProgramRun run = korv(folder.path, {"-d", "bad.Korvandel"});
  EXPECT_EQ(run.exit_code, 1);
  // The token at byte 0 takes bytes 1 and 2 as its literals, so the bad one is at byte 3. By then
  // two good bytes have been decoded, so the missing output is not merely a matter of having had
  // nothing to write.
  EXPECT_EQ(run.err, "korv: bad.Korvandel: not a valid Korvandel stream (bad token at byte 3)\n");
  EXPECT_EQ(folder_entries(folder.path), std::vector<std::string>{"bad.Korvandel"});
}

TEST(KorvTest, VerboseSaysWhatWasDoneAndQuietNothing) {
  ScratchFolder folder;
  const Bytes input(1000, 'a');
  write_file(folder.path / "a", input);
  const ProgramRun verbose = korv(folder.path, {"-v", "a"});
  EXPECT_EQ(verbose.exit_code, 0);
  const size_t stream_size = checked(input).size();
  // The percentage is the stream's size over the input's, so smaller is better: a stream of 90
  // bytes would show 9.00%. The lambda formats it in place with two decimals.
  EXPECT_EQ(
      verbose.err, "korv: a: 1000 -> " + std::to_string(stream_size) + " bytes (" + [&] {
        char ratio[32];
        std::snprintf(ratio, sizeof ratio, "%.2f%%",
                      100.0 * static_cast<double>(stream_size) / 1000.0);
        return std::string(ratio);
      }() + ") -> a.Korvandel\n");
  // Three short options in one cluster. "a" still exists, as compression kept it, so without the f
  // the run would be refused.
  const ProgramRun expanded = korv(folder.path, {"-dfv", "a.Korvandel"});
  EXPECT_EQ(expanded.err,
            "korv: a.Korvandel: " + std::to_string(stream_size) + " -> 1000 bytes -> a\n");
  const ProgramRun quiet = korv(folder.path, {"-qf", "a"});
  expect_success(quiet);
}

TEST(KorvTest, EveryThreadCountGivesTheSameStream) {
  ScratchFolder folder;
  // Long enough for the library to share it out between threads.
  const Bytes input = text_like(3 << 20, 10);
  write_file(folder.path / "t", input);
  const Bytes expected = checked(input);
  // Besides different counts, the list covers the ways to give one: attached, as the next
  // argument, after "=", and at the end of a cluster, as in -kfT4.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"-T1"}, {"-T", "2"}, {"-T0"}, {"--threads=3"}, {"--threads", "7"}, {"-kfT4"}}) {
    std::vector<std::string> full = args;
    // -c sends each result to standard output, so the runs leave no t.Korvandel for the next one
    // to trip over.
    full.insert(full.end(), {"-c", "t"});
    const ProgramRun run = korv(folder.path, full);
    expect_success(run);
    EXPECT_EQ(run.out, expected) << args[0];
  }
}

TEST(KorvTest, DoubleDashEndsTheOptionsForOddNames) {
  ScratchFolder folder;
  const Bytes input = text_like(3000, 11);
  // The first two would be taken for an unknown option and for --rm if "--" did not end the
  // options.
  for (const std::string name : {"-x", "--rm", "with space", "-"}) {
    write_file(folder.path / name, input);
    const ProgramRun run = korv(folder.path, {"--", name});
    // A file called "-" does exist at this point, yet korv reads its empty standard input. The
    // result goes to standard output, so there is no output file to look for.
    if (name == "-") {
      // After "--" a lone "-" is still standard input, as for gzip.
      expect_success(run);
      continue;
    }
    expect_success(run);
    EXPECT_EQ(read_file(folder.path / (name + ".Korvandel")), checked(input)) << name;
    EXPECT_TRUE(fs::exists(folder.path / name)) << name;
  }
}

TEST(KorvTest, SeveralFilesWithOneFailingProcessTheRest) {
  ScratchFolder folder;
  const Bytes a = text_like(2000, 12);
  const Bytes c = text_like(2500, 13);
  write_file(folder.path / "a", a);
  write_file(folder.path / "c", c);
  fs::create_directories(folder.path / "dir");
  // The good file "c" stands after both failing names, so its output proves that the run went on
  // past them.
  const ProgramRun run = korv(folder.path, {"a", "missing", "dir", "c"});
  // One failing name is enough for status 1, even though two of the files were coded.
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.err,
            "korv: missing: No such file or directory\n"
            "korv: dir: is a directory -- ignored\n");
  EXPECT_EQ(read_file(folder.path / "a.Korvandel"), checked(a));
  EXPECT_EQ(read_file(folder.path / "c.Korvandel"), checked(c));
}

TEST(KorvTest, NamesThatCannotBeCodedAsAskedAreRefused) {
  ScratchFolder folder;
  write_file(folder.path / "plain", {1, 2, 3});
  write_file(folder.path / "twice.Korvandel", compressed({1, 2, 3}));
  const ProgramRun no_suffix = korv(folder.path, {"-d", "plain"});
  EXPECT_EQ(no_suffix.exit_code, 1);
  EXPECT_EQ(no_suffix.err,
            "korv: plain: unknown suffix -- ignored (.Korvandel expected; -o names the output)\n");
  const ProgramRun has_suffix = korv(folder.path, {"twice.Korvandel"});
  EXPECT_EQ(has_suffix.exit_code, 1);
  EXPECT_EQ(has_suffix.err,
            "korv: twice.Korvandel: already has the .Korvandel suffix -- ignored (-f compresses "
            "it)\n");
  // -f lifts the refusal, and the suffix is then simply added a second time.
  expect_success(korv(folder.path, {"-qf", "twice.Korvandel"}));
  EXPECT_TRUE(fs::exists(folder.path / "twice.Korvandel.Korvandel"));

  // -f is given so that the refusal cannot be the one for an existing output. Writing over the
  // file being read would destroy it, and force does not allow that.
  const ProgramRun same = korv(folder.path, {"-f", "-o", "plain", "plain"});
  EXPECT_EQ(same.exit_code, 1);
  EXPECT_EQ(same.err, "korv: plain: input and output are the same file -- ignored\n");
  // A hard link is the same file under a second name, so comparing the two names would not notice
  // it.
  fs::create_hard_link(folder.path / "plain", folder.path / "linked");
  const ProgramRun linked = korv(folder.path, {"-f", "-o", "linked", "plain"});
  EXPECT_EQ(linked.err, "korv: plain: input and output are the same file -- ignored\n");
  EXPECT_EQ(read_file(folder.path / "plain"), (Bytes{1, 2, 3}));
}

TEST(KorvTest, OutputNameTooLongForTheFileSystemIsRefusedBeforeAnyWork) {
  ScratchFolder folder;
  // The input's name fits within the 255 bytes that common file systems allow; the ten characters
  // of the suffix take it past them.
  const std::string name(250, 'n');  // 260 characters with the suffix
  write_file(folder.path / name, text_like(1000, 22));
  const ProgramRun named = korv(folder.path, {name});
  EXPECT_EQ(named.exit_code, 1);
  EXPECT_EQ(named.err, "korv: " + name + ".Korvandel: File name too long\n");
  EXPECT_EQ(folder_entries(folder.path), std::vector<std::string>{name});

  // The same from a pipe that never ends: only a refusal before the coding
  // lets the run end.
  PipedProgram piped = start_piped(korv_binary(), folder.path, {"-o", name + ".Korvandel"});
  // Noted before finish_piped collects the run, so that it tells whether korv ended by itself
  // while its input was still open. The bound turns a korv that waits into a failure instead of a
  // hang.
  const bool ended = piped_ended_within(piped, 30);
  const ProgramRun run = finish_piped(piped);
  EXPECT_TRUE(ended) << "the run waited for its input";
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.err, "korv: " + name + ".Korvandel: File name too long\n");
  EXPECT_EQ(folder_entries(folder.path), std::vector<std::string>{name});
}

TEST(KorvTest, FileThatGivesOtherThanItsSizeIsRefused) {
  // A /proc file tells 0 bytes and gives more.
  if (!fs::exists("/proc/self/status")) GTEST_SKIP() << "no /proc here";
  ScratchFolder folder;
  // -o is needed because the output would otherwise be named next to the input, inside /proc.
  const ProgramRun run = korv(folder.path, {"-o", "status.Korvandel", "/proc/self/status"});
  EXPECT_EQ(run.exit_code, 1);
  // Just the start is compared: the number of bytes that really came differs from run to run.
  EXPECT_EQ(run.err.rfind("korv: /proc/self/status: changed while it was read (0 bytes when "
                          "opened, ",
                          0),
            0u)
      << run.err;
  EXPECT_TRUE(folder_entries(folder.path).empty());
}

TEST(KorvTest, SymbolicLinkInputIsFollowedOnlyWithForce) {
  ScratchFolder folder;
  const Bytes input = text_like(6000, 20);
  write_file(folder.path / "target", input);
  write_file(folder.path / "target.Korvandel", compressed(input));
  // A relative target is resolved from the folder that holds the link, so the name alone is
  // enough.
  fs::create_symlink("target", folder.path / "link");
  fs::create_symlink("target.Korvandel", folder.path / "packed.Korvandel");
  // Compressing, compressing with --rm, decompressing and testing are all refused, -t too,
  // although it writes nothing.
  const std::vector<std::vector<std::string>> refused_runs = {
      {"link"}, {"--rm", "link"}, {"-d", "packed.Korvandel"}, {"-t", "packed.Korvandel"}};
  for (const std::vector<std::string>& args : refused_runs) {
    const ProgramRun run = korv(folder.path, args);
    EXPECT_EQ(run.exit_code, 1) << args[0];
    EXPECT_EQ(run.err, "korv: " + args.back() + ": is a symbolic link -- ignored\n");
  }
  // The listing covers links as well as files, so it shows that nothing was written and that the
  // refused --rm took nothing away.
  EXPECT_EQ(folder_entries(folder.path),
            (std::vector<std::string>{"link", "packed.Korvandel", "target", "target.Korvandel"}));

  expect_success(korv(folder.path, {"-f", "--rm", "link"}));
  EXPECT_EQ(read_file(folder.path / "link.Korvandel"), checked(input));
  // symlink_status looks at the link itself. A check that follows links would also report a
  // dangling link as absent, and so could not tell that the link was really removed.
  EXPECT_FALSE(fs::exists(fs::symlink_status(folder.path / "link"))) << "--rm removes the link";
  EXPECT_EQ(read_file(folder.path / "target"), input) << "and only the link";
  // The output is named after the link, not after what it points to: packed.Korvandel gives
  // "packed", though its target is target.Korvandel.
  expect_success(korv(folder.path, {"-df", "packed.Korvandel"}));
  EXPECT_EQ(read_file(folder.path / "packed"), input);
}

TEST(KorvTest, OutputKeepsTheInputsPermissionBitsAndModificationTime) {
  ScratchFolder folder;
  write_file(folder.path / "secret", text_like(5000, 14));
  ASSERT_EQ(chmod((folder.path / "secret").c_str(), 0600), 0);
  // 400 days back, so that a file merely stamped with the time of the run cannot pass by chance.
  const auto when = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);
  fs::last_write_time(folder.path / "secret", when);
  expect_success(korv(folder.path, {"secret"}));
  struct stat info {};
  ASSERT_EQ(stat((folder.path / "secret.Korvandel").c_str(), &info), 0);
  // The mask drops the file type and keeps the permission bits with set-user-ID, set-group-ID and
  // sticky, so an extra bit of that kind would fail as well.
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  // Compared exactly, which needs a scratch file system that keeps times as finely as the clock
  // gives them.
  EXPECT_EQ(fs::last_write_time(folder.path / "secret.Korvandel"), when);
  // Makes room for the way back: time and mode must now come from secret.Korvandel, the one file
  // still carrying them.
  fs::remove(folder.path / "secret");
  expect_success(korv(folder.path, {"-d", "secret.Korvandel"}));
  EXPECT_EQ(fs::last_write_time(folder.path / "secret"), when);
  ASSERT_EQ(stat((folder.path / "secret").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
}

TEST(KorvTest, FullDiskLeavesNoPartialFile) {
  // 64 KiB against 1 MiB of noise, which hardly compresses, so the stream cannot fit. Where such a
  // disk cannot be mounted, the test is skipped.
  SmallDisk disk(64 << 10);
  if (!disk.mounted) GTEST_SKIP() << disk.why_not;
  // The input is kept off the small disk, so it takes no room there and the folder can be expected
  // to be empty at the end.
  ScratchFolder staging;
  std::mt19937 random(15);
  Bytes noise(1 << 20);
  for (uint8_t& b : noise) b = static_cast<uint8_t>(random());
  write_file(staging.path / "noise", noise);
  const ProgramRun run =
      korv(disk.path, {"-o", "noise.Korvandel", (staging.path / "noise").string()});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.err, "korv: noise.Korvandel: No space left on device\n");
  EXPECT_TRUE(folder_entries(disk.path).empty());
}

TEST(KorvTest, CompressedDataGoesToATerminalOnlyWhenForced) {
  ScratchFolder folder;
  write_file(folder.path / "t", text_like(3000, 16));
  // The three flags put standard input, standard output and standard error on the terminal, in
  // that order. Here it is the output, further down the input.
  const TerminalRun refused =
      run_on_terminal(korv_binary(), folder.path, {"-c", "t"}, false, true, false);
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.err, "korv: t: refusing to write compressed data to a terminal (-f forces)\n");
  // The refusal comes before any data: a few bytes of a stream could already upset a terminal.
  EXPECT_EQ(refused.terminal, "");
  const TerminalRun forced =
      run_on_terminal(korv_binary(), folder.path, {"-cf", "t"}, false, true, false);
  EXPECT_EQ(forced.exit_code, 0);
  EXPECT_FALSE(forced.terminal.empty());
  // Reading compressed data from a terminal is refused in the same way.
  const TerminalRun from_terminal =
      run_on_terminal(korv_binary(), folder.path, {"-d"}, true, false, false);
  EXPECT_EQ(from_terminal.exit_code, 1);
  EXPECT_EQ(from_terminal.err,
            "korv: (stdin): refusing to read compressed data from a terminal (-f forces)\n");
}

TEST(KorvTest, NoProgressLineWhenStandardErrorIsNoTerminalOrTheWorkIsShort) {
  ScratchFolder folder;
  write_file(folder.path / "p", text_like(200000, 17));
  // Standard error is the terminal here, so the shortness of the run is what keeps the progress
  // line away.
  const TerminalRun short_work =
      run_on_terminal(korv_binary(), folder.path, {"p"}, false, false, true);
  EXPECT_EQ(short_work.exit_code, 0);
  EXPECT_EQ(short_work.terminal, "") << "a run this short draws no progress";
}

// ---------------------------------------------------------------------------
// The command line itself.

TEST(KorvOptionsTest, HelpAndVersion) {
  ScratchFolder folder;
  for (const char* option : {"-h", "--help"}) {
    const ProgramRun run = korv(folder.path, {option});
    expect_success(run);
    const std::string out(run.out.begin(), run.out.end());
    EXPECT_EQ(out.rfind("Usage: korv [OPTION]... [FILE]...\n", 0), 0u) << option;
    EXPECT_NE(out.find("--threads=#"), std::string::npos);
  }
  for (const char* option : {"-V", "--version"}) {
    const ProgramRun run = korv(folder.path, {option});
    expect_success(run);
    // Both numbers are checked: the one in the version macro and the one that the library's own
    // function returns.
    EXPECT_EQ(std::string(run.out.begin(), run.out.end()),
              std::string("korv ") + KORVANDEL_VERSION_STRING + " (Korvandel library " +
                  korvandel::version_string() + ")\n");
  }
}

// `message` leaves out the "korv: " before it and the help line after it, which the test adds to
// each case.
struct UsageCase {
  const char* name;
  std::vector<std::string> args;
  std::string message;
};

// GoogleTest finds this through the argument's namespace and prints the case's name with it, where
// it would otherwise show the raw bytes of the struct.
void PrintTo(const UsageCase& c, std::ostream* os) {
  *os << c.name;
}

class KorvUsageTest : public ::testing::TestWithParam<UsageCase> {};

// Status 2 sets a wrong command line apart from status 1, used when a file fails. "a" and "b" are
// real files, so a command line accepted by mistake would leave a visible output beside them.
TEST_P(KorvUsageTest, IsRefusedWithExitStatus2BeforeAnyFileIsTouched) {
  ScratchFolder folder;
  write_file(folder.path / "a", {1});
  write_file(folder.path / "b", {2});
  const ProgramRun run = korv(folder.path, GetParam().args);
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(run.err, "korv: " + GetParam().message + "\n" + TRY_HELP);
  EXPECT_EQ(folder_entries(folder.path), (std::vector<std::string>{"a", "b"}));
}

// In the cluster -kqy the first two letters are valid and the message names just the third. A
// block size of 2049M is refused for being over 2 GiB, while 2G itself is accepted by the test of
// spellings below. A value missing at the end of the line is told apart from an empty one.
INSTANTIATE_TEST_SUITE_P(
    Cases, KorvUsageTest,
    ::testing::Values(
        UsageCase{"unknown_short", {"-x", "a"}, "unknown option '-x'"},
        UsageCase{"unknown_in_cluster", {"-kqy", "a"}, "unknown option '-y'"},
        UsageCase{"unknown_long", {"--bogus", "a"}, "unknown option '--bogus'"},
        UsageCase{"long_with_stray_value", {"--keep=yes", "a"}, "unknown option '--keep=yes'"},
        UsageCase{"threads_missing", {"a", "-T"}, "option '-T' needs a number"},
        UsageCase{"threads_not_a_number", {"-Tx", "a"}, "invalid number of threads: 'x'"},
        UsageCase{"threads_negative", {"--threads=-1", "a"}, "invalid number of threads: '-1'"},
        UsageCase{"output_missing", {"a", "-o"}, "option '-o' needs a name"},
        UsageCase{"output_empty", {"-o", "", "a"}, "option '-o' needs a name, not an empty one"},
        UsageCase{
            "output_empty_long", {"--output=", "a"}, "option '-o' needs a name, not an empty one"},
        UsageCase{
            "output_with_two_inputs", {"-o", "c", "a", "b"}, "option '-o' takes a single input"},
        UsageCase{"output_with_stdout",
                  {"-c", "-o", "c", "a"},
                  "options '-o' and '-c' exclude each other"},
        UsageCase{"block_size_zero",
                  {"--block-size=0", "a"},
                  "invalid block size: '0' (1 to 2147483647 bytes)"},
        UsageCase{"block_size_too_large",
                  {"--block-size=2049M", "a"},
                  "invalid block size: '2049M' (1 to 2147483647 bytes)"},
        UsageCase{"block_size_unknown_unit",
                  {"--block-size=1KiBB", "a"},
                  "invalid block size: '1KiBB' (1 to 2147483647 bytes)"},
        UsageCase{"memory_missing", {"a", "-M"}, "option '-M' needs a size"},
        UsageCase{"memory_zero", {"--memory=0", "a"}, "invalid memory size: '0'"},
        UsageCase{"memory_not_a_size", {"-Mlots", "a"}, "invalid memory size: 'lots'"}),
    [](const ::testing::TestParamInfo<UsageCase>& param_info) {
      // Becomes part of the test's name, so the names must be unique and made of letters, digits
      // and underscores.
      return std::string(param_info.param.name);
    });

TEST(KorvOptionsTest, LongAndShortFormsAgree) {
  ScratchFolder folder;
  const Bytes input = text_like(20000, 19);
  write_file(folder.path / "in", input);
  const Bytes stream = checked(input);
  write_file(folder.path / "in.Korvandel", stream);
  // Each form needs at least two arguments, because the failure message below prints args[0] and
  // args[1].
  struct Form {
    std::vector<std::string> args;
    Bytes out;
  };
  const std::vector<Form> forms = {
      {{"-z", "-c", "in"}, stream},
      {{"--compress", "--stdout", "in"}, stream},
      {{"-d", "-z", "-c", "in"}, stream},  // the last mode given wins
      {{"-dc", "in.Korvandel"}, input},
      {{"--decompress", "--stdout", "in.Korvandel"}, input},
      {{"-t", "-d", "--stdout", "in.Korvandel"}, input},
      {{"-q", "-c", "in"}, stream},
      {{"--quiet", "--keep", "-c", "in"}, stream},
  };
  for (const Form& form : forms) {
    const ProgramRun run = korv(folder.path, form.args);
    expect_success(run);
    EXPECT_EQ(run.out, form.out) << form.args[0] << " " << form.args[1];
  }
  const ProgramRun verbose = korv(folder.path, {"--verbose", "-c", "in"});
  const ProgramRun v = korv(folder.path, {"-v", "-c", "in"});
  // The two spellings are compared with each other, so the size of the stream need not be known
  // here.
  EXPECT_EQ(verbose.err, v.err);
  EXPECT_EQ(verbose.err.rfind("korv: in: 20000 -> ", 0), 0u) << verbose.err;
  // The forms all write to standard output or only report, so in.Korvandel, present from the
  // start, neither blocks a run nor gains a neighbour.
  EXPECT_EQ(folder_entries(folder.path), (std::vector<std::string>{"in", "in.Korvandel"}));
}

TEST(KorvOptionsTest, SizesTakeEverySpellingOfTheirUnits) {
  ScratchFolder folder;
  // 1.5 MiB: blocks of 1 MiB split it, blocks of 1 GiB or 2 GiB do not.
  const Bytes input = text_like(3 << 19, 21);
  write_file(folder.path / "in", input);
  const Bytes whole = compressed(input);
  // The two parts are 1,048,576 and 524,288 bytes, each coded by itself.
  const Bytes split = concat(compressed(Bytes(input.begin(), input.begin() + (1 << 20))),
                             compressed(Bytes(input.begin() + (1 << 20), input.end())));
  // `out` refers to `whole` or `split` instead of copying a stream into each row, so both must
  // outlive the table.
  struct Spelling {
    const char* size;
    const Bytes& out;
  };
  // Units are powers of 1024 in each spelling, MB and kB included: a 1MB of 1,000,000 bytes would
  // split the input elsewhere and give another stream. 2147483648 is one more than the largest
  // size named in the refusal, yet it is accepted, as 2G is.
  const Spelling spellings[] = {
      {"1048576", split},  {"1m", split},         {"1M", split},        {"1MiB", split},
      {"1mib", split},     {"1MB", split},        {"1024k", split},     {"1024K", split},
      {"1024KiB", split},  {"1024kB", split},     {"1g", whole},        {"1GiB", whole},
      {"2G", whole},       {"2g", whole},         {"2GiB", whole},      {"2048M", whole},
      {"2097152K", whole}, {"2147483648", whole}, {"2147483647", whole}};
  // Bare streams, whose every block of 1.5 MiB or more is the same stream
  // (a checked stream's header tells its block size).
  for (const Spelling& spelling : spellings) {
    const ProgramRun run = korv(folder.path, {std::string("--block-size=") + spelling.size,
                                              "--exact", "--no-check", "-c", "in"});
    expect_success(run);
    EXPECT_EQ(run.out, spelling.out) << spelling.size;
  }
}

TEST(KorvOptionsTest, BlockSizeSplitsTheInputIntoStreamsOneAfterTheOther) {
  ScratchFolder folder;
  const Bytes input = text_like(300000, 18);
  write_file(folder.path / "in", input);
  const ProgramRun run =
      korv(folder.path, {"--block-size=100K", "--exact", "--no-check", "-c", "in"});
  expect_success(run);
  // 100K is 102,400 bytes, so the 300,000 bytes fall into two full blocks and a last one of
  // 95,200.
  const Bytes first(input.begin(), input.begin() + 102400);
  const Bytes second(input.begin() + 102400, input.begin() + 204800);
  const Bytes third(input.begin() + 204800, input.end());
  // Each block is compressed on its own, with no matches into the one before, so the output equals
  // three separate streams joined. The run after it shows that -d reads them as one.
  EXPECT_EQ(run.out, concat(concat(compressed(first), compressed(second)), compressed(third)));
  const ProgramRun back = korv(folder.path, {"-d"}, run.out);
  EXPECT_EQ(back.out, input);
  // Checked, the same blocks' streams framed.
  const ProgramRun framed = korv(folder.path, {"--block-size=100K", "--exact", "-c", "in"});
  expect_success(framed);
  // The block size and the level must be the ones korv was given, since the framed streams are
  // compared byte for byte.
  EXPECT_EQ(framed.out, checked(input, 102400, korvandel::EXACT_LEVEL));
  EXPECT_EQ(korv(folder.path, {"-d"}, framed.out).out, input);
}

}  // namespace
}  // namespace korvandel_cli
