// A ladder answer for one position in 4 bytes, as the encoders that work out
// their tokens ahead of the walk keep them (the parallel encoder's workers,
// the optimal parse): the step in the low 4 bits, the distance back to the
// occurrence (at most FAR_WINDOW_SPAN, 21 bits) above them.
#pragma once

#include <cstdint>

#include "stream_format.h"
#include "window_searcher.h"

namespace korvandel {

inline constexpr uint32_t STEP_BITS = 4;
static_assert(LADDER_MISSED < (1u << STEP_BITS) && FAR_WINDOW_SPAN < (1u << (32 - STEP_BITS)));

inline uint32_t pack_answer(const LadderHit& hit, uint32_t position) {
  return hit.step == LADDER_MISSED ? LADDER_MISSED : hit.step | (position - hit.found) << STEP_BITS;
}

inline LadderHit unpack_answer(uint32_t packed, uint32_t position) {
  return LadderHit{packed & ((1u << STEP_BITS) - 1), position - (packed >> STEP_BITS)};
}

}  // namespace korvandel
