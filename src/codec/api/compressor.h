// The compressor object behind korvandel_compressor: what each compression
// needs, kept from one call to the next. Its workspace grows to the largest
// input so far and stays, the small-input encoder's tables in it are reused
// without clearing (small_input_encoder.h), its worker pool is started once,
// and a scratch stream serves outputs below the worst case. It also gathers
// a stream pushed through it in pieces into blocks, and hands out each
// block's stream as the caller's room allows.
//
// Every stream is byte for byte the one compress_with_options() writes with
// the same options: the plan, the encoders and the walk are the same
// (planned_encoding.h); only where their memory comes from differs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "checked_writer.h"
#include "heap_bytes.h"
#include "korvandel/korvandel_types.hpp"
#include "small_input_encoder.h"
#include "worker_pool.h"

namespace korvandel::detail {

enum class StreamDirective { CONTINUE, FLUSH, END };

class Compressor {
 public:
  // `options` as compress_with_options() takes them, with no workspace (the
  // compressor's own serves); progress and stats apply to every call.
  // `block_size`, 1 to MAX_BUFFER_SIZE, cuts the streams of compress_stream()
  // and, with `framing` checked, the checked streams of compress() too.
  Compressor(const CompressOptions& options, size_t block_size,
             StreamFraming framing = StreamFraming::bare) noexcept;
  Compressor(const Compressor&) = delete;
  Compressor& operator=(const Compressor&) = delete;

  // compress_with_options() with the compressor's options and memory; with
  // checked framing, the checked stream compress_blocks() writes for the
  // input with the compressor's block size.
  CodecResult compress(const void* input, size_t input_size, void* output,
                       size_t output_capacity) noexcept;

  // korvandel_compress_stream() of the public header: positions already
  // checked by the caller to lie within their buffers.
  CodecResult compress_stream(InBuffer& input, OutBuffer& output,
                              StreamDirective directive) noexcept;

  // Drops the stream in progress; the workspace, tables and threads stay.
  void reset_stream() noexcept;

  bool checked() const noexcept { return checked_; }

  // Heap bytes held now.
  size_t memory() const noexcept;

 private:
  // Encodes input[0, size) into `output`, which holds compress_bound(size)
  // bytes, in the compressor's workspace and on its threads.
  CodecResult encode(const uint8_t* input, uint32_t size, uint8_t* output,
                     const ProgressSink& progress, EncodeStats* stats) noexcept;
  // One input's stream, as compress() without framing makes it.
  CodecResult compress_bare(const uint8_t* input, size_t input_size, uint8_t* output,
                            size_t output_capacity, const ProgressSink& progress,
                            EncodeStats* stats) noexcept;
  static CodecResult encode_checked_block(void* self, const uint8_t* block, size_t size,
                                          uint8_t* output, size_t capacity,
                                          const ProgressSink& progress,
                                          EncodeStats* stats) noexcept;
  // Compresses the block gathered so far into the held stream bytes.
  CodecResult compress_block() noexcept;
  // Holds what ends a checked stream; false when memory ran out.
  bool end_checked_stream() noexcept;
  // Copies held stream bytes into the output as far as it has room.
  void deliver(OutBuffer& output) noexcept;
  size_t held_stream_bytes() const noexcept { return held_end_ - held_start_; }

  CompressOptions options_;
  size_t block_size_;
  HeapBytes workspace_;
  SmallTablesState small_tables_{0, 0};
  std::unique_ptr<WorkerPool> pool_;
  HeapBytes scratch_;  // a stream too long for the caller's output, before it is copied

  // The stream of compress_stream(): its block so far, the stream bytes of
  // the last block not yet delivered, the input before the block, and the
  // counters of its blocks so far.
  HeapBytes block_;
  size_t block_fill_ = 0;
  HeapBytes held_;
  size_t held_start_ = 0;
  size_t held_end_ = 0;
  uint64_t stream_input_ = 0;
  EncodeStats stream_stats_{0, 0, 0};
  // A checked stream's frame, and whether its end is held or out.
  bool checked_;
  CheckedFrame frame_;
  bool ended_ = false;
};

}  // namespace korvandel::detail
