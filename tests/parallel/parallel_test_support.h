// What the parallel encoder's tests share: the one-thread encoding with the
// occurrence searcher as the reference, the parallel one with an explicit
// thread count and segment size, and their comparison, down to the progress
// reports and the bytes past the stream.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "encoder.h"
#include "occurrence_searcher.h"
#include "parallel_encoder.h"
#include "stream_format.h"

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

inline Encoding encode_on_one_thread(const std::vector<uint8_t>& input) {
  const auto size = static_cast<uint32_t>(input.size());
  std::vector<uint8_t> workspace(occurrence_searcher_workspace_size(size));
  return capture_encoding(
      input.size(), [&](uint8_t* output, const ProgressSink& progress, EncodeStats* stats) {
        return encode_buffer_with(
            input.data(), size, output,
            make_occurrence_searcher(input.data(), size, workspace.data(), 42), progress, stats);
      });
}

// With segment_size 0, the default segments.
inline Encoding encode_on_threads(const std::vector<uint8_t>& input, uint32_t threads,
                                  uint32_t segment_size) {
  const auto size = static_cast<uint32_t>(input.size());
  const ParallelPlan plan = plan_parallel_encoding(size, threads, segment_size);
  // Left uninitialised, as a caller's may be, so that only the pages the
  // encoder uses are ever touched; one byte in, since the encoder aligns its
  // parts itself.
  const std::unique_ptr<uint8_t[]> workspace(new uint8_t[plan.workspace_size + 1]);
  return capture_encoding(
      input.size(), [&](uint8_t* output, const ProgressSink& progress, EncodeStats* stats) {
        return encode_parallel(input.data(), size, output, plan, workspace.get() + 1,
                               0x9E3779B97F4A7C15ull * threads + segment_size, progress, stats);
      });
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

}  // namespace korvandel::testing_support
