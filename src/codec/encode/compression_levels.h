// The compression levels of CompressOptions::level: which encoder each level
// runs, and with what settings.
#pragma once

#include <cstdint>

#include "fast_encoder.h"
#include "hash_encoder.h"
#include "korvandel/korvandel_types.hpp"
#include "optimal_parse.h"

namespace korvandel {

// The level a call runs at: levels beyond either end are taken as that end,
// as zstd takes them. EXACT_LEVEL, 0, is a level of its own, off the curve
// of the others.
constexpr int resolve_level(int level) {
  if (level < MIN_LEVEL) return MIN_LEVEL;
  if (level > MAX_LEVEL) return MAX_LEVEL;
  return level;
}

// The bounds are the public header's macros, from which C callers, korv's
// help, its manual page and completion (written by the build) and the
// Python module (through the C calls) all take them.
static_assert(MIN_LEVEL == KORVANDEL_MIN_LEVEL && EXACT_LEVEL == KORVANDEL_EXACT_LEVEL &&
              DEFAULT_LEVEL == KORVANDEL_DEFAULT_LEVEL && MAX_LEVEL == KORVANDEL_MAX_LEVEL);
static_assert(MIN_LEVEL < EXACT_LEVEL && EXACT_LEVEL == 0 && 0 < DEFAULT_LEVEL &&
              DEFAULT_LEVEL < MAX_LEVEL);
static_assert(resolve_level(0) == EXACT_LEVEL && resolve_level(-1000) == MIN_LEVEL &&
              resolve_level(1000) == MAX_LEVEL && resolve_level(-1) == -1);

enum class LevelEncoder : uint8_t {
  FAST,     // fast_encoder.h
  HASH,     // hash_encoder.h
  GREEDY,   // the exact greedy encoder: encoder.h, or parallel_encoder.h on several threads
  OPTIMAL,  // the optimal parse: optimal_parse.h, or parallel_encoder.h on several threads
};

struct LevelSettings {
  LevelEncoder encoder;
  FastSettings fast;     // for FAST
  uint32_t penalty = 0;  // for OPTIMAL: per token, in 1/COST_SCALE bytes
  HashLevel hash{};      // for HASH
};

// The fast levels. Level 1 codes text at every 4-byte repeat its table of
// 2^16 slots holds, and other data on 6-byte keys, with a table in the
// first-level cache and steps from 3 on that grow every 16 fruitless probes:
// there most 4-byte repeats are chance, and probing them costs more than
// they save. Each level below 1 starts the steps one larger in both. Level 2
// probes a table of 8-byte keys before the other, in every kind of data.
inline constexpr FastMode FAST_TEXT{4, 16, 1, 6, false, true};
inline constexpr FastMode FAST_OTHER{6, 13, 3, 4, false, false};
inline constexpr FastMode FAST_BOTH_KEYS{4, 16, 1, 6, true, false};

// The hash levels, FIRST_HASH_LEVEL up: tables that grow level by level,
// from the second-level cache (2^16 slots of each key width) to 2^22 and
// 2^21 slots, every position inserted, the positions inside a match too.
// Each level finds more and farther matches, at more cache misses a probe;
// the last two take a lazy step besides. DEFAULT_LEVEL is the one whose
// stream comes within 2% of the exact ladder's size over the corpus as one
// input, at the highest speed that allows (docs/PERFORMANCE.md).
inline constexpr int FIRST_HASH_LEVEL = 3;
inline constexpr HashLevel HASH_LEVELS[] = {
    {16, 16, 0, 1, 0},  // 3
    {17, 17, 0, 1, 0},  // 4
    {18, 18, 0, 1, 0},  // 5
    {19, 19, 0, 1, 0},  // 6
    {20, 20, 0, 1, 0},  // 7
    {21, 20, 0, 1, 0},  // 8
    {21, 21, 0, 1, 0},  // 9, DEFAULT_LEVEL
    {21, 21, 1, 1, 0},  // 10
    {22, 21, 1, 1, 0},  // 11
};
inline constexpr int LAST_HASH_LEVEL =
    FIRST_HASH_LEVEL + static_cast<int>(sizeof(HASH_LEVELS) / sizeof(HASH_LEVELS[0])) - 1;
static_assert(FIRST_HASH_LEVEL <= DEFAULT_LEVEL && DEFAULT_LEVEL <= LAST_HASH_LEVEL);

// The levels above the hash levels parse optimally. Their penalty per token
// falls by the same step from level to level, from a little under 3 bytes at
// the lowest, still smaller than the last hash level's stream, to a quarter
// byte at MAX_LEVEL, which only breaks ties between paths of nearly the same
// size in favour of fewer tokens: each level up buys ratio, each level down
// decoding speed. The parse's work is the same at every one of them.
inline constexpr uint32_t PENALTY_AT_MAX_LEVEL = COST_SCALE / 4;
inline constexpr uint32_t PENALTY_STEP = 100;

// What a resolved level runs.
constexpr LevelSettings settings_for_level(int level) {
  if (level < 0) {
    const uint32_t faster = static_cast<uint32_t>(-level);
    FastMode text = FAST_TEXT;
    FastMode other = FAST_OTHER;
    text.acceleration += faster;
    other.acceleration += faster;
    return LevelSettings{LevelEncoder::FAST, FastSettings{text, other}};
  }
  if (level == 1) return LevelSettings{LevelEncoder::FAST, FastSettings{FAST_TEXT, FAST_OTHER}};
  if (level == 2) {
    return LevelSettings{LevelEncoder::FAST, FastSettings{FAST_BOTH_KEYS, FAST_BOTH_KEYS}};
  }
  if (level == EXACT_LEVEL) {
    return LevelSettings{LevelEncoder::GREEDY, FastSettings{FAST_TEXT, FAST_OTHER}};
  }
  if (level <= LAST_HASH_LEVEL) {
    return LevelSettings{LevelEncoder::HASH, FastSettings{FAST_TEXT, FAST_OTHER}, 0,
                         HASH_LEVELS[level - FIRST_HASH_LEVEL]};
  }
  return LevelSettings{
      LevelEncoder::OPTIMAL, FastSettings{FAST_TEXT, FAST_OTHER},
      PENALTY_AT_MAX_LEVEL + PENALTY_STEP * static_cast<uint32_t>(MAX_LEVEL - level)};
}

static_assert(settings_for_level(EXACT_LEVEL).encoder == LevelEncoder::GREEDY);
static_assert(settings_for_level(DEFAULT_LEVEL).encoder == LevelEncoder::HASH);

// The encoder a resolved level runs, in a few words for a user. A level
// that shares a name with EXACT_LEVEL gives its stream, which a test holds
// this to.
constexpr const char* level_method(int level) {
  switch (settings_for_level(level).encoder) {
    case LevelEncoder::FAST:
      return "fast";
    case LevelEncoder::HASH:
      return "hash";
    case LevelEncoder::GREEDY:
      return "exact greedy";
    case LevelEncoder::OPTIMAL:
      return "optimal parse";
  }
  return "exact greedy";
}
// Below 3 bytes a token, the lowest optimal level still beats the exact
// greedy stream's size on the corpus, and so the hash levels'.
static_assert(settings_for_level(LAST_HASH_LEVEL + 1).penalty < 3 * COST_SCALE);

}  // namespace korvandel
