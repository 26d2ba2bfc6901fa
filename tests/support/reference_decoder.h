// A plain decoder of the token stream for the tests and fuzzers to hold the
// codec against: the rules of docs/FORMAT.md applied one byte at a time, with
// none of the codec's own helpers (only its status names), so that a fault
// in those cannot hide itself. Slow and plain on purpose.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "decoder.h"

namespace korvandel::reference {

// One token as the format defines it.
struct PlainToken {
  size_t width;     // stream bytes it takes
  bool literal;     // a literal run, else a match
  size_t length;    // literal count, or match length (4 or 8)
  size_t distance;  // matches only
};

// Reads the token at stream[at] (at < size) from its own bytes only. Returns
// false when the end of the stream cuts it off.
inline bool read_token(const uint8_t* stream, size_t size, size_t at, PlainToken& token) {
  const uint8_t first = stream[at];
  token = PlainToken{0, false, 0, 0};
  if ((first & 3) == 0) {
    token.literal = true;
    token.length = first >> 3;
    token.width = 1 + token.length;
    return at + token.width <= size;
  }
  token.width = 4 - (first & 3);
  if (at + token.width > size) return false;
  uint32_t value = 0;
  for (size_t i = 0; i < token.width; ++i) value |= uint32_t{stream[at + i]} << (8 * i);
  token.distance = value >> 3;
  token.length = (value & 4) != 0 ? 4 : 8;
  return true;
}

// Whether a token read after `produced` output bytes keeps the rules of its
// kind: a literal count of at most 8; a distance of at least the match length
// and at most the bytes produced.
inline bool follows_rules(const PlainToken& token, size_t produced) {
  if (token.literal) return token.length <= 8;
  return token.distance >= token.length && token.distance <= produced;
}

// Appends the bytes of the token at stream[at], which follows the rules, one
// at a time.
inline void append_token(const uint8_t* stream, size_t at, const PlainToken& token,
                         std::vector<uint8_t>& out) {
  for (size_t i = 0; i < token.length; ++i) {
    out.push_back(token.literal ? stream[at + 1 + i] : out[out.size() - token.distance]);
  }
}

// Decodes stream[at, size) after the bytes already in `out`, appending to it,
// and stops at the first fault: a token that is cut off or breaks a rule
// (invalid_stream), else one whose bytes would take the output past
// `capacity` bytes in all (output_full). `out` then holds the bytes of the
// tokens before it. When `stopped_at` is given it receives where that token
// starts, or `size` when there is none.
inline DecodeStatus decode_plainly(const uint8_t* stream, size_t size, size_t capacity, size_t at,
                                   std::vector<uint8_t>& out, size_t* stopped_at = nullptr) {
  DecodeStatus status = DecodeStatus::ok;
  while (at < size) {
    PlainToken token;
    if (!read_token(stream, size, at, token) || !follows_rules(token, out.size())) {
      status = DecodeStatus::invalid_stream;
      break;
    }
    if (out.size() + token.length > capacity) {
      status = DecodeStatus::output_full;
      break;
    }
    append_token(stream, at, token, out);
    at += token.width;
  }
  if (stopped_at != nullptr) *stopped_at = at;
  return status;
}

inline constexpr size_t UNBOUNDED = SIZE_MAX / 2;

struct PlainDecoding {
  DecodeStatus status;
  std::vector<uint8_t> output;  // the bytes of the tokens before the first fault
};

// The whole stream decoded plainly into an output of `capacity` bytes.
inline PlainDecoding decode_plainly(const std::vector<uint8_t>& stream,
                                    size_t capacity = UNBOUNDED) {
  PlainDecoding decoded{DecodeStatus::ok, {}};
  decoded.status = decode_plainly(stream.data(), stream.size(), capacity, 0, decoded.output);
  return decoded;
}

}  // namespace korvandel::reference
