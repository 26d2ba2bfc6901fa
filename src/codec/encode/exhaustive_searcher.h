// The reference window searcher: every ladder step is one find_in_window call
// over the whole window. Slow, and the definition of what the faster
// searchers must answer.
#pragma once

#include <cstdint>

#include "window_searcher.h"

namespace korvandel {

struct ExhaustiveSearchState {
  const uint8_t* input;
};

// The exhaustive answer to one question: the start of the leftmost
// occurrence of input[position, position + needle_length) lying wholly inside
// input[window_start, position), or NO_OCCURRENCE. One find_in_window call,
// which reads exactly those bytes and needs them to exist; any window_start
// <= position and any needle length are answered exactly.
uint32_t find_leftmost_exhaustively(const uint8_t* input, uint32_t position, uint32_t window_start,
                                    uint32_t needle_length);

// Makes the searcher over `state.input`; `state` must outlive it. Each answer
// is find_leftmost_exhaustively's, for any question and not only the
// encoder's; there is no state between answers.
WindowSearcher make_exhaustive_searcher(ExhaustiveSearchState& state);

}  // namespace korvandel
