// The library's front door, <korvandel/korvandel.h>, with arbitrary bytes
// taken both ways. As a stream: decompressed_size against the tests' plain
// decoder, then decompress into an output of exactly the decoded size, one
// byte short of it and one with spare bytes behind it, and decompress_padded,
// each checked for its status, its bytes and the bytes it must leave alone;
// an invalid stream must be refused at any capacity. As an input: compress
// into the worst case, exactly the stream's size and one byte less, then
// decompress the stream back. The stream and every output sit in heap blocks
// of exactly their size, so that AddressSanitizer catches an access past one.
#include <korvandel/korvandel.hpp>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "support/decode_checks.h"
#include "support/reference_decoder.h"

namespace {

using korvandel::CodecResult;
using korvandel::CodecStatus;

void check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "public API fuzzer: %s\n", what);
    std::abort();
  }
}

// Bytes in a heap block of exactly their size (one byte when empty, so that
// the block has an address).
class ExactBlock {
 public:
  explicit ExactBlock(size_t size)
      : size_(size), bytes_(static_cast<uint8_t*>(std::malloc(size == 0 ? 1 : size))) {}
  ExactBlock(const uint8_t* data, size_t size) : ExactBlock(size) {
    if (bytes_ != nullptr && size != 0) std::memcpy(bytes_, data, size);
  }
  ~ExactBlock() { std::free(bytes_); }
  ExactBlock(const ExactBlock&) = delete;
  ExactBlock& operator=(const ExactBlock&) = delete;

  uint8_t* data() const { return bytes_; }
  size_t size() const { return size_; }

 private:
  size_t size_;
  uint8_t* bytes_;
};

constexpr uint8_t FILL = 0xA5;

// An output block of exactly `size` bytes, each FILL before the call.
class FilledOutput : public ExactBlock {
 public:
  explicit FilledOutput(size_t size) : ExactBlock(size) {
    if (data() != nullptr) std::memset(data(), FILL, size);
  }
  // Whether every byte from `from` on still holds FILL.
  bool untouched_from(size_t from) const {
    for (size_t i = from; i < size(); ++i) {
      if (data()[i] != FILL) return false;
    }
    return true;
  }
};

// Decompresses into an output of `capacity` bytes and checks the result
// against `want`, the plain decoding of the valid stream.
void check_decompress_valid(const ExactBlock& stream, const std::vector<uint8_t>& want,
                            size_t capacity, bool old_name) {
  const FilledOutput out(capacity);
  if (out.data() == nullptr) return;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  const CodecResult got =
      old_name ? korvandel::decompress_padded(stream.data(), stream.size(), out.data(), capacity)
               : korvandel::decompress(stream.data(), stream.size(), out.data(), capacity);
#pragma GCC diagnostic pop
  if (capacity < want.size()) {
    check(got.status == CodecStatus::output_too_small, "a short output is not output_too_small");
    check(got.size == want.size(), "output_too_small does not tell the decoded size");
    return;
  }
  check(got.status == CodecStatus::ok, "a valid stream does not decompress");
  check(got.size == want.size(), "decompress counts a different size");
  check(want.empty() || std::memcmp(out.data(), want.data(), want.size()) == 0,
        "decompress gives different bytes");
  check(out.untouched_from(want.size() + korvandel::DECOMPRESS_OUTPUT_SLACK),
        "decompress writes beyond its scratch bytes");
}

void check_as_stream(const ExactBlock& stream, uint32_t hash) {
  std::vector<uint8_t> want;
  const korvandel::DecodeStatus plain = korvandel::reference::decode_plainly(
      stream.data(), stream.size(), korvandel::reference::UNBOUNDED, 0, want);
  const CodecResult measured = korvandel::decompressed_size(stream.data(), stream.size());
  if (plain != korvandel::DecodeStatus::ok) {
    check(measured.status == CodecStatus::invalid_stream, "decompressed_size takes a bad stream");
    for (const size_t capacity : {size_t{0}, size_t{hash % 256}, size_t{65536}}) {
      const FilledOutput out(capacity);
      if (out.data() == nullptr) continue;
      const CodecResult got =
          korvandel::decompress(stream.data(), stream.size(), out.data(), capacity);
      check(got.status == CodecStatus::invalid_stream, "decompress takes a bad stream");
    }
    return;
  }
  // No input the fuzzer gives decodes to more than MAX_BUFFER_SIZE.
  check(measured.status == CodecStatus::ok, "decompressed_size refuses a valid stream");
  check(measured.size == want.size(), "decompressed_size counts a different size");
  check_decompress_valid(stream, want, want.size(), false);
  if (!want.empty()) check_decompress_valid(stream, want, want.size() - 1, false);
  check_decompress_valid(stream, want, want.size() + 1 + hash % 64, false);
  check_decompress_valid(stream, want, want.size() + (hash >> 8) % 2, true);
}

void check_round_trip(const ExactBlock& input) {
  const size_t bound = korvandel::compress_bound(input.size());
  const FilledOutput packed(bound);
  if (packed.data() == nullptr) return;
  const CodecResult compressed =
      korvandel::compress(input.data(), input.size(), packed.data(), bound);
  if (compressed.status == CodecStatus::out_of_memory) return;
  check(compressed.status == CodecStatus::ok, "compress fails on the worst-case room");
  check(compressed.size <= bound, "compress writes more than its bound");
  check(packed.untouched_from(compressed.size), "compress writes beyond its stream");
  const ExactBlock stream(packed.data(), compressed.size);
  if (stream.data() == nullptr) return;

  // Exactly the stream's room gives the same bytes; one byte less, none.
  const FilledOutput exact(compressed.size);
  const CodecResult again =
      korvandel::compress(input.data(), input.size(), exact.data(), compressed.size);
  if (again.status != CodecStatus::out_of_memory) {
    check(again.status == CodecStatus::ok && again.size == compressed.size,
          "compress into the stream's size fails");
    check(compressed.size == 0 || std::memcmp(exact.data(), stream.data(), compressed.size) == 0,
          "compress writes another stream into a smaller output");
  }
  if (compressed.size > 0) {
    const FilledOutput short_room(compressed.size - 1);
    const CodecResult refused =
        korvandel::compress(input.data(), input.size(), short_room.data(), compressed.size - 1);
    if (refused.status != CodecStatus::out_of_memory) {
      check(refused.status == CodecStatus::output_too_small && refused.size == compressed.size,
            "compress into too small an output is not output_too_small with the size");
      check(short_room.untouched_from(0), "compress writes into too small an output");
    }
  }

  const CodecResult measured = korvandel::decompressed_size(stream.data(), stream.size());
  check(measured.status == CodecStatus::ok && measured.size == input.size(),
        "decompressed_size of a compressed input is not its size");
  const FilledOutput restored(input.size());
  const CodecResult decoded =
      korvandel::decompress(stream.data(), stream.size(), restored.data(), input.size());
  check(decoded.status == CodecStatus::ok && decoded.size == input.size(),
        "a compressed input does not decompress");
  check(input.size() == 0 || std::memcmp(restored.data(), input.data(), input.size()) == 0,
        "the round trip changes the bytes");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const ExactBlock bytes(data, size);
  if (bytes.data() == nullptr) return 0;
  check_as_stream(bytes, korvandel_fuzz::hash_input(data, size));
  check_round_trip(bytes);
  return 0;
}
