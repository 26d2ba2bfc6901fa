// The compression levels of CompressOptions::level: which encoder each level
// runs, and with what settings.
#pragma once

#include <cstdint>

#include "fast_encoder.h"
#include "korvandel/korvandel.h"
#include "optimal_parse.h"

namespace korvandel {

// The level a call runs at: 0 stands for the default, and levels beyond
// either end are taken as that end, as zstd takes them.
constexpr int resolve_level(int level) {
  if (level == 0) return DEFAULT_LEVEL;
  if (level < MIN_LEVEL) return MIN_LEVEL;
  if (level > MAX_LEVEL) return MAX_LEVEL;
  return level;
}

static_assert(MIN_LEVEL < 0 && 0 < DEFAULT_LEVEL && DEFAULT_LEVEL < MAX_LEVEL);
static_assert(resolve_level(0) == DEFAULT_LEVEL && resolve_level(-1000) == MIN_LEVEL &&
              resolve_level(1000) == MAX_LEVEL && resolve_level(-1) == -1);

enum class LevelEncoder : uint8_t {
  FAST,     // fast_encoder.h
  GREEDY,   // the exact greedy encoder: encoder.h, or parallel_encoder.h on several threads
  OPTIMAL,  // the optimal parse: optimal_parse.h, or parallel_encoder.h on several threads
};

struct LevelSettings {
  LevelEncoder encoder;
  FastSettings fast;     // for FAST
  uint32_t penalty = 0;  // for OPTIMAL: per token, in 1/COST_SCALE bytes
};

// What a resolved level runs.
constexpr LevelSettings settings_for_level(int level) {
  // Level 1: text at every 4-byte repeat the table holds; other data on
  // 6-byte keys, a table in the first-level cache and steps from 3 on.
  constexpr FastMode TEXT{4, 16, 1, false};
  constexpr FastMode OTHER{6, 13, 3, false};
  if (level < 0) {
    const uint32_t faster = static_cast<uint32_t>(-level);
    return LevelSettings{LevelEncoder::FAST, FastSettings{FastMode{4, 14, 1 + faster, false},
                                                          FastMode{6, 13, 3 + faster, false}}};
  }
  if (level == 1) return LevelSettings{LevelEncoder::FAST, FastSettings{TEXT, OTHER}};
  if (level == 2) {
    constexpr FastMode BOTH{4, 16, 1, true};
    return LevelSettings{LevelEncoder::FAST, FastSettings{BOTH, BOTH}};
  }
  if (level == DEFAULT_LEVEL) return LevelSettings{LevelEncoder::GREEDY, FastSettings{TEXT, OTHER}};
  return LevelSettings{LevelEncoder::OPTIMAL, FastSettings{TEXT, OTHER},
                       static_cast<uint32_t>(MAX_LEVEL - level)};
}

static_assert(settings_for_level(DEFAULT_LEVEL).encoder == LevelEncoder::GREEDY);

}  // namespace korvandel
