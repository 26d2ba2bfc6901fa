// Valid token streams made at random, for the decoders' tests: literal runs
// of 0 to 8 (now and then with the disregarded bit 2 set) and matches in
// every form whose field holds their distance, near and far, with the far
// window's very end favoured now and then. Built from stream_format.h's
// token helpers; the tests check what they decode to against the reference
// decoder, never against the generator.
#pragma once

#include <algorithm>
#include <cstdint>
#include <random>

#include "stream_format.h"
#include "support/byte_test_support.h"

namespace korvandel::testing_support {

// Appends the match token of `length` bytes at `distance` in the form of
// `size_code`, whose field must hold the distance.
inline void append_match(Bytes& stream, uint32_t distance, uint32_t length, uint32_t size_code) {
  const uint32_t value = match_token_value(distance, length, size_code);
  for (uint32_t i = 0; i < token_width_for_size_code(size_code); ++i)
    stream.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// Literal runs of 7 that produce exactly `count` pseudo-random bytes: a
// body that lets a match reach as far back as `count`.
inline Bytes literal_stream(size_t count, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes s;
  while (count > 0) {
    const size_t run = std::min<size_t>(count, MAX_LITERAL_RUN);
    s.push_back(literal_header(static_cast<uint32_t>(run)));
    for (size_t i = 0; i < run; ++i) s.push_back(static_cast<uint8_t>(rng()));
    count -= run;
  }
  return s;
}

// What a generated stream is made of.
struct StreamShape {
  int literal_percent;  // chance that the next token is a literal run
  int far_percent;      // chance that a match reaches anywhere in the far window,
                        // else it stays in the tiny one
  int alphabet;         // literal bytes are drawn from 0 .. alphabet-1 (at most 256)
};

// A valid stream that decodes to at least `min_output` bytes (at most 7
// more), drawn from `rng`, which moves on. It starts with literals, so that
// every match has bytes behind it. One far match in eight reaches within 64
// bytes of as far back as it may: the start of the output, or the far
// window's end.
inline Bytes make_valid_stream(std::mt19937& rng, size_t min_output, StreamShape shape) {
  const auto pick = [&rng](uint32_t low, uint32_t high) {
    return std::uniform_int_distribution<uint32_t>(low, high)(rng);
  };
  const auto top_literal = static_cast<uint32_t>(shape.alphabet - 1);
  Bytes stream;
  size_t produced = 0;
  while (produced < min_output) {
    if (produced < 8 || static_cast<int>(pick(0, 99)) < shape.literal_percent) {
      const uint32_t count = pick(0, 19) == 0 ? pick(0, 8) : pick(1, MAX_LITERAL_RUN);
      const uint8_t bit2 = pick(0, 15) == 0 ? 4 : 0;
      stream.push_back(static_cast<uint8_t>(literal_header(count) | bit2));
      for (uint32_t i = 0; i < count; ++i)
        stream.push_back(static_cast<uint8_t>(pick(0, top_literal)));
      produced += count;
      continue;
    }
    const uint32_t length = pick(0, 1) != 0 ? TINY_MATCH_LENGTH : SHORT_MATCH_LENGTH;
    const auto reach = static_cast<uint32_t>(std::min<size_t>(produced, FAR_WINDOW_SPAN));
    uint32_t distance = pick(length, std::min(reach, TINY_WINDOW_SPAN));
    if (static_cast<int>(pick(0, 99)) < shape.far_percent)
      distance = pick(0, 7) == 0 ? reach - pick(0, std::min<uint32_t>(reach - length, 64))
                                 : pick(length, reach);
    // Any form whose field holds the distance decodes the same way.
    uint32_t size_code = SIZE_CODE_3_BYTES;
    if (distance <= TINY_WINDOW_SPAN && pick(0, 7) != 0) {
      size_code = SIZE_CODE_1_BYTE;
    } else if (distance <= NEAR_WINDOW_SPAN && pick(0, 7) != 0) {
      size_code = SIZE_CODE_2_BYTES;
    }
    append_match(stream, distance, length, size_code);
    produced += length;
  }
  return stream;
}

// The same, from a generator of its own seeded with `seed`.
inline Bytes make_valid_stream(uint32_t seed, size_t min_output, StreamShape shape) {
  std::mt19937 rng(seed);
  return make_valid_stream(rng, min_output, shape);
}

}  // namespace korvandel::testing_support
