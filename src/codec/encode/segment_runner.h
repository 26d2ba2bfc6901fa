// Encoders that cut the input into segments coded on their own: the fast
// levels and the hash levels. A segment's coder clears its tables, primes
// them from the bytes just before the segment and codes the segment, its
// matches reaching back into anything before it and its tokens ending at its
// end; so its stream depends on the input alone, and any number of threads,
// each coding whichever segment comes next, writes the very stream one thread
// writes. This runs the segments: on the calling thread straight into the
// output, or on the workers of a pool, each segment coded into a slot of the
// workspace and copied into place by the worker that finds every segment
// before it placed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "korvandel/korvandel_types.hpp"
#include "stream_format.h"
#include "token_writer.h"
#include "window_searcher.h"
#include "worker_pool.h"

namespace korvandel {

// The counters and progress positions of one coded segment.
struct SegmentRecord {
  uint32_t size;  // stream bytes
  uint32_t report_count;
  EncodeStats counters;
  // A segment's stream that starts with literals, after one that ended with
  // a run of 7, makes that run one closed because an eighth literal followed.
  bool starts_with_literal;
  bool ends_with_full_run;
};

// Where the matches of a segment input[start, end) end at the latest: by
// its end, and before the input's last MATCH_TAIL_GUARD bytes, which are
// literals as with every encoder, so that 8-byte loads at a probed position
// stay inside the input.
inline constexpr uint32_t segment_match_limit(uint32_t input_size, uint32_t end) {
  const uint32_t guard_end = input_size > MATCH_TAIL_GUARD ? input_size - MATCH_TAIL_GUARD : 0;
  return end < guard_end ? end : guard_end;
}

// What a segment's coder counts as it writes tokens: the counters, and the
// progress positions passed, into the coder's `reports`. Without ACCOUNT
// every call does nothing, so that the coder's loop keeps fewer values at
// hand; record() then gives zero counters and no reports.
template <bool ACCOUNT>
class SegmentAccount {
 public:
  SegmentAccount(uint32_t start, uint32_t* reports)
      : reports_(reports), next_report_((start / PROGRESS_STRIDE + 1) * PROGRESS_STRIDE) {}

  // A stretch of `count` literals, written as put_literal_runs writes it,
  // that ends at input position `end`.
  void literals(uint32_t count, uint32_t end) {
    if constexpr (ACCOUNT) {
      counters_.full_literal_runs += full_runs_in_stretch(count);
      while (next_report_ <= end) {
        reports_[report_count_++] = next_report_;
        next_report_ += PROGRESS_STRIDE;
      }
    }
  }

  // A match token of `size_code` and `length` that ends at input position
  // `end`.
  void match(uint32_t size_code, uint32_t length, uint32_t end) {
    if constexpr (ACCOUNT) {
      if (size_code == SIZE_CODE_1_BYTE) {
        if (length == SHORT_MATCH_LENGTH) {
          counters_.tiny_window_short_matches += 1;
        } else {
          counters_.tiny_window_tiny_matches += 1;
        }
      }
      if (end >= next_report_) {
        reports_[report_count_++] = end;
        next_report_ = (end / PROGRESS_STRIDE + 1) * PROGRESS_STRIDE;
      }
    }
  }

  // The record of a segment that ends at input position `end`, whose stream
  // is output[0, size) and whose last literal stretch, already counted,
  // starts at `anchor`. Its first token tells whether the stream starts with
  // literals, and the last stretch whether it ends with a run of 7.
  SegmentRecord record(const uint8_t* output, uint32_t size, uint32_t anchor, uint32_t end) const {
    const bool starts_with_literal = size != 0 && size_code_of(output[0]) == SIZE_CODE_LITERAL;
    const bool ends_with_full_run = end > anchor && (end - anchor) % MAX_LITERAL_RUN == 0;
    return SegmentRecord{size, report_count_, counters_, starts_with_literal, ends_with_full_run};
  }

 private:
  uint32_t* reports_;
  uint32_t next_report_;
  uint32_t report_count_ = 0;
  EncodeStats counters_{0, 0, 0};
};

// How one kind of segment is coded.
struct SegmentCoder {
  const void* context;  // the coder's settings
  // Bytes of tables each thread needs (aligned to WORKSPACE_ALIGNMENT).
  size_t table_bytes;
  // Codes input[start, end) into output[0, ...) with `tables` (table_bytes
  // bytes, contents ignored) and returns its record; with `account`, the
  // counters and the progress positions, into `reports`. The output has room
  // for max_encoded_size(end - start) bytes and 16 more; the word stores of
  // its last tokens may reach 7 bytes beyond the record's size.
  SegmentRecord (*code)(const void* context, const uint8_t* input, uint32_t input_size,
                        uint32_t start, uint32_t end, uint8_t* tables, bool account,
                        uint8_t* output, uint32_t* reports);
};

// The most progress reports a segment of `segment_size` bytes makes.
inline uint32_t reports_per_segment(uint32_t segment_size) {
  return segment_size / PROGRESS_STRIDE + 1;
}

// How a segmented encoding runs: threads (1: the calling thread alone), the
// segment and the workspace.
struct SegmentPlan {
  uint32_t threads;
  uint32_t segment_size;
  size_t workspace_size;
};

// The plan for input[0, input_size) on up to `threads` threads (0 counts as
// 1), with segments of `segment_size` bytes (0 or above `largest`: `largest`)
// made a multiple of 7 and tables of `table_bytes` per thread. No more
// threads than segments, and none beyond the calling thread for a single
// segment. The workspace: the tables of each thread, and with several
// threads, two output buffers per thread for segments coded ahead of the
// stream's order.
SegmentPlan plan_segments(uint32_t input_size, uint32_t threads, uint32_t segment_size,
                          uint32_t largest, size_t table_bytes);

// Encodes input[0, input_size) into `output` (room for
// max_encoded_size(input_size) bytes; exactly the returned count is written,
// and nothing after it) segment by segment with `coder`, as `plan` says
// (from plan_segments with the coder's table_bytes), in `workspace`
// (plan.workspace_size bytes, any alignment). With several threads, workers
// of `pool` (or of a pool of the call's own when null) code the segments, the
// calling thread with them unless it reports progress or counters; if none
// can be started, the calling thread codes every segment. Progress is
// reported from the calling thread, once per multiple of PROGRESS_STRIDE;
// `stats`, when not null, receives the counters.
uint32_t encode_segments(const uint8_t* input, uint32_t input_size, uint8_t* output,
                         const SegmentCoder& coder, const SegmentPlan& plan, void* workspace,
                         const ProgressSink& progress, EncodeStats* stats, WorkerPool* pool);

}  // namespace korvandel
