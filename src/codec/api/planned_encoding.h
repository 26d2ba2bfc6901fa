// What every compression call shares, whatever holds its workspace: the plan
// of threads and workspace for an input, and the encoding that carries it
// out. compress_with_options() (public_api.cpp) gives each call resources of
// its own; a compressor object (compressor.cpp) keeps them across calls.
#pragma once

#include <cstddef>
#include <cstdint>

#include "compression_levels.h"
#include "fast_encoder.h"
#include "hash_encoder.h"
#include "korvandel/korvandel_types.hpp"
#include "parallel_encoder.h"
#include "small_input_encoder.h"
#include "worker_pool.h"

namespace korvandel {

// The thread count `threads` stands for: itself, or for 0 one per CPU the
// process may use (usable_cpu_count()).
uint32_t threads_asked(unsigned threads);

// How a call encodes: its level's encoder, on how many threads, in how much
// workspace.
struct EncodingPlan {
  LevelSettings level;
  ParallelPlan parallel;  // the greedy encoder's or the optimal parse's
  FastPlan fast;          // the fast encoder's
  SegmentPlan hash;       // the hash encoder's
  uint32_t threads;
  size_t workspace_size;
};

// The plan for input_size bytes on `threads` threads (0: one per usable CPU)
// at `level` (resolved, compression_levels.h), with no more of them than the
// memory limit (0: none) allows; its workspace exceeds the limit only when
// one thread's does. Its workspace_size is what encode_with_workspace needs
// for it.
EncodingPlan plan_within(size_t input_size, unsigned threads, size_t memory_limit, int level);

// What an encoding may take over from earlier ones.
struct EncodeResources {
  WorkerPool* pool;                // threads for a plan of several; null: the call starts its own
  SmallTablesState* small_tables;  // what the workspace's small-input tables hold; null: nothing
  // Of kept small-input tables, which the workspace has room for.
  uint32_t small_slots_per_position;
};

// Encodes input[0, input_size) into an output known to hold
// compress_bound(input_size) bytes, with a workspace of plan.workspace_size
// bytes, as the plan says, at its level: on the calling thread alone, as the
// tool does, for a one-thread plan. Reports progress and counters through `options`, whose
// other fields it ignores. Returns the stream size.
uint32_t encode_with_workspace(const uint8_t* input, uint32_t input_size, uint8_t* output,
                               void* workspace, const EncodingPlan& plan,
                               const CompressOptions& options,
                               const EncodeResources& resources = {nullptr, nullptr, 0});

}  // namespace korvandel
