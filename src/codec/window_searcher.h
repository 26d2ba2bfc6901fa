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

// The first step of the encoder's match ladder that finds an occurrence at a
// position, and that occurrence's start. `step` is LADDER_MISSED when none does.
struct LadderHit {
  uint32_t step;  // 0 to 7, in ladder order
  uint32_t found;
};

inline constexpr uint32_t LADDER_MISSED = 8;

struct WindowSearcher {
  void* state;
  // Returns the start of the leftmost occurrence, or NO_OCCURRENCE. The
  // encoder asks at non-decreasing positions, each below input size - 33,
  // and with window_start < position.
  uint32_t (*find_leftmost)(void* state, uint32_t position, uint32_t window_start,
                            uint32_t needle_length);
  // Optional: the whole ladder at once, exactly what asking find_leftmost
  // step by step up to the first hit would give, for a searcher that can
  // share work between the steps. The encoder calls it, when present, at
  // non-decreasing positions p with 0 < p and p + 33 < input size, instead of
  // find_leftmost.
  LadderHit (*run_ladder)(void* state, uint32_t position) = nullptr;
};

}  // namespace korvandel
