// An owning heap block of bytes for the front ends: released on every way out
// of a function, so that every error path is a plain return.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace korvandel {

struct FreeBytes {
  void operator()(uint8_t* bytes) const { std::free(bytes); }
};

struct ByteBuffer {
  std::unique_ptr<uint8_t[], FreeBytes> bytes;
  size_t size = 0;  // bytes allocated

  uint8_t* data() const { return bytes.get(); }
  explicit operator bool() const { return bytes != nullptr; }
};

// A block of `size` bytes, contents undefined, or an empty ByteBuffer when
// memory ran out. malloc rather than new: a failed allocation is an outcome to
// report, not an exception, and the pages of a large block are only mapped
// when first touched.
inline ByteBuffer allocate_buffer(size_t size) {
  ByteBuffer buffer;
  // malloc(0) may give null; one byte keeps "allocated" and "out of memory" apart.
  buffer.bytes.reset(static_cast<uint8_t*>(std::malloc(size == 0 ? 1 : size)));
  buffer.size = buffer.bytes != nullptr ? size : 0;
  return buffer;
}

}  // namespace korvandel
