// Heap buffers owned by one object or call, released with it. malloc rather
// than new, so that nothing can throw and a growing block can be reallocated
// in place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace korvandel {

struct HeapBytes {
  uint8_t* bytes = nullptr;
  size_t capacity = 0;

  HeapBytes() = default;
  HeapBytes(const HeapBytes&) = delete;
  HeapBytes& operator=(const HeapBytes&) = delete;
  ~HeapBytes() { std::free(bytes); }
};

struct FreeBytes {
  void operator()(uint8_t* bytes) const { std::free(bytes); }
};

// A heap block owned by one call, released on every way out of it.
using ScratchBuffer = std::unique_ptr<uint8_t[], FreeBytes>;

// A block of `size` bytes (at least one, so that only a failure is null);
// null when memory ran out.
inline ScratchBuffer allocate_bytes(size_t size) {
  return ScratchBuffer{static_cast<uint8_t*>(std::malloc(size == 0 ? 1 : size))};
}

// Makes `buffer` hold at least `wanted` bytes, keeping its contents when
// `keep` says so; false when memory ran out (the buffer is then unchanged).
inline bool reserve(HeapBytes& buffer, size_t wanted, bool keep) {
  if (buffer.capacity >= wanted) return true;
  void* grown = nullptr;
  if (keep) {
    grown = std::realloc(buffer.bytes, wanted);
  } else {
    grown = std::malloc(wanted);
    if (grown != nullptr) std::free(buffer.bytes);
  }
  if (grown == nullptr) return false;
  buffer.bytes = static_cast<uint8_t*>(grown);
  buffer.capacity = wanted;
  return true;
}

// Gives the memory back; the buffer is then empty.
inline void release(HeapBytes& buffer) {
  std::free(buffer.bytes);
  buffer.bytes = nullptr;
  buffer.capacity = 0;
}

}  // namespace korvandel
