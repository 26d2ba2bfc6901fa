// Compresses a file (or a built-in text) in memory with the Korvandel library,
// expands it again and checks that the bytes came back.
//
//   round_trip [INPUT [STREAM]]
//
// With STREAM it also saves the compressed bytes there: the same bytes that
// `Korvandel INPUT` writes to INPUT.Korvandel. Exit code 0 when the round trip
// gave the input back.
#include <korvandel/korvandel.hpp>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::vector<unsigned char> built_in_text() {
  std::string text;
  for (int line = 0; line < 200; ++line)
    text +=
        "Line " + std::to_string(line % 17) + ": the quick brown fox jumps over the lazy dog.\n";
  return {text.begin(), text.end()};
}

bool fail(const char* step, korvandel::CodecResult result) {
  std::printf("%s failed: %s\n", step, korvandel::status_name(result.status));
  return false;
}

bool round_trip(const std::vector<unsigned char>& input, const char* stream_name) {
  // Compress into a buffer of the worst-case size, then trim it.
  std::vector<unsigned char> stream(korvandel::compress_bound(input.size()));
  const korvandel::CodecResult packed =
      korvandel::compress(input.data(), input.size(), stream.data(), stream.size());
  if (packed.status != korvandel::CodecStatus::ok) return fail("compress", packed);
  stream.resize(packed.size);

  // The stream stores no length; ask for it, then expand into exactly that.
  const korvandel::CodecResult size = korvandel::decompressed_size(stream.data(), stream.size());
  if (size.status != korvandel::CodecStatus::ok) return fail("decompressed_size", size);
  std::vector<unsigned char> restored(size.size);
  const korvandel::CodecResult unpacked =
      korvandel::decompress(stream.data(), stream.size(), restored.data(), restored.size());
  if (unpacked.status != korvandel::CodecStatus::ok) return fail("decompress", unpacked);

  std::printf("%zu bytes -> %zu bytes -> %zu bytes: %s\n", input.size(), stream.size(),
              unpacked.size, restored == input ? "identical" : "DIFFERENT");
  if (stream_name != nullptr) {
    std::ofstream out(stream_name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(stream.data()), std::streamsize(stream.size()));
    if (!out.flush()) return std::printf("cannot write %s\n", stream_name), false;
  }
  return restored == input;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<unsigned char> input = built_in_text();
  if (argc > 1) {
    std::ifstream file(argv[1], std::ios::binary);
    if (!file) return std::printf("cannot open %s\n", argv[1]), 1;
    input.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }
  return round_trip(input, argc > 2 ? argv[2] : nullptr) ? 0 : 1;
}
