// End-to-end runs of the tool's argument handling and decompression path.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <korvandel/korvandel.hpp>

#include <random>

#include "cli_harness.h"

namespace korvandel_cli {
namespace {

namespace fs = std::filesystem;

// Builds the output expected of a run that decodes its stream. The byte count is the size of the
// compressed input, not of the result, and is compared exactly. The speed differs from run to run,
// so ANY_NUMBER takes whatever digits stand there. Tests of a later failure append their error
// line to this text.
std::string decompression_transcript(size_t stream_size) {
  return banner_line() + "Decompressing " + std::to_string(stream_size) + " bytes ...\n" +
         "RAM-to-RAM performance: " + ANY_NUMBER + " MB/s.\n";
}

// With an empty argument list the tool prints its banner and the usage line, and exits with 13,
// the code that each failing run in this file expects.
TEST(ArgumentsTest, NoFileNamePrintsUsageAndFails) {
  ScratchFolder folder;
  const ToolRun run = run_tool(folder.path, {});
  EXPECT_EQ(run.exit_code, 13);
  expect_transcript(run, banner_line() + "Usage: Korvandel filename\n");
}

struct OpenFailureCase {
  std::string name;
};

class OpenFailureTest : public ::testing::TestWithParam<OpenFailureCase> {};

// Runs once for each name listed in the Names suite. The message must quote the argument
// unchanged, so the empty name gives "Can't open '' file."
TEST_P(OpenFailureTest, ReportsTheNameExactlyAsPassed) {
  ScratchFolder folder;
  const ToolRun run = run_tool(folder.path, {GetParam().name});
  EXPECT_EQ(run.exit_code, 13);
  expect_transcript(run, banner_line() + "Korvandel: Can't open '" + GetParam().name + "' file.\n");
  // The folder started empty, so a file found here could only be an output created before the
  // input was opened.
  EXPECT_TRUE(fs::is_empty(folder.path));
}

// A name with the suffix and one without it must fail alike, as must an empty name and a path
// through folders that do not exist.
INSTANTIATE_TEST_SUITE_P(Names, OpenFailureTest,
                         ::testing::Values(OpenFailureCase{"missing.txt"},
                                           OpenFailureCase{"missing.Korvandel"},
                                           OpenFailureCase{""}, OpenFailureCase{"no/such/dir/x"}));

TEST(DecompressionTest, ExpandsAStreamUnderTheNameWithoutSuffix) {
  ScratchFolder folder;
  write_file(folder.path / "data.Korvandel", LETTERS_STREAM);
  const ToolRun run = run_tool(folder.path, {"data.Korvandel"});
  EXPECT_EQ(run.exit_code, 0);
  expect_transcript(run, decompression_transcript(LETTERS_STREAM.size()));
  EXPECT_EQ(read_file(folder.path / "data"), letters_input());
  EXPECT_EQ(read_file(folder.path / "data.Korvandel"), LETTERS_STREAM) << "input untouched";
}

// The tool runs in the scratch folder while its input lies in "dir", so an output placed in the
// working folder instead of beside the input would be missed by the read.
TEST(DecompressionTest, KeepsTheDirectoryPartOfTheName) {
  ScratchFolder folder;
  fs::create_directories(folder.path / "dir");
  write_file(folder.path / "dir" / "data.Korvandel", LETTERS_STREAM);
  const ToolRun run = run_tool(folder.path, {"dir/data.Korvandel"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(read_file(folder.path / "dir" / "data"), letters_input());

  const fs::path absolute = folder.path / "dir" / "data.Korvandel";
  // The first run left a correct "data" here. Unless it is removed, the check after the
  // absolute-path run would pass even if that run wrote nothing.
  fs::remove(folder.path / "dir" / "data");
  const ToolRun absolute_run = run_tool(folder.path, {absolute.string()});
  EXPECT_EQ(absolute_run.exit_code, 0);
  EXPECT_EQ(read_file(folder.path / "dir" / "data"), letters_input());
}

TEST(DecompressionTest, EmptyStreamGivesEmptyFile) {
  ScratchFolder folder;
  write_file(folder.path / "empty.Korvandel", {});
  const ToolRun run = run_tool(folder.path, {"empty.Korvandel"});
  EXPECT_EQ(run.exit_code, 0);
  // The speed is a literal 0 here, not ANY_NUMBER: with no bytes to process the figure is fixed.
  expect_transcript(
      run, banner_line() + "Decompressing 0 bytes ...\n" + "RAM-to-RAM performance: 0 MB/s.\n");
  // Must be an ASSERT, because fs::file_size throws when the file does not exist.
  ASSERT_TRUE(fs::exists(folder.path / "empty"));
  EXPECT_EQ(fs::file_size(folder.path / "empty"), 0u);
}

TEST(DecompressionTest, ReplacesAnExistingOutputFile) {
  ScratchFolder folder;
  // The old file is longer than the 96 bytes decoded, so writing over it without cutting it off
  // would leave 4904 'x' bytes at the end and fail the comparison.
  write_file(folder.path / "data", std::vector<uint8_t>(5000, 'x'));
  write_file(folder.path / "data.Korvandel", LETTERS_STREAM);
  EXPECT_EQ(run_tool(folder.path, {"data.Korvandel"}).exit_code, 0);
  EXPECT_EQ(read_file(folder.path / "data"), letters_input());
}

// The count includes the program name: three arguments here make four. The extra ones must change
// neither the transcript nor the output.
TEST(DecompressionTest, FourOrMoreArgumentsMakeANormalRun) {
  ScratchFolder folder;
  write_file(folder.path / "data.Korvandel", LETTERS_STREAM);
  const ToolRun run = run_tool(folder.path, {"data.Korvandel", "one", "two"});
  EXPECT_EQ(run.exit_code, 0);
  expect_transcript(run, decompression_transcript(LETTERS_STREAM.size()));
  EXPECT_EQ(read_file(folder.path / "data"), letters_input());
}

TEST(DecompressionTest, SuffixOnlyNameIsRefusedBeforeDecoding) {
  // The output name would be empty, which no file can have: refused at once,
  // not after the work.
  ScratchFolder folder;
  write_file(folder.path / ".Korvandel", LETTERS_STREAM);
  const ToolRun run = run_tool(folder.path, {".Korvandel"});
  EXPECT_EQ(run.exit_code, 13);
  // The transcript has no "Decompressing" line, which shows that the refusal comes before
  // decoding. The stream itself is valid, so only the name can be the cause.
  expect_transcript(run, banner_line() + "Korvandel: Can't write '' file: the name is empty.\n");
}

TEST(DecompressionTest, OutputNameOfAFolderIsRefusedBeforeDecoding) {
  ScratchFolder folder;
  write_file(folder.path / "data.Korvandel", LETTERS_STREAM);
  fs::create_directories(folder.path / "data");  // a folder where the output should go
  const ToolRun run = run_tool(folder.path, {"data.Korvandel"});
  EXPECT_EQ(run.exit_code, 13);
  expect_transcript(run,
                    banner_line() + "Korvandel: Can't write 'data' file: it is a directory.\n");
  EXPECT_TRUE(fs::is_empty(folder.path / "data"));
}

TEST(DecompressionTest, UnwritableOutputFailsAfterTheSpeedLine) {
  UnwritableFolder folder;
  // The input has to be written before seal(), after which no new file can be created in the
  // folder.
  write_file(folder.path / "data.Korvandel", LETTERS_STREAM);
  if (!folder.seal()) GTEST_SKIP() << folder.why_not;
  const ToolRun run = run_tool(folder.path, {"data.Korvandel"});
  EXPECT_EQ(run.exit_code, 13);
  // The whole normal transcript comes first: decoding succeeds, and only writing the result fails.
  expect_transcript(run, decompression_transcript(LETTERS_STREAM.size()) +
                             "Korvandel: Can't write 'data' file.\n");
  // Neither a partial "data" nor a temporary file may remain beside the input.
  EXPECT_EQ(folder_entries(folder.path), std::vector<std::string>{"data.Korvandel"});
}

TEST(DecompressionTest, NameOf255CharactersIsDecompressed) {
  ScratchFolder folder;
  // The suffix has 10 characters, so 245 + 10 = 255, the longest name accepted.
  const std::string name = std::string(245, 'n') + ".Korvandel";
  ASSERT_EQ(name.size(), 255u);
  write_file(folder.path / name, LETTERS_STREAM);
  const ToolRun run = run_tool(folder.path, {name});
  EXPECT_EQ(run.exit_code, 0) << run.out;
  EXPECT_EQ(read_file(folder.path / std::string(245, 'n')), letters_input());
}

TEST(DecompressionTest, NameTooLongForTheNameBufferIsRefused) {
  ScratchFolder folder;
  // The file needs no existence: the name is refused before it is opened.
  const std::string name = std::string("d/") + std::string(244, 'n') + ".Korvandel";
  // 2 + 244 + 10 = 256, one above the limit. The part after "d/" has only 254 characters, so it is
  // the length of the whole argument that counts, not that of a single path component.
  ASSERT_EQ(name.size(), 256u);
  const ToolRun run = run_tool(folder.path, {name});
  EXPECT_EQ(run.exit_code, 13);
  expect_transcript(run, banner_line() + "Korvandel: Name of '" + name +
                             "' file is too long: 255 characters at most.\n");
}

TEST(DecompressionTest, DirectoryInputIsRefused) {
  ScratchFolder folder;
  fs::create_directories(folder.path / "box.Korvandel");
  const ToolRun run = run_tool(folder.path, {"box.Korvandel"});
  EXPECT_EQ(run.exit_code, 13);
  expect_transcript(run,
                    banner_line() + "Korvandel: 'box.Korvandel' is a directory, not a file.\n");
  EXPECT_FALSE(fs::exists(folder.path / "box"));
}

// One malformed stream; `what` also becomes the name of its test, so it must stay unique once
// other characters are replaced by underscores.
struct InvalidStreamCase {
  const char* what;
  std::vector<uint8_t> stream;
};

class InvalidStreamTest : public ::testing::TestWithParam<InvalidStreamCase> {};

// The "Decompressing" line appears but no speed line, so the failure falls within decoding. The
// 300 bytes already under the output name must survive it unchanged.
TEST_P(InvalidStreamTest, IsRefusedAndLeavesAnExistingOutputAlone) {
  ScratchFolder folder;
  const std::vector<uint8_t> previous(300, 'p');
  write_file(folder.path / "bad", previous);
  write_file(folder.path / "bad.Korvandel", GetParam().stream);
  const ToolRun run = run_tool(folder.path, {"bad.Korvandel"});
  EXPECT_EQ(run.exit_code, 13);
  expect_transcript(run, banner_line() + "Decompressing " +
                             std::to_string(GetParam().stream.size()) + " bytes ...\n" +
                             "Korvandel: Can't decode 'bad.Korvandel' file.\n");
  EXPECT_EQ(read_file(folder.path / "bad"), previous);
}

// The counterpart without an earlier output: a failed decode must not leave a new file either.
TEST(DecompressionTest, InvalidStreamCreatesNoOutputFile) {
  ScratchFolder folder;
  write_file(folder.path / "bad.Korvandel", {0x43});
  EXPECT_EQ(run_tool(folder.path, {"bad.Korvandel"}).exit_code, 13);
  EXPECT_FALSE(fs::exists(folder.path / "bad"));
}

INSTANTIATE_TEST_SUITE_P(
    Streams, InvalidStreamTest,
    ::testing::Values(InvalidStreamCase{"match before any output", {0x43}},
                      InvalidStreamCase{"distance beyond the output", {0x10, 0x41, 0x42, 0x27}},
                      InvalidStreamCase{"distance below the match length",
                                        {0x38, 1, 2, 3, 4, 5, 6, 7, 0x3B}},
                      InvalidStreamCase{"literal count above 8", {0x48, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
                      InvalidStreamCase{"literal run cut off", {0x20, 0x41, 0x42}},
                      InvalidStreamCase{"match token cut off", {0x38, 1, 2, 3, 4, 5, 6, 7, 0x42}}),
    [](const ::testing::TestParamInfo<InvalidStreamCase>& case_info) {
      std::string name = case_info.param.what;
      // gtest accepts only letters, digits and underscores in these names, so "literal count above
      // 8" becomes "literal_count_above_8". The cast is needed because std::isalnum is undefined
      // for negative char values.
      for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      return name;
    });

// Text, noise and a long period, some 2.6 MB: several segments of the fast
// levels, many pieces of the optimal ones.
std::vector<uint8_t> mixed_bytes() {
  std::vector<uint8_t> bytes;
  // The fixed seed gives the same bytes in every run, so a failure can be repeated.
  std::mt19937 generator(17);
  const std::string words[] = {"stream ", "token ", "match ", "literal ", "window ", "\n"};
  // Whole words are appended, so the text may pass 1500000 by up to 7 bytes, the longest word
  // having 8.
  while (bytes.size() < 1500000) {
    const std::string& word = words[generator() % 6];
    bytes.insert(bytes.end(), word.begin(), word.end());
  }
  for (int i = 0; i < 500000; ++i) bytes.push_back(static_cast<uint8_t>(generator()));
  std::vector<uint8_t> period(3000);
  for (uint8_t& byte : period) byte = static_cast<uint8_t>(generator());
  // 200 copies of 3000 random bytes make 600000 bytes whose only redundancy is the repeat at
  // distance 3000.
  for (int i = 0; i < 200; ++i) bytes.insert(bytes.end(), period.begin(), period.end());
  return bytes;
}

// The library compresses and the tool decompresses, so each level's stream is checked across the
// two.
TEST(DecompressionTest, ExpandsTheStreamOfEveryLevel) {
  const std::vector<uint8_t> input = mixed_bytes();
  for (int level = korvandel::MIN_LEVEL; level <= korvandel::MAX_LEVEL; ++level) {
    SCOPED_TRACE(::testing::Message() << "level " << level);
    std::vector<uint8_t> stream(korvandel::compress_bound(input.size()));
    korvandel::CompressOptions options;
    options.level = level;
    options.threads = 0;
    const korvandel::CodecResult packed = korvandel::compress_with_options(
        input.data(), input.size(), stream.data(), stream.size(), options);
    ASSERT_EQ(packed.status, korvandel::CodecStatus::ok);
    // The buffer was sized for the worst case. Without this cut its unused tail would be written
    // to the file as part of the stream.
    stream.resize(packed.size);
    // A new folder for each level, so that the output of an earlier level cannot satisfy the
    // check.
    ScratchFolder folder;
    write_file(folder.path / "data.Korvandel", stream);
    const ToolRun run = run_tool(folder.path, {"data.Korvandel"});
    EXPECT_EQ(run.exit_code, 0);
    expect_transcript(run, decompression_transcript(stream.size()));
    // Compared as a bool, so a mismatch does not print the contents of two vectors of 2.6 MB.
    EXPECT_TRUE(read_file(folder.path / "data") == input);
  }
}

}  // namespace
}  // namespace korvandel_cli
