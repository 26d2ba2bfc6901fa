// korv in scripts and pipelines: -dcf and korvcat -f copying what is no
// Korvandel stream through, korvgrep and korvless over compressed and plain
// files with zgrep's exit codes, the note on data that grows and
// --exclude-compressed, the output folders, lists of files and -S.
#include <gtest/gtest.h>
#include <unistd.h>
#include <korvandel/korvandel.hpp>

#include <chrono>
#include <filesystem>
#include <random>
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

std::string text_of(const Bytes& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

Bytes bytes_of(const std::string& text) {
  return Bytes(text.begin(), text.end());
}

Bytes random_bytes(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  Bytes bytes(size);
  for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(random());
  return bytes;
}

Bytes concat(const Bytes& a, const Bytes& b) {
  Bytes out = a;
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

ProgramRun korv(const fs::path& folder, const std::vector<std::string>& args,
                const Bytes& input = {}) {
  return run_program(korv_binary(), folder, args, input);
}

// A shell command line in `folder`, korv's path as $0.
ProgramRun shell(const fs::path& folder, const std::string& script, const Bytes& input = {}) {
  return run_program("/bin/sh", folder, {"-c", script, korv_binary()}, input);
}

bool have_program(const std::string& name) {
  return shell(fs::temp_directory_path(), "command -v " + name + " >/dev/null").exit_code == 0;
}

size_t count_of(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// Every file below `folder`, as paths relative to it, sorted.
std::vector<std::string> tree_of(const fs::path& folder) {
  std::vector<std::string> files;
  if (!fs::exists(folder)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (entry.is_regular_file()) files.push_back(fs::relative(entry.path(), folder).string());
  std::sort(files.begin(), files.end());
  return files;
}

// ---------------------------------------------------------------------------

TEST(KorvPassThroughTest, DcfAndKorvcatFCopyWhatIsNoStreamAndExpandWhatIs) {
  ScratchFolder folder;
  fs::create_symlink(korv_binary(), folder.path / "korvcat");
  const Bytes text = bytes_of("a log line\nanother line\n");
  const Bytes bare = compressed(text_like(5000, 1));
  // Zeros and the framing's two bit tokens, as a binary file may begin.
  const Bytes binary = {0x00, 0x04, 0x04, 0x00, 0xff, 0x00, 0x04, 'x', 0x00, 0x00};
  const struct {
    const char* name;
    Bytes bytes;
    Bytes expected;  // what -dcf gives
  } cases[] = {
      {"plain.txt", text, text},
      {"empty", {}, {}},
      {"binary.dat", binary, binary},
      {"random.bin", random_bytes(300000, 2), random_bytes(300000, 2)},
      // A bare stream decodes, as nearly any bytes begin to: without the
      // suffix it is data like any other.
      {"bare.stream", bare, bare},
      {"checked.stream", checked(text), text},
      {"bare.Korvandel", bare, text_like(5000, 1)},
      {"checked.Korvandel", checked(text), text},
  };
  for (const auto& c : cases) {
    write_file(folder.path / c.name, c.bytes);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-dcf", c.name},
          std::vector<std::string>{"-d", "-c", "-f", c.name}}) {
      const ProgramRun run = korv(folder.path, args);
      EXPECT_EQ(run.exit_code, 0) << c.name << ": " << run.err;
      EXPECT_EQ(run.out, c.expected) << c.name;
      EXPECT_EQ(run.err, "") << c.name;
    }
    const ProgramRun as_korvcat =
        run_program((folder.path / "korvcat").string(), folder.path, {"-f", c.name});
    EXPECT_EQ(as_korvcat.exit_code, 0) << c.name << ": " << as_korvcat.err;
    EXPECT_EQ(as_korvcat.out, c.expected) << c.name;
    // Standard input has no name: only what its data begins with counts.
    const bool named_stream = std::string(c.name).find(".Korvandel") != std::string::npos;
    const ProgramRun piped = korv(folder.path, {"-dcf"}, c.bytes);
    EXPECT_EQ(piped.exit_code, 0) << c.name << ": " << piped.err;
    EXPECT_EQ(piped.out, named_stream && c.bytes == bare ? bare : c.expected) << c.name;
  }
  // Several files, as zcat -f runs over a folder of logs.
  const ProgramRun mixed =
      run_program((folder.path / "korvcat").string(), folder.path,
                  {"-f", "plain.txt", "checked.Korvandel", "binary.dat", "checked.stream"});
  EXPECT_EQ(mixed.exit_code, 0) << mixed.err;
  EXPECT_EQ(mixed.out, concat(concat(concat(text, text), binary), text));
  // -v says which were copied.
  const ProgramRun verbose = korv(folder.path, {"-dcfv", "plain.txt"});
  EXPECT_NE(verbose.err.find("korv: plain.txt: not a Korvandel stream, 24 bytes copied through"),
            std::string::npos)
      << verbose.err;
  // Without -f nothing is copied: plain data is an error, as before.
  const ProgramRun strict = korv(folder.path, {"-dc", "plain.txt"});
  EXPECT_EQ(strict.exit_code, 1);
  EXPECT_TRUE(strict.out.empty());
}

TEST(KorvPassThroughTest, DamagedCheckedStreamsAndStreamNamesAreStillRefused) {
  ScratchFolder folder;
  const Bytes text = text_like(20000, 3);
  const Bytes stream = checked(text);
  const struct {
    const char* name;
    Bytes bytes;
  } cases[] = {
      // Cut inside its header, cut inside its block, a changed header.
      {"cut-header", Bytes(stream.begin(), stream.begin() + 40)},
      {"cut-block", Bytes(stream.begin(), stream.begin() + stream.size() / 2)},
      {"bad-header",
       [&] {
         Bytes damaged = stream;
         damaged[30] ^= 0x04;  // a bit of its block size
         return damaged;
       }()},
      // A name with the suffix says it is a stream, whatever it holds.
      {"plain.Korvandel", bytes_of("no stream at all\n")},
  };
  for (const auto& c : cases) {
    write_file(folder.path / c.name, c.bytes);
    const ProgramRun run = korv(folder.path, {"-dcf", c.name});
    EXPECT_EQ(run.exit_code, 1) << c.name;
    EXPECT_NE(run.err.find(std::string("korv: ") + c.name + ": "), std::string::npos) << run.err;
    // Nothing unverified, and no damaged stream as if it were data.
    EXPECT_TRUE(run.out.empty()) << c.name;
    if (std::string(c.name).find(".Korvandel") != std::string::npos) continue;
    const ProgramRun piped = korv(folder.path, {"-dcf"}, c.bytes);
    EXPECT_EQ(piped.exit_code, 1) << c.name;
    EXPECT_TRUE(piped.out.empty()) << c.name;
  }
}

TEST(KorvPassThroughTest, APipesFirstLineIsPassedOnBeforeItsEnd) {
  ScratchFolder folder;
  // tail -f | korvcat -f: the decision is made on the first bytes, not on a
  // full buffer or the input's end.
  PipedProgram program = start_piped(korv_binary(), folder.path, {"-dcf"});
  const std::string line = "a line of a log\n";
  ASSERT_EQ(::write(program.input, line.data(), line.size()), static_cast<ssize_t>(line.size()));
  bool passed = false;
  for (int tries = 0; tries < 300 && !passed; ++tries) {
    passed = piped_output_waiting(program) == static_cast<int>(line.size());
    if (!passed) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(passed) << "the first line waited for more input";
  ASSERT_EQ(::write(program.input, line.data(), line.size()), static_cast<ssize_t>(line.size()));
  const ProgramRun run = finish_piped(program);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(text_of(run.out), line + line);
}

// ---------------------------------------------------------------------------

TEST(KorvScriptsTest, KorvgrepOverCompressedAndPlainFilesHasZgrepsExitCodes) {
  if (!have_program("grep") || !have_program("bash")) GTEST_SKIP() << "grep or bash not found";
  ScratchFolder folder;
  fs::create_symlink(korv_binary(), folder.path / "korvcat");
  write_file(folder.path / "a.Korvandel", checked(bytes_of("one apple\ntwo pears\n")));
  write_file(folder.path / "b.txt", bytes_of("apple pie\nno fruit\n"));
  write_file(folder.path / "c.Korvandel", compressed(bytes_of("a bare apple\n")));
  write_file(folder.path / "d.log", checked(bytes_of("an apple in a log\n")));
  write_file(folder.path / "damaged.Korvandel", bytes_of("apple, but no stream\n"));
  const std::string grep = "KORVCAT=./korvcat exec " KORVANDEL_SHELL_DIR "/korvgrep ";
  const struct {
    std::string args;
    int exit_code;
    std::string out;
  } cases[] = {
      {"-l apple a.Korvandel b.txt c.Korvandel d.log", 0,
       "a.Korvandel\nb.txt\nc.Korvandel\nd.log\n"},
      {"-h apple b.txt a.Korvandel", 0, "apple pie\none apple\n"},
      {"-c fruit a.Korvandel b.txt", 0, "a.Korvandel:0\nb.txt:1\n"},
      {"grape a.Korvandel b.txt", 1, ""},
      {"-q pears b.txt a.Korvandel", 0, ""},
      // An error outweighs a match, as in zgrep.
      {"apple missing.txt b.txt", 2, "b.txt:apple pie\n"},
      {"apple damaged.Korvandel b.txt", 2, "b.txt:apple pie\n"},
      {"grape missing.txt", 2, ""},
  };
  for (const auto& c : cases) {
    const ProgramRun run = shell(folder.path, grep + c.args);
    EXPECT_EQ(run.exit_code, c.exit_code) << c.args << ": " << run.err;
    EXPECT_EQ(text_of(run.out), c.out) << c.args;
  }
  // Standard input, plain or compressed.
  ProgramRun run = shell(folder.path, grep + "pie", bytes_of("apple pie\n"));
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(text_of(run.out), "apple pie\n");
  run = shell(folder.path, grep + "pie -", checked(bytes_of("plum pie\n")));
  EXPECT_EQ(text_of(run.out), "plum pie\n");
}

// ---------------------------------------------------------------------------

TEST(KorvCompressedDataTest, GrowthIsSaidOnceAFileAndNotUnderQuiet) {
  ScratchFolder folder;
  write_file(folder.path / "random.bin", random_bytes(100000, 4));
  write_file(folder.path / "text.txt", text_like(100000, 5));
  const ProgramRun run = korv(folder.path, {"random.bin", "text.txt"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  const uint64_t written = fs::file_size(folder.path / "random.bin.Korvandel");
  ASSERT_GT(written, 100000u);
  char share[32];
  std::snprintf(share, sizeof share, "+%.1f%%", (written - 100000.0) / 1000.0);
  EXPECT_EQ(run.err, "korv: random.bin: the output is larger than the input (100000 -> " +
                         std::to_string(written) + " bytes, " + share +
                         "): its data may be compressed already (--exclude-compressed leaves "
                         "such files alone)\n");
  // A JPEG grows as random data does.
  const fs::path jpeg = fs::path(KORVANDEL_CORPUS_DIR) / "snappy" / "fireworks.jpeg";
  if (fs::exists(jpeg)) {
    fs::copy_file(jpeg, folder.path / "photo.jpeg");
    const ProgramRun photo = korv(folder.path, {"photo.jpeg"});
    EXPECT_EQ(photo.exit_code, 0) << photo.err;
    EXPECT_EQ(count_of(photo.err, "korv: photo.jpeg: the output is larger than the input ("), 1u)
        << photo.err;
  } else {
    std::printf("corpus JPEG not found at %s: only random data is compressed\n", jpeg.c_str());
  }
  // To standard output too, once; never under -q.
  const ProgramRun piped = korv(folder.path, {"-c"}, random_bytes(100000, 4));
  EXPECT_EQ(count_of(piped.err, "korv: (stdin): the output is larger than the input"), 1u)
      << piped.err;
  const ProgramRun quiet = korv(folder.path, {"-qf", "random.bin"});
  EXPECT_EQ(quiet.exit_code, 0);
  EXPECT_EQ(quiet.err, "");
  // A small file grows by the checks' bytes, which --no-check leaves out.
  write_file(folder.path / "small", bytes_of("hello\n"));
  const ProgramRun small = korv(folder.path, {"small"});
  EXPECT_NE(small.err.find("korv: small: the output is larger than the input (6 -> "),
            std::string::npos);
  EXPECT_NE(small.err.find("mostly the checks' fixed cost (--no-check leaves them out)"),
            std::string::npos)
      << small.err;
}

TEST(KorvCompressedDataTest, ExcludeCompressedSkipsByNameAndBySample) {
  ScratchFolder folder;
  write_file(folder.path / "random.bin", random_bytes(200000, 6));
  write_file(folder.path / "text.txt", text_like(200000, 7));
  // The name alone decides for a known suffix, in either case.
  write_file(folder.path / "photo.JPG", text_like(200000, 8));
  write_file(folder.path / "archive.tar.gz", text_like(1000, 9));
  std::vector<std::string> skipped = {"random.bin", "photo.JPG", "archive.tar.gz"};
  const fs::path corpus = KORVANDEL_CORPUS_DIR;
  const fs::path jpeg = corpus / "snappy" / "fireworks.jpeg";
  if (fs::exists(jpeg)) {
    // A JPEG under a name that tells nothing: its data decides.
    fs::copy_file(jpeg, folder.path / "fireworks.data");
    skipped.push_back("fireworks.data");
  } else {
    std::printf("corpus JPEG not found at %s: only random data is sampled\n", jpeg.c_str());
  }
  std::vector<std::string> args = {"-v", "--exclude-compressed", "text.txt"};
  args.insert(args.end(), skipped.begin(), skipped.end());
  const ProgramRun run = korv(folder.path, args);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_TRUE(fs::exists(folder.path / "text.txt.Korvandel"));
  for (const std::string& name : skipped) {
    EXPECT_FALSE(fs::exists(folder.path / (name + ".Korvandel"))) << name;
    EXPECT_NE(run.err.find("korv: " + name + ": compressed already ("), std::string::npos)
        << name << ": " << run.err;
  }
  EXPECT_NE(run.err.find("korv: photo.JPG: compressed already (.jpg) -- skipped\n"),
            std::string::npos);
  EXPECT_NE(run.err.find("korv: random.bin: compressed already (a sample of its data does not "
                         "compress) -- skipped\n"),
            std::string::npos);
  EXPECT_EQ(run.err.find("larger than the input"), std::string::npos) << run.err;
  // Without -v, silently; within -r's walk as well.
  fs::create_directories(folder.path / "tree");
  write_file(folder.path / "tree" / "noise", random_bytes(50000, 10));
  write_file(folder.path / "tree" / "words", text_like(50000, 11));
  const ProgramRun walked = korv(folder.path, {"-r", "--exclude-compressed", "tree"});
  EXPECT_EQ(walked.exit_code, 0) << walked.err;
  EXPECT_EQ(walked.err, "");
  EXPECT_EQ(tree_of(folder.path / "tree"),
            (std::vector<std::string>{"noise", "words", "words.Korvandel"}));
}

// ---------------------------------------------------------------------------

TEST(KorvOutputDirTest, FlatAndMirroredFoldersRoundTrip) {
  ScratchFolder folder;
  fs::create_directories(folder.path / "src" / "sub");
  const Bytes one = text_like(30000, 12), two = text_like(20000, 13);
  write_file(folder.path / "src" / "one.txt", one);
  write_file(folder.path / "src" / "sub" / "two.txt", two);
  // Flat: every output in the folder, made when missing.
  ProgramRun run =
      korv(folder.path, {"--output-dir-flat=flat/new", "src/one.txt", "./src/sub/two.txt"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(tree_of(folder.path / "flat"),
            (std::vector<std::string>{"new/one.txt.Korvandel", "new/two.txt.Korvandel"}));
  EXPECT_EQ(read_file(folder.path / "flat/new/one.txt.Korvandel"), checked(one));
  run = korv(folder.path, {"-d", "--output-dir-flat", "back", "flat/new/one.txt.Korvandel",
                           "flat/new/two.txt.Korvandel"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(read_file(folder.path / "back" / "one.txt"), one);
  EXPECT_EQ(read_file(folder.path / "back" / "two.txt"), two);
  // Mirrored, with -r: the tree under the folder, inputs kept.
  run = korv(folder.path, {"-r", "--output-dir-mirror=mirror", "src"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(tree_of(folder.path / "mirror"),
            (std::vector<std::string>{"src/one.txt.Korvandel", "src/sub/two.txt.Korvandel"}));
  EXPECT_EQ(tree_of(folder.path / "src"), (std::vector<std::string>{"one.txt", "sub/two.txt"}));
  run = korv(folder.path, {"-d", "-r", "--output-dir-mirror=expanded", "mirror"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(read_file(folder.path / "expanded/mirror/src/sub/two.txt"), two);
  // An existing output is kept without -f, as beside the input.
  run = korv(folder.path, {"--output-dir-flat=flat/new", "src/one.txt"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.err,
            "korv: flat/new/one.txt.Korvandel: already exists -- not overwritten (-f "
            "overwrites)\n");
  // A path that climbs out of the mirror is refused.
  run = korv(folder.path / "src", {"--output-dir-mirror=../m2", "../src/one.txt"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_NE(run.err.find("korv: ../src/one.txt: its path climbs out with '..'"), std::string::npos)
      << run.err;
  EXPECT_FALSE(fs::exists(folder.path / "m2"));
}

TEST(KorvOutputDirTest, ClashingNamesAreRefusedBeforeAnyWork) {
  ScratchFolder folder;
  fs::create_directories(folder.path / "a");
  fs::create_directories(folder.path / "b");
  write_file(folder.path / "first.txt", text_like(1000, 14));
  write_file(folder.path / "a" / "same.txt", text_like(1000, 15));
  write_file(folder.path / "b" / "same.txt", text_like(1000, 16));
  const ProgramRun flat =
      korv(folder.path, {"--output-dir-flat=out", "first.txt", "a/same.txt", "b/same.txt"});
  EXPECT_EQ(flat.exit_code, 1);
  EXPECT_EQ(flat.err,
            "korv: a/same.txt and b/same.txt would both be written to out/same.txt.Korvandel -- "
            "nothing done\n");
  // Not even the first input, whose name was free.
  EXPECT_FALSE(fs::exists(folder.path / "out"));
  // -r finds them in the tree just the same.
  const ProgramRun walked = korv(folder.path, {"-r", "--output-dir-flat=out", "a", "b"});
  EXPECT_EQ(walked.exit_code, 1);
  EXPECT_NE(walked.err.find("would both be written to out/same.txt.Korvandel"), std::string::npos);
  EXPECT_FALSE(fs::exists(folder.path / "out"));
  // The same file named twice in two spellings is one clash in a mirror.
  const ProgramRun mirror =
      korv(folder.path, {"--output-dir-mirror=m", "a/same.txt", "./a//same.txt"});
  EXPECT_EQ(mirror.exit_code, 1);
  EXPECT_FALSE(fs::exists(folder.path / "m"));
  // Usage errors: with -o or -c, or both kinds.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--output-dir-flat=out", "-c", "first.txt"},
        std::vector<std::string>{"--output-dir-flat=out", "-o", "x", "first.txt"},
        std::vector<std::string>{"--output-dir-flat=out", "--output-dir-mirror=m", "first.txt"},
        std::vector<std::string>{"--output-dir-flat=", "first.txt"}}) {
    EXPECT_EQ(korv(folder.path, args).exit_code, 2) << args[1];
  }
}

// ---------------------------------------------------------------------------

TEST(KorvFileListTest, ListsNameFilesWithSpacesAndNewlines) {
  ScratchFolder folder;
  const std::vector<std::string> names = {"with space.txt", "new\nline.txt", "-dash.txt",
                                          "tab\there.txt"};
  for (size_t k = 0; k < names.size(); ++k)
    write_file(folder.path / names[k], text_like(3000 + k, static_cast<uint32_t>(20 + k)));
  // --files0-from: NUL-ended names, the last one without its NUL.
  std::string zeros;
  for (const std::string& name : names) zeros += name + '\0';
  zeros.pop_back();
  write_file(folder.path / "names0", bytes_of(zeros));
  ProgramRun run = korv(folder.path, {"--files0-from=names0"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  for (const std::string& name : names)
    EXPECT_TRUE(fs::exists(folder.path / (name + ".Korvandel"))) << name;
  // --filelist: one a line, empty lines skipped; with files named as well.
  write_file(folder.path / "names", bytes_of("with space.txt.Korvandel\n\n-dash.txt.Korvandel\n"));
  run = korv(folder.path, {"-d", "-f", "--filelist", "names", "--", "tab\there.txt.Korvandel"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(read_file(folder.path / "with space.txt"), text_like(3000, 20));
  // From standard input.
  fs::remove(folder.path / "new\nline.txt");
  run = korv(folder.path, {"-d", "--files0-from=-"},
             bytes_of(std::string("new\nline.txt.Korvandel") + '\0'));
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(read_file(folder.path / "new\nline.txt"), text_like(3001, 21));
  // An empty name, a missing list: said, and the rest still done.
  write_file(folder.path / "gaps0", bytes_of(std::string("with space.txt") + '\0' + '\0'));
  run = korv(folder.path, {"-f", "--files0-from=gaps0", "--filelist=missing"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_NE(run.err.find("korv: gaps0: holds 1 empty name, which name no file\n"),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("korv: missing: No such file or directory\n"), std::string::npos);
  // A list that names nothing compresses nothing, not standard input.
  write_file(folder.path / "none", {});
  run = korv(folder.path, {"-c", "--filelist=none"}, bytes_of("not read"));
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_TRUE(run.out.empty());
  EXPECT_EQ(korv(folder.path, {"--filelist=-", "-"}).exit_code, 2);
}

// ---------------------------------------------------------------------------

TEST(KorvSuffixTest, AnotherSuffixRoundTripsInBothDirections) {
  ScratchFolder folder;
  const Bytes text = text_like(40000, 30);
  write_file(folder.path / "data", text);
  ProgramRun run = korv(folder.path, {"-S", ".kv", "data"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(read_file(folder.path / "data.kv"), checked(text));
  fs::rename(folder.path / "data", folder.path / "original");
  run = korv(folder.path, {"-d", "--suffix=.kv", "data.kv"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(read_file(folder.path / "data"), text);
  // The cluster's rest is the suffix; .Korvandel is still taken by -d.
  fs::remove(folder.path / "data");
  run = korv(folder.path, {"-kS_z", "original"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_TRUE(fs::exists(folder.path / "original_z"));
  write_file(folder.path / "other.Korvandel", checked(text));
  run = korv(folder.path, {"-d", "-S", ".kv", "other.Korvandel", "original_z"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(read_file(folder.path / "other"), text);
  EXPECT_EQ(run.err,
            "korv: original_z: unknown suffix -- ignored (.kv expected; -o names the "
            "output)\n");
  // A name with the suffix is not compressed again; -r walks by it.
  run = korv(folder.path, {"-S", ".kv", "data.kv"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.err, "korv: data.kv: already has the .kv suffix -- ignored (-f compresses it)\n");
  fs::create_directories(folder.path / "tree");
  write_file(folder.path / "tree" / "a", text);
  run = korv(folder.path, {"-r", "-S", ".kv", "tree"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  fs::remove(folder.path / "tree" / "a");
  run = korv(folder.path, {"-d", "-r", "-S", ".kv", "tree"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(read_file(folder.path / "tree" / "a"), text);
  // -dcf decodes a bare stream by the suffix asked for.
  write_file(folder.path / "bare.kv", compressed(text));
  run = korv(folder.path, {"-dcf", "-S", ".kv", "bare.kv"});
  EXPECT_EQ(run.out, text);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-S", "", "original"},
        std::vector<std::string>{"--suffix=a/b", "original"}, std::vector<std::string>{"-S"}}) {
    EXPECT_EQ(korv(folder.path, args).exit_code, 2);
  }
}

// ---------------------------------------------------------------------------

TEST(KorvBenchThreadsTest, TheBenchmarkRunsOnOneThreadUnlessAsked) {
  ScratchFolder folder;
  write_file(folder.path / "t", text_like(50000, 31));
  // -T2 where two CPUs may run it; korv takes no more threads than CPUs.
  const bool two = korvandel::usable_cpu_count() >= 2;
  const struct {
    std::vector<std::string> args;
    std::string threads;
  } cases[] = {
      {{"-b1", "-i0", "t"}, "on 1 thread,"},
      {{"-b1", "-i0", "-T2", "t"}, two ? "on 2 threads," : "on 1 thread,"},
  };
  for (const auto& c : cases) {
    const ProgramRun run = korv(folder.path, c.args);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(
        run.err.rfind("korv " KORVANDEL_VERSION_STRING ": benchmark in memory " + c.threads, 0), 0u)
        << run.err;
  }
  EXPECT_EQ(korv(folder.path, {"-q", "-b1", "-i0", "t"}).err, "");
}

// korv's manual page or completion as the build wrote it from its .in file.
std::string generated_text(const char* name) {
  return text_of(read_file(fs::path(KORVANDEL_GENERATED_DIR) / name));
}

// Every long option --help names is in the manual page and the completion,
// so that neither falls behind the program.
TEST(KorvDocsTest, EveryLongOptionOfTheHelpIsInTheManualAndTheCompletion) {
  ScratchFolder folder;
  const std::string help = text_of(korv(folder.path, {"--help"}).out);
  const std::string manual = generated_text("korv.1");
  const std::string completion = generated_text("korv.bash");
  ASSERT_FALSE(manual.empty());
  ASSERT_FALSE(completion.empty());
  const std::regex long_option(R"(--[a-z0-9][a-z0-9-]*)");
  size_t options = 0;
  for (std::sregex_iterator at(help.begin(), help.end(), long_option), end; at != end; ++at) {
    const std::string name = at->str();
    std::string in_roff;  // the manual writes each '-' as '\-'
    for (const char c : name) in_roff += c == '-' ? std::string("\\-") : std::string(1, c);
    EXPECT_NE(manual.find(in_roff), std::string::npos) << name << " is not in man/korv.1.in";
    const std::regex in_words("(^|[\\s\"])" + name + "(=|[\\s\"]|$)");
    EXPECT_TRUE(std::regex_search(completion, in_words))
        << name << " is not in completion/korv.bash.in";
    ++options;
  }
  EXPECT_GT(options, 30u);
}

// The manual page tells the levels the library has: its bounds and default
// are written into it from the public header, and the ranges of its encoders,
// which the library alone knows, are those --help reads from the library.
TEST(KorvDocsTest, TheManualTellsTheLibrarysLevels) {
  ScratchFolder folder;
  const std::string help = text_of(korv(folder.path, {"--help"}).out);
  const std::string manual = generated_text("korv.1");
  const std::string completion = generated_text("korv.bash");
  ASSERT_FALSE(manual.empty());
  EXPECT_EQ(manual.find('@'), std::string::npos) << "a value left unwritten";
  EXPECT_EQ(completion.find("@KORVANDEL"), std::string::npos) << "a value left unwritten";
  const std::string top = std::to_string(korvandel::MAX_LEVEL);
  const std::string usual = std::to_string(korvandel::DEFAULT_LEVEL);
  // roff's minus sign: \-9
  std::string lowest = "\\-";
  lowest += std::to_string(-korvandel::MIN_LEVEL);
  const struct {
    const char* what;
    std::string in_manual;
  } said[] = {
      {"the highest level", "(fastest) to\n.B " + top + "\n(smallest)"},
      {"the default level", "numbers them;\n.B " + usual + "\nis the default"},
      {"levels above the highest", "A level above " + top + " is taken as " + top + " "},
      {"levels below the lowest", "levels below " + lowest + " are taken as " + lowest + "."},
      {"--best", "The highest level, " + top + ".\n"},
      {"--ultra", "Take a level above " + top + " as " + top + " "},
      {"-b's level", "else " + usual + ") again"},
  };
  for (const auto& s : said)
    EXPECT_NE(manual.find(s.in_manual), std::string::npos) << s.what << ": " << s.in_manual;
  // --help's summary of the encoders, "-9 to 2 fast, 3 to 11 hash, 12 to 19
  // optimal parse", against the page's ranges of the hash encoder and the
  // optimal parse.
  std::smatch from_help;
  ASSERT_TRUE(std::regex_search(
      help, from_help,
      std::regex(R"((-?\d+) to (\d+) fast, (\d+) to (\d+) hash, (\d+) to (\d+) optimal parse)")))
      << help;
  EXPECT_EQ(from_help[6].str(), top);
  std::smatch from_manual;
  ASSERT_TRUE(std::regex_search(
      manual, from_manual,
      std::regex(
          R"(levels 1 and (\d+) \(and\n\.BR \\-\\-fast \)\nrun a fast encoder, (\d+) to (\d+) a hash encoder[^\n]*\n(\d+) to (\d+) an optimal parse)")))
      << "the page's sentence on the encoders has changed: mend this test with it";
  for (int k = 1; k <= 5; ++k)
    EXPECT_EQ(from_manual[k].str(), from_help[k + 1].str()) << "range bound " << k;
  EXPECT_NE(completion.find(" -" + top + " "), std::string::npos) << "the completion's top level";
}

}  // namespace
}  // namespace korvandel_cli
