// A valid stream that decodes to more than the default 1,164,968,448-byte
// decompression buffer, as the compression of a file above 1.1 GB does: the
// tool must grow its buffer and write the whole result, not lose the file.
// Writes about 1.2 GB to the temporary folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cli_harness.h"

namespace korvandel_cli {
namespace {

namespace fs = std::filesystem;

constexpr uint64_t DEFAULT_BUFFER = 1164968448;
constexpr uint64_t LITERALS = 32;
constexpr uint64_t MATCHES = DEFAULT_BUFFER / 8 + 1000;  // 1-byte tokens, 8 bytes each

// 32 literal bytes 1..32, then 8-byte matches at distance 31 (token 0xFB).
std::vector<uint8_t> large_stream() {
  std::vector<uint8_t> stream;
  uint8_t next = 1;
  for (const uint8_t count : {7, 7, 7, 7, 4}) {
    stream.push_back(static_cast<uint8_t>(count * 8));
    for (uint8_t i = 0; i < count; ++i) stream.push_back(next++);
  }
  stream.resize(stream.size() + MATCHES, 0xFB);
  return stream;
}

TEST(LargeOutputTest, StreamBeyondTheDefaultBufferDecodesInFull) {
  ScratchFolder folder;
  write_file(folder.path / "large.Korvandel", large_stream());
  const ToolRun run = run_tool(folder.path, {"large.Korvandel"});
  ASSERT_EQ(run.exit_code, 0) << run.out;
  expect_transcript(run, banner_line() + "Decompressing " + std::to_string(large_stream().size()) +
                             " bytes ...\n" + "RAM-to-RAM performance: " + ANY_NUMBER + " MB/s.\n");

  const uint64_t expected_size = LITERALS + 8 * MATCHES;
  ASSERT_GT(expected_size, DEFAULT_BUFFER);
  ASSERT_EQ(fs::file_size(folder.path / "large"), expected_size);
  // Every byte from the 32nd on repeats the one 31 before it.
  std::ifstream file(folder.path / "large", std::ios::binary);
  std::vector<char> block(1 << 20);
  uint64_t offset = 0;
  uint64_t mismatches = 0;
  std::vector<uint8_t> history(31);
  while (file.read(block.data(), static_cast<std::streamsize>(block.size())) || file.gcount() > 0) {
    const auto got = static_cast<size_t>(file.gcount());
    for (size_t i = 0; i < got; ++i, ++offset) {
      const auto byte = static_cast<uint8_t>(block[i]);
      const uint8_t expected =
          offset < LITERALS ? static_cast<uint8_t>(offset + 1) : history[offset % 31];
      if (byte != expected) ++mismatches;
      history[offset % 31] = byte;
    }
  }
  EXPECT_EQ(offset, expected_size);
  EXPECT_EQ(mismatches, 0u);
}

}  // namespace
}  // namespace korvandel_cli
