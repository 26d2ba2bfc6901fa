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
  none,              // trusts the stream, as the format allows for its own output
  length,            // distance >= match length
  length_and_reach,  // also distance <= bytes produced, needed until a far window is out
};

enum class TokenLoopExit {
  limit_reached,  // the next token starts at or after in_limit
  exact_step,     // the next token is a literal run of 8 or more; decode it one by one
  invalid,        // the token at `in` has a distance its rules forbid
};

struct TokenLoopState {
  const uint8_t* in;  // first byte of the next token
  uint8_t* out;       // one past the last produced byte
};

// Decodes tokens while `state.in` < `in_limit`: per token one 4-byte load,
// one 8-byte load of the bytes after the token's first byte, one two-way
// branch and one 8-byte move. Returns with `state` at the first token it did
// not decode.
//
// The next token's first byte comes out of the 8-byte load already made
// (every token but a literal run of 8 or more ends inside it), so the chain
// from one token to the next is a shift rather than another load. A literal
// run of 8 or more would end beyond the loaded bytes: the loop stops before
// it with exact_step and leaves it to the caller.
//
// Needs from the caller: `output` is the start of the output buffer; the
// stream has DECODE_READ_SLACK readable bytes after `in_limit`'s stream end,
// and `in_limit` is at most that end; every token that starts below
// `in_limit` may write 8 bytes at `state.out`. No token, valid or not, yields
// more than 8 bytes per stream byte it takes, so an `in_limit` no further
// than (room after state.out - 8) / 8 bytes ahead keeps every write inside
// the room. With checks, the loop stops with invalid before the move of a
// match whose distance is below its length or (length_and_reach) above the
// bytes produced (for that test `output` must be the start of the buffer).
template <TokenChecks CHECKS>
inline TokenLoopExit run_token_loop(TokenLoopState& state, const uint8_t* in_limit,
                                    const uint8_t* output) {
  const uint8_t* in = state.in;
  uint8_t* out = state.out;
  TokenLoopExit exit = TokenLoopExit::limit_reached;
  if (in < in_limit) {
    uint64_t first = in[0];
    do {
      const uint64_t after = load_le64(in + 1);
      const uint32_t size_code = first & 3;
      if (size_code == SIZE_CODE_LITERAL) {
        // Literal header: count in bits 3-7, bit 2 disregarded.
        const uint32_t count = static_cast<uint32_t>(first >> 3);
        if (count > MAX_LITERAL_RUN) {
          exit = TokenLoopExit::exact_step;
          break;
        }
        store_le64(out, after);
        out += count;
        in += count + 1;
        first = (after >> (8 * count)) & 0xFF;
      } else {
        // Keep only the token's own bytes: 3, 2 or 1 of the word.
        const uint32_t word = load_le32(in);
        const uint32_t distance = (word & (0xFFFFFFFFu >> (8 * size_code))) >> 3;
        const uint32_t length = SHORT_MATCH_LENGTH - (word & TINY_LENGTH_FLAG);
        if constexpr (CHECKS != TokenChecks::none) {
          if (distance < length) {
            exit = TokenLoopExit::invalid;
            break;
          }
        }
        if constexpr (CHECKS == TokenChecks::length_and_reach) {
          // Compared as addresses, where going below the buffer is defined.
          if (reinterpret_cast<uintptr_t>(out) - distance < reinterpret_cast<uintptr_t>(output)) {
            exit = TokenLoopExit::invalid;
            break;
          }
        }
        move8(out, out - distance);
        out += length;
        in += token_width_for_size_code(size_code);
        // The next token starts 4 - size_code bytes on, inside the word: a
        // 32-bit shift by 32 - 8 * size_code, which -8 * size_code gives
        // once taken modulo 32.
        first = (word >> ((0u - 8 * size_code) & 31)) & 0xFF;
      }
    } while (in < in_limit);
  }
  state.in = in;
  state.out = out;
  return exit;
}

}  // namespace korvandel
