// Small byte-string builders the unit tests share.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace korvandel::testing_support {

using Bytes = std::vector<uint8_t>;

// Keeps zero bytes held in the string, but a plain literal converted to one ends at its first
// zero.
inline Bytes bytes_of(const std::string& text) {
  return Bytes(text.begin(), text.end());
}

inline Bytes repeated(const Bytes& unit, size_t times) {
  Bytes out;
  // Zero times or an empty unit gives no bytes; a 3-byte unit taken 4 times gives 12.
  for (size_t i = 0; i < times; ++i) out.insert(out.end(), unit.begin(), unit.end());
  return out;
}

inline Bytes repeated(const std::string& unit, size_t times) {
  return repeated(bytes_of(unit), times);
}

inline Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  // Parts join in list order, and empty ones add nothing.
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

}  // namespace korvandel::testing_support
