#include "optimal_parse.h"

#include <algorithm>

#include "occurrence_searcher.h"
#include "packed_answers.h"
#include "stream_format.h"
#include "token_walk.h"
#include "token_writer.h"
#include "window_searcher.h"
#include "workspace_alignment.h"

namespace korvandel {
namespace {

// The parse's decisions, in the answers before they are rewritten for the
// walk: a match as its packed answer, a literal run of k bytes as
// LADDER_MISSED with k above the step bits.
inline uint32_t literal_run_decision(uint32_t count) {
  return LADDER_MISSED | count << STEP_BITS;
}

// The ladder step whose token has the given match length and width: the
// tiny-window steps for 1-byte tokens (which the counters count), the near
// window's for 2-byte ones, the far window's for 3-byte ones.
inline uint32_t step_for(uint32_t match_length, uint32_t width) {
  const bool short_match = match_length == SHORT_MATCH_LENGTH;
  switch (width) {
    case 1:
      return short_match ? TINY_WINDOW_SHORT_MATCH : TINY_WINDOW_TINY_MATCH;
    case 2:
      return short_match ? NEAR_WINDOW_SHORT_MATCH : NEAR_WINDOW_TINY_MATCH;
    default:
      return short_match ? FAR_WINDOW_SHORT_MATCH : FAR_WINDOW_TINY_MATCH;
  }
}

// The nearest occurrence of the key at biased position `at` that a match of
// `length` bytes may copy: at least `length` back, at most a far span. 0 for
// none. Occurrences closer than the length are stepped over along their own
// links, at most 7 of them.
inline uint32_t nearest_copyable(const uint32_t* previous, uint32_t mask, uint32_t at,
                                 uint32_t length) {
  uint32_t occurrence = previous[at & mask];
  while (occurrence != 0 && at - occurrence < length) occurrence = previous[occurrence & mask];
  return occurrence != 0 && at - occurrence <= FAR_WINDOW_SPAN ? occurrence : 0;
}

// The farthest occurrence within a 1-byte token's reach, from `occurrence`,
// one within it: the decoder then copies bytes it wrote longest ago.
inline uint32_t farthest_in_tiny_window(const uint32_t* previous, uint32_t mask, uint32_t at,
                                        uint32_t occurrence) {
  for (;;) {
    const uint32_t older = previous[occurrence & mask];
    if (older == 0 || at - older > TINY_WINDOW_SPAN) return occurrence;
    occurrence = older;
  }
}

constexpr uint32_t COST_RING = 16;  // costs of the next 8 positions and then some
static_assert(COST_RING > SHORT_MATCH_LENGTH && COST_RING > MAX_LITERAL_RUN);

}  // namespace

uint32_t parse_piece(const PreviousLinks& links, uint32_t input_size, uint32_t start, uint32_t end,
                     uint32_t penalty, uint32_t* answers) {
  const uint32_t* const short_previous = links.ring[SHORT_KEYS];
  const uint32_t* const tiny_previous = links.ring[TINY_KEYS];
  const uint32_t mask = links.ring_mask;
  // cost[p % COST_RING]: the cheapest path from p to the piece's end.
  uint32_t cost[COST_RING];
  cost[end % COST_RING] = 0;
  for (uint32_t p = end; p-- > start;) {
    uint32_t best = UINT32_MAX;
    uint32_t decision = 0;
    if (ladder_is_asked(p, input_size) && p + TINY_MATCH_LENGTH <= end) {
      const uint32_t at = p + POSITION_BIAS;
      if (p + SHORT_MATCH_LENGTH <= end) {
        const uint32_t occurrence = nearest_copyable(short_previous, mask, at, SHORT_MATCH_LENGTH);
        if (occurrence != 0) {
          const uint32_t width = match_token_width(at - occurrence);
          best = width * COST_SCALE + penalty + cost[(p + SHORT_MATCH_LENGTH) % COST_RING];
          decision = step_for(SHORT_MATCH_LENGTH, width) | (at - occurrence) << STEP_BITS;
        }
      }
      const uint32_t occurrence = nearest_copyable(tiny_previous, mask, at, TINY_MATCH_LENGTH);
      if (occurrence != 0) {
        const uint32_t width = match_token_width(at - occurrence);
        const uint32_t through =
            width * COST_SCALE + penalty + cost[(p + TINY_MATCH_LENGTH) % COST_RING];
        if (through < best) {
          best = through;
          decision = step_for(TINY_MATCH_LENGTH, width) | (at - occurrence) << STEP_BITS;
        }
      }
    }
    const uint32_t longest = std::min(end - p, MAX_LITERAL_RUN);
    for (uint32_t count = longest; count >= 1; --count) {
      const uint32_t through = (1 + count) * COST_SCALE + penalty + cost[(p + count) % COST_RING];
      if (through < best) {
        best = through;
        decision = literal_run_decision(count);
      }
    }
    cost[p % COST_RING] = best;
    answers[p - start] = decision;
  }

  // Along the path, from the piece's start: literals become misses, and
  // 1-byte matches move to the farthest occurrence in reach.
  for (uint32_t p = start; p < end;) {
    const uint32_t decision = answers[p - start];
    const uint32_t step = decision & ((1u << STEP_BITS) - 1);
    if (step == LADDER_MISSED) {
      const uint32_t count = decision >> STEP_BITS;
      for (uint32_t i = 0; i < count; ++i) answers[p - start + i] = LADDER_MISSED;
      p += count;
      continue;
    }
    const uint32_t length = LADDER_QUESTIONS[step].needle_length;
    uint32_t distance = decision >> STEP_BITS;
    if (step == TINY_WINDOW_SHORT_MATCH || step == TINY_WINDOW_TINY_MATCH) {
      const uint32_t at = p + POSITION_BIAS;
      const uint32_t* const previous =
          length == SHORT_MATCH_LENGTH ? short_previous : tiny_previous;
      distance = at - farthest_in_tiny_window(previous, mask, at, at - distance);
      answers[p - start] = step | distance << STEP_BITS;
    }
    p += length;
  }
  return cost[start % COST_RING];
}

size_t optimal_encoder_workspace_size(uint32_t input_size, uint32_t piece_size) {
  return occurrence_searcher_workspace_size(input_size) + WORKSPACE_ALIGNMENT +
         align_up(sizeof(uint32_t) * size_t{piece_size});
}

uint32_t encode_optimal(const uint8_t* input, uint32_t input_size, uint8_t* output,
                        uint32_t penalty, uint32_t piece_size, void* workspace, uint64_t hash_seed,
                        const ProgressSink& progress, EncodeStats* stats) {
  const WindowSearcher searcher = make_occurrence_searcher(input, input_size, workspace, hash_seed);
  uint32_t* const answers = reinterpret_cast<uint32_t*>(aligned_start(
      static_cast<uint8_t*>(workspace) + occurrence_searcher_workspace_size(input_size)));
  TokenWalk walk = start_token_walk(input, input_size, output);
  for (uint32_t start = 0; start < input_size;) {
    const uint32_t end = input_size - start > piece_size ? start + piece_size : input_size;
    const PreviousLinks links = occurrence_searcher_links(searcher, end);
    parse_piece(links, input_size, start, end, penalty, answers);
    walk_tokens(
        walk, end,
        [answers, start](uint32_t position) {
          return unpack_answer(answers[position - start], position);
        },
        progress);
    start = end;
  }
  return finish_token_walk(walk, stats);
}

}  // namespace korvandel
