// The greedy encoder: one pass over the input, at each position the first hit
// of the eight-step match ladder, else a literal.
#pragma once

#include <cstdint>

#include "console_sink.h"
#include "window_searcher.h"

namespace korvandel {

// No match is tried at a position unless position + MATCH_TAIL_GUARD < input size.
inline constexpr uint32_t MATCH_TAIL_GUARD = 33;
inline constexpr uint32_t PROGRESS_STRIDE = 65536;

struct EncodeStats {
  uint32_t full_literal_runs;          // runs closed at 7 because an 8th literal followed
  uint32_t tiny_window_tiny_matches;   // ladder step 2: 4 bytes from the tiny window
  uint32_t tiny_window_short_matches;  // ladder step 1: 8 bytes from the tiny window
};

// Encodes input[0, input_size) into output and returns the compressed count.
// input_size is at most 2,147,483,647. Reads only the input. The output needs
// room for max_encoded_size(input_size) bytes; exactly the returned count is
// written, and no byte after it is touched. Prints the progress lines, the
// final progress line and the three statistics lines to `console`, all of it
// within the call. `stats`, when not null, receives the counters.
//
// The stream depends only on the searcher's answers. At each position p with
// 0 < p and p + MATCH_TAIL_GUARD < input_size the encoder asks, in ladder
// order and until the first answer that is not NO_OCCURRENCE, for needle
// lengths 8, 4, 8, 8, 8, 4, 4, 4 in the windows of span 31, 31, 8,191,
// 262,143, 2,097,151, 8,191, 262,143, 2,097,151, each starting at
// max(0, p - span); positions only grow from one question to the next. A
// searcher with run_ladder is instead asked once per such position for the
// whole ladder. The searcher must answer each question exactly (as the
// exhaustive searcher does) for the stream to be the format's one encoding of
// the input.
uint32_t encode_buffer_with(const uint8_t* input, uint32_t input_size, uint8_t* output,
                            WindowSearcher searcher, const ConsoleSink& console,
                            EncodeStats* stats = nullptr);

}  // namespace korvandel
