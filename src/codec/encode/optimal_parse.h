// The optimal parse of the upper compression levels: the tokens of a piece of
// the input chosen as a shortest path over its positions, from exact
// previous-occurrence data (occurrence_ladder.h), where every literal run of
// 1 to 7 bytes, every 4-byte and every 8-byte match is an edge that costs its
// stream bytes, plus a penalty per token that trades a little ratio for
// fewer tokens and so faster decoding.
//
// A match costs 1, 2 or 3 bytes by the distance of the nearest occurrence
// that it may copy (at least its length back), so the nearest is all the
// parse needs to know. Which occurrence a chosen match then names is free as
// far as size goes, and it sets how fast the stream decodes: a 1-byte token
// takes the farthest occurrence within its 31-byte reach, whose bytes the
// decoder wrote longest ago, 2- and 3-byte tokens the nearest, whose bytes
// are likeliest still in a cache.
//
// The input is cut into pieces of a fixed size, each parsed alone: its path
// starts at its first position and ends at its last, and its matches may
// reach back into anything before it. So the tokens depend on the input, the
// piece size and the penalty alone, on any number of threads; cutting costs
// less than 0.01% of the stream on 64 KiB pieces.
#pragma once

#include <cstddef>
#include <cstdint>

#include "korvandel/korvandel_types.hpp"
#include "occurrence_ladder.h"

namespace korvandel {

// The piece of every level that parses optimally: the parallel encoder's
// segment, so that its workers parse one piece each.
inline constexpr uint32_t OPTIMAL_PIECE = 64u << 10;

// A token's cost is its bytes times COST_SCALE plus the penalty, which is
// therefore in 1/256 of a byte: a penalty of 1 only breaks ties between
// paths of the same size, in favour of the one with fewer tokens, since no
// path of a piece saves 256 tokens for one byte. A piece's cost fits 32 bits.
inline constexpr uint32_t COST_SCALE = 256;
static_assert(uint64_t{COST_SCALE + 2 * COST_SCALE} * 2 * OPTIMAL_PIECE * 9 < UINT32_MAX);

// Parses positions [start, end) of an input of input_size bytes and writes into
// answers[0, end - start) the tokens of the cheapest path as the token walk
// reads them (token_walk.h, packed_answers.h): at the first position of each
// match its ladder step and occurrence, at the positions of literals
// LADDER_MISSED; positions inside a match are left as scratch. Matches lie
// where the walk asks (ladder_is_asked) and end by `end`. `links` must hold
// the previous occurrences of every position from start - 31 up to end (or
// input_size - MATCH_TAIL_GUARD, where they stop), each at most a far span
// back. `penalty` is added to every token's cost (in 1/COST_SCALE bytes).
// Returns the cheapest path's cost, penalties included, in 1/COST_SCALE
// bytes. (The walk may write less for the piece: it merges the piece's first
// literals into a run the piece before left open.)
uint32_t parse_piece(const PreviousLinks& links, uint32_t input_size, uint32_t start, uint32_t end,
                     uint32_t penalty, uint32_t* answers);

// Workspace bytes encode_optimal needs for input_size bytes and pieces of
// piece_size bytes: an occurrence searcher's and the answers of one piece.
size_t optimal_encoder_workspace_size(uint32_t input_size, uint32_t piece_size);

// Encodes input[0, input_size) on the calling thread, piece after piece of
// `piece_size` bytes (OPTIMAL_PIECE for the levels), each parsed with
// `penalty` and walked into `output` (room for max_encoded_size(input_size)
// bytes; exactly the returned count is written). The occurrence searcher
// (seeded with `hash_seed`, which never changes the stream) supplies the
// links; progress and counters come from the walk as for encode_buffer_with.
// `workspace` holds optimal_encoder_workspace_size bytes. Returns the stream
// size: the very stream encode_parallel writes with an optimal plan of the
// same piece size and penalty.
uint32_t encode_optimal(const uint8_t* input, uint32_t input_size, uint8_t* output,
                        uint32_t penalty, uint32_t piece_size, void* workspace, uint64_t hash_seed,
                        const ProgressSink& progress = {nullptr, nullptr},
                        EncodeStats* stats = nullptr);

}  // namespace korvandel
