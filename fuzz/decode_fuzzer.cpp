// Feeds arbitrary bytes to decode_buffer and measure_stream as a stream and
// checks both against a plain decoder, at capacities where the stream fits
// exactly, falls one byte short, or runs out at a point the input picks.
#include <cstdint>
#include <vector>

#include "support/decode_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvandel_fuzz;
  static const std::vector<uint8_t> no_prefix;
  const FuzzStream s = make_fuzz_stream(no_prefix, no_prefix, data, size);
  if (s.bytes == nullptr) return 0;
  const korvandel::StreamMeasure measure = check_measure(s);
  const uint32_t hash = hash_input(data, size);
  // Tight capacities, so output_full shows up at every point of a stream,
  // and a few KiB, which long streams of matches outgrow.
  check_decode(s, hash % 128, 0xA5);
  check_decode(s, 4096, 0x5A);
  if (measure.valid) {
    const auto fit = static_cast<size_t>(measure.decoded_size);
    check_decode(s, fit, 0x00);
    check_decode(s, fit + korvandel::DECODE_WRITE_SLACK, 0x3C);
    if (fit > 0) check_decode(s, fit - 1, 0xFF);
  }
  std::free(s.bytes);
  return 0;
}
