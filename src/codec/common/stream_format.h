// The token stream: a headerless run of byte-aligned tokens. The two lowest
// bits of a token's first byte (the size code) say what it is and how wide:
//
//   size code 0  literal run   header byte = count * 8, then count literals
//   size code 1  match token   3 bytes
//   size code 2  match token   2 bytes
//   size code 3  match token   1 byte
//
// A match token is the low bytes of V = distance * 8 + length_flag * 4 +
// size_code, lowest byte first; length_flag 1 means a tiny (4-byte) match,
// 0 a short (8-byte) match. No token ever produces more than 8 bytes, which
// is what lets the decoder move 8 bytes per token without a byte loop.
#pragma once

#include <cstddef>
#include <cstdint>

namespace korvandel {

inline constexpr uint32_t MAX_LITERAL_RUN = 7;
// The largest literal count a reader accepts; the encoder writes 1 to 7.
inline constexpr uint32_t MAX_DECODABLE_LITERAL_RUN = 8;

inline constexpr uint32_t SHORT_MATCH_LENGTH = 8;
inline constexpr uint32_t TINY_MATCH_LENGTH = 4;

// Look-back windows, by span in bytes.
inline constexpr uint32_t TINY_WINDOW_SPAN = 0x1F;     // 31, 1-byte tokens
inline constexpr uint32_t NEAR_WINDOW_SPAN = 0x1FFF;   // 8,191, 2-byte tokens
inline constexpr uint32_t MID_WINDOW_SPAN = 0x3FFFF;   // 262,143, 3-byte tokens
inline constexpr uint32_t FAR_WINDOW_SPAN = 0x1FFFFF;  // 2,097,151, 3-byte tokens

// Size codes (bits 0-1 of a token's first byte).
inline constexpr uint32_t SIZE_CODE_LITERAL = 0;
inline constexpr uint32_t SIZE_CODE_3_BYTES = 1;
inline constexpr uint32_t SIZE_CODE_2_BYTES = 2;
inline constexpr uint32_t SIZE_CODE_1_BYTE = 3;

// Bit 2 of a match token: set for a tiny (4-byte) match.
inline constexpr uint32_t TINY_LENGTH_FLAG = 4;

// The size code of a token, from its first byte in the low 8 bits of
// `first`; the bits above may hold anything.
inline constexpr uint32_t size_code_of(uint32_t first) {
  return first & 3;
}

inline constexpr uint32_t token_width_for_size_code(uint32_t size_code) {
  return 4 - size_code;
}

// The count of a literal run, from its header byte in the low 8 bits of
// `header`; bit 2 is disregarded.
inline constexpr uint32_t literal_count(uint32_t header) {
  return (header & 0xFF) >> 3;
}

// Eight times the count of a literal run, from its header byte in the low 8
// bits of `first` (the bits above may hold anything): the shift that brings
// the byte after the run's literals down from an 8-byte load of them.
inline constexpr uint64_t literal_count_bits(uint64_t first) {
  return first & 0xF8;
}

// The distance of a match token of `size_code` whose bytes, lowest first, are
// the low bytes of `word`. The bytes of `word` beyond the token's width are
// masked off, so they may hold whatever followed the token.
inline constexpr uint32_t match_distance(uint32_t word, uint32_t size_code) {
  return (word & (0xFFFFFFFFu >> (8 * size_code))) >> 3;
}

// The length of a match token, 4 or 8, from its first byte (or any word whose
// low byte it is), without a branch.
inline constexpr uint32_t match_length(uint32_t first) {
  return SHORT_MATCH_LENGTH - (first & TINY_LENGTH_FLAG);
}

// How many bits a word loaded from a match token's first byte holds of the
// token, so that shifting the word right by this many brings the next
// token's first byte down. A match token is 1 to 3 bytes wide, 32 - 8 *
// size_code bits, which -8 * size_code gives once taken modulo 32: one
// instruction fewer on the decoders' loop-carried chain.
inline constexpr uint32_t match_token_bits(uint32_t size_code) {
  return (0u - 8 * size_code) & 31;
}

// The largest distance a match token of `size_code` holds: its width's bits
// less the 3 of the length flag and the size code.
inline constexpr uint32_t largest_match_distance(uint32_t size_code) {
  return (1u << (8 * token_width_for_size_code(size_code) - 3)) - 1;
}

static_assert(match_token_bits(SIZE_CODE_1_BYTE) == 8 &&
              match_token_bits(SIZE_CODE_2_BYTES) == 16 &&
              match_token_bits(SIZE_CODE_3_BYTES) == 24);
static_assert(largest_match_distance(SIZE_CODE_1_BYTE) == TINY_WINDOW_SPAN &&
              largest_match_distance(SIZE_CODE_2_BYTES) == NEAR_WINDOW_SPAN &&
              largest_match_distance(SIZE_CODE_3_BYTES) == FAR_WINDOW_SPAN);

// Stream bytes of the token whose first byte is `first`: a literal run's
// header and its literals, or a match token's width. For a literal count
// above MAX_DECODABLE_LITERAL_RUN this is more than any valid token takes.
inline constexpr uint32_t token_size(uint8_t first) {
  const uint32_t size_code = size_code_of(first);
  return size_code == SIZE_CODE_LITERAL ? 1 + literal_count(first)
                                        : token_width_for_size_code(size_code);
}

static_assert(token_size(0x38) == 8 && token_size(0x42) == 2 && token_size(0xFF) == 1);

// The size code of the narrowest match token whose distance field holds
// `distance`: 1 byte up to 31, 2 bytes up to 8,191, else 3 bytes. Counted
// down from the 1-byte code rather than chosen by branches, which the
// compiler may keep and which in the fast encoder's loop go either way.
inline constexpr uint32_t size_code_for_distance(uint32_t distance) {
  return SIZE_CODE_1_BYTE - (distance > TINY_WINDOW_SPAN ? 1 : 0) -
         (distance > NEAR_WINDOW_SPAN ? 1 : 0);
}

static_assert(SIZE_CODE_2_BYTES == SIZE_CODE_1_BYTE - 1 &&
              SIZE_CODE_3_BYTES == SIZE_CODE_1_BYTE - 2);

// Bytes a match token at `distance` takes in the narrowest form.
inline constexpr uint32_t match_token_width(uint32_t distance) {
  return token_width_for_size_code(size_code_for_distance(distance));
}

static_assert(match_token_width(31) == 1 && match_token_width(32) == 2 &&
              match_token_width(8191) == 2 && match_token_width(8192) == 3 &&
              match_token_width(FAR_WINDOW_SPAN) == 3);

// The match rule, which every reader applies: a match copies bytes the
// output holds before the token. Its distance is at least its length, so
// that none of the bytes it copies is one it writes (which is what lets a
// decoder copy a match with one 8-byte move), and at most the bytes produced
// before it. A decoder that knows the second half holds (a far window is
// out) tests the first alone.
inline constexpr bool match_overlaps_itself(uint32_t distance, uint32_t length) {
  return distance < length;
}

inline constexpr bool match_reaches_before_output(uint64_t distance, uint64_t produced) {
  return distance > produced;
}

// Whether a match of `length` at `distance`, after `produced` bytes of
// output, breaks the rule above.
inline constexpr bool match_breaks_rule(uint32_t distance, uint32_t length, uint64_t produced) {
  return match_overlaps_itself(distance, length) || match_reaches_before_output(distance, produced);
}

static_assert(!match_breaks_rule(8, SHORT_MATCH_LENGTH, 8) &&
              match_breaks_rule(7, SHORT_MATCH_LENGTH, 100) &&
              match_breaks_rule(9, TINY_MATCH_LENGTH, 8) &&
              !match_breaks_rule(4, TINY_MATCH_LENGTH, 4));

// Tokens of docs/FORMAT.md, read with whatever bytes follow them.
static_assert(match_distance(0xEEEE1F42u, SIZE_CODE_2_BYTES) == 1000);
static_assert(match_distance(0xEE249F05u, SIZE_CODE_3_BYTES) == 300000);
static_assert(match_distance(0xEEEEEEFBu, SIZE_CODE_1_BYTE) == 31);
static_assert(match_length(0xFB) == SHORT_MATCH_LENGTH && match_length(0xFF) == TINY_MATCH_LENGTH);
static_assert(literal_count(0x0C) == 1 && literal_count(0x3D38) == 7);
static_assert(literal_count_bits(0x3D38) == 8 * 7 && size_code_of(0xEEFB) == SIZE_CODE_1_BYTE);

// V of a match token, whose low token-width bytes are the token.
inline constexpr uint32_t match_token_value(uint32_t distance, uint32_t match_length,
                                            uint32_t size_code) {
  return distance * 8 + (match_length == TINY_MATCH_LENGTH ? TINY_LENGTH_FLAG : 0) + size_code;
}

inline constexpr uint8_t literal_header(uint32_t count) {
  return static_cast<uint8_t>(count * 8);
}

// A literal run of `count` (at most 7) as one little-endian word: its header
// in the low byte and, above it, the first 7 of the 8 bytes `literals`, read
// as a little-endian word, holds. Of the word the run keeps its count + 1 low
// bytes.
inline constexpr uint64_t literal_run_word(uint64_t literals, uint32_t count) {
  return literals << 8 | literal_header(count);
}

static_assert(literal_run_word(0x0807060504030201u, 7) == 0x0706050403020138u);

// Worst-case stream size: one header byte per 7 literals, and every match
// token is shorter than the bytes it replaces.
inline constexpr uint64_t max_encoded_size(uint64_t input_size) {
  return input_size + (input_size + MAX_LITERAL_RUN - 1) / MAX_LITERAL_RUN;
}

}  // namespace korvandel
