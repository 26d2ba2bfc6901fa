// The hash under which the occurrence searcher and the occurrence links file
// a position's keys in their head tables, and the tables' size: one
// definition for both, so that they size and hash alike.
#pragma once

#include <cstdint>

#include "seed_mixing.h"
#include "stream_format.h"
#include "workspace_alignment.h"

namespace korvandel {

// A head slot per two positions, up to one far window of them.
inline constexpr uint32_t HEAD_TABLE_MAX = 1u << 22;

// The head slots (a power of two) for an input of `input_size` bytes.
inline uint32_t head_table_size(uint32_t input_size) {
  const uint32_t window = input_size < FAR_WINDOW_SPAN ? input_size : FAR_WINDOW_SPAN;
  return power_of_two_at_least(uint64_t{2} * window, HEAD_TABLE_MAX);
}

// log2 of a head table's size (a power of two).
inline uint32_t head_bits_of(uint32_t head_size) {
  return static_cast<uint32_t>(__builtin_ctz(head_size));
}

// A multiplier for one key length, drawn from `hash_seed`: random and odd,
// which makes multiply-shift hashing universal.
inline uint64_t key_multiplier(uint64_t& hash_seed) {
  return next_random(hash_seed) | 1;
}

// The head slot of `key`, with `head_shift` = 64 - head_bits_of(head size):
// the top bits of key * multiplier.
inline uint32_t key_hash(uint64_t multiplier, uint32_t head_shift, uint64_t key) {
  return static_cast<uint32_t>((key * multiplier) >> head_shift);
}

}  // namespace korvandel
