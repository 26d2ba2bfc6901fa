// A fuzzer's input read as the numbers that pick its case: little-endian
// values of one to four bytes in turn, zeros once the input is spent, so that
// every input, however short, picks a whole case.
#pragma once

#include <cstddef>
#include <cstdint>

namespace korvandel_fuzz {

struct FuzzBytes {
  const uint8_t* data;
  size_t size;
  size_t at = 0;

  // The next `bytes` bytes (at most 4), the first the least significant.
  uint32_t next(uint32_t bytes) {
    uint32_t value = 0;
    for (uint32_t i = 0; i < bytes; ++i) value |= uint32_t{at < size ? data[at++] : 0u} << (8 * i);
    return value;
  }
};

}  // namespace korvandel_fuzz
