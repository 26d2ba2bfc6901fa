/*
 * Encodes a buffer by starting a token walk, driving it over the input with the searcher's
 * answers, then finishing it for the returned size and the counters.
 */
#include "encoder.h"

#include "token_walk.h"

namespace korvandel {

uint32_t encode_buffer_with(const uint8_t* input, uint32_t input_size, uint8_t* output,
                            WindowSearcher searcher, const ProgressSink& progress,
                            EncodeStats* stats) {
  TokenWalk walk = start_token_walk(input, input_size, output);
  walk_tokens(
      walk, input_size,
      [&searcher](uint32_t position) {
        // A null run_ladder is allowed; both branches must give the same answer, or the stream
        // would depend on the path taken.
        return searcher.run_ladder != nullptr ? searcher.run_ladder(searcher.state, position)
                                              : ask_ladder_step_by_step(searcher, position);
      },
      progress);
  return finish_token_walk(walk, stats);
}

}  // namespace korvandel
