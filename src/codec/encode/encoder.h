// The greedy encoder: one pass over the input, at each position the first hit
// of the eight-step match ladder, else a literal.
#pragma once

#include <cstdint>

#include "korvandel/korvandel_types.hpp"
#include "window_searcher.h"

namespace korvandel {

// Encodes input[0, input_size) into output and returns the compressed count.
// input_size is at most 2,147,483,647. Reads only the input. The output needs
// room for max_encoded_size(input_size) bytes; exactly the returned count is
// written, and no byte after it is touched. Prints nothing: each time the
// position reaches or passes a multiple of PROGRESS_STRIDE it calls
// `progress.report` (when set) with the new position, and `stats`, when not
// null, receives the counters at the end.
//
// The stream depends only on the searcher's answers. At each position p with
// 0 < p and p + MATCH_TAIL_GUARD < input_size the encoder asks, in ladder
// order and until the first answer that is not NO_OCCURRENCE, the questions
// of LADDER_QUESTIONS; positions only grow from one question to the next. A
// searcher with run_ladder is instead asked once per such position for the
// whole ladder. The searcher must answer each question exactly (as the
// exhaustive searcher does) for the stream to be the format's one encoding of
// the input.
uint32_t encode_buffer_with(const uint8_t* input, uint32_t input_size, uint8_t* output,
                            WindowSearcher searcher,
                            const ProgressSink& progress = {nullptr, nullptr},
                            EncodeStats* stats = nullptr);

}  // namespace korvandel
