// What the two table layouts behind the occurrence searcher share: how they
// store positions, how they recognise the ladder's windows, where they draw
// their hash multipliers from, and the slow exact answer for any question
// outside the ladder. Each layout lives in a file of its own.
#pragma once

#include <cstddef>
#include <cstdint>

#include "stream_format.h"
#include "window_search.h"
#include "window_searcher.h"

namespace korvandel {
namespace occurrence_tables {

// Positions are stored biased by POSITION_BIAS, which exceeds the far span: a
// window edge (biased position - span) then never wraps below zero, an edge
// below the bias stands for the clamped edge 0, and a stored 0 means "none".
inline constexpr uint32_t POSITION_BIAS = 1u << 22;

// Needle lengths by index: the 8-byte (short) and the 4-byte (tiny) keys.
inline constexpr uint32_t LENGTH_COUNT = 2;
inline constexpr uint32_t SHORT_KEYS = 0;
inline constexpr uint32_t TINY_KEYS = 1;

// How far insertion runs ahead of the asked position: a loop long enough for
// its prefetches to pay. A question more than this far behind the tables is
// answered by a direct search.
inline constexpr uint32_t INSERT_AHEAD = 1024;

inline constexpr size_t WORKSPACE_ALIGNMENT = 64;

constexpr size_t align_up(size_t size) {
  return (size + WORKSPACE_ALIGNMENT - 1) & ~(WORKSPACE_ALIGNMENT - 1);
}

// The first WORKSPACE_ALIGNMENT-aligned byte of a workspace; sizes count
// WORKSPACE_ALIGNMENT bytes of room for this.
inline uint8_t* aligned_start(void* workspace) {
  const uintptr_t address = reinterpret_cast<uintptr_t>(workspace);
  return static_cast<uint8_t*>(workspace) +
         (WORKSPACE_ALIGNMENT - address % WORKSPACE_ALIGNMENT) % WORKSPACE_ALIGNMENT;
}

// The smallest power of two from 64 up that is at least `count`, but at most `cap`.
inline uint32_t power_of_two_at_least(uint32_t count, uint32_t cap) {
  uint32_t size = 64;
  while (size < count && size < cap) size *= 2;
  return size;
}

// splitmix64: spreads any seed, 0 included, over all 64 bits.
inline uint64_t next_random(uint64_t& seed) {
  seed += 0x9E3779B97F4A7C15ull;
  uint64_t z = seed;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

enum class Window { TINY, NEAR, MID, FAR, OTHER };

// Which ladder window input[window_start, position) is, if any.
inline Window window_of(uint32_t position, uint32_t window_start) {
  if (window_start == 0) {
    // A window clamped at the first input byte: every window at least as long
    // as the prefix holds the same occurrences, the far one among them.
    return position <= FAR_WINDOW_SPAN ? Window::FAR : Window::OTHER;
  }
  switch (position - window_start) {
    case TINY_WINDOW_SPAN:
      return Window::TINY;
    case NEAR_WINDOW_SPAN:
      return Window::NEAR;
    case MID_WINDOW_SPAN:
      return Window::MID;
    case FAR_WINDOW_SPAN:
      return Window::FAR;
    default:
      return Window::OTHER;
  }
}

// The answer to any question, however it was asked, the slow way.
inline uint32_t find_directly(const uint8_t* input, uint32_t position, uint32_t window_start,
                              uint32_t needle_length) {
  const uint8_t* const found = find_in_window(input + window_start, input + position,
                                              position - window_start, needle_length);
  return found == nullptr ? NO_OCCURRENCE : static_cast<uint32_t>(found - input);
}

// The two layouts, for inputs of any size.
size_t bucketed_workspace_size(uint32_t input_size);
WindowSearcher make_bucketed_searcher(const uint8_t* input, uint32_t input_size, void* workspace,
                                      uint64_t hash_seed);
size_t chained_workspace_size(uint32_t input_size);
WindowSearcher make_chained_searcher(const uint8_t* input, uint32_t input_size, void* workspace,
                                     uint64_t hash_seed);

}  // namespace occurrence_tables
}  // namespace korvandel
