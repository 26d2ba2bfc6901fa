// The decoder's token loop, shared by decode_buffer and by the benchmark's
// unchecked twin so that both time exactly the same instructions. Internal to
// the codec: nothing outside the decoder and bench/ includes it.
#pragma once

#include <cstdint>

#include "byte_io.h"
#include "stream_format.h"

namespace korvandel {

// Which tests a run of the token loop makes.
enum class TokenChecks {
  none,               // trusts the stream, as the format allows for its own output
  validity,           // literal counts and distance >= length; output far enough along
  validity_and_reach  // also distance <= produced, while fewer than a far window are out
};

struct TokenLoopState {
  const uint8_t* in;  // first byte of the next token
  uint8_t* out;       // one past the last produced byte
  uint32_t bad;       // nonzero once a literal count or a distance broke the rules
};

// Decodes tokens while `state.in` < `in_limit`, one 4-byte load, one branch and
// one 8-byte move each. `output` is the start of the output buffer (for the
// reach test).
//
// Needs from the caller: every token that starts below `in_limit` may read 9
// bytes from its start and write 8 bytes from `state.out`; the caller picks
// `in_limit` so both stay inside its buffers. Since no token, valid or not,
// produces more than 8 bytes per stream byte it consumes, an `in_limit` of
// at most (room after state.out - 8) / 8 bytes ahead keeps every write inside
// the room. With TokenChecks::validity the run leaves `bad` nonzero on a
// literal count above 8 or a distance below the match length (those tokens
// only produce wrong bytes, never a stray access); with validity_and_reach it
// also stops at once, returning false, on a distance above the bytes produced
// so far, before that token's load. Returns true otherwise.
template <TokenChecks CHECKS>
inline bool run_token_loop(TokenLoopState& state, const uint8_t* in_limit, const uint8_t* output) {
  const uint8_t* in = state.in;
  uint8_t* out = state.out;
  uint32_t bad = state.bad;
  while (in < in_limit) {
    const uint32_t word = load_le32(in);
    const uint32_t size_code = word & 3;
    if (size_code == SIZE_CODE_LITERAL) {
      // Literal header: count in bits 3-7, bit 2 disregarded.
      const uint32_t count = (word & 0xFF) >> 3;
      if constexpr (CHECKS != TokenChecks::none) bad |= (count + 7) >> 4;  // count > 8
      move8(out, in + 1);
      out += count;
      in += count + 1;
    } else {
      // Keep only the token's own bytes: 3, 2 or 1 of the word.
      const uint32_t distance = (word & (0xFFFFFFFFu >> (8 * size_code))) >> 3;
      const uint32_t length = SHORT_MATCH_LENGTH - (word & TINY_LENGTH_FLAG);
      if constexpr (CHECKS == TokenChecks::validity_and_reach) {
        if (distance > static_cast<uint64_t>(out - output)) {
          state.in = in;
          state.out = out;
          state.bad = bad;
          return false;
        }
      }
      if constexpr (CHECKS != TokenChecks::none) bad |= distance < length;
      move8(out, out - distance);
      out += length;
      in += 4 - size_code;
    }
  }
  state.in = in;
  state.out = out;
  state.bad = bad;
  return true;
}

}  // namespace korvandel
