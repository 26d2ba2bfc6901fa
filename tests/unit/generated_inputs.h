// Generated inputs that make a searcher or an encoder work hard: random bytes
// over small alphabets, periodic data, text-like words, and keys planted at
// chosen distances. Each is a pure function of its arguments.
#pragma once

#include <cstdint>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

namespace korvandel::testing_support {

inline std::vector<uint8_t> random_bytes(size_t size, uint32_t alphabet, uint32_t seed) {
  std::mt19937 generator(seed);
  std::vector<uint8_t> bytes(size);
  for (auto& byte : bytes) byte = static_cast<uint8_t>(generator() % alphabet);
  return bytes;
}

inline std::vector<uint8_t> periodic_bytes(size_t size, size_t period, uint32_t seed) {
  const std::vector<uint8_t> block = random_bytes(period, 256, seed);
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = block[i % period];
  return bytes;
}

// Text-like data: words from a small vocabulary, so keys recur at every
// distance and windows hold many occurrences of each.
inline std::vector<uint8_t> wordy_bytes(size_t size, uint32_t seed) {
  static const char* const WORDS[] = {
      "the ",    "of ",     "and ",  "to ",     "a ",  "in ",       "that ", "is ", "was ",
      "he ",     "for ",    "it ",   "with ",   "as ", "his ",      "on ",   "be ", "at ",
      "window ", "search ", "occur", "rence. ", "\n",  "leftmost ", "x"};
  std::mt19937 generator(seed);
  std::vector<uint8_t> bytes;
  bytes.reserve(size + 16);
  while (bytes.size() < size) {
    const char* word = WORDS[generator() % (sizeof WORDS / sizeof WORDS[0])];
    bytes.insert(bytes.end(), word, word + std::strlen(word));
  }
  bytes.resize(size);
  return bytes;
}

// Filler of bytes below 0x80 with a 4-byte key of high bytes planted at chosen
// positions: the key's only earlier occurrences lie where the test puts them.
// Plant i is key number plant.second at position plant.first.
inline std::vector<uint8_t> planted_key_bytes(
    size_t size, const std::vector<std::pair<uint32_t, uint8_t>>& plants) {
  std::vector<uint8_t> bytes = random_bytes(size, 128, 99);
  for (const auto& [at, key_number] : plants) {
    const uint8_t key[4] = {0xAB, 0xCD, 0xEF, static_cast<uint8_t>(0x80 + key_number)};
    std::memcpy(&bytes[at], key, sizeof key);
  }
  return bytes;
}

}  // namespace korvandel::testing_support
