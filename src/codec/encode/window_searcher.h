// The question every step of the encoder's match ladder asks, behind a seam so
// that different search methods can answer it: where does the leftmost
// occurrence of the `needle_length` (4 or 8) bytes at `position` start, among
// the occurrences lying wholly inside input[window_start, position)?
//
// Any method that answers exactly this question gives the same stream.
#pragma once

#include <cstdint>

#include "stream_format.h"

namespace korvandel {

inline constexpr uint32_t NO_OCCURRENCE = UINT32_MAX;

// No match is tried at a position unless position + MATCH_TAIL_GUARD < input
// size, so the last 33 input bytes are always literals.
inline constexpr uint32_t MATCH_TAIL_GUARD = 33;

// The steps of the encoder's match ladder, in the order they are tried: from
// the best ratio of bytes consumed to token bytes (8 to 1) down to the worst
// (4 to 3). Each is named for its window and its needle: short (8 bytes) or
// tiny (4 bytes).
enum LadderStep : uint32_t {
  TINY_WINDOW_SHORT_MATCH,  // 1-byte token
  TINY_WINDOW_TINY_MATCH,   // 1-byte token
  NEAR_WINDOW_SHORT_MATCH,  // 2-byte token
  MID_WINDOW_SHORT_MATCH,   // 3-byte token
  FAR_WINDOW_SHORT_MATCH,   // 3-byte token
  NEAR_WINDOW_TINY_MATCH,   // 2-byte token
  MID_WINDOW_TINY_MATCH,    // 3-byte token
  FAR_WINDOW_TINY_MATCH,    // 3-byte token
  LADDER_MISSED,            // no step found an occurrence: a literal
};

// The first step of the encoder's match ladder that finds an occurrence at a
// position, and that occurrence's start. `step` is LADDER_MISSED when none does.
struct LadderHit {
  uint32_t step;  // a LadderStep
  uint32_t found;
};

// The encoder's match ladder as questions: the window each step searches,
// ending just before the position, and the needle length, in ladder order.
struct LadderQuestion {
  uint32_t span;
  uint32_t needle_length;
};

// A window's span never exceeds the largest distance its token form holds,
// and because a 2-byte token is only tried after the tiny window failed for
// the same length, and a 3-byte one after the near window did, each form's
// distances start where the smaller window ends.
inline constexpr LadderQuestion LADDER_QUESTIONS[LADDER_MISSED] = {
    /* TINY_WINDOW_SHORT_MATCH */ {TINY_WINDOW_SPAN, SHORT_MATCH_LENGTH},
    /* TINY_WINDOW_TINY_MATCH  */ {TINY_WINDOW_SPAN, TINY_MATCH_LENGTH},
    /* NEAR_WINDOW_SHORT_MATCH */ {NEAR_WINDOW_SPAN, SHORT_MATCH_LENGTH},
    /* MID_WINDOW_SHORT_MATCH  */ {MID_WINDOW_SPAN, SHORT_MATCH_LENGTH},
    /* FAR_WINDOW_SHORT_MATCH  */ {FAR_WINDOW_SPAN, SHORT_MATCH_LENGTH},
    /* NEAR_WINDOW_TINY_MATCH  */ {NEAR_WINDOW_SPAN, TINY_MATCH_LENGTH},
    /* MID_WINDOW_TINY_MATCH   */ {MID_WINDOW_SPAN, TINY_MATCH_LENGTH},
    /* FAR_WINDOW_TINY_MATCH   */ {FAR_WINDOW_SPAN, TINY_MATCH_LENGTH},
};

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

// The ladder asked one step at a time through find_leftmost, up to the first hit.
inline LadderHit ask_ladder_step_by_step(const WindowSearcher& searcher, uint32_t position) {
  for (uint32_t step = 0; step < LADDER_MISSED; ++step) {
    const LadderQuestion& question = LADDER_QUESTIONS[step];
    const uint32_t window_start = position > question.span ? position - question.span : 0;
    const uint32_t found =
        searcher.find_leftmost(searcher.state, position, window_start, question.needle_length);
    if (found != NO_OCCURRENCE) return LadderHit{step, found};
  }
  return LadderHit{LADDER_MISSED, NO_OCCURRENCE};
}

}  // namespace korvandel
