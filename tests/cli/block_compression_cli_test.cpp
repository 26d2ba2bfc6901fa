// Block-wise compression with the default block, reading the file as a
// program reading a pipe would, writes the very bytes of the tool's
// .Korvandel file, and the incremental decoder expands that file again.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "cli_harness.h"
#include "korvandel/korvandel.hpp"

namespace korvandel_cli {
namespace {

size_t read_from_file(void* context, void* buffer, size_t capacity) {
  // A pipe hands out at most 64 KiB at a time.
  const size_t want = capacity < 65536 ? capacity : 65536;
  const size_t got = std::fread(buffer, 1, want, static_cast<std::FILE*>(context));
  return got == 0 && std::ferror(static_cast<std::FILE*>(context)) ? korvandel::STREAM_READ_FAILED
                                                                   : got;
}

bool append_to(void* context, const void* bytes, size_t size) {
  auto* stream = static_cast<std::vector<uint8_t>*>(context);
  const auto* b = static_cast<const uint8_t*>(bytes);
  stream->insert(stream->end(), b, b + size);
  return true;
}

std::vector<uint8_t> some_text(size_t size) {
  std::string text;
  for (int line = 0; text.size() < size; ++line)
    text += "Record " + std::to_string(line * 7919 % 1000) + ": blocks, pieces and rings.\n";
  text.resize(size);
  return {text.begin(), text.end()};
}

TEST(BlockCompressionTest, DefaultBlockWritesTheToolsFile) {
  ScratchFolder folder;
  const std::vector<uint8_t> input = some_text(400000);
  write_file(folder.path / "records.txt", input);
  ASSERT_EQ(run_tool(folder.path, {"records.txt"}).exit_code, 0);
  const std::vector<uint8_t> tool_stream = read_file(folder.path / "records.txt.Korvandel");

  std::FILE* file = std::fopen((folder.path / "records.txt").c_str(), "rb");
  ASSERT_NE(file, nullptr);
  std::vector<uint8_t> stream;
  const korvandel::BlockCompressResult r =
      korvandel::compress_blocks({file, read_from_file}, {&stream, append_to});
  std::fclose(file);
  ASSERT_EQ(r.status, korvandel::CodecStatus::ok);
  EXPECT_EQ(r.input_size, input.size());
  EXPECT_EQ(stream, tool_stream);

  // And back, in pieces as they would come from a pipe.
  korvandel::StreamDecoder* const decoder = korvandel::create_stream_decoder();
  ASSERT_NE(decoder, nullptr);
  std::vector<uint8_t> output;
  std::vector<uint8_t> room(65536);
  for (size_t fed = 0; fed < tool_stream.size(); fed += 65536) {
    korvandel::InBuffer in{tool_stream.data() + fed,
                           std::min<size_t>(65536, tool_stream.size() - fed), 0};
    while (in.pos < in.size) {
      korvandel::OutBuffer out{room.data(), room.size(), 0};
      ASSERT_EQ(korvandel::decompress_stream(decoder, &in, &out).status,
                korvandel::CodecStatus::ok);
      output.insert(output.end(), room.begin(), room.begin() + out.pos);
    }
  }
  korvandel::CodecResult end;
  do {
    korvandel::OutBuffer out{room.data(), room.size(), 0};
    end = korvandel::decompress_stream_end(decoder, &out);
    output.insert(output.end(), room.begin(), room.begin() + out.pos);
  } while (end.status == korvandel::CodecStatus::output_too_small);
  korvandel::free_stream_decoder(decoder);
  EXPECT_EQ(end.status, korvandel::CodecStatus::ok);
  EXPECT_EQ(output, input);
}

}  // namespace
}  // namespace korvandel_cli
