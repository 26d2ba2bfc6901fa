// Feeds arbitrary bytes to decode_buffer and measure_stream as a stream. The
// stream sits in a heap block of exactly its size plus the read slack, and the
// output in a block of exactly its capacity, so the sanitizers see any access
// past either. Every result is checked against a plain byte-at-a-time decoder;
// any disagreement aborts.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "decoder.h"
#include "stream_format.h"

namespace {

using korvandel::DecodeResult;
using korvandel::DecodeStatus;

struct PlainResult {
  DecodeStatus status;
  std::vector<uint8_t> output;
};

// The token rules one byte at a time: a token's own validity first, then the
// room it needs (its bytes plus the 8-byte write slack).
PlainResult decode_plainly(const uint8_t* stream, size_t size, size_t capacity) {
  PlainResult r{DecodeStatus::ok, {}};
  std::vector<uint8_t>& out = r.output;
  size_t pos = 0;
  while (pos < size) {
    const uint8_t first = stream[pos];
    if ((first & 3) == 0) {
      const size_t count = first >> 3;
      if (count > 8 || pos + 1 + count > size) {
        r.status = DecodeStatus::invalid_stream;
        return r;
      }
      if (out.size() + count + 8 > capacity) {
        r.status = DecodeStatus::output_full;
        return r;
      }
      out.insert(out.end(), stream + pos + 1, stream + pos + 1 + count);
      pos += 1 + count;
      continue;
    }
    const size_t width = 4 - (first & 3);
    if (pos + width > size) {
      r.status = DecodeStatus::invalid_stream;
      return r;
    }
    uint32_t value = 0;
    for (size_t i = 0; i < width; ++i) value |= uint32_t{stream[pos + i]} << (8 * i);
    const size_t distance = value >> 3;
    const size_t length = (value & 4) != 0 ? 4 : 8;
    if (distance < length || distance > out.size()) {
      r.status = DecodeStatus::invalid_stream;
      return r;
    }
    if (out.size() + length + 8 > capacity) {
      r.status = DecodeStatus::output_full;
      return r;
    }
    for (size_t i = 0; i < length; ++i) out.push_back(out[out.size() - distance]);
    pos += width;
  }
  return r;
}

[[noreturn]] void fail(const char* what, size_t capacity) {
  std::fprintf(stderr, "decode_fuzzer: %s (capacity %zu)\n", what, capacity);
  std::abort();
}

// Decodes into a heap block of exactly `capacity` bytes filled with `fill`
// and checks status and bytes against the plain decoder.
void check_decode(const uint8_t* stream, uint32_t size, size_t capacity, uint8_t fill) {
  // One byte more when the capacity is 0, so the block has an address; the
  // decoder is told the real capacity.
  uint8_t* output = static_cast<uint8_t*>(std::malloc(capacity == 0 ? 1 : capacity));
  if (output == nullptr) return;
  std::memset(output, fill, capacity);
  const DecodeResult got = korvandel::decode_buffer(stream, size, output, capacity);
  const PlainResult want = decode_plainly(stream, size, capacity);
  if (got.status != want.status) fail("status differs from the plain decoder", capacity);
  if (want.status == DecodeStatus::ok) {
    if (got.produced != want.output.size()) fail("produced count differs", capacity);
    if (!want.output.empty() && std::memcmp(output, want.output.data(), want.output.size()) != 0) {
      fail("decoded bytes differ", capacity);
    }
    // Nothing is written beyond the 8 scratch bytes after the result.
    for (size_t i = want.output.size() + korvandel::DECODE_WRITE_SLACK; i < capacity; ++i) {
      if (output[i] != fill) fail("a byte beyond the write slack changed", capacity);
    }
  }
  std::free(output);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > UINT32_MAX - korvandel::DECODE_READ_SLACK) return 0;
  const uint32_t stream_size = static_cast<uint32_t>(size);
  uint8_t* const input = static_cast<uint8_t*>(std::malloc(size + korvandel::DECODE_READ_SLACK));
  if (input == nullptr) return 0;
  if (size > 0) std::memcpy(input, data, size);
  // The slack holds bytes that would change the output if they leaked into it.
  std::memset(input + size, size % 2 == 0 ? 0x00 : 0xFF, korvandel::DECODE_READ_SLACK);
  const uint8_t* stream = input;

  const korvandel::StreamMeasure measure = korvandel::measure_stream(stream, stream_size);
  const PlainResult unbounded = decode_plainly(stream, size, SIZE_MAX / 2);
  if (measure.valid != (unbounded.status == DecodeStatus::ok)) fail("measure_stream validity", 0);
  if (measure.valid && measure.decoded_size != unbounded.output.size()) {
    fail("measure_stream size", 0);
  }

  // A capacity chosen by the input, so output_full shows up at every point of
  // a stream, and a few KiB, which long streams of matches outgrow.
  uint32_t hash = 2166136261u;
  for (size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 16777619u;
  check_decode(stream, stream_size, hash % 128, 0xA5);
  check_decode(stream, stream_size, 4096, 0x5A);
  if (measure.valid) {
    // The exact fit, and one byte less.
    const size_t fit = static_cast<size_t>(measure.decoded_size) + korvandel::DECODE_WRITE_SLACK;
    check_decode(stream, stream_size, fit, 0x00);
    if (size > 0) check_decode(stream, stream_size, fit - 1, 0xFF);
  }
  std::free(input);
  return 0;
}
