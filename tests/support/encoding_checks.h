// What the encoder fuzzers share: an encoding with its progress reports and
// counters, its comparison with another one, and inputs tiled from a
// fuzzer's bytes. Any disagreement aborts.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "encoder.h"
#include "stream_format.h"
#include "support/stream_census.h"
#include "window_searcher.h"

namespace korvandel_fuzz {

// Aborts, saying `what`, unless `condition` holds.
inline void check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "encoder fuzzer: %s\n", what);
    std::abort();
  }
}

struct Encoding {
  std::vector<uint8_t> stream;
  std::vector<size_t> progress;  // the positions reported, in order
  korvandel::EncodeStats stats{0, 0, 0};
};

inline void note_progress(void* context, size_t position, size_t) {
  static_cast<std::vector<size_t>*>(context)->push_back(position);
}

// A progress sink that appends each position reported to `progress`.
inline korvandel::ProgressSink progress_into(std::vector<size_t>& progress) {
  return {&progress, note_progress};
}

// Runs `encode(output, progress, stats)` into a buffer of exactly the
// worst-case size for `input_size` bytes and aborts if it writes past the
// count it returns.
template <typename Encode>
Encoding capture_encoding(size_t input_size, Encode&& encode) {
  constexpr uint8_t UNTOUCHED = 0xA5;
  Encoding e;
  e.stream.assign(korvandel::max_encoded_size(input_size), UNTOUCHED);
  const uint32_t count = encode(e.stream.data(), progress_into(e.progress), &e.stats);
  check(count <= e.stream.size(), "the stream is larger than its room");
  for (size_t i = count; i < e.stream.size(); ++i) {
    check(e.stream[i] == UNTOUCHED, "bytes written past the stream");
  }
  e.stream.resize(count);
  return e;
}

// The one-thread encoding of `input` with `searcher`.
inline Encoding encode_with(const std::vector<uint8_t>& input, korvandel::WindowSearcher searcher) {
  Encoding e;
  e.stream.resize(korvandel::max_encoded_size(input.size()));
  const uint32_t count =
      korvandel::encode_buffer_with(input.data(), static_cast<uint32_t>(input.size()),
                                    e.stream.data(), searcher, progress_into(e.progress), &e.stats);
  e.stream.resize(count);
  return e;
}

// Aborts unless the two have the same stream, progress reports and counters.
inline void check_same_encoding(const Encoding& got, const Encoding& want) {
  check(got.stream == want.stream, "streams differ");
  check(got.progress == want.progress, "progress reports differ");
  check(got.stats.full_literal_runs == want.stats.full_literal_runs &&
            got.stats.tiny_window_tiny_matches == want.stats.tiny_window_tiny_matches &&
            got.stats.tiny_window_short_matches == want.stats.tiny_window_short_matches,
        "statistics differ");
}

// Aborts unless the encoding is one of `input`: its stream keeps the format's
// rules with literal runs of at most 7 and decodes to the input, and its
// counters and progress reports are the ones its tokens call for.
inline void check_encoding_of(const Encoding& e, const std::vector<uint8_t>& input) {
  const korvandel::testing_support::StreamCensus census =
      korvandel::testing_support::census_of(e.stream);
  check(census.valid, "the stream breaks the format's rules");
  check(census.literal_runs_up_to_7, "a literal run longer than 7");
  check(census.output == input, "the stream decodes to other bytes");
  check(e.stream.size() <= korvandel::max_encoded_size(input.size()), "the stream is too large");
  check(e.stats.full_literal_runs == census.counters.full_literal_runs &&
            e.stats.tiny_window_tiny_matches == census.counters.tiny_window_tiny_matches &&
            e.stats.tiny_window_short_matches == census.counters.tiny_window_short_matches,
        "the counters are not the stream's");
  check(e.progress == census.progress, "the progress reports are not the stream's");
}

// `length` bytes of `unit` (`unit_size` bytes, at least one) over and over,
// each tile twisted by adding its number to every `twist_every`-th byte of
// it, so that repeats come at many distances, some of them just past a
// window's span.
inline std::vector<uint8_t> tiled(const uint8_t* unit, size_t unit_size, size_t length,
                                  size_t twist_every) {
  std::vector<uint8_t> out(length);
  for (size_t i = 0; i < length; ++i) {
    const size_t tile = i / unit_size;
    const size_t offset = i % unit_size;
    out[i] = static_cast<uint8_t>(unit[offset] + (offset % twist_every == 0 ? tile : 0));
  }
  return out;
}

// The input an encoder's fuzzer codes, as its `shape` byte picks it from the
// `rest_size` bytes at `rest`: three shapes in four those bytes themselves,
// at most `raw_max` of them; the fourth tiles of them, `tile_unit` times 1 to
// 50 bytes long (`twist_every` as for tiled()), for repeats at every
// distance, far ones included.
inline std::vector<uint8_t> shaped_input(uint8_t shape, const uint8_t* rest, size_t rest_size,
                                         size_t raw_max, size_t tile_unit, size_t twist_every) {
  if (shape % 4 != 0) return std::vector<uint8_t>(rest, rest + std::min(rest_size, raw_max));
  return tiled(rest, rest_size, tile_unit * (1 + shape / 4 % 50), twist_every);
}

// The case the fuzzers of the segmented encoders (the fast and the hash
// ones) read from their `size` bytes (at least 6) after byte 0, their level's:
// byte 1 the threads (2 to 9), bytes 2 and 3 the segment size (1 to 65536,
// but no fewer bytes than give `max_segments` segments: each clears and
// primes its tables), byte 4 the shape of the input the rest makes.
struct SegmentedCase {
  uint32_t threads;
  uint32_t segment;
  std::vector<uint8_t> input;
};

inline SegmentedCase segmented_case(const uint8_t* data, size_t size, size_t raw_max,
                                    size_t tile_unit, size_t max_segments) {
  SegmentedCase c;
  c.threads = 2 + data[1] % 8;
  const uint32_t asked = 1 + (data[2] | uint32_t{data[3]} << 8);
  c.input = shaped_input(data[4], data + 5, size - 5, raw_max, tile_unit, 11);
  c.segment = std::max(asked, static_cast<uint32_t>(c.input.size() / max_segments));
  return c;
}

}  // namespace korvandel_fuzz
