// The hash encoder of the middle compression levels, between the fast levels
// and the optimal parse: at every position it probes two hash tables, one of
// 4-byte and one of 8-byte keys, each slot holding the latest position whose
// key hashed there, and takes among those candidates (and the distance of
// the match before) the token the exact ladder's order prefers: a 1-byte
// token before any other, then an 8-byte match before a 4-byte one, and of
// each the narrower token first. Any occurrence of a 4- or 8-byte key is as
// long as any other, so the latest one, the nearest, is all a search needs;
// the tables' size, not a chain of older candidates, is what finds more.
//
// The input is cut into segments coded on their own (segment_runner.h): the
// stream is the same on any number of threads.
#pragma once

#include <cstddef>
#include <cstdint>

#include "korvandel/korvandel_types.hpp"
#include "segment_runner.h"
#include "stream_format.h"
#include "worker_pool.h"

namespace korvandel {

// How a hash level searches.
struct HashLevel {
  // log2 of the slots of the table of 4-byte keys and of 8-byte keys, at
  // most (fewer for short inputs). 2^16 slots of 4 bytes stay in a core's
  // second-level cache; more find more, farther matches, at a cache miss a
  // probe.
  uint32_t short_bits;
  uint32_t long_bits;
  // Lazy steps: before a match is taken, the position after it is probed,
  // and a better match there is taken instead (its byte before it a
  // literal), up to this many times in a row. 0: greedy.
  uint32_t lazy_steps;
  // Inside a match's first 16 bytes, every inside_stride-th position goes
  // into the tables besides the match's first (0: none of them), and beyond
  // them every 4th: positions inside long matches are found again mostly
  // through their match's own start.
  uint32_t inside_stride;
  // Probes that find nothing before the step grows by one, as a power of
  // two (0: the step stays 1): data without repeats is then crossed faster.
  uint32_t skip_trigger;
};

// Input bytes per segment, a multiple of 7 as the fast encoder's is (a
// segment's stream ends its own literal run, and only whole runs of 7 at
// each end keep the stream within compress_bound()).
inline constexpr uint32_t HASH_SEGMENT = MAX_LITERAL_RUN << 19;
// Positions before a segment that prime its tables, at most.
inline constexpr uint32_t HASH_PRIME_SPAN = 1u << 19;

// The plan for input[0, input_size) at `level` on up to `threads` threads
// (0 counts as 1), with segments of `segment_size` bytes (0: HASH_SEGMENT),
// made a multiple of 7 and no longer than HASH_SEGMENT.
SegmentPlan plan_hash_encoding(uint32_t input_size, uint32_t threads, uint32_t segment_size,
                               const HashLevel& level);

// Encodes input[0, input_size) into `output` (room for
// max_encoded_size(input_size) bytes; exactly the returned count is written)
// and returns the stream size, as encode_segments() does, with a plan from
// plan_hash_encoding for this input and level.
uint32_t encode_hash(const uint8_t* input, uint32_t input_size, uint8_t* output,
                     const HashLevel& level, const SegmentPlan& plan, void* workspace,
                     const ProgressSink& progress = {nullptr, nullptr},
                     EncodeStats* stats = nullptr, WorkerPool* pool = nullptr);

}  // namespace korvandel
