#include "exhaustive_searcher.h"

#include "window_search.h"

namespace korvandel {
namespace {

uint32_t find_leftmost_in_whole_window(void* state, uint32_t position, uint32_t window_start,
                                       uint32_t needle_length) {
  return find_leftmost_exhaustively(static_cast<const ExhaustiveSearchState*>(state)->input,
                                    position, window_start, needle_length);
}

}  // namespace

uint32_t find_leftmost_exhaustively(const uint8_t* input, uint32_t position, uint32_t window_start,
                                    uint32_t needle_length) {
  // The needle is the input at the position, right behind the window; the
  // search never lets an occurrence run into it.
  const uint8_t* const found = find_in_window(input + window_start, input + position,
                                              position - window_start, needle_length);
  return found == nullptr ? NO_OCCURRENCE : static_cast<uint32_t>(found - input);
}

WindowSearcher make_exhaustive_searcher(ExhaustiveSearchState& state) {
  return WindowSearcher{&state, find_leftmost_in_whole_window};
}

}  // namespace korvandel
