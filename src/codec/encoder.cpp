#include "encoder.h"

#include "byte_io.h"
#include "stream_format.h"

namespace korvandel {
namespace {

// How a hit of each ladder step (LADDER_QUESTIONS, same order) is coded.
struct StepCoding {
  uint32_t size_code;              // token width = 4 - size code
  uint32_t EncodeStats::*counter;  // the statistic a hit adds to, if any
};

// The first hit of the ladder decides the token; only the two tiny-window
// steps are counted.
constexpr StepCoding MATCH_LADDER[LADDER_MISSED] = {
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
    const uint32_t width = token_width_for_size_code(MATCH_LADDER[step].size_code);
    if (LADDER_QUESTIONS[step].span > (1u << (8 * width - 3)) - 1) return false;
  }
  return true;
}
static_assert(every_span_fits_its_token());

}  // namespace

uint32_t encode_buffer_with(const uint8_t* input, uint32_t input_size, uint8_t* output,
                            WindowSearcher searcher, const ProgressSink& progress,
                            EncodeStats* stats) {
  EncodeStats counters{0, 0, 0};
  uint32_t position = 0;
  uint32_t out = 0;
  uint32_t literal_count = 0;  // of the open literal run; 0 when none is open
  uint32_t header_at = 0;      // the open run's reserved header byte

  while (position < input_size) {
    const uint32_t old_position = position;
    bool matched = false;
    // Every window is empty at position 0, and no match is tried close to the
    // end; both tests are made once per position, not per ladder step.
    if (position != 0 && position + MATCH_TAIL_GUARD < input_size) {
      const LadderHit hit = searcher.run_ladder != nullptr
                                ? searcher.run_ladder(searcher.state, position)
                                : ask_ladder_step_by_step(searcher, position);
      if (hit.step != LADDER_MISSED) {
        const StepCoding& step = MATCH_LADDER[hit.step];
        const uint32_t match_length = LADDER_QUESTIONS[hit.step].needle_length;
        if (literal_count != 0) {
          output[header_at] = literal_header(literal_count);
          literal_count = 0;
        }
        const uint32_t value =
            match_token_value(position - hit.found, match_length, step.size_code);
        // A whole word is stored, of which the token keeps its width. The
        // bytes beyond it are overwritten by what follows: a match ends at
        // least 26 input bytes before the end, and the input's last
        // MATCH_TAIL_GUARD bytes are always literals, so more than 3 stream
        // bytes come after every match token and the store stays inside the
        // stream.
        store_le32(output + out, value);
        out += token_width_for_size_code(step.size_code);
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

  if (literal_count != 0) output[header_at] = literal_header(literal_count);
  if (stats != nullptr) *stats = counters;
  return out;
}

}  // namespace korvandel
