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

// The searcher reads input through `state`, which must outlive it.
WindowSearcher make_exhaustive_searcher(ExhaustiveSearchState& state);

}  // namespace korvandel
