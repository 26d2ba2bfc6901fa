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
#include "framing.h"
#include "heap_bytes.h"
#include "korvandel/korvandel.h"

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

// The checked stream's frames as they are written: each frame's header goes
// out before its first block, and its index after its last, once
// CHECKED_FRAME_BLOCKS blocks are in it or the input has ended.
struct FrameWriter {
  const StreamWriter& writer;
  uint32_t block_size;
  HeapBytes entries;  // BlockSizes of the open frame's blocks
  uint64_t blocks = 0;
  uint64_t total = 0;
  bool open = false;
  bool any = false;  // a frame has been begun
  uint64_t written = 0;

  bool write(const uint8_t* bytes, size_t size) {
    if (!writer.write(writer.context, bytes, size)) return false;
    written += size;
    return true;
  }

  CodecStatus begin() {
    uint8_t header[HEADER_SIZE];
    write_frame_header(header, block_size);
    if (!write(header, sizeof header)) return CodecStatus::callback_failed;
    open = true;
    any = true;
    blocks = 0;
    total = 0;
    return CodecStatus::ok;
  }

  // Notes a block written; false when memory for its entry ran out.
  bool note_block(uint32_t stream_size, uint32_t decoded_size) {
    const size_t wanted = static_cast<size_t>(blocks + 1) * sizeof(BlockSizes);
    if (wanted > entries.capacity &&
        !reserve(entries, std::max(wanted, 2 * entries.capacity), true)) {
      return false;
    }
    reinterpret_cast<BlockSizes*>(entries.bytes)[blocks] = BlockSizes{stream_size, decoded_size};
    ++blocks;
    total += decoded_size;
    return true;
  }

  CodecStatus end() {
    HeapBytes index;
    if (!reserve(index, static_cast<size_t>(index_size(blocks)), false))
      return CodecStatus::out_of_memory;
    const uint8_t* const after =
        write_index(index.bytes, reinterpret_cast<const BlockSizes*>(entries.bytes),
                    static_cast<size_t>(blocks), total);
    open = false;
    return write(index.bytes, static_cast<size_t>(after - index.bytes))
               ? CodecStatus::ok
               : CodecStatus::callback_failed;
  }
};

}  // namespace

size_t compress_blocks_memory(size_t block_size, unsigned threads) {
  return compress_blocks_memory(block_size, threads, 0);
}

size_t compress_blocks_memory(size_t block_size, unsigned threads, int level) {
  const size_t block = std::min(block_size, MAX_BUFFER_SIZE);
  return block + compress_bound(block) + compress_options_workspace_size(block, threads, level);
}

BlockCompressResult compress_blocks(const StreamReader& reader, const StreamWriter& writer,
                                    size_t block_size, const CompressOptions& options,
                                    StreamFraming framing) {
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
  FrameWriter frame{writer, static_cast<uint32_t>(block_size), {}};
  const size_t trailer = checked ? TRAILER_SIZE : 0;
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
    if (!reserve(stream, bound + trailer, false)) {
      result.status = CodecStatus::out_of_memory;
      break;
    }
    CompressOptions block_options = options;
    BlockProgress progress{&options.progress, result.input_size - read.size};
    block_options.progress = block_progress_sink(options.progress, progress);
    EncodeStats block_stats{0, 0, 0};
    block_options.stats = &block_stats;
    const CodecResult coded =
        compress_with_options(block.bytes, read.size, stream.bytes, bound, block_options);
    if (coded.status != CodecStatus::ok) {
      result.status = coded.status;
      break;
    }
    add_stats(sum, block_stats);
    if (options.stats != nullptr) *options.stats = sum;
    if (checked) {
      if (!frame.open && (result.status = frame.begin()) != CodecStatus::ok) break;
      write_block_trailer(stream.bytes + coded.size, static_cast<uint32_t>(read.size),
                          block_check(block.bytes, read.size));
      if (!frame.note_block(static_cast<uint32_t>(coded.size), static_cast<uint32_t>(read.size))) {
        result.status = CodecStatus::out_of_memory;
        break;
      }
    }
    if (!frame.write(stream.bytes, coded.size + trailer)) {
      result.status = CodecStatus::callback_failed;
      break;
    }
    if (checked && frame.blocks == CHECKED_FRAME_BLOCKS &&
        (result.status = frame.end()) != CodecStatus::ok) {
      break;
    }
    // A short block is the input's last.
    if (read.size < block_size) break;
  }
  if (checked && result.status == CodecStatus::ok) {
    // An empty input is still a checked stream: a frame of no blocks.
    if (!frame.any) result.status = frame.begin();
    if (result.status == CodecStatus::ok && frame.open) result.status = frame.end();
  }
  result.stream_size = frame.written;
  return result;
}

}  // namespace korvandel
