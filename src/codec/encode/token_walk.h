// The greedy walk that turns ladder answers into tokens: at each position the
// first hit of the match ladder becomes a match token and the walk moves past
// it, else the byte joins the open literal run. Where the answers come from is
// the caller's choice: the one-thread encoder asks its searcher as it goes,
// the parallel encoder reads answers its workers worked out beforehand. Both
// walk here, so the tokens, counters and progress reports are one code's.
#pragma once

#include <cstdint>

#include "byte_io.h"
#include "korvandel/korvandel_types.hpp"
#include "stream_format.h"
#include "token_writer.h"
#include "window_searcher.h"

namespace korvandel {

// How a hit of each ladder step (LADDER_QUESTIONS, same order) is coded.
struct StepCoding {
  uint32_t size_code;              // token width = 4 - size code
  uint32_t EncodeStats::*counter;  // the statistic a hit adds to, if any
};

// The first hit of the ladder decides the token; only the two tiny-window
// steps are counted.
inline constexpr StepCoding MATCH_LADDER[LADDER_MISSED] = {
    /* TINY_WINDOW_SHORT_MATCH */ {SIZE_CODE_1_BYTE, &EncodeStats::tiny_window_short_matches},
    /* TINY_WINDOW_TINY_MATCH  */ {SIZE_CODE_1_BYTE, &EncodeStats::tiny_window_tiny_matches},
    /* NEAR_WINDOW_SHORT_MATCH */ {SIZE_CODE_2_BYTES, nullptr},
    /* MID_WINDOW_SHORT_MATCH  */ {SIZE_CODE_3_BYTES, nullptr},
    /* FAR_WINDOW_SHORT_MATCH  */ {SIZE_CODE_3_BYTES, nullptr},
    /* NEAR_WINDOW_TINY_MATCH  */ {SIZE_CODE_2_BYTES, nullptr},
    /* MID_WINDOW_TINY_MATCH   */ {SIZE_CODE_3_BYTES, nullptr},
    /* FAR_WINDOW_TINY_MATCH   */ {SIZE_CODE_3_BYTES, nullptr},
};

// A window's span never exceeds the largest distance its token form holds,
// so a found distance always fits: 5, 13 or 21 bits behind the 3 low bits.
constexpr bool every_span_fits_its_token() {
  for (uint32_t step = 0; step < LADDER_MISSED; ++step) {
    if (LADDER_QUESTIONS[step].span > largest_match_distance(MATCH_LADDER[step].size_code)) {
      return false;
    }
  }
  return true;
}
static_assert(every_span_fits_its_token());

// Whether the encoder asks the ladder at `position`: every window is empty at
// position 0, and no match is tried close to the end.
inline bool ladder_is_asked(uint32_t position, uint32_t input_size) {
  return position != 0 && position + MATCH_TAIL_GUARD < input_size;
}

// Where a walk stands: the next input position and stream byte, the open
// literal run and the counters so far.
struct TokenWalk {
  const uint8_t* input;
  uint32_t input_size;
  uint8_t* output;
  uint32_t position;
  uint32_t out;
  uint32_t literal_count;  // of the open literal run; 0 when none is open
  uint32_t header_at;      // the open run's reserved header byte
  EncodeStats counters;
};

// A walk at position 0 of input[0, input_size), writing to output from its
// first byte.
inline TokenWalk start_token_walk(const uint8_t* input, uint32_t input_size, uint8_t* output) {
  return TokenWalk{input, input_size, output, 0, 0, 0, 0, EncodeStats{0, 0, 0}};
}

// Walks from walk.position until the position reaches `end` (at most the
// input size; the last token may carry it up to 7 bytes past). At each
// position where ladder_is_asked holds it takes the hit from
// `ladder_at(position)`, a LadderHit, called at increasing positions and only
// there. Reports progress as encode_buffer_with promises. The output needs
// room for max_encoded_size(input_size) bytes in all.
template <typename LadderAt>
inline void walk_tokens(TokenWalk& walk, uint32_t end, LadderAt&& ladder_at,
                        const ProgressSink& progress) {
  // Locals rather than the record's fields: every byte stored into the output
  // could alias a field and force a reload.
  const uint8_t* const input = walk.input;
  const uint32_t input_size = walk.input_size;
  uint8_t* const output = walk.output;
  uint32_t position = walk.position;
  uint32_t out = walk.out;
  uint32_t literal_count = walk.literal_count;
  uint32_t header_at = walk.header_at;
  EncodeStats counters = walk.counters;

  while (position < end) {
    const uint32_t old_position = position;
    bool matched = false;
    // Both tests are made once per position, not per ladder step.
    if (ladder_is_asked(position, input_size)) {
      const LadderHit hit = ladder_at(position);
      if (hit.step != LADDER_MISSED) {
        const StepCoding& step = MATCH_LADDER[hit.step];
        const uint32_t match_length = LADDER_QUESTIONS[hit.step].needle_length;
        if (literal_count != 0) {
          output[header_at] = literal_header(literal_count);
          literal_count = 0;
        }
        // The token's word store reaches up to 3 bytes beyond it, which what
        // follows overwrites: a match ends at least 26 input bytes before the
        // end, and the input's last MATCH_TAIL_GUARD bytes are always
        // literals, so more than 3 stream bytes come after every match token
        // and the store stays inside the stream.
        out = put_match_token(output, out, position - hit.found, match_length, step.size_code);
        position += match_length;
        if (step.counter != nullptr) ++(counters.*step.counter);
        matched = true;
      }
    }

    if (!matched) {
      if (literal_count == MAX_LITERAL_RUN) {
        // An eighth literal: the run is full and this byte opens the next one.
        output[header_at] = literal_header(MAX_LITERAL_RUN);
        ++counters.full_literal_runs;
        literal_count = 0;
      }
      if (literal_count == 0) header_at = out++;
      output[out++] = input[position++];
      ++literal_count;
    }

    // The position has reached or passed a multiple of the stride exactly when
    // its offset inside the stride went down.
    if (position % PROGRESS_STRIDE < old_position % PROGRESS_STRIDE && progress.report != nullptr) {
      progress.report(progress.context, position, input_size);
    }
  }

  walk.position = position;
  walk.out = out;
  walk.literal_count = literal_count;
  walk.header_at = header_at;
  walk.counters = counters;
}

// Closes the open literal run of a walk that has reached the input's end,
// hands the counters to `stats` when not null, and returns the stream size.
inline uint32_t finish_token_walk(TokenWalk& walk, EncodeStats* stats) {
  if (walk.literal_count != 0) walk.output[walk.header_at] = literal_header(walk.literal_count);
  if (stats != nullptr) *stats = walk.counters;
  return walk.out;
}

}  // namespace korvandel
