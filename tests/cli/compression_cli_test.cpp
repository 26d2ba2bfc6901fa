// End-to-end runs of the compression path, and round trips through the tool.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "cli_harness.h"
#include "console_sink.h"
#include "encoder.h"
#include "exhaustive_searcher.h"
#include "progress_report.h"
#include "stream_format.h"

namespace korvandel_cli {
namespace {

namespace fs = std::filesystem;

// Runs the built tool on files in scratch folders and checks the exit code, the printed transcript
// and the files left behind. Most expected results come from running the encoder inside the test
// on the same input: its stream must equal the tool's output file, and its console text must
// appear inside the tool's transcript. That text arrives through this callback, whose context is
// the string being filled. The round trips instead feed the tool's output back to the tool and
// compare the result with the original bytes.
void append_text(void* context, const char* text, size_t length) {
  static_cast<std::string*>(context)->append(text, length);
}

// Both fields come from a single encoder pass, so the stream and the printed statistics belong
// together.
struct ReferenceEncoding {
  std::vector<uint8_t> stream;
  std::string console;
};

// What the reference encoder writes and prints for `input`.
ReferenceEncoding encode_with_reference(const std::vector<uint8_t>& input) {
  ReferenceEncoding encoding;
  // The buffer starts at the encoder's upper bound plus 16 spare bytes, and is cut to the real
  // length once the encoder has returned its count.
  std::vector<uint8_t> output(korvandel::max_encoded_size(input.size()) + 16);
  korvandel::ExhaustiveSearchState state{input.data()};
  // The sink keeps the address of encoding.console, so encoding has to stay alive and in place
  // until the last progress line is written.
  korvandel::ProgressPrinter printer = korvandel::start_progress_lines(
      korvandel::ConsoleSink{&encoding.console, append_text}, static_cast<uint32_t>(input.size()));
  korvandel::EncodeStats stats{};
  const uint32_t count = korvandel::encode_buffer_with(
      input.data(), static_cast<uint32_t>(input.size()), output.data(),
      korvandel::make_exhaustive_searcher(state), korvandel::progress_sink_of(printer), &stats);
  // This must follow the encoding, which fills the stats, because the closing lines print those
  // counts.
  korvandel::finish_progress_lines(printer, stats);
  output.resize(count);
  encoding.stream = output;
  return encoding;
}

// Text-like bytes: words from a small vocabulary, so most positions match soon.
std::vector<uint8_t> text_like(size_t size, uint32_t seed) {
  static const char* const WORDS[] = {"the ",   "quick ", "brown ", "fox ",   "jumps ", "over ",
                                      "lazy ",  "dog, ",  "and ",   "then ",  "runs ",  "away.\n",
                                      "while ", "seven ", "owls ",  "watch ", "it ",    "all "};
  // The standard fixes the output sequence of mt19937, and a plain remainder picks the word, so a
  // given size and seed produce the same bytes with every standard library.
  std::mt19937 random(seed);
  std::vector<uint8_t> bytes;
  while (bytes.size() < size) {
    const std::string word = WORDS[random() % (sizeof WORDS / sizeof WORDS[0])];
    bytes.insert(bytes.end(), word.begin(), word.end());
  }
  // The last word may run past the requested size, so the text is cut to exactly that size,
  // possibly in the middle of a word.
  bytes.resize(size);
  return bytes;
}

// The encoder's console text ends with a newline, so the speed line can follow it directly. Only
// the speed is a wildcard; the byte count and the statistics must match exactly.
std::string compression_transcript(size_t input_size, const std::string& encoder_console) {
  return banner_line() + "Compressing " + std::to_string(input_size) + " bytes ...\n" +
         encoder_console + "RAM-to-RAM performance: " + ANY_NUMBER + " KB/s.\n";
}

// The basic case: the suffix is appended to the full name, so notes.txt becomes
// notes.txt.Korvandel and keeps its own extension.
TEST(CompressionTest, WritesTheReferenceStreamUnderTheNamePlusSuffix) {
  ScratchFolder folder;
  const std::vector<uint8_t> input = text_like(3000, 1);
  write_file(folder.path / "notes.txt", input);
  const ToolRun run = run_tool(folder.path, {"notes.txt"});
  EXPECT_EQ(run.exit_code, 0);
  const ReferenceEncoding reference = encode_with_reference(input);
  expect_transcript(run, compression_transcript(input.size(), reference.console));
  EXPECT_EQ(read_file(folder.path / "notes.txt.Korvandel"), reference.stream);
  EXPECT_EQ(read_file(folder.path / "notes.txt"), input) << "the input stays";
}

// Empty input is a success, not an error. The transcript is spelled out here instead of taken from
// the encoder, and the speed has to be exactly 0, with no wildcard.
TEST(CompressionTest, EmptyFile) {
  ScratchFolder folder;
  write_file(folder.path / "empty", {});
  const ToolRun run = run_tool(folder.path, {"empty"});
  EXPECT_EQ(run.exit_code, 0);
  expect_transcript(run, banner_line() + "Compressing 0 bytes ...\n" +
                             "|; Each rotation means 64KB are encoded; Done 100%\n"
                             "NumberOfFullLiterals (lower-the-better): 0\n"
                             "NumberOf(Tiny)Matches[Tiny]Window (4): 0\n"
                             "NumberOf(Short)Matches[Tiny]Window (8): 0\n"
                             "RAM-to-RAM performance: 0 KB/s.\n");
  // Fatal on failure, because file_size throws when the file does not exist.
  ASSERT_TRUE(fs::exists(folder.path / "empty.Korvandel"));
  EXPECT_EQ(fs::file_size(folder.path / "empty.Korvandel"), 0u);
}

// 150,000 bytes pass 65,536 and 131,072 but not 196,608. Each progress line ends in a carriage
// return, so the next one overwrites it on a terminal, and the leading mark turns from | to / to
// -.
TEST(CompressionTest, LargeFilePrintsProgressLinesWithCarriageReturns) {
  ScratchFolder folder;
  const std::vector<uint8_t> input = text_like(150000, 2);
  write_file(folder.path / "big.txt", input);
  const ToolRun run = run_tool(folder.path, {"big.txt"});
  EXPECT_EQ(run.exit_code, 0);
  const ReferenceEncoding reference = encode_with_reference(input);
  // Two multiples of 65,536 are passed: two progress lines, then the final one.
  EXPECT_EQ(reference.console.find("|; Each rotation means 64KB are encoded; Done "), 0u);
  // These searches pin the encoder's own text. Without them, a change in the progress lines would
  // alter both sides of the transcript comparison and go unnoticed.
  EXPECT_NE(reference.console.find("%\r/; Each rotation"), std::string::npos);
  EXPECT_NE(reference.console.find("%\r-; Each rotation means 64KB are encoded; Done 100%\n"),
            std::string::npos);
  expect_transcript(run, compression_transcript(input.size(), reference.console));
  EXPECT_EQ(read_file(folder.path / "big.txt.Korvandel"), reference.stream);
}

// A lower-case suffix does not mark a compressed file, so the tool compresses it and adds its own
// suffix after the existing one.
TEST(CompressionTest, SuffixTestIsCaseSensitive) {
  ScratchFolder folder;
  const std::vector<uint8_t> input = text_like(100, 3);
  write_file(folder.path / "data.korvandel", input);
  const ToolRun run = run_tool(folder.path, {"data.korvandel"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_TRUE(fs::exists(folder.path / "data.korvandel.Korvandel"));
}

// The name is shorter than the ten-character suffix, so the suffix test must cope with names it
// cannot fit in. The expected stream is one token and three literals: 0x18 shifted right by 3
// gives the count 3.
TEST(CompressionTest, ShortNamesAreCompressed) {
  ScratchFolder folder;
  write_file(folder.path / "a", {1, 2, 3});
  EXPECT_EQ(run_tool(folder.path, {"a"}).exit_code, 0);
  EXPECT_EQ(read_file(folder.path / "a.Korvandel"), (std::vector<uint8_t>{0x18, 1, 2, 3}));
}

// The suffix adds ten characters, so 245 gives an output name of 255, while 246 would give 256.
TEST(CompressionTest, NameOf245CharactersGivesAnOutputNameOf255) {
  ScratchFolder folder;
  const std::string name(245, 'c');
  write_file(folder.path / name, {9, 8, 7});
  EXPECT_EQ(run_tool(folder.path, {name}).exit_code, 0);
  EXPECT_TRUE(fs::exists(folder.path / (name + ".Korvandel")));

  // The input itself can still be created with 246 characters; it is the output name that would be
  // too long. The transcript has no "Compressing" line, so the refusal comes before the work.
  const std::string too_long(246, 'c');
  write_file(folder.path / too_long, {9, 8, 7});
  const ToolRun run = run_tool(folder.path, {too_long});
  EXPECT_EQ(run.exit_code, 13);
  expect_transcript(run, banner_line() + "Korvandel: Name of '" + too_long +
                             "' file is too long: 245 characters at most.\n");
}

// Writing comes last: the whole compression transcript, speed line included, appears before the
// error.
TEST(CompressionTest, UnwritableOutputFailsAfterTheSpeedLine) {
  UnwritableFolder folder;
  const std::vector<uint8_t> input = text_like(50, 4);
  write_file(folder.path / "x", input);
  // The input has to be written before sealing, since no file can be created in the folder
  // afterwards.
  if (!folder.seal()) GTEST_SKIP() << folder.why_not;
  const ToolRun run = run_tool(folder.path, {"x"});
  EXPECT_EQ(run.exit_code, 13);
  expect_transcript(run,
                    compression_transcript(input.size(), encode_with_reference(input).console) +
                        "Korvandel: Can't write 'x.Korvandel' file.\n");
  // The failed run leaves nothing beside the input, not even a partial output file.
  EXPECT_EQ(folder_entries(folder.path), std::vector<std::string>{"x"});
}

// Unlike the unwritable folder, this is noticed early: the error follows the banner directly, and
// no "Compressing" line is printed.
TEST(CompressionTest, OutputNameOfAFolderIsRefusedBeforeLoading) {
  ScratchFolder folder;
  write_file(folder.path / "x", text_like(50, 4));
  fs::create_directories(folder.path / "x.Korvandel");
  const ToolRun run = run_tool(folder.path, {"x"});
  EXPECT_EQ(run.exit_code, 13);
  expect_transcript(
      run, banner_line() + "Korvandel: Can't write 'x.Korvandel' file: it is a directory.\n");
}

// The old output is 10,000 bytes, far longer than the new stream, so a file overwritten without
// being truncated would fail the comparison. The two extra arguments check that only the first
// name is used.
TEST(CompressionTest, ExistingOutputIsReplaced) {
  ScratchFolder folder;
  const std::vector<uint8_t> input = text_like(500, 5);
  write_file(folder.path / "r", input);
  write_file(folder.path / "r.Korvandel", std::vector<uint8_t>(10000, 0xEE));
  EXPECT_EQ(run_tool(folder.path, {"r", "x", "y"}).exit_code, 0);
  EXPECT_EQ(read_file(folder.path / "r.Korvandel"), encode_with_reference(input).stream);
}

struct RoundTripCase {
  const char* name;
  std::vector<uint8_t> bytes;
};

// The inputs range from nothing to match through long runs to noise with hardly any matches. The
// periodic bytes repeat every 37 positions with values from 0 to 36 * 7 = 252, which fit a byte
// without wrapping.
std::vector<RoundTripCase> round_trip_cases() {
  std::mt19937 random(42);
  std::vector<uint8_t> noise(20000);
  for (uint8_t& byte : noise) byte = static_cast<uint8_t>(random());
  std::vector<uint8_t> periodic(40000);
  for (size_t i = 0; i < periodic.size(); ++i) periodic[i] = static_cast<uint8_t>(i % 37 * 7);
  return {{"empty", {}},
          {"one_byte", {0x5A}},
          {"zeros", std::vector<uint8_t>(5000, 0)},
          {"text", text_like(70000, 6)},
          {"noise", noise},
          {"periodic", periodic}};
}

class RoundTripTest : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(RoundTripTest, CompressedThenDecompressedFileIsIdentical) {
  ScratchFolder folder;
  write_file(folder.path / "file.bin", GetParam().bytes);
  ASSERT_EQ(run_tool(folder.path, {"file.bin"}).exit_code, 0);
  // The original is moved away so that file.bin can only come from decompression; otherwise the
  // last check could read the untouched input.
  fs::rename(folder.path / "file.bin", folder.path / "original.bin");
  const ToolRun run = run_tool(folder.path, {"file.bin.Korvandel"});
  ASSERT_EQ(run.exit_code, 0) << run.out;
  EXPECT_EQ(read_file(folder.path / "file.bin"), GetParam().bytes);
}

INSTANTIATE_TEST_SUITE_P(Inputs, RoundTripTest, ::testing::ValuesIn(round_trip_cases()),
                         [](const ::testing::TestParamInfo<RoundTripCase>& case_info) {
                           return std::string(case_info.param.name);
                         });

// A plain TEST beside the parameterized suite: GoogleTest registers the other one as
// Inputs/RoundTripTest, so the two names do not clash.
TEST(RoundTripTest, CorpusFilesRoundTrip) {
  const fs::path corpus = KORVANDEL_CORPUS_DIR;
  if (!fs::is_directory(corpus)) GTEST_SKIP() << "corpus folder not found: " << corpus;
  ScratchFolder folder;
  // Small files only: the whole corpus round-trips in the unit tests.
  for (const char* name : {"canterbury/fields.c", "canterbury/grammar.lsp", "calgary/paper5"}) {
    const std::vector<uint8_t> original = read_file(corpus / name);
    // An empty original would make the round trip prove nothing.
    ASSERT_FALSE(original.empty()) << name;
    write_file(folder.path / "f", original);
    ASSERT_EQ(run_tool(folder.path, {"f"}).exit_code, 0) << name;
    // Removed so that the comparison below reads the decompressed file. The folder is shared by
    // all three files, so f.Korvandel is replaced on each pass.
    fs::remove(folder.path / "f");
    ASSERT_EQ(run_tool(folder.path, {"f.Korvandel"}).exit_code, 0) << name;
    EXPECT_EQ(read_file(folder.path / "f"), original) << name;
  }
}

}  // namespace
}  // namespace korvandel_cli
