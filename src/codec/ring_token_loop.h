// The incremental decoder's token loops: decode_loop.h's loop for output
// whose earlier bytes lie partly in a ring. A match that reaches back before
// the run's start, or around the ring's wrap, takes its bytes from the ring
// in the loop, as long as they lie in one piece there; only a match whose
// bytes straddle the run's start or the ring's wrap leaves the loop.
// Internal to the codec.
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

// The loop of decode_loop.h with length tests, whose matches take their
// bytes where find_source(out, distance, length) says: a pointer to the
// `length` bytes `distance` before `out`, readable for 8 bytes, or null to
// stop the loop with `invalid` before the match (the caller's exact path
// then decides). Otherwise as run_token_loop: the same needs on `in_limit`
// and on the room after `state.out`, exact_step before a literal run of 8 or
// more, and `state` left at the first token not decoded.
template <NoOps NO_OPS, typename FindSource>
inline TokenLoopExit run_sourced_token_loop(TokenLoopState& state, const uint8_t* in_limit,
                                            FindSource find_source) {
  const uint8_t* in = state.in;
  uint8_t* out = state.out;
  TokenLoopExit exit = TokenLoopExit::limit_reached;
  if (in < in_limit) {
    uint64_t first = in[0];
    auto decode_token = [&]() -> bool {
      const uint32_t size_code = first & 3;
      if (size_code == SIZE_CODE_LITERAL) {
        const uint64_t count_bits = first & 0xF8;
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
      const uint32_t word = load_le32(in);
      const uint32_t distance = (word & (0xFFFFFFFFu >> (8 * size_code))) >> 3;
      const uint32_t length = SHORT_MATCH_LENGTH - (word & TINY_LENGTH_FLAG);
      const uint8_t* const from = distance < length ? nullptr : find_source(out, distance, length);
      if (from == nullptr) {
        exit = TokenLoopExit::invalid;
        return false;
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

// A run from frame.base on, whose matches take their bytes from the run or,
// reaching back k bytes before its start, from the ring: when k is at least
// the bytes they need from before the run, k <= frame.history, and the bytes
// do not wrap around the ring's end. The ring is only read, and the 8-byte
// load of a match may read up to 7 bytes past its last slot.
template <NoOps NO_OPS = NoOps::skip>
inline TokenLoopExit run_ring_token_loop(TokenLoopState& state, const uint8_t* in_limit,
                                         const RunFrame& frame) {
  return run_sourced_token_loop<NO_OPS>(
      state, in_limit,
      [&frame](const uint8_t* out, uint32_t distance, uint32_t length) -> const uint8_t* {
        const auto in_run = static_cast<size_t>(out - frame.base);
        if (distance <= in_run) return out - distance;
        const size_t back = distance - in_run;
        size_t slot = frame.ring_end + frame.ring_size - back;
        if (slot >= frame.ring_size) slot -= frame.ring_size;
        if (back < length || back > frame.history || slot + length > frame.ring_size)
          return nullptr;
        return frame.ring + slot;
      });
}

// A run inside a ring of `ring_size` slots (followed by DECODE_READ_SLACK
// readable bytes) that all hold output: a match's bytes lie `distance` slots
// back, modulo the ring's size, and only those that wrap around its end stop
// the loop. Needs distances below ring_size - 8, so that no source lies in
// the slots a token's 8-byte move has just overwritten. Where a source wraps
// follows the data, not a pattern, so its slot is worked out without a branch.
template <NoOps NO_OPS = NoOps::skip>
inline TokenLoopExit run_full_ring_token_loop(TokenLoopState& state, const uint8_t* in_limit,
                                              const uint8_t* ring, size_t ring_size) {
  return run_sourced_token_loop<NO_OPS>(
      state, in_limit,
      [ring, ring_size](const uint8_t* out, uint32_t distance, uint32_t length) -> const uint8_t* {
        const size_t at = static_cast<size_t>(out - ring) - distance;
        // at "below 0" wraps to a huge value; ring_size brings it back.
        const size_t slot = at + (ring_size & (0 - static_cast<size_t>(at > ring_size)));
        return slot + length > ring_size ? nullptr : ring + slot;
      });
}

}  // namespace korvandel
