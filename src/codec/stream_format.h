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

// Bytes the decoder may write past the last byte it produces.
inline constexpr uint32_t DECODE_WRITE_SLACK = 8;
// Bytes the decoder may read past the end of the stream.
inline constexpr uint32_t DECODE_READ_SLACK = 8;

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

inline constexpr uint32_t token_width_for_size_code(uint32_t size_code) {
  return 4 - size_code;
}

// V of a match token, whose low token-width bytes are the token.
inline constexpr uint32_t match_token_value(uint32_t distance, uint32_t match_length,
                                            uint32_t size_code) {
  return distance * 8 + (match_length == TINY_MATCH_LENGTH ? TINY_LENGTH_FLAG : 0) + size_code;
}

inline constexpr uint8_t literal_header(uint32_t count) {
  return static_cast<uint8_t>(count * 8);
}

// Worst-case stream size: one header byte per 7 literals, and every match
// token is shorter than the bytes it replaces.
inline constexpr uint64_t max_encoded_size(uint64_t input_size) {
  return input_size + (input_size + MAX_LITERAL_RUN - 1) / MAX_LITERAL_RUN;
}

}  // namespace korvandel
