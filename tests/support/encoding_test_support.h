// What the encoder's tests share: running the encoder into a buffer of the
// worst-case size with the tool's console lines of its progress captured, walking the stream it
// wrote token by token, inputs in which no 4-byte string repeats, and searchers built for the tests
// around the exhaustive reference.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "encoder.h"
#include "exhaustive_searcher.h"
#include "progress_report.h"
#include "stream_format.h"
#include "support/byte_test_support.h"
#include "support/reference_decoder.h"
#include "window_searcher.h"

namespace korvandel::testing_support {

// ---------------------------------------------------------------------------
// Inputs without repeats. Block k of the sequence is the four bytes
// 0x80 | d3, d0, d1, d2, the base-128 digits of k (d0 lowest) with the high
// bit marking the block's first byte. Every 4 consecutive bytes hold exactly
// one marked byte, whose place tells how they straddle two blocks, and the
// digits they show fix k: so no 4-byte string occurs twice (the tests check
// this rather than trust it), for up to 2^28 blocks. The bytes 0xF0 and up
// appear only from block 0x70 << 21 on, so strings made of them can be planted
// into any test-sized input without matching what is around them by chance.
inline Bytes quad_unique_bytes(size_t size) {
  Bytes out(size);
  for (size_t i = 0; i < size; ++i) {
    const size_t block = i / 4;
    switch (i % 4) {
      case 0:
        out[i] = static_cast<uint8_t>(0x80 | ((block >> 21) & 0x7F));
        break;
      default:
        out[i] = static_cast<uint8_t>((block >> (7 * (i % 4 - 1))) & 0x7F);
        break;
    }
  }
  return out;
}

// Positions i whose 4 bytes input[i, i + 4) already occur at some j < i,
// in increasing order. Only at these can any search of the encoder succeed.
inline std::vector<uint32_t> positions_repeating_a_quad(const Bytes& input) {
  if (input.size() < 4) return {};
  std::vector<uint64_t> keyed(input.size() - 3);
  for (size_t i = 0; i + 4 <= input.size(); ++i) {
    const uint64_t quad = uint64_t{input[i]} | uint64_t{input[i + 1]} << 8 |
                          uint64_t{input[i + 2]} << 16 | uint64_t{input[i + 3]} << 24;
    keyed[i] = quad << 32 | i;
  }
  std::sort(keyed.begin(), keyed.end());
  std::vector<uint32_t> repeats;
  for (size_t k = 1; k < keyed.size(); ++k) {
    if (keyed[k] >> 32 == keyed[k - 1] >> 32) repeats.push_back(static_cast<uint32_t>(keyed[k]));
  }
  std::sort(repeats.begin(), repeats.end());
  return repeats;
}

// ---------------------------------------------------------------------------
// Searchers for the tests.

// The exhaustive answers, asked only where the 4 bytes at the position occur
// earlier in the input; everywhere else no window can hold either needle, so
// NO_OCCURRENCE is the exact answer. On inputs with few repeats this makes
// multi-megabyte encodings cheap without changing one answer.
struct RepeatFilteredSearch {
  ExhaustiveSearchState exhaustive;
  std::vector<uint8_t> repeats;  // 1 at each position from positions_repeating_a_quad
};

inline uint32_t find_where_a_quad_repeats(void* state, uint32_t position, uint32_t window_start,
                                          uint32_t needle_length) {
  auto& search = *static_cast<RepeatFilteredSearch*>(state);
  if (search.repeats[position] == 0) return NO_OCCURRENCE;
  return make_exhaustive_searcher(search.exhaustive)
      .find_leftmost(&search.exhaustive, position, window_start, needle_length);
}

inline void prepare_repeat_filtered_search(RepeatFilteredSearch& search, const Bytes& input) {
  search.exhaustive.input = input.data();
  search.repeats.assign(input.size(), 0);
  for (const uint32_t position : positions_repeating_a_quad(input)) search.repeats[position] = 1;
}

inline WindowSearcher make_repeat_filtered_searcher(RepeatFilteredSearch& search) {
  return WindowSearcher{&search, find_where_a_quad_repeats};
}

struct SearchCall {
  uint32_t window_start;
  uint32_t needle_length;
  uint32_t answer;
  bool operator==(const SearchCall&) const = default;
};

// Passes every question on to `inner`, checks it against what the encoder
// promises its searchers, and keeps the calls made at `watched`.
struct RecordingSearch {
  WindowSearcher inner{nullptr, nullptr};
  uint32_t input_size = 0;
  uint32_t watched = UINT32_MAX;
  std::vector<SearchCall> calls_at_watched;
  uint32_t last_position = 0;
  uint64_t questions = 0;
  uint64_t broken_promises = 0;
};

inline uint32_t record_question(void* state, uint32_t position, uint32_t window_start,
                                uint32_t needle_length) {
  auto& r = *static_cast<RecordingSearch*>(state);
  const bool window_ok =
      window_start < position &&
      (window_start == 0 || position - window_start == TINY_WINDOW_SPAN ||
       position - window_start == NEAR_WINDOW_SPAN || position - window_start == MID_WINDOW_SPAN ||
       position - window_start == FAR_WINDOW_SPAN);
  const bool ok = window_ok && position >= r.last_position &&
                  uint64_t{position} + MATCH_TAIL_GUARD < r.input_size &&
                  (needle_length == TINY_MATCH_LENGTH || needle_length == SHORT_MATCH_LENGTH);
  r.broken_promises += !ok;
  ++r.questions;
  r.last_position = position;
  const uint32_t answer =
      r.inner.find_leftmost(r.inner.state, position, window_start, needle_length);
  if (position == r.watched) r.calls_at_watched.push_back({window_start, needle_length, answer});
  return answer;
}

inline WindowSearcher make_recording_searcher(RecordingSearch& r) {
  return WindowSearcher{&r, record_question};
}

// ---------------------------------------------------------------------------
// Running the encoder.

inline void append_text(void* context, const char* text, size_t length) {
  static_cast<std::string*>(context)->append(text, length);
}

struct Encoded {
  Bytes stream;
  std::string console;
  EncodeStats stats;
};

constexpr uint8_t UNTOUCHED = 0xA5;

// Encodes into a buffer of exactly the worst-case size, so that a sanitizer
// sees any write past it, and checks that nothing beyond the returned count
// was written.
inline Encoded encode_with(const Bytes& input, WindowSearcher searcher) {
  Bytes output(max_encoded_size(input.size()), UNTOUCHED);
  Encoded e;
  e.stats = EncodeStats{UINT32_MAX, UINT32_MAX, UINT32_MAX};
  ProgressPrinter printer = start_progress_lines(ConsoleSink{&e.console, append_text},
                                                 static_cast<uint32_t>(input.size()));
  const uint32_t count =
      encode_buffer_with(input.data(), static_cast<uint32_t>(input.size()), output.data(), searcher,
                         progress_sink_of(printer), &e.stats);
  finish_progress_lines(printer, e.stats);
  EXPECT_LE(count, output.size());
  const size_t kept = std::min<size_t>(count, output.size());
  EXPECT_TRUE(std::all_of(output.begin() + static_cast<ptrdiff_t>(kept), output.end(),
                          [](uint8_t b) { return b == UNTOUCHED; }))
      << "bytes written past the compressed count";
  output.resize(kept);
  e.stream = std::move(output);
  return e;
}

inline Encoded encode_exhaustively(const Bytes& input) {
  ExhaustiveSearchState state{input.data()};
  return encode_with(input, make_exhaustive_searcher(state));
}

// With the repeat filter in front of the exhaustive searcher, and every
// question checked; `watched` selects the position whose calls are kept.
struct WatchedEncoding {
  Encoded encoded;
  std::vector<SearchCall> calls_at_watched;
  uint64_t broken_promises;
};

inline WatchedEncoding encode_watching(const Bytes& input, uint32_t watched = UINT32_MAX) {
  RepeatFilteredSearch filtered;
  prepare_repeat_filtered_search(filtered, input);
  RecordingSearch recording;
  recording.inner = make_repeat_filtered_searcher(filtered);
  recording.input_size = static_cast<uint32_t>(input.size());
  recording.watched = watched;
  WatchedEncoding w{encode_with(input, make_recording_searcher(recording)), {}, 0};
  w.calls_at_watched = recording.calls_at_watched;
  w.broken_promises = recording.broken_promises;
  return w;
}

// ---------------------------------------------------------------------------
// Reading a stream back, token by token, with the reference decoder's plain
// reading of the format.

struct Token {
  uint32_t position;  // input position of the token's first output byte
  uint32_t offset;    // where it starts in the stream
  uint32_t width;     // stream bytes
  bool literal;
  uint32_t length;    // literal count, or match length 4 or 8
  uint32_t distance;  // matches only
  uint32_t low_bits;  // bits 2-0 of the first byte
};

struct Trace {
  bool well_formed;
  std::vector<Token> tokens;
  Bytes decoded;
};

// The tokens of `stream` and the bytes they decode to. At the first token that
// is cut off or breaks a rule the trace stops, not well formed, with the
// tokens before it.
inline Trace trace_stream(const Bytes& stream) {
  Trace t{true, {}, {}};
  size_t at = 0;
  while (at < stream.size()) {
    reference::PlainToken plain;
    if (!reference::read_token(stream.data(), stream.size(), at, plain) ||
        !reference::follows_rules(plain, t.decoded.size())) {
      return {false, t.tokens, t.decoded};
    }
    t.tokens.push_back(Token{static_cast<uint32_t>(t.decoded.size()), static_cast<uint32_t>(at),
                             static_cast<uint32_t>(plain.width), plain.literal,
                             static_cast<uint32_t>(plain.length),
                             static_cast<uint32_t>(plain.distance), stream[at] & 7u});
    reference::append_token(stream.data(), at, plain, t.decoded);
    at += plain.width;
  }
  return t;
}

inline const Token* token_at_position(const Trace& t, uint32_t position) {
  for (const Token& token : t.tokens) {
    if (token.position == position) return &token;
  }
  return nullptr;
}

// Literal runs of 7 and a shorter last one: the encoding of input positions
// that all became literals.
inline Bytes literal_runs_of(const Bytes& literals) {
  Bytes out;
  for (size_t i = 0; i < literals.size(); i += MAX_LITERAL_RUN) {
    const size_t count = std::min<size_t>(MAX_LITERAL_RUN, literals.size() - i);
    out.push_back(static_cast<uint8_t>(count * 8));
    out.insert(out.end(), literals.begin() + static_cast<ptrdiff_t>(i),
               literals.begin() + static_cast<ptrdiff_t>(i + count));
  }
  return out;
}

// Everything that must hold for any stream the encoder writes for `input`:
// it decodes to the input; literal headers hold 1 to 7 with bit 2 clear; no
// two literal runs are adjacent unless the first is full; each match form's
// distance lies in the range its ladder steps leave it; the last
// MATCH_TAIL_GUARD input bytes and the first 4 are literals; the statistics
// count what the stream shows, with full runs as the sum of (L - 1) / 7 over
// the stretches of L literal positions between matches.
inline void expect_stream_invariants(const Bytes& input, const Encoded& e) {
  const Trace t = trace_stream(e.stream);
  ASSERT_TRUE(t.well_formed);
  ASSERT_EQ(t.decoded, input);
  uint32_t full_runs = 0;
  uint32_t tiny_tiny = 0;
  uint32_t tiny_short = 0;
  uint32_t stretch = 0;
  for (size_t k = 0; k < t.tokens.size(); ++k) {
    const Token& token = t.tokens[k];
    SCOPED_TRACE(::testing::Message() << "token at input position " << token.position);
    if (token.literal) {
      EXPECT_GE(token.length, 1u);
      EXPECT_LE(token.length, MAX_LITERAL_RUN);
      EXPECT_EQ(token.low_bits, 0u);
      if (k > 0 && t.tokens[k - 1].literal) {
        EXPECT_EQ(t.tokens[k - 1].length, MAX_LITERAL_RUN);
      }
      stretch += token.length;
      continue;
    }
    if (stretch > 0) full_runs += (stretch - 1) / MAX_LITERAL_RUN;
    stretch = 0;
    EXPECT_GE(token.position, 4u);
    EXPECT_LT(uint64_t{token.position} + MATCH_TAIL_GUARD, input.size());
    switch (token.low_bits) {
      case 3:  // tiny window, short match
        EXPECT_LE(token.distance, TINY_WINDOW_SPAN);
        ++tiny_short;
        break;
      case 7:  // tiny window, tiny match
        EXPECT_LE(token.distance, TINY_WINDOW_SPAN);
        ++tiny_tiny;
        break;
      case 2:
      case 6:  // near window
        EXPECT_GT(token.distance, TINY_WINDOW_SPAN);
        EXPECT_LE(token.distance, NEAR_WINDOW_SPAN);
        break;
      case 1:
      case 5:  // mid or far window
        EXPECT_GT(token.distance, NEAR_WINDOW_SPAN);
        EXPECT_LE(token.distance, FAR_WINDOW_SPAN);
        break;
      default:
        ADD_FAILURE() << "impossible low bits " << token.low_bits;
    }
  }
  if (stretch > 0) full_runs += (stretch - 1) / MAX_LITERAL_RUN;
  EXPECT_EQ(e.stats.full_literal_runs, full_runs);
  EXPECT_EQ(e.stats.tiny_window_tiny_matches, tiny_tiny);
  EXPECT_EQ(e.stats.tiny_window_short_matches, tiny_short);
  EXPECT_LE(e.stream.size(), max_encoded_size(input.size()));
}

// The console text split after each carriage return or newline.
inline std::vector<std::string> console_lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' || text[i] == '\n') {
      lines.push_back(text.substr(start, i + 1 - start));
      start = i + 1;
    }
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

}  // namespace korvandel::testing_support
