// splitmix64, the one source of pseudo-random bits in the codec: the match
// searcher draws its hash multipliers from it, and the library stirs the
// addresses it seeds the searcher with through it.
#pragma once

#include <cstdint>

namespace korvandel {

// How far one step moves a splitmix64 state: 2^64 divided by the golden
// ratio, odd, so the states of a sequence never repeat within 2^64 steps.
inline constexpr uint64_t SPLITMIX64_STEP = 0x9E3779B97F4A7C15u;

// The splitmix64 output for the state one step after `state`: every bit of
// `state` spreads over the whole result, 0 included, and distinct states give
// distinct results.
inline constexpr uint64_t splitmix64(uint64_t state) {
  uint64_t z = state + SPLITMIX64_STEP;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
  return z ^ (z >> 31);
}

// The next number of the splitmix64 sequence at `state`, which moves on by
// one step.
inline uint64_t next_random(uint64_t& state) {
  const uint64_t value = splitmix64(state);
  state += SPLITMIX64_STEP;
  return value;
}

}  // namespace korvandel
