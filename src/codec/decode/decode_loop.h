// The decoders' token loop, one template for the buffer decoder, the
// incremental decoder's ring (ring_token_loop.h) and the benchmark's
// unchecked twin, so that all of them run, and the benchmark times, the same
// instructions. Internal to the codec: nothing outside the decoders and
// bench/ includes it.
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

// How far past `in_limit` the loop reads: a literal run of 7 that starts on
// the byte before it moves the 8 bytes after its header.
inline constexpr uint32_t TOKEN_LOOP_READ_REACH = 8;

enum class TokenLoopExit {
  limit_reached,  // the next token starts at or after in_limit
  exact_step,     // the next token is a literal run of 8 or more, or (with
                  // NoOps::stop) one of count 0; decode it one by one
  invalid,        // the token at `in` has a distance its rules forbid
};

// What the loop does with a literal run of count 0, a token that produces
// nothing: skip it, as every reader may, or stop before it with exact_step,
// for a reader that gives such tokens a meaning of its own (the framing of
// checked streams). Stopping costs nothing on other tokens: it shares the
// test for a run of 8 or more.
enum class NoOps { skip, stop };

// Whether a literal run of `count_bits` (eight times its count) leaves the
// loop: one unsigned comparison for both bounds.
template <NoOps NO_OPS>
inline bool literal_leaves_loop(uint64_t count_bits) {
  if constexpr (NO_OPS == NoOps::stop) {
    return count_bits - 8 > 8 * MAX_LITERAL_RUN - 8;
  } else {
    return count_bits > 8 * MAX_LITERAL_RUN;
  }
}

struct TokenLoopState {
  const uint8_t* in;  // first byte of the next token
  uint8_t* out;       // one past the last produced byte
};

// Decodes tokens while `state.in` < `in_limit` and returns with `state` at
// the first token it did not decode: the one token loop of every decoder,
// compiled for each of them with the `source` of its matches' bytes. Per
// token: one two-way branch on the size code and one 8-byte move; a match
// also loads its 4-byte word, takes its distance with a mask made by a shift
// and its length from bit 2. No per-byte loop, no table. Four tokens per pass
// of the loop.
//
// For every match the loop asks `source.refuses(out, distance, length)`:
// true stops the loop with invalid before the match (a distance its rules
// forbid, or bytes the caller's exact path must gather). Otherwise
// `source.from(out, distance)` gives the `length` bytes `distance` before
// `out`, readable for 8 bytes; a source may hand over there what refuses()
// found. BufferSource below is the buffer decoder's; the incremental
// decoder's, which find bytes in a ring, are in ring_token_loop.h. The source
// is a copy of the loop's own, so that its fields live in registers: with
// the tests apart from the pointer, the buffer decoder's loops compile to the
// very instructions they had as a loop of their own.
//
// The loop-carried chain is kept short: the next token's first byte is
// shifted out of bytes already loaded (a literal run's 8-byte move, or a
// match's word) instead of being loaded again once the cursor has moved. A
// literal run of 8 or more would end beyond those bytes, so the loop stops
// before one with exact_step and leaves it to the caller.
//
// Needs from the caller: the TOKEN_LOOP_READ_REACH bytes from `in_limit` on
// are readable (then no token the loop decodes is cut off by the stream's end
// either, when they are the stream's own); every token that starts below
// `in_limit` may write 8 bytes at its output position. No token, valid or
// not, yields more than 8 bytes per stream byte it takes, so an `in_limit` no
// further than (room after state.out) / 8 bytes ahead keeps every write inside
// the room.
template <NoOps NO_OPS, typename MatchSource>
inline TokenLoopExit run_sourced_token_loop(TokenLoopState& state, const uint8_t* in_limit,
                                            MatchSource source) {
  const uint8_t* in = state.in;
  uint8_t* out = state.out;
  TokenLoopExit exit = TokenLoopExit::limit_reached;
  if (in < in_limit) {
    // The next token's first byte in the low 8 bits; the bits above are
    // whatever followed it and are never looked at, which saves masking them
    // off on every token.
    uint64_t first = in[0];
    // One token; false when the loop must stop before it.
    auto decode_token = [&]() -> bool {
      const uint32_t size_code = size_code_of(static_cast<uint32_t>(first));
      if (size_code == SIZE_CODE_LITERAL) {
        // Kept as eight times the count, which is also how far the next
        // token's first byte sits in the moved bytes.
        const uint64_t count_bits = literal_count_bits(first);
        if (literal_leaves_loop<NO_OPS>(count_bits)) {
          exit = TokenLoopExit::exact_step;
          return false;
        }
        const uint64_t after = load_le64(in + 1);
        store_le64(out, after);
        out += count_bits >> 3;
        in += (count_bits >> 3) + 1;
        first = after >> count_bits;
        return true;
      }
      // The word holds the token's 3, 2 or 1 bytes and whatever follows
      // them, which match_distance masks off.
      const uint32_t word = load_le32(in);
      const uint32_t distance = match_distance(word, size_code);
      const uint32_t length = match_length(word);
      if (source.refuses(out, distance, length)) {
        exit = TokenLoopExit::invalid;
        return false;
      }
      move8(out, source.from(out, distance));
      out += length;
      in += token_width_for_size_code(size_code);
      // The next token starts inside the word.
      first = word >> match_token_bits(size_code);
      return true;
    };
    // A token that the loop decodes takes at most 8 stream bytes (a literal
    // run of more exits first), so while `in` is 24 bytes short of the limit
    // the next four tokens all start below it and need no test in between.
    const uint8_t* const group_limit = in_limit - in > 24 ? in_limit - 24 : in;
    bool going = true;
    while (going && in < group_limit) {
      going = decode_token() && decode_token() && decode_token() && decode_token();
    }
    while (going && in < in_limit) going = decode_token();
  }
  state.in = in;
  state.out = out;
  return exit;
}

// Matches whose bytes lie in one output buffer, before the match, with the
// tests CHECKS asks for; `output`, the buffer's start, serves the reach test.
template <TokenChecks CHECKS>
struct BufferSource {
  const uint8_t* output;

  bool refuses(const uint8_t* out, uint32_t distance, uint32_t length) const {
    if constexpr (CHECKS != TokenChecks::none) {
      if (match_overlaps_itself(distance, length)) return true;
    }
    if constexpr (CHECKS == TokenChecks::length_and_reach) {
      if (match_reaches_before_output(distance, static_cast<size_t>(out - output))) return true;
    }
    return false;
  }
  static const uint8_t* from(const uint8_t* out, uint32_t distance) { return out - distance; }
};

// The loop over one output buffer: with checks, it stops with invalid before
// the move of a match whose distance is below its length or
// (length_and_reach) above the bytes produced since `output`.
template <TokenChecks CHECKS, NoOps NO_OPS = NoOps::skip>
inline TokenLoopExit run_token_loop(TokenLoopState& state, const uint8_t* in_limit,
                                    const uint8_t* output) {
  return run_sourced_token_loop<NO_OPS>(state, in_limit, BufferSource<CHECKS>{output});
}

}  // namespace korvandel
