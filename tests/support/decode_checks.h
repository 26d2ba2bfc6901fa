// What the decode fuzzers share: the comparison of decode_buffer and
// measure_stream against the tests' plain byte-at-a-time decoder. Any
// disagreement aborts. The stream sits in a heap block of exactly its size,
// and each output in a block that ends at its capacity, so an access past
// either is caught.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KORVANDEL_FUZZ_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define KORVANDEL_FUZZ_ASAN 1
#endif
#if KORVANDEL_FUZZ_ASAN
#include <sanitizer/asan_interface.h>
#endif

#include "decoder.h"
#include "stream_format.h"
#include "support/reference_decoder.h"

namespace korvandel_fuzz {

using korvandel::DecodeResult;
using korvandel::DecodeStatus;

using korvandel::reference::decode_plainly;

[[noreturn]] inline void fail(const char* what, size_t capacity) {
  std::fprintf(stderr, "decode fuzzer: %s (capacity %zu)\n", what, capacity);
  std::abort();
}

// A stream under test: a valid prefix whose plain decoding is known (empty or
// not), then the fuzzer's bytes.
struct FuzzStream {
  uint8_t* bytes;  // heap block of exactly `size` bytes (one when empty)
  uint32_t size;
  size_t prefix_size;                         // stream bytes of the known prefix
  const std::vector<uint8_t>* prefix_output;  // what the prefix decodes to
};

// Copies `prefix` and `data` into a block of exactly their size. Returns a
// stream with null bytes when it would not fit the 32-bit stream size or the
// allocation fails.
inline FuzzStream make_fuzz_stream(const std::vector<uint8_t>& prefix,
                                   const std::vector<uint8_t>& prefix_output, const uint8_t* data,
                                   size_t size) {
  const size_t total = prefix.size() + size;
  FuzzStream s{nullptr, 0, prefix.size(), &prefix_output};
  if (total > UINT32_MAX) return s;
  s.bytes = static_cast<uint8_t*>(std::malloc(total == 0 ? 1 : total));
  if (s.bytes == nullptr) return s;
  if (!prefix.empty()) std::memcpy(s.bytes, prefix.data(), prefix.size());
  if (size > 0) std::memcpy(s.bytes + prefix.size(), data, size);
  s.size = static_cast<uint32_t>(total);
  return s;
}

// Decodes the whole stream plainly into `out` (reused between calls, so a
// long prefix costs no allocation), starting after the prefix when all of
// its tokens fit the capacity, which they do when its output does.
inline DecodeStatus decode_stream_plainly(const FuzzStream& s, size_t capacity,
                                          std::vector<uint8_t>& out) {
  if (s.prefix_output->size() <= capacity) {
    out.assign(s.prefix_output->begin(), s.prefix_output->end());
    return decode_plainly(s.bytes, s.size, capacity, s.prefix_size, out);
  }
  out.clear();
  return decode_plainly(s.bytes, s.size, capacity, 0, out);
}

inline std::vector<uint8_t>& plain_output() {
  static std::vector<uint8_t> out;
  return out;
}

// Output blocks of exactly their capacity. Small ones are heap blocks.
// Large ones end against an inaccessible page of one mapping that serves
// every call (fresh multi-MiB heap blocks cost page faults on every input),
// so a write past the capacity faults even without a sanitizer; with
// AddressSanitizer the far window before the block is poisoned, so a read
// before the output is reported too.
class OutputBlock {
 public:
  explicit OutputBlock(size_t capacity) : capacity_(capacity) {
    Region& r = region();
    if (capacity >= MIN_MAPPED && r.base != nullptr && capacity <= r.usable) {
      bytes_ = r.base + r.usable - capacity;
      poison(bytes_ - poisoned_before(), poisoned_before());
    } else {
      // One byte more when the capacity is 0, so the block has an address.
      owned_ = static_cast<uint8_t*>(std::malloc(capacity == 0 ? 1 : capacity));
      bytes_ = owned_;
    }
  }
  ~OutputBlock() {
    if (owned_ != nullptr) {
      std::free(owned_);
    } else if (bytes_ != nullptr) {
      unpoison(bytes_ - poisoned_before(), poisoned_before());
    }
  }
  OutputBlock(const OutputBlock&) = delete;
  OutputBlock& operator=(const OutputBlock&) = delete;

  uint8_t* bytes() const { return bytes_; }

 private:
  static constexpr size_t MIN_MAPPED = size_t{1} << 20;
  static constexpr size_t USABLE = size_t{64} << 20;

  // No match reaches further back than a far window.
  size_t poisoned_before() const {
    return std::min<size_t>(USABLE - capacity_, korvandel::FAR_WINDOW_SPAN + 8);
  }

  struct Region {
    uint8_t* base = nullptr;
    size_t usable = 0;
  };
  static Region& region() {
    static Region r = [] {
      Region made;
      const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
      const size_t usable = USABLE;
      void* p = mmap(nullptr, usable + page, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
      if (p == MAP_FAILED) return made;
      made.base = static_cast<uint8_t*>(p);
      made.usable = usable;
      mprotect(made.base + usable, page, PROT_NONE);
      return made;
    }();
    return r;
  }
  static void poison(uint8_t* from, size_t size) {
#if KORVANDEL_FUZZ_ASAN
    ASAN_POISON_MEMORY_REGION(from, size);
#else
    (void)from;
    (void)size;
#endif
  }
  static void unpoison(uint8_t* from, size_t size) {
#if KORVANDEL_FUZZ_ASAN
    ASAN_UNPOISON_MEMORY_REGION(from, size);
#else
    (void)from;
    (void)size;
#endif
  }

  size_t capacity_;
  uint8_t* bytes_ = nullptr;
  uint8_t* owned_ = nullptr;
};

// Checks measure_stream against the plain decoder; returns its result.
inline korvandel::StreamMeasure check_measure(const FuzzStream& s) {
  const korvandel::StreamMeasure measure = korvandel::measure_stream(s.bytes, s.size);
  std::vector<uint8_t>& want = plain_output();
  const DecodeStatus status = decode_stream_plainly(s, korvandel::reference::UNBOUNDED, want);
  if (measure.valid != (status == DecodeStatus::ok)) fail("measure_stream validity", 0);
  if (measure.valid && measure.decoded_size != want.size()) fail("measure_stream size", 0);
  return measure;
}

// Decodes into a block of exactly `capacity` bytes filled with `fill` and
// checks status and bytes against the plain decoder.
inline void check_decode(const FuzzStream& s, size_t capacity, uint8_t fill) {
  OutputBlock block(capacity);
  uint8_t* const output = block.bytes();
  if (output == nullptr) return;
  std::memset(output, fill, capacity);
  const DecodeResult got = korvandel::decode_buffer(s.bytes, s.size, output, capacity);
  std::vector<uint8_t>& want = plain_output();
  const DecodeStatus status = decode_stream_plainly(s, capacity, want);
  if (got.status != status) fail("status differs from the plain decoder", capacity);
  if (status == DecodeStatus::ok) {
    if (got.produced != want.size()) fail("produced count differs", capacity);
    if (!want.empty() && std::memcmp(output, want.data(), want.size()) != 0) {
      fail("decoded bytes differ", capacity);
    }
    // Nothing is written beyond the 8 scratch bytes after the result.
    for (size_t i = want.size() + korvandel::DECODE_WRITE_SLACK; i < capacity; ++i) {
      if (output[i] != fill) fail("a byte beyond the write slack changed", capacity);
    }
  }
}

inline uint32_t hash_input(const uint8_t* data, size_t size) {
  uint32_t hash = 2166136261u;
  for (size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 16777619u;
  return hash;
}

}  // namespace korvandel_fuzz
