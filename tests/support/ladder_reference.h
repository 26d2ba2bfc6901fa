// Independent answers to the questions of the encoder's match ladder, for the
// searcher's tests and fuzzer: the tests' own copy of the ladder (so that a
// fault in the codec's table cannot hide itself), a plain left-to-right scan,
// and answers for every position worked out from sorted occurrences.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "byte_io.h"
#include "stream_format.h"
#include "window_searcher.h"

namespace korvandel::reference {

// The ladder's steps in order: the window each searches and the needle
// length, as docs/FORMAT.md lists them.
inline constexpr uint32_t LADDER_STEPS = 8;
inline constexpr uint32_t LADDER_SPANS[LADDER_STEPS] = {
    TINY_WINDOW_SPAN, TINY_WINDOW_SPAN, NEAR_WINDOW_SPAN, MID_WINDOW_SPAN,
    FAR_WINDOW_SPAN,  NEAR_WINDOW_SPAN, MID_WINDOW_SPAN,  FAR_WINDOW_SPAN};
inline constexpr uint32_t LADDER_LENGTHS[LADDER_STEPS] = {8, 4, 8, 8, 8, 4, 4, 4};

// The first byte of the window of `span` bytes that ends before `position`.
inline uint32_t window_start_for(uint32_t position, uint32_t span) {
  return position > span ? position - span : 0;
}

// The leftmost start of the `needle_length` bytes at `position` lying wholly
// inside input[window_start, position), by comparing at every offset from
// left to right; NO_OCCURRENCE when there is none.
inline uint32_t scan_leftmost(const std::vector<uint8_t>& input, uint32_t position,
                              uint32_t window_start, uint32_t needle_length) {
  for (uint32_t start = window_start; start + needle_length <= position; ++start) {
    if (std::memcmp(&input[start], &input[position], needle_length) == 0) return start;
  }
  return NO_OCCURRENCE;
}

// The answers to all eight ladder questions at every position, worked out
// from each key's occurrences in increasing order: sorting (key, position)
// pairs groups them, and per window one pointer walks each group, staying on
// the first occurrence at or after the window's start. Independent of the
// searcher's hashing and rings, and fast enough for inputs of several MiB.
class LadderAnswers {
 public:
  explicit LadderAnswers(const std::vector<uint8_t>& input) {
    const uint32_t size = static_cast<uint32_t>(input.size());
    for (auto& answers : answers_) answers.assign(size, NO_OCCURRENCE);
    for (const uint32_t length : {SHORT_MATCH_LENGTH, TINY_MATCH_LENGTH}) {
      std::vector<std::pair<uint64_t, uint32_t>> keyed;
      for (uint32_t at = 0; at + length <= size; ++at) {
        keyed.emplace_back(length == 8 ? load_le64(&input[at]) : load_le32(&input[at]), at);
      }
      std::sort(keyed.begin(), keyed.end());
      size_t group = 0;
      while (group < keyed.size()) {
        size_t group_end = group;
        while (group_end < keyed.size() && keyed[group_end].first == keyed[group].first) {
          ++group_end;
        }
        for (uint32_t step = 0; step < LADDER_STEPS; ++step) {
          if (LADDER_LENGTHS[step] != length) continue;
          size_t first = group;
          for (size_t i = group; i < group_end; ++i) {
            const uint32_t position = keyed[i].second;
            const uint32_t start = window_start_for(position, LADDER_SPANS[step]);
            while (keyed[first].second < start) ++first;
            if (keyed[first].second + length <= position) {
              answers_[step][position] = keyed[first].second;
            }
          }
        }
        group = group_end;
      }
    }
  }

  // The answer of ladder step `step` (0 to 7) at `position`.
  uint32_t operator()(uint32_t position, uint32_t step) const { return answers_[step][position]; }

 private:
  std::vector<uint32_t> answers_[LADDER_STEPS];
};

}  // namespace korvandel::reference
