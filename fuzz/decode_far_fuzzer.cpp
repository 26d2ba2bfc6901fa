// Like decode_fuzzer, but the arbitrary bytes follow a valid prefix that
// decodes to more than a far window of bytes. From there on no distance can
// reach before the output, and the decoder runs without that test; these
// inputs exercise that part. Each input decodes over 2 MiB, so it makes one
// or two checked decodes: at a capacity the input picks, or at the exact fit
// and one byte less.
#include <cstdint>
#include <vector>

#include "support/decode_checks.h"

namespace {

struct FarPrefix {
  std::vector<uint8_t> stream;
  std::vector<uint8_t> decoded;
};

// 31 literals, then 1-byte matches of 8 bytes at distance 31 until more than
// FAR_WINDOW_SPAN bytes are out.
const FarPrefix& far_prefix() {
  static const FarPrefix prefix = [] {
    FarPrefix p;
    for (uint32_t run = 0; run < 5; ++run) {
      const uint32_t count = run < 4 ? 7 : 3;
      p.stream.push_back(korvandel::literal_header(count));
      for (uint32_t i = 0; i < count; ++i) p.stream.push_back(static_cast<uint8_t>(run * 7 + i));
    }
    const uint8_t match = static_cast<uint8_t>(korvandel::match_token_value(
        korvandel::TINY_WINDOW_SPAN, korvandel::SHORT_MATCH_LENGTH, korvandel::SIZE_CODE_1_BYTE));
    for (uint64_t produced = 31; produced <= korvandel::FAR_WINDOW_SPAN; produced += 8) {
      p.stream.push_back(match);
    }
    korvandel_fuzz::decode_plainly(p.stream.data(), p.stream.size(),
                                   korvandel::reference::UNBOUNDED, 0, p.decoded);
    return p;
  }();
  return prefix;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvandel_fuzz;
  const FarPrefix& prefix = far_prefix();
  const FuzzStream s = make_fuzz_stream(prefix.stream, prefix.decoded, data, size);
  if (s.bytes == nullptr) return 0;
  const korvandel::StreamMeasure measure = check_measure(s);
  const uint32_t hash = hash_input(data, size);
  const auto fit = static_cast<size_t>(measure.decoded_size);
  if (!measure.valid || hash % 2 == 0) {
    // Runs out somewhere in the input's part of the stream.
    check_decode(s, prefix.decoded.size() + (hash >> 8) % 4096, 0xA5);
  } else {
    // The exact fit, and one byte less.
    check_decode(s, fit, 0x00);
    check_decode(s, fit - 1, 0xFF);
  }
  std::free(s.bytes);
  return 0;
}
