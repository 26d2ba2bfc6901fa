// The greedy encoder for inputs of at most SMALL_INPUT_MAX bytes, where the
// near, mid and far windows of every position the encoder asks about all
// reach back to the input's first byte. The ladder then shrinks to four
// questions: the tiny window's leftmost occurrence of the 8-byte and of the
// 4-byte key, and each key's first occurrence in the input. So a small input
// needs no near records and no walks across windows: per position and needle
// length one hash table probe gives the key's first occurrence, and the
// 4-byte key's latest; only a key seen within the last 31 bytes walks back
// along the 4-byte key's previous occurrences, at most 31 of them. On pieces
// of text of a few KiB it runs at about twice the occurrence searcher's
// speed.
//
// The stream, the counters and the (absent) progress reports are those of
// encode_buffer_with with any exact searcher: the answers are the ladder's,
// and the walk that turns them into tokens is the same (token_walk.h).
//
// The hash tables hold positions offset by a base that grows from call to
// call, so that a caller compressing one small input after another in the
// same workspace (a compressor object) need not clear them: an entry below
// the call's base is one of an earlier call's and counts as empty.
#pragma once

#include <cstddef>
#include <cstdint>

#include "korvandel/korvandel_types.hpp"
#include "stream_format.h"
#include "window_searcher.h"

namespace korvandel {

// The largest input whose every asked position p (p + MATCH_TAIL_GUARD below
// the input size) sees the whole input before it in its near window.
inline constexpr uint32_t SMALL_INPUT_MAX = NEAR_WINDOW_SPAN + MATCH_TAIL_GUARD + 1;

// Slots of the hash tables per input position. The more there are, the
// fewer probes meet a slot of another key, which sends the probe on in a
// branch no predictor foresees (at two slots per position one probe in five
// did, and the search ran at half the speed), and the more memory there is
// to clear and to keep in the caches. Tables cleared for one call clear few;
// tables kept from call to call (a compressor object) are never cleared
// again, and take more.
inline constexpr uint32_t SLOTS_FOR_ONE_CALL = 8;
inline constexpr uint32_t SLOTS_FOR_KEPT_TABLES = 16;

// Workspace bytes encode_small_input needs for `input_size` bytes (at most
// SMALL_INPUT_MAX) at up to `slots_per_position` slots per position,
// alignment room included: some 50 KB and 8 bytes per slot, which rounds up
// to a power of two; at SLOTS_FOR_KEPT_TABLES 2.1 MB at most.
size_t small_input_workspace_size(uint32_t input_size, uint32_t slots_per_position);

// What a workspace's hash table holds between calls, kept by its owner: how
// many of its first words are known to hold no entry at or above
// `next_base`, and that base. A fresh record (both 0) means nothing is known,
// and the table is cleared as far as the input needs. Anything else that
// writes into the workspace makes the record stale: reset it to {0, 0}.
struct SmallTablesState {
  uint32_t cleared_words;
  uint32_t next_base;
};

// Encodes input[0, input_size), input_size at most SMALL_INPUT_MAX, into
// output (room for max_encoded_size(input_size) bytes) and returns the stream
// size: the stream and counters of encode_buffer_with. `workspace` holds
// small_input_workspace_size(input_size, slots_per_position) bytes (any
// alignment), `tables`
// what it held before (see SmallTablesState), updated for the next call.
// `hash_seed` picks the hash and slots_per_position (1 to
// SLOTS_FOR_KEPT_TABLES) the tables' size, neither of which ever changes the
// result.
uint32_t encode_small_input(const uint8_t* input, uint32_t input_size, uint8_t* output,
                            void* workspace, SmallTablesState& tables, uint64_t hash_seed,
                            EncodeStats* stats, uint32_t slots_per_position);

}  // namespace korvandel
