// The incremental decoder's token loop: decode_loop.h's loop for a run of
// output whose earlier bytes lie partly in a ring. A match that reaches back
// before the run's start takes its bytes from the ring, in the loop, as long
// as they lie in one piece there; only a match whose bytes straddle the
// run's start or the ring's wrap leaves the loop. Internal to the codec.
#pragma once

#include <cstddef>
#include <cstdint>

#include "byte_io.h"
#include "decode_loop.h"
#include "stream_format.h"

namespace korvandel {

// Where a run writes and where it finds the output before its start.
struct RunFrame {
  const uint8_t* base;  // the run's first byte
  // The ring: `ring_size` slots followed by DECODE_READ_SLACK readable bytes,
  // of which slot ring_end - k (modulo ring_size) holds the byte k bytes
  // before `base`, for 1 <= k <= history.
  const uint8_t* ring;
  size_t ring_size;
  size_t ring_end;
  size_t history;  // bytes before `base` that exist: at most ring_size
};

// Decodes tokens while `state.in` < `in_limit`, as run_token_loop with
// length tests does (the same needs on `in_limit` and on the room after
// `state.out`), and returns with `state` at the first token it did not
// decode. A match reaching back k bytes before frame.base copies from the
// ring when 1 <= k - (bytes it needs from the run) and k <= frame.history
// and its bytes do not wrap around the ring's end; any other match reaching
// before frame.base, one whose distance is below its length, stops the loop
// with `invalid`, for the caller's exact path to decide. A literal run of 8
// or more stops it with exact_step. The ring's slots are only read, and the
// 8-byte load of a match may read up to 7 bytes past its last slot.
inline TokenLoopExit run_ring_token_loop(TokenLoopState& state, const uint8_t* in_limit,
                                         const RunFrame& frame) {
  const uint8_t* in = state.in;
  uint8_t* out = state.out;
  TokenLoopExit exit = TokenLoopExit::limit_reached;
  if (in < in_limit) {
    uint64_t first = in[0];
    auto decode_token = [&]() -> bool {
      const uint32_t size_code = first & 3;
      if (size_code == SIZE_CODE_LITERAL) {
        const uint64_t count_bits = first & 0xF8;
        if (count_bits > 8 * MAX_LITERAL_RUN) {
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
      const uint32_t word = load_le32(in);
      const uint32_t distance = (word & (0xFFFFFFFFu >> (8 * size_code))) >> 3;
      const uint32_t length = SHORT_MATCH_LENGTH - (word & TINY_LENGTH_FLAG);
      if (distance < length) {
        exit = TokenLoopExit::invalid;
        return false;
      }
      const auto in_run = static_cast<size_t>(out - frame.base);
      const uint8_t* from;
      if (distance <= in_run) {
        from = out - distance;
      } else {
        // Bytes before the run: `back` before its start, where they must
        // all lie, in one piece of the ring.
        const size_t back = distance - in_run;
        size_t slot = frame.ring_end + frame.ring_size - back;
        if (slot >= frame.ring_size) slot -= frame.ring_size;
        if (back < length || back > frame.history || slot + length > frame.ring_size) {
          exit = TokenLoopExit::invalid;
          return false;
        }
        from = frame.ring + slot;
      }
      move8(out, from);
      out += length;
      in += token_width_for_size_code(size_code);
      first = word >> ((0u - 8 * size_code) & 31);
      return true;
    };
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

}  // namespace korvandel
