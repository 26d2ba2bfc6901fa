// What the parallel encoder's tests share: the one-thread encoding with the
// occurrence searcher as the reference, and the parallel one with an explicit
// thread count and segment size, each captured as encoding_capture.h does.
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
#include "support/encoding_capture.h"

namespace korvandel::testing_support {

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

}  // namespace korvandel::testing_support
