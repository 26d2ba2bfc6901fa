// The compression levels of CompressOptions::level: how a level asked for
// becomes one the library runs.
#pragma once

#include "korvandel/korvandel.h"

namespace korvandel {

// The level a call runs at: 0 stands for the default, and levels beyond
// either end are taken as that end, as zstd takes them.
constexpr int resolve_level(int level) {
  if (level == 0) return DEFAULT_LEVEL;
  if (level < MIN_LEVEL) return MIN_LEVEL;
  if (level > MAX_LEVEL) return MAX_LEVEL;
  return level;
}

// The encoder a resolved level runs, in a few words for a user. Every level
// runs the exact greedy encoder so far; levels that share a name with
// DEFAULT_LEVEL give its stream, which a test holds this to.
constexpr const char* level_method(int level) {
  (void)level;
  return "exact greedy";
}

static_assert(MIN_LEVEL < 0 && 0 < DEFAULT_LEVEL && DEFAULT_LEVEL < MAX_LEVEL);
static_assert(resolve_level(0) == DEFAULT_LEVEL && resolve_level(-1000) == MIN_LEVEL &&
              resolve_level(1000) == MAX_LEVEL && resolve_level(-1) == -1);

}  // namespace korvandel
