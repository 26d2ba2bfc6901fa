// The millisecond clock and the rate formula behind every printed speed.
#pragma once

#include <cstdint>

namespace korvandel {

// Elapsed real time in whole milliseconds from an origin fixed for the life
// of the process (its first call). Only differences of readings mean anything.
int32_t read_clock_ms();

// Busy-waits until the clock steps, then returns a fresh reading: the start of
// a timed interval, so the interval does not begin part-way into a tick.
int32_t wait_for_clock_tick();

// Bytes per second for `count` bytes between two readings, in single
// precision: float(count) * 1000, divided by float(end - start + 1), truncated.
// The +1 keeps the divisor at 1 or more; a clock that stepped backwards
// (end - start + 1 below 1) counts as one tick.
uint64_t bytes_per_second(int32_t count, int32_t start, int32_t end);

// end - start + 1 in 32-bit signed arithmetic, wrapping instead of overflowing.
int32_t clock_ticks(int32_t start, int32_t end);

}  // namespace korvandel
