#include "timing.h"

#include <chrono>

namespace korvandel {

int32_t read_clock_ms() {
  using std::chrono::steady_clock;
  static const steady_clock::time_point origin = steady_clock::now();
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(steady_clock::now() - origin);
  // Wraps after 24 days; differences stay right as long as an interval is shorter.
  return static_cast<int32_t>(static_cast<uint32_t>(elapsed.count()));
}

int32_t wait_for_clock_tick() {
  const int32_t first = read_clock_ms();
  while (read_clock_ms() == first) {
  }
  return read_clock_ms();
}

int32_t clock_ticks(int32_t start, int32_t end) {
  return static_cast<int32_t>(static_cast<uint32_t>(end) - static_cast<uint32_t>(start) + 1u);
}

uint64_t bytes_per_second(int32_t count, int32_t start, int32_t end) {
  int32_t ticks = clock_ticks(start, end);
  if (ticks < 1) ticks = 1;
  // Two single-precision steps in this order decide the printed digits.
  float x = static_cast<float>(count) * 1000.0f;
  x = x / static_cast<float>(ticks);
  return static_cast<uint64_t>(x);
}

}  // namespace korvandel
