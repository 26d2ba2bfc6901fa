// The match ladder answered from previous-occurrence links: what the
// occurrence searcher does once its tables hold a position, kept apart so
// that the parallel encoder, whose links are built by several threads at
// once, answers with the very same code.
//
// Two kinds of per-position data serve the ladder, for each needle length:
// - the key's previous exact occurrence at most one far span back (0: none),
//   in a ring indexed by biased position;
// - a near record: the first occurrence of the key at or after the near
//   window's far edge, kept as an offset back, and the key's next occurrence
//   when it came within a near span. It is inherited from the previous
//   occurrence's record by moving forward along next links (amortised O(1)),
//   and depends on nothing more than one near span back: records built from
//   a position P on, as if nothing came before P, are exact from
//   P + NEAR_WINDOW_SPAN on.
#pragma once

#include <cstdint>

#include "stream_format.h"
#include "window_searcher.h"

namespace korvandel {

// Positions are stored biased by POSITION_BIAS, which exceeds the far span: a
// window edge (biased position - span) then never wraps below zero, an edge
// below the bias stands for the clamped edge 0, and a stored 0 means "none".
inline constexpr uint32_t POSITION_BIAS = 1u << 22;

// Needle lengths by index: the 8-byte (short) and the 4-byte (tiny) keys.
inline constexpr uint32_t LENGTH_COUNT = 2;
inline constexpr uint32_t SHORT_KEYS = 0;
inline constexpr uint32_t TINY_KEYS = 1;

// Near-window data is read one near span behind a position, and its links
// from up to two near spans back.
inline constexpr uint32_t NEAR_RING = 1u << 14;
static_assert(NEAR_RING > 2 * NEAR_WINDOW_SPAN + 1);

// For each of the last NEAR_RING positions and each needle length: the first
// occurrence of its key at or after the near window's far edge, as an offset
// back (0: the position itself, nothing older in the window), and the key's
// next occurrence when it came within a near span.
struct NearRecord {
  uint32_t next[LENGTH_COUNT];
  uint16_t near_offset[LENGTH_COUNT];
};

// Fills the near-window offset of biased position `at`, given the key's
// previous occurrence, by moving the previous occurrence's first occurrence
// up to the new window edge. Every position passed was an occurrence within
// a near span of the next, so its link is in the ring; pointers only move
// forward, so this costs amortised O(1).
inline void follow_near_window(NearRecord* near, uint32_t length_index, uint32_t at,
                               uint32_t previous) {
  NearRecord& record = near[at % NEAR_RING];
  // A missing previous occurrence, 0, is more than a near span back too.
  if (previous + NEAR_WINDOW_SPAN < at) {
    record.near_offset[length_index] = 0;
    return;
  }
  NearRecord& older = near[previous % NEAR_RING];
  older.next[length_index] = at;
  uint32_t first_in_near = previous - older.near_offset[length_index];
  while (first_in_near + NEAR_WINDOW_SPAN < at) {
    first_in_near = near[first_in_near % NEAR_RING].next[length_index];
  }
  record.near_offset[length_index] = static_cast<uint16_t>(at - first_in_near);
}

// The oldest occurrence at or after `edge` of a key, found by walking back
// along the previous-occurrence ring `previous` (indexed by biased position
// masked with `ring_mask`) from `from`, an occurrence of it at or after the
// edge.
inline uint32_t walk_back(const uint32_t* previous, uint32_t ring_mask, uint32_t from,
                          uint32_t edge) {
  uint32_t reached = from;
  for (;;) {
    const uint32_t older = previous[reached & ring_mask];
    if (older < edge) return reached;
    reached = older;
  }
}

// The previous-occurrence rings of both needle lengths, indexed alike.
struct PreviousLinks {
  const uint32_t* ring[LENGTH_COUNT];
  uint32_t ring_mask;
};

// ladder_from_links answers the steps in this order.
constexpr bool ladder_order_is_as_run() {
  constexpr LadderQuestion RUN_ORDER[LADDER_MISSED] = {
      {TINY_WINDOW_SPAN, SHORT_MATCH_LENGTH}, {TINY_WINDOW_SPAN, TINY_MATCH_LENGTH},
      {NEAR_WINDOW_SPAN, SHORT_MATCH_LENGTH}, {MID_WINDOW_SPAN, SHORT_MATCH_LENGTH},
      {FAR_WINDOW_SPAN, SHORT_MATCH_LENGTH},  {NEAR_WINDOW_SPAN, TINY_MATCH_LENGTH},
      {MID_WINDOW_SPAN, TINY_MATCH_LENGTH},   {FAR_WINDOW_SPAN, TINY_MATCH_LENGTH}};
  for (uint32_t step = 0; step < LADDER_MISSED; ++step) {
    if (LADDER_QUESTIONS[step].span != RUN_ORDER[step].span ||
        LADDER_QUESTIONS[step].needle_length != RUN_ORDER[step].needle_length) {
      return false;
    }
  }
  return true;
}
static_assert(ladder_order_is_as_run());

// The whole ladder at biased position `at`, whose near record is `record`,
// every step answered from the same records. Biased window edges need no
// clamping: an edge below POSITION_BIAS lies before every stored position, as
// the clamped edge 0 lies before the input. The links must hold every
// position from one far span before `at` up to it.
inline LadderHit ladder_from_links(const PreviousLinks& links, const NearRecord& record,
                                   uint32_t at) {
  const uint32_t* const short_previous = links.ring[SHORT_KEYS];
  const uint32_t* const tiny_previous = links.ring[TINY_KEYS];
  const uint32_t mask = links.ring_mask;
  const uint32_t short_in_near = at - record.near_offset[SHORT_KEYS];
  const uint32_t tiny_in_near = at - record.near_offset[TINY_KEYS];
  const uint32_t tiny_edge = at - TINY_WINDOW_SPAN;
  // A first occurrence that is the position itself or overlaps it leaves the
  // window without an occurrence.
  const uint32_t short_in_tiny =
      short_in_near >= tiny_edge ? short_in_near : walk_back(short_previous, mask, at, tiny_edge);
  if (short_in_tiny + SHORT_MATCH_LENGTH <= at)
    return LadderHit{TINY_WINDOW_SHORT_MATCH, short_in_tiny - POSITION_BIAS};
  const uint32_t tiny_in_tiny =
      tiny_in_near >= tiny_edge ? tiny_in_near : walk_back(tiny_previous, mask, at, tiny_edge);
  if (tiny_in_tiny + TINY_MATCH_LENGTH <= at)
    return LadderHit{TINY_WINDOW_TINY_MATCH, tiny_in_tiny - POSITION_BIAS};
  if (short_in_near + SHORT_MATCH_LENGTH <= at)
    return LadderHit{NEAR_WINDOW_SHORT_MATCH, short_in_near - POSITION_BIAS};
  // The walks below pass only occurrences outside the narrower window, which
  // held none: each occurrence is passed a bounded number of times.
  const uint32_t short_in_mid =
      walk_back(short_previous, mask, short_in_near, at - MID_WINDOW_SPAN);
  if (short_in_mid + SHORT_MATCH_LENGTH <= at)
    return LadderHit{MID_WINDOW_SHORT_MATCH, short_in_mid - POSITION_BIAS};
  const uint32_t short_in_far = walk_back(short_previous, mask, short_in_mid, at - FAR_WINDOW_SPAN);
  if (short_in_far + SHORT_MATCH_LENGTH <= at)
    return LadderHit{FAR_WINDOW_SHORT_MATCH, short_in_far - POSITION_BIAS};
  if (tiny_in_near + TINY_MATCH_LENGTH <= at)
    return LadderHit{NEAR_WINDOW_TINY_MATCH, tiny_in_near - POSITION_BIAS};
  const uint32_t tiny_in_mid = walk_back(tiny_previous, mask, tiny_in_near, at - MID_WINDOW_SPAN);
  if (tiny_in_mid + TINY_MATCH_LENGTH <= at)
    return LadderHit{MID_WINDOW_TINY_MATCH, tiny_in_mid - POSITION_BIAS};
  const uint32_t tiny_in_far = walk_back(tiny_previous, mask, tiny_in_mid, at - FAR_WINDOW_SPAN);
  if (tiny_in_far + TINY_MATCH_LENGTH <= at)
    return LadderHit{FAR_WINDOW_TINY_MATCH, tiny_in_far - POSITION_BIAS};
  return LadderHit{LADDER_MISSED, NO_OCCURRENCE};
}

}  // namespace korvandel
