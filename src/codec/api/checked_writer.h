// Checked streams written in one go from an input in memory, for the
// one-shot calls and the compressor object: the very bytes compress_blocks()
// writes with StreamFraming::checked for the same input, block size and
// options, straight into the caller's output.
//
// The pushed streams of the compressor object keep their frame in a
// CheckedFrame, which says what to write before and after each block.
#pragma once

#include <cstddef>
#include <cstdint>

#include "framing.h"
#include "heap_bytes.h"
#include "korvandel/korvandel_types.hpp"

namespace korvandel {

// The most bytes a checked stream of `input_size` bytes in blocks of
// `block_size` (1 to MAX_BUFFER_SIZE) takes: each block's compress_bound,
// its trailer and index entry, and each frame's header and index; SIZE_MAX
// when that does not fit a size_t.
size_t checked_compress_bound(uint64_t input_size, size_t block_size);

// Codes one block as compress_with_options() does: into output[0, capacity)
// when the stream fits, else output_too_small with its size.
using BlockEncoder = CodecResult (*)(void* context, const uint8_t* block, size_t size,
                                     uint8_t* output, size_t capacity, const ProgressSink& progress,
                                     EncodeStats* stats);

// The checked stream of input[0, input_size) in blocks of `block_size`, each
// coded by `encode`, into output[0, output_capacity): ok with its size, or
// output_too_small with the size it needs (every block is coded to learn
// it), or the encoder's failure. `progress` and `stats` are told for the
// whole input, as compress_blocks() tells them. Arguments are checked by
// the caller.
CodecResult compress_checked(const uint8_t* input, uint64_t input_size, uint8_t* output,
                             size_t output_capacity, size_t block_size,
                             const ProgressSink& progress, EncodeStats* stats, BlockEncoder encode,
                             void* context);

// compress_blocks() writing checked framing of `version` (1 or 2): the
// library writes 2; 1 makes the streams of the first version that readers
// still take.
BlockCompressResult compress_blocks_framed(const StreamReader& reader, const StreamWriter& writer,
                                           size_t block_size, const CompressOptions& options,
                                           StreamFraming framing, uint32_t version);

// The open frame of a checked stream written block by block: its records,
// each written at `out`, which the caller sizes with the *_room() figures.
//
// It writes the framing's version 2; version 1, which readers still take,
// only when asked (the tests' streams of that version).
class CheckedFrame {
 public:
  explicit CheckedFrame(uint32_t block_size, uint32_t version = FRAMING_VERSION_2) noexcept
      : block_size_(block_size), version_(version), exponent_(exponent_for(block_size)) {}

  // Bytes to put before the next block (a header when no frame is open) and
  // after it (its trailer, and the index when the block fills the frame).
  size_t before_block_room() const noexcept { return open_ ? 0 : header_size(); }
  size_t after_block_room() const noexcept;
  // Bytes that end the stream: the open frame's index, or a whole frame of
  // no blocks when none was begun.
  size_t end_room() const noexcept;

  uint8_t* write_before_block(uint8_t* out) noexcept;
  // Null when memory for the block's index entry ran out (or, which no
  // encoder of this library does, its stream is longer than a frame of its
  // block size may hold).
  uint8_t* write_after_block(uint8_t* out, const uint8_t* block, uint32_t size,
                             uint32_t stream_size) noexcept;
  uint8_t* write_end(uint8_t* out) noexcept;

  // Starts a new stream: no frame begun.
  void reset() noexcept;

  size_t memory() const noexcept { return entries_.capacity; }

 private:
  uint8_t* write_index(uint8_t* out) noexcept;
  size_t header_size() const noexcept {
    return version_ == FRAMING_VERSION ? HEADER_SIZE : V2_HEADER_SIZE;
  }
  // The bytes of the open frame's index (its end), with `blocks` blocks
  // whose entries take `entry_bytes`.
  size_t index_room(uint64_t blocks, uint64_t entry_bytes) const noexcept;

  uint32_t block_size_;
  uint32_t version_;
  uint32_t exponent_;         // version 2: the header's block exponent
  uint64_t entry_bytes_ = 0;  // version 2: of the open frame's index entries
  CheckHashState framing_;    // version 2: the open frame's framing bytes so far
  HeapBytes entries_;         // BlockSizes of the open frame's blocks
  uint64_t blocks_ = 0;
  uint64_t total_ = 0;
  bool open_ = false;
  bool any_ = false;
};

}  // namespace korvandel
