// How much memory, and so how many threads, korv gives a compression: a
// shared machine's defaults. The threads never change the stream, so
// choosing them from the memory at hand changes only the speed.
#pragma once

#include <korvandel/korvandel.hpp>

#include <cstddef>
#include <cstdint>

#include "korv_options.h"

namespace korvandel::korv {

// Below this the default budget does not go: what a few threads of the
// match search need beside a block of the default size.
inline constexpr size_t SMALLEST_DEFAULT_BUDGET = size_t{256} << 20;
// The most the default cap takes, and its share of the machine's memory.
inline constexpr size_t LARGEST_DEFAULT_CAP = size_t{1} << 30;
inline constexpr unsigned RAM_SHARE = 4;
// What korv takes beside the library's block, stream and workspace: its
// code, the standard library, pieces of files in flight.
inline constexpr size_t KORV_OWN_MEMORY = size_t{8} << 20;
// The block whose threads within the smallest default budget no block is
// given fewer of: the default block of checked files, which a pipe streams
// in, so that its memory stays bounded and its output steady.
inline constexpr size_t REFERENCE_BLOCK = DEFAULT_CHECKED_BLOCK_SIZE;

// The block korv compresses in: --block-size, else the framing's default
// (16 MiB for checked files, the whole of up to 2 GiB - 1 bytes for a bare
// stream, which keeps a file of that size the very stream of the Korvandel
// tool). The budget below is drawn for it.
size_t block_size_of(const KorvOptions& options);

// The default memory cap: the lesser of a quarter of the RAM and 1 GiB.
size_t default_memory_cap();

struct CompressionBudget {
  size_t memory = 0;        // bytes korv may take for the compression in all
  bool hard = false;        // -M asked for it: refuse rather than exceed it
  size_t block = 0;         // the largest block the input gives
  unsigned threads = 0;     // for CompressOptions::threads
  size_t memory_limit = 0;  // for CompressOptions::memory_limit: the workspace
  int level = 0;            // for CompressOptions::level
};

// The budget of one input of `input_size` bytes (`size_known`: a regular
// file, else a pipe or device of unknown length) compressed in blocks of
// `block_size` bytes. With neither -T, KORV_NBTHREADS nor -M, memory grows
// with the input: up to the larger of 256 MiB and the input's size, within
// the cap. A block larger than REFERENCE_BLOCK takes what it needs beyond
// that for itself and its stream, and no fewer threads than a
// REFERENCE_BLOCK gets in 256 MiB. -M is a hard cap, which a block that
// does not fit on one thread fails; -T and KORV_NBTHREADS are bound by the
// cap.
CompressionBudget budget_for(const KorvOptions& options, uint64_t input_size, bool size_known,
                             size_t block_size, size_t cap);

// What the library will do with the budget for a block of `block` bytes.
CompressPlan plan_of(const CompressionBudget& budget, size_t block);

// The memory a compression of blocks of `block` bytes takes with `plan`:
// the block, its stream, the workspace and korv's own.
size_t memory_of(size_t block, const CompressPlan& plan);

}  // namespace korvandel::korv
