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

// Makes the searcher over `state.input`; `state` must outlive it. Each answer
// is one find_in_window call with input[window_start, position) as the
// haystack and input[position, position + needle_length) as the needle, so it
// reads exactly those bytes and needs them to exist. Any window_start <=
// position and any needle length are answered exactly, not only the
// encoder's questions; there is no state between answers.
WindowSearcher make_exhaustive_searcher(ExhaustiveSearchState& state);

}  // namespace korvandel
