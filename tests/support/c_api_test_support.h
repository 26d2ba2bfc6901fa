// What the tests of the C interface share: a compression's outcome as a C
// caller sees it, and the one-shot reference it is held to, made through the
// C++ interface.
#pragma once

#include <cstdint>
#include <vector>

#include "korvandel/korvandel.hpp"

namespace korvandel::testing_support {

struct Compressed {
  korvandel_result result;
  std::vector<uint8_t> stream;
  korvandel_encode_stats stats;
  std::vector<size_t> progress;  // the positions reported, in order
};

// A progress report function that appends each position to the
// std::vector<size_t> at `context`.
inline void log_position(void* context, size_t position, size_t) {
  static_cast<std::vector<size_t>*>(context)->push_back(position);
}

// The one-shot stream, counters and progress of `input`, through the C++
// interface.
inline Compressed compress_reference(const std::vector<uint8_t>& input) {
  Compressed c{};
  c.stream.resize(compress_bound(input.size()));
  CompressOptions options;
  EncodeStats stats{0, 0, 0};
  options.stats = &stats;
  options.progress = ProgressSink{&c.progress, log_position};
  const CodecResult r =
      compress_with_options(input.data(), input.size(), c.stream.data(), c.stream.size(), options);
  c.result = {static_cast<korvandel_status>(r.status), r.size};
  c.stream.resize(r.size);
  c.stats = {stats.full_literal_runs, stats.tiny_window_tiny_matches,
             stats.tiny_window_short_matches};
  return c;
}

}  // namespace korvandel::testing_support
