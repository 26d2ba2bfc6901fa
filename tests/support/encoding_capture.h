// An encoding as the tests capture it: its stream, counters and progress
// reports, written into a buffer of exactly the worst-case size whose bytes
// past the stream must stay untouched; and the comparison of two of them,
// down to the progress reports.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <thread>
#include <vector>

#include "korvandel/korvandel.hpp"
#include "stream_format.h"
#include "support/stream_census.h"

namespace korvandel::testing_support {

struct Encoding {
  std::vector<uint8_t> stream;
  EncodeStats stats{UINT32_MAX, UINT32_MAX, UINT32_MAX};
  std::vector<size_t> progress;  // positions reported, in order
  bool reports_off_the_calling_thread = false;
};

struct ProgressLog {
  Encoding* encoding;
  std::thread::id caller;
};

inline void log_progress(void* context, size_t position, size_t) {
  ProgressLog& log = *static_cast<ProgressLog*>(context);
  log.encoding->progress.push_back(position);
  if (std::this_thread::get_id() != log.caller) log.encoding->reports_off_the_calling_thread = true;
}

constexpr uint8_t UNTOUCHED = 0xA5;

// Runs `encode(output, progress, stats)` into a buffer of exactly the
// worst-case size and checks that nothing past the returned count was written.
template <typename Encode>
Encoding capture_encoding(size_t input_size, Encode&& encode) {
  Encoding e;
  e.stream.assign(max_encoded_size(input_size), UNTOUCHED);
  ProgressLog log{&e, std::this_thread::get_id()};
  const uint32_t count = encode(e.stream.data(), ProgressSink{&log, log_progress}, &e.stats);
  EXPECT_LE(count, e.stream.size());
  const size_t kept = std::min<size_t>(count, e.stream.size());
  EXPECT_TRUE(std::all_of(e.stream.begin() + static_cast<ptrdiff_t>(kept), e.stream.end(),
                          [](uint8_t b) { return b == UNTOUCHED; }))
      << "bytes written past the compressed count";
  e.stream.resize(kept);
  return e;
}

inline void expect_same_encoding(const Encoding& got, const Encoding& want) {
  EXPECT_EQ(got.stream.size(), want.stream.size());
  const auto differs =
      std::mismatch(got.stream.begin(), got.stream.end(), want.stream.begin(), want.stream.end());
  EXPECT_TRUE(differs.first == got.stream.end() && differs.second == want.stream.end())
      << "streams differ from byte " << (differs.first - got.stream.begin());
  EXPECT_EQ(got.stats.full_literal_runs, want.stats.full_literal_runs);
  EXPECT_EQ(got.stats.tiny_window_tiny_matches, want.stats.tiny_window_tiny_matches);
  EXPECT_EQ(got.stats.tiny_window_short_matches, want.stats.tiny_window_short_matches);
  EXPECT_EQ(got.progress, want.progress);
  EXPECT_FALSE(got.reports_off_the_calling_thread);
}

// Checks an encoding of `input` against its own stream: the stream keeps the
// format's rules with literal runs of at most 7 and decodes to the input, and
// the counters and progress reports are the ones its tokens call for.
inline void expect_encoding_of(const Encoding& got, const std::vector<uint8_t>& input) {
  const StreamCensus census = census_of(got.stream);
  ASSERT_TRUE(census.valid) << "the stream breaks the format's rules";
  EXPECT_TRUE(census.literal_runs_up_to_7);
  EXPECT_TRUE(census.output == input) << "the stream decodes to other bytes";
  EXPECT_EQ(got.stats.full_literal_runs, census.counters.full_literal_runs);
  EXPECT_EQ(got.stats.tiny_window_tiny_matches, census.counters.tiny_window_tiny_matches);
  EXPECT_EQ(got.stats.tiny_window_short_matches, census.counters.tiny_window_short_matches);
  EXPECT_EQ(got.progress, census.progress);
  EXPECT_FALSE(got.reports_off_the_calling_thread);
}

}  // namespace korvandel::testing_support
