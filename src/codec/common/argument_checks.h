// The checks every entry point of the public interface makes on the buffers
// it is given, before it reads or writes any of them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace korvandel {

// A null pointer is fine only for an empty buffer.
inline bool bad_pointer(const void* pointer, size_t size) {
  return pointer == nullptr && size != 0;
}

// True when the `a_size` bytes at `a` and the `b_size` bytes at `b` share a
// byte. A call that reads one while it writes the other would read what it
// has just written, and give a wrong result without knowing it.
inline bool buffers_overlap(const void* a, size_t a_size, const void* b, size_t b_size) {
  if (a_size == 0 || b_size == 0) return false;
  const auto a_start = reinterpret_cast<uintptr_t>(a);
  const auto b_start = reinterpret_cast<uintptr_t>(b);
  return a_start < b_start ? b_start - a_start < a_size : a_start - b_start < b_size;
}

}  // namespace korvandel
