// Generated inputs that make a searcher or an encoder work hard: random bytes
// over small alphabets, periodic data, text-like words, and keys planted at
// chosen distances. Each is a pure function of its arguments. Also the table
// of the searcher's hard cases that its tests and the parallel encoder's
// tests both run.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <ostream>
#include <random>
#include <string>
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

// Long enough for a far window and 70,000 positions beyond it.
inline constexpr size_t FAR_CROSSING_SIZE = (size_t{1} << 21) + 70000;

// FAR_CROSSING_SIZE bytes in which key 0 recurs only beyond the far window,
// at distance 2,097,152 (from 500), and key 1 at exactly its edge, 2,097,151
// (from 40,000).
inline std::vector<uint8_t> far_edge_key_bytes() {
  return planted_key_bytes(FAR_CROSSING_SIZE,
                           {{500, 0}, {500 + 2097152, 0}, {40000, 1}, {40000 + 2097151, 1}});
}

struct GeneratedInput {
  std::string name;
  std::function<std::vector<uint8_t>()> make;
};

inline void PrintTo(const GeneratedInput& input, std::ostream* out) {
  *out << input.name;
}

// The searcher's hard cases: all-zero input, whose walk paths four or eight
// bytes out of phase never meet; random bytes, all literals; periods around
// every window span; small alphabets and words; keys recurring at the far
// edge and just beyond it. Then `extras`, a test's own.
inline std::vector<GeneratedInput> hard_inputs(const std::vector<GeneratedInput>& extras) {
  std::vector<GeneratedInput> all = {
      {"zeros_crossing_far_window", [] { return std::vector<uint8_t>(FAR_CROSSING_SIZE, 0); }},
      {"random", [] { return random_bytes(300000, 256, 1); }},
      {"random_crossing_far_window", [] { return random_bytes(FAR_CROSSING_SIZE, 256, 2); }},
      {"period_3", [] { return periodic_bytes(100000, 3, 3); }},
      {"period_31", [] { return periodic_bytes(100000, 31, 4); }},
      {"period_32", [] { return periodic_bytes(100000, 32, 5); }},
      {"period_33", [] { return periodic_bytes(100000, 33, 6); }},
      {"period_100", [] { return periodic_bytes(100000, 100, 7); }},
      {"period_8191", [] { return periodic_bytes(60000, 8191, 8); }},
      {"period_8192", [] { return periodic_bytes(60000, 8192, 9); }},
      {"period_8193", [] { return periodic_bytes(60000, 8193, 10); }},
      {"period_262143", [] { return periodic_bytes(800000, 262143, 11); }},
      {"period_262144", [] { return periodic_bytes(800000, 262144, 12); }},
      {"period_262145", [] { return periodic_bytes(800000, 262145, 13); }},
      {"period_2097151", [] { return periodic_bytes(FAR_CROSSING_SIZE, 2097151, 14); }},
      {"period_2097152", [] { return periodic_bytes(FAR_CROSSING_SIZE, 2097152, 15); }},
      {"two_letters", [] { return random_bytes(200000, 2, 16); }},
      {"four_letters", [] { return random_bytes(200000, 4, 17); }},
      {"words", [] { return wordy_bytes(300000, 19); }},
      {"key_recurring_beyond_far_window", far_edge_key_bytes},
  };
  all.insert(all.end(), extras.begin(), extras.end());
  return all;
}

}  // namespace korvandel::testing_support
