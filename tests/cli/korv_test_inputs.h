// Inputs for korv's end-to-end tests and the streams the library makes of
// them: the bare ones Korvandel writes, and the checked ones korv writes by
// default.
#pragma once

#include <gtest/gtest.h>
#include <korvandel/korvandel.hpp>

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "support/checked_streams.h"

namespace korvandel_cli {

// Words in a random order: text that compresses to about a quarter.
inline std::vector<uint8_t> text_like(size_t size, uint32_t seed) {
  static const char* const WORDS[] = {"alpha ", "beta ", "gamma ", "delta ", "eps ",
                                      "zeta ",  "eta ",  "theta ", "iota\n", "kappa "};
  std::mt19937 random(seed);
  std::vector<uint8_t> bytes;
  while (bytes.size() < size) {
    const std::string word = WORDS[random() % 10];
    bytes.insert(bytes.end(), word.begin(), word.end());
  }
  bytes.resize(size);
  return bytes;
}

// The library's stream for `input`: what Korvandel writes for it.
inline std::vector<uint8_t> compressed(const std::vector<uint8_t>& input) {
  std::vector<uint8_t> stream(korvandel::compress_bound(input.size()));
  const korvandel::CodecResult r =
      korvandel::compress(input.data(), input.size(), stream.data(), stream.size());
  EXPECT_EQ(r.status, korvandel::CodecStatus::ok);
  stream.resize(r.size);
  return stream;
}

// The checked stream korv writes by default for `input`, in blocks of
// `block` bytes: what the library's compress_blocks() writes at korv's
// level, DEFAULT_LEVEL.
inline std::vector<uint8_t> checked(const std::vector<uint8_t>& input,
                                    size_t block = korvandel::DEFAULT_CHECKED_BLOCK_SIZE,
                                    int level = korvandel::DEFAULT_LEVEL) {
  const std::vector<uint8_t> stream =
      korvandel::testing_support::checked_stream(input, block, level);
  EXPECT_FALSE(stream.empty());
  return stream;
}

}  // namespace korvandel_cli
