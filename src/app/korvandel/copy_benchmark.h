// The benchmark mode's yardstick: a plain memory-to-memory copy, timed, and
// the run's own speed as a percentage of it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace korvandel {

inline constexpr uintptr_t POOL_ALIGNMENT = 64;
inline constexpr size_t COPY_BLOCK_BYTES = size_t{512} << 20;
inline constexpr int COPY_ROUNDS = 1024;
// The pool's offset into its buffer plus source and destination blocks.
inline constexpr size_t COPY_POOL_MIN_BYTES = 2 * COPY_BLOCK_BYTES + POOL_ALIGNMENT;

// The pool inside a buffer: its start rounded down to 64 bytes, plus 64, so
// 1 to 64 bytes after the buffer's start.
uint8_t* copy_pool_start(uint8_t* buffer);

struct CopyFigures {
  int32_t clocks;      // end - start + 1, at least 1
  float mb_per_clock;  // 524,288 MB over the clocks
  int32_t copy_rate;   // MB/s of the copies, truncated
  int32_t ratio;       // speed figure * 100 / copy rate, truncated; 0 when the rate is 0
};

// The printed figures for a copy interval of `clocks` and a run's speed figure,
// each a single-precision step as printed. A clock that stepped backwards
// counts as one tick.
CopyFigures copy_figures(int32_t clocks, uint64_t speed_figure);

// Times COPY_ROUNDS copies of a COPY_BLOCK_BYTES block inside the pool of
// `buffer` and prints the four comparison lines. A buffer smaller than
// COPY_POOL_MIN_BYTES is left alone: the copies then run in an area of their
// own, allocated before the timed interval and freed after it. Returns false,
// after a message, only if that area cannot be allocated.
bool run_copy_benchmark(uint8_t* buffer, size_t buffer_size, uint64_t speed_figure);

}  // namespace korvandel
