// The question every step of the encoder's match ladder asks, behind a seam so
// that different search methods can answer it: where does the leftmost
// occurrence of the `needle_length` (4 or 8) bytes at `position` start, among
// the occurrences lying wholly inside input[window_start, position)?
//
// Any method that answers exactly this question gives the same stream.
#pragma once

#include <cstdint>

namespace korvandel {

inline constexpr uint32_t NO_OCCURRENCE = UINT32_MAX;

struct WindowSearcher {
  void* state;
  // Returns the start of the leftmost occurrence, or NO_OCCURRENCE. The
  // encoder asks at non-decreasing positions, each below input size - 33,
  // and with window_start < position.
  uint32_t (*find_leftmost)(void* state, uint32_t position, uint32_t window_start,
                            uint32_t needle_length);
};

}  // namespace korvandel
