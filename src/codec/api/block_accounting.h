// What block-wise compression (block_compressor.cpp) and streaming
// compression (compressor.cpp) share: how a block's buffer grows, and how
// each block's progress reports and counters are told as the whole input's.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "korvandel/korvandel_types.hpp"

namespace korvandel {

// A block's buffer starts this large and doubles as input fills it, up to
// the block size, so that a short input takes no more than it needs.
inline constexpr size_t FIRST_BLOCK_CAPACITY = size_t{1} << 20;

// The capacity a block's buffer grows to once `filled` bytes fill it.
inline size_t grown_block_capacity(size_t filled, size_t block_size) {
  return std::min(block_size, std::max(FIRST_BLOCK_CAPACITY, 2 * filled));
}

// Progress of one block, reported as positions in the whole input.
struct BlockProgress {
  const ProgressSink* sink;
  uint64_t offset;  // input bytes before the block
};

inline void report_in_whole_input(void* context, size_t position, size_t block_size) {
  const auto* progress = static_cast<const BlockProgress*>(context);
  progress->sink->report(progress->sink->context, static_cast<size_t>(progress->offset + position),
                         static_cast<size_t>(progress->offset + block_size));
}

// The sink a block's compression reports to: `sink` itself for positions in
// the whole input, through `progress`, which must outlive the compression.
inline ProgressSink block_progress_sink(const ProgressSink& sink, BlockProgress& progress) {
  return sink.report == nullptr ? sink : ProgressSink{&progress, report_in_whole_input};
}

inline uint32_t add_held(uint32_t a, uint32_t b) {
  return b > UINT32_MAX - a ? UINT32_MAX : a + b;
}

// Adds a block's counters to the sum, each held at UINT32_MAX rather than
// wrapping.
inline void add_stats(EncodeStats& sum, const EncodeStats& block) {
  sum.full_literal_runs = add_held(sum.full_literal_runs, block.full_literal_runs);
  sum.tiny_window_tiny_matches =
      add_held(sum.tiny_window_tiny_matches, block.tiny_window_tiny_matches);
  sum.tiny_window_short_matches =
      add_held(sum.tiny_window_short_matches, block.tiny_window_short_matches);
}

}  // namespace korvandel
