// Block-wise compression, compress_blocks() of include/korvandel/korvandel.h:
// an input of any size, taken from a reader block by block, each block coded
// by compress_with_options() exactly as a whole input of those bytes would
// be, and the streams handed to a writer one after the other. A stream's
// matches reach only into its own output, which the decoder of the
// concatenation has produced just before, so the streams together are one
// valid stream of the whole input.
//
// A checked stream frames the same blocks' streams with the records of
// framing.h: the header before the first block, a trailer after each block
// (written with the block, in the same call) and the index once the frame's
// last block is out.
#include <algorithm>
#include <cstdint>

#include "block_accounting.h"
#include "checked_writer.h"
#include "framing.h"
#include "heap_bytes.h"
#include "korvandel/korvandel_types.hpp"
#include "library_calls.h"

namespace korvandel {
namespace {

struct BlockRead {
  CodecStatus status;  // ok, out_of_memory or callback_failed
  size_t size;         // bytes read into the block
};

// Reads the next block: until `block_size` bytes are in or the reader ends.
BlockRead read_block(const StreamReader& reader, HeapBytes& block, size_t block_size) {
  size_t filled = 0;
  while (filled < block_size) {
    if (filled == block.capacity) {
      const size_t grown = grown_block_capacity(filled, block_size);
      if (!reserve(block, grown, true)) return {CodecStatus::out_of_memory, filled};
    }
    const size_t room = block.capacity - filled;
    const size_t got = reader.read(reader.context, block.bytes + filled, room);
    if (got == 0) break;
    // More than it was asked for is a reader gone wrong, like a failed one.
    if (got == STREAM_READ_FAILED || got > room) return {CodecStatus::callback_failed, filled};
    filled += got;
  }
  return {CodecStatus::ok, filled};
}

}  // namespace

size_t detail::compress_blocks_memory(size_t block_size, unsigned threads) {
  return compress_blocks_memory(block_size, threads, 0);
}

size_t detail::compress_blocks_memory(size_t block_size, unsigned threads, int level) {
  const size_t block = std::min(block_size, MAX_BUFFER_SIZE);
  return block + compress_bound(block) + compress_options_workspace_size(block, threads, level);
}

BlockCompressResult detail::compress_blocks(const StreamReader& reader, const StreamWriter& writer,
                                            size_t block_size, const CompressOptions& options,
                                            StreamFraming framing) {
  return compress_blocks_framed(reader, writer, block_size, options, framing, FRAMING_VERSION_2);
}

BlockCompressResult compress_blocks_framed(const StreamReader& reader, const StreamWriter& writer,
                                           size_t block_size, const CompressOptions& options,
                                           StreamFraming framing, uint32_t version) {
  if (block_size == 0 || reader.read == nullptr || writer.write == nullptr ||
      (framing != StreamFraming::bare && framing != StreamFraming::checked))
    return {CodecStatus::invalid_argument, 0, 0};
  if (block_size > MAX_BUFFER_SIZE) return {CodecStatus::too_large, 0, 0};

  const bool checked = framing == StreamFraming::checked;
  BlockCompressResult result{CodecStatus::ok, 0, 0};
  EncodeStats sum{0, 0, 0};
  if (options.stats != nullptr) *options.stats = sum;
  HeapBytes block;
  HeapBytes stream;
  // A checked stream's records go out with the blocks they stand beside, in
  // the same write: the header with the frame's first block, the trailer
  // (and the index of a full frame) with each block.
  CheckedFrame frame(static_cast<uint32_t>(block_size), version);
  const auto write = [&](const uint8_t* bytes, size_t size) {
    if (size == 0) return true;
    if (!writer.write(writer.context, bytes, size)) return false;
    result.stream_size += size;
    return true;
  };
  for (;;) {
    const BlockRead read = read_block(reader, block, block_size);
    result.input_size += read.size;
    if (read.status != CodecStatus::ok) {
      result.status = read.status;
      break;
    }
    // The reader has ended; an input that fills its last block exactly ends
    // with an empty one, which adds nothing to the stream.
    if (read.size == 0) break;

    const size_t bound = compress_bound(read.size);
    const size_t before = checked ? frame.before_block_room() : 0;
    const size_t after = checked ? frame.after_block_room() : 0;
    if (!reserve(stream, before + bound + after, false)) {
      result.status = CodecStatus::out_of_memory;
      break;
    }
    CompressOptions block_options = options;
    BlockProgress progress{&options.progress, result.input_size - read.size};
    block_options.progress = block_progress_sink(options.progress, progress);
    EncodeStats block_stats{0, 0, 0};
    block_options.stats = &block_stats;
    const CodecResult coded = detail::compress_with_options(
        block.bytes, read.size, stream.bytes + before, bound, block_options);
    if (coded.status != CodecStatus::ok) {
      result.status = coded.status;
      break;
    }
    add_stats(sum, block_stats);
    if (options.stats != nullptr) *options.stats = sum;
    const uint8_t* end = stream.bytes + before + coded.size;
    if (checked) {
      frame.write_before_block(stream.bytes);
      end = frame.write_after_block(stream.bytes + before + coded.size, block.bytes,
                                    static_cast<uint32_t>(read.size),
                                    static_cast<uint32_t>(coded.size));
      if (end == nullptr) {
        result.status = CodecStatus::out_of_memory;
        break;
      }
    }
    if (!write(stream.bytes, static_cast<size_t>(end - stream.bytes))) {
      result.status = CodecStatus::callback_failed;
      break;
    }
    // A short block is the input's last.
    if (read.size < block_size) break;
  }
  if (checked && result.status == CodecStatus::ok) {
    // An empty input is still a checked stream: a frame of no blocks.
    HeapBytes records;
    if (!reserve(records, frame.end_room(), false)) {
      result.status = CodecStatus::out_of_memory;
    } else {
      const uint8_t* const end = frame.write_end(records.bytes);
      if (!write(records.bytes, static_cast<size_t>(end - records.bytes)))
        result.status = CodecStatus::callback_failed;
    }
  }
  return result;
}

}  // namespace korvandel
