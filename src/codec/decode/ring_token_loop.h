// The incremental decoder's sources of match bytes for decode_loop.h's token
// loop, for output whose earlier bytes lie partly in a ring. A match that
// reaches back before the run's start, or around the ring's wrap, takes its
// bytes from the ring in the loop, as long as they lie in one piece there;
// only a match whose bytes straddle the run's start or the ring's wrap leaves
// the loop. Internal to the codec.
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

// Matches of a run from frame.base on, whose bytes lie in the run or,
// reaching back k bytes before its start, in the ring: when k is at least
// the bytes they need from before the run, k <= frame.history, and the bytes
// do not wrap around the ring's end. Any other match, and one whose distance
// is below its length, stops the loop (the caller's exact path then
// decides). The ring is only read, and the 8-byte load of a match may read
// up to 7 bytes past its last slot.
struct RunSource {
  const RunFrame& frame;
  const uint8_t* found = nullptr;  // what refuses() found, for from()

  bool refuses(const uint8_t* out, uint32_t distance, uint32_t length) {
    if (match_overlaps_itself(distance, length)) return true;
    found = lookup(out, distance, length);
    return found == nullptr;
  }
  const uint8_t* from(const uint8_t*, uint32_t) const { return found; }

  // The bytes, or null when the loop must leave them to the exact path.
  const uint8_t* lookup(const uint8_t* out, uint32_t distance, uint32_t length) const {
    const auto in_run = static_cast<size_t>(out - frame.base);
    if (distance <= in_run) return out - distance;
    const size_t back = distance - in_run;
    size_t slot = frame.ring_end + frame.ring_size - back;
    if (slot >= frame.ring_size) slot -= frame.ring_size;
    if (back < length || back > frame.history || slot + length > frame.ring_size) return nullptr;
    return frame.ring + slot;
  }
};

// Matches of a run inside a ring of `ring_size` slots (followed by
// DECODE_READ_SLACK readable bytes) that all hold output: a match's bytes lie
// `distance` slots back, modulo the ring's size, and only those that wrap
// around its end stop the loop, besides a distance below the length. Needs
// distances below ring_size - 8, so that no source lies in the slots a
// token's 8-byte move has just overwritten. Where a source wraps follows the
// data, not a pattern, so its slot is worked out without a branch.
struct FullRingSource {
  const uint8_t* ring;
  size_t ring_size;
  const uint8_t* found = nullptr;  // what refuses() found, for from()

  bool refuses(const uint8_t* out, uint32_t distance, uint32_t length) {
    if (match_overlaps_itself(distance, length)) return true;
    const size_t at = static_cast<size_t>(out - ring) - distance;
    // at "below 0" wraps to a huge value; ring_size brings it back.
    const size_t slot = at + (ring_size & (0 - static_cast<size_t>(at > ring_size)));
    found = slot + length > ring_size ? nullptr : ring + slot;
    return found == nullptr;
  }
  const uint8_t* from(const uint8_t*, uint32_t) const { return found; }
};

// decode_loop.h's loop over a run from frame.base on (RunSource), with its
// needs on `in_limit` and on the room after `state.out`.
template <NoOps NO_OPS = NoOps::skip>
inline TokenLoopExit run_ring_token_loop(TokenLoopState& state, const uint8_t* in_limit,
                                         const RunFrame& frame) {
  return run_sourced_token_loop<NO_OPS>(state, in_limit, RunSource{frame});
}

// decode_loop.h's loop over a run inside a full ring (FullRingSource).
template <NoOps NO_OPS = NoOps::skip>
inline TokenLoopExit run_full_ring_token_loop(TokenLoopState& state, const uint8_t* in_limit,
                                              const uint8_t* ring, size_t ring_size) {
  return run_sourced_token_loop<NO_OPS>(state, in_limit, FullRingSource{ring, ring_size});
}

}  // namespace korvandel
