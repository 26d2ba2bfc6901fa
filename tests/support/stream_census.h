// What a stream says about itself, read token by token with the plain
// decoder's reader: the bytes it decodes to, the counters every encoder keeps
// of its tokens, and the progress reports an encoder that wrote it makes. Any
// encoder's counters and reports must be these, whatever its level, so the
// tests and fuzzers check each encoder against its own stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "korvandel/korvandel.hpp"
#include "support/reference_decoder.h"

namespace korvandel::testing_support {

// The longest literal run a Korvandel encoder writes (a reader takes 8).
inline constexpr size_t ENCODER_LITERAL_RUN = 7;

struct StreamCensus {
  bool valid = true;                 // every token keeps the format's rules
  bool literal_runs_up_to_7 = true;  // as every Korvandel encoder writes them
  std::vector<uint8_t> output;       // the decoded bytes
  // Literal runs of 7 that another literal run follows; 1-byte matches of 4
  // and of 8 bytes.
  EncodeStats counters{0, 0, 0};
  // Where an encoder reports its progress: each time the position reaches or
  // passes a multiple of PROGRESS_STRIDE, the position after the literal or
  // the match that got there.
  std::vector<size_t> progress;
  size_t tokens = 0;
};

inline StreamCensus census_of(const std::vector<uint8_t>& stream) {
  StreamCensus census;
  size_t at = 0;
  bool after_full_run = false;
  size_t next_report = PROGRESS_STRIDE;
  while (at < stream.size()) {
    reference::PlainToken token;
    if (!reference::read_token(stream.data(), stream.size(), at, token) ||
        !reference::follows_rules(token, census.output.size())) {
      census.valid = false;
      return census;
    }
    const size_t before = census.output.size();
    reference::append_token(stream.data(), at, token, census.output);
    const size_t after = census.output.size();
    ++census.tokens;
    if (token.literal) {
      if (token.length > ENCODER_LITERAL_RUN) census.literal_runs_up_to_7 = false;
      if (after_full_run && token.length != 0) ++census.counters.full_literal_runs;
      after_full_run = token.length == ENCODER_LITERAL_RUN;
      // Literals advance one byte at a time: each multiple is reported as it is.
      while (next_report <= after) {
        census.progress.push_back(next_report);
        next_report += PROGRESS_STRIDE;
      }
    } else {
      after_full_run = false;
      if (token.width == 1) {
        if (token.length == 4) {
          ++census.counters.tiny_window_tiny_matches;
        } else {
          ++census.counters.tiny_window_short_matches;
        }
      }
      if (after >= next_report && before < next_report) {
        census.progress.push_back(after);
        next_report = (after / PROGRESS_STRIDE + 1) * PROGRESS_STRIDE;
      }
    }
    at += token.width;
  }
  return census;
}

}  // namespace korvandel::testing_support
