// Compression of one input on every core, from file to file: the library's
// compress_blocks_parallel() between korv's descriptors. A regular input is
// read by the threads that code its blocks, each its own block at its offset
// (pread); korv's own new output file is written by them too, each block's
// stream at its place as soon as the blocks before it are coded (pwrite). A
// pipe, a device or standard output takes the stream in order, and a pipe's
// input is read in order; either way the blocks in flight, and so the
// memory, stay within the budget.
#pragma once

#include <korvandel/korvandel.hpp>

#include <cstdint>

#include "korv_budget.h"
#include "korv_coding.h"
#include "korv_progress.h"

namespace korvandel::korv {

// The two ends of a compression.
struct CompressionEnds {
  int in_fd = -1;
  uint64_t in_size = 0;   // with in_sized: the input's size when opened
  bool in_sized = false;  // a regular file of in_size bytes, read at any offset
  int out_fd = -1;
  bool out_in_place = false;  // a new regular file of korv's own, written at any offset
};

// Compresses the input into the output as `settings` say (threads, block,
// memory limit, level, framing): the stream compress_blocks() writes. A
// sized input that ends before its size, or goes on past it, leaves
// outcome.read_bytes apart from that size, with status ok, so that the
// caller refuses it as a file that changed while it was read.
CodingOutcome compress_between(const CompressionEnds& ends, const CodingSettings& settings,
                               ProgressLine& progress);

// How the library shares out a compression with `budget` of an input of
// `input_size` bytes (size_known: a regular file) in blocks of `block`.
BlockPlan pipeline_plan(const CompressionBudget& budget, uint64_t input_size, bool size_known,
                        size_t block);

}  // namespace korvandel::korv
