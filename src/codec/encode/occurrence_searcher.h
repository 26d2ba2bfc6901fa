// A window searcher that answers the encoder's ladder questions exactly as the
// exhaustive reference does, in amortised constant time per input byte.
//
// For each needle length (8 and 4) a head table gives the latest position per
// hash value and a ring of hash-chain links the one before; the previous exact
// occurrence of a position's key is the first position along its chain that
// holds the same bytes, kept in a second ring, so that walks along it never
// meet another key. For the near window each position also inherits, from
// that previous occurrence, the first occurrence at or after the window's far
// edge, moved forward along next-occurrence links: pointers only move
// forward, so that costs amortised O(1). The tiny window is a walk back over
// at most 31 bytes of occurrences, and the two large windows are answered by
// walking back along previous occurrences from the first one in the near
// window. The ladder asks about a window only after the smaller ones found
// nothing, so such a walk passes only occurrences outside the smaller window,
// and once a key has been found there it is found in the smaller window for a
// span afterwards: every occurrence is passed a bounded number of times,
// whatever the input.
//
// The hash is multiply-shift with an odd multiplier drawn from the caller's
// seed, a universal family: no input can make many keys share a chain without
// knowing the seed, a chain is only followed back one far span, and the
// answers never depend on the seed.
//
// Memory is bounded whatever the input size: the head tables have at most two
// slots per position of one far window and the per-position data lives in
// rings, so the workspace never exceeds OCCURRENCE_SEARCHER_MAX_WORKSPACE
// (about 96 MiB), also for 2 GiB inputs.
#pragma once

#include <cstddef>
#include <cstdint>

#include "occurrence_ladder.h"
#include "window_searcher.h"

namespace korvandel {

// The largest workspace any input size needs, in bytes.
inline constexpr size_t OCCURRENCE_SEARCHER_MAX_WORKSPACE = 100860096;

// Bytes of workspace the searcher needs for an input of `input_size` bytes:
// grows with the input up to 2^22 bytes and is OCCURRENCE_SEARCHER_MAX_WORKSPACE
// from there on. Any alignment will do; the count includes room to align.
size_t occurrence_searcher_workspace_size(uint32_t input_size);

// Makes a searcher over input[0, input_size) that keeps all its state inside
// `workspace`, which must hold occurrence_searcher_workspace_size(input_size)
// writable bytes and, like the input, outlive the searcher; nothing is
// allocated. Clears the head tables (a fill proportional to the input up to
// 2 MiB, at most 32 MiB), so make one searcher per encoding, right before it.
//
// Fast and exact for the questions encode_buffer_with asks, one at a time or
// the whole ladder at once (the searcher has run_ladder): positions that
// never decrease, each with position + MATCH_TAIL_GUARD < input_size, windows
// starting at 0 or at position minus one of the four window spans, needle
// lengths 4 and 8, and per length the windows asked from the smallest up,
// stopping at the first hit. Any other question (other spans or lengths,
// positions more than about a thousand behind the furthest one asked, or a
// large window asked while a smaller one holds the key) is still answered
// exactly, at worst by a direct find_in_window over the window.
//
// `hash_seed` picks the hash; pass a value the input cannot know (from
// std::random_device, say) to keep engineered collisions out.
WindowSearcher make_occurrence_searcher(const uint8_t* input, uint32_t input_size, void* workspace,
                                        uint64_t hash_seed);

// As make_occurrence_searcher, for a searcher that is asked about positions
// from `first_asked` on only, as a worker coding one stretch of a long input
// is: its tables start one far span before first_asked (or at 0), so that
// the first question there inserts those positions first, and the answers
// from first_asked on are the exact ones, as if every position before had
// been inserted. A question below first_asked is still answered exactly, by
// a direct search. Same workspace and promises otherwise.
WindowSearcher make_occurrence_searcher_from(const uint8_t* input, uint32_t input_size,
                                             void* workspace, uint64_t hash_seed,
                                             uint32_t first_asked);

// The previous-occurrence links of a searcher from make_occurrence_searcher,
// for an encoder that reads them itself rather than asking the ladder: brings
// the tables up to every position below `end` (or below input_size -
// MATCH_TAIL_GUARD, where they stop), and returns the rings. They then hold,
// for each such position from one far span before the furthest one inserted
// (and at least 4 Mi positions back), the previous exact occurrence of each
// key at most one far span back. Call with ends that never decrease, and ask
// the searcher nothing else.
PreviousLinks occurrence_searcher_links(const WindowSearcher& searcher, uint32_t end);

}  // namespace korvandel
