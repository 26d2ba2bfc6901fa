// Block-wise compression, compress_blocks() of include/korvandel/korvandel.h:
// an input of any size, taken from a reader block by block, each block coded
// by compress_with_options() exactly as a whole input of those bytes would
// be, and the streams handed to a writer one after the other. A stream's
// matches reach only into its own output, which the decoder of the
// concatenation has produced just before, so the streams together are one
// valid stream of the whole input.
#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "korvandel/korvandel.h"

namespace korvandel {
namespace {

// A block's buffer starts this large and doubles as the reader fills it, up
// to the block size, so that a short input takes no more than it needs.
constexpr size_t FIRST_BLOCK_CAPACITY = size_t{1} << 20;

// A heap buffer owned by one call, released on every way out of it. malloc
// rather than new, so that nothing can throw and a growing block can be
// reallocated in place.
struct HeapBytes {
  uint8_t* bytes = nullptr;
  size_t capacity = 0;

  HeapBytes() = default;
  HeapBytes(const HeapBytes&) = delete;
  HeapBytes& operator=(const HeapBytes&) = delete;
  ~HeapBytes() { std::free(bytes); }
};

// Makes `buffer` hold at least `wanted` bytes, keeping its contents when
// `keep` says so; false when memory ran out (the buffer is then unchanged).
bool reserve(HeapBytes& buffer, size_t wanted, bool keep) {
  if (buffer.capacity >= wanted) return true;
  void* grown = nullptr;
  if (keep) {
    grown = std::realloc(buffer.bytes, wanted);
  } else {
    grown = std::malloc(wanted);
    if (grown != nullptr) std::free(buffer.bytes);
  }
  if (grown == nullptr) return false;
  buffer.bytes = static_cast<uint8_t*>(grown);
  buffer.capacity = wanted;
  return true;
}

struct BlockRead {
  CodecStatus status;  // ok, out_of_memory or callback_failed
  size_t size;         // bytes read into the block
};

// Reads the next block: until `block_size` bytes are in or the reader ends.
BlockRead read_block(const StreamReader& reader, HeapBytes& block, size_t block_size) {
  size_t filled = 0;
  while (filled < block_size) {
    if (filled == block.capacity) {
      const size_t grown = std::min(block_size, std::max(FIRST_BLOCK_CAPACITY, 2 * filled));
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

// Progress of one block, reported as positions in the whole input.
struct BlockProgress {
  const ProgressSink* sink;
  uint64_t offset;  // input bytes before the block
};

void report_in_whole_input(void* context, size_t position, size_t block_size) {
  const auto* progress = static_cast<const BlockProgress*>(context);
  progress->sink->report(progress->sink->context, static_cast<size_t>(progress->offset + position),
                         static_cast<size_t>(progress->offset + block_size));
}

uint32_t add_held(uint32_t a, uint32_t b) {
  return b > UINT32_MAX - a ? UINT32_MAX : a + b;
}

void add_stats(EncodeStats& sum, const EncodeStats& block) {
  sum.full_literal_runs = add_held(sum.full_literal_runs, block.full_literal_runs);
  sum.tiny_window_tiny_matches =
      add_held(sum.tiny_window_tiny_matches, block.tiny_window_tiny_matches);
  sum.tiny_window_short_matches =
      add_held(sum.tiny_window_short_matches, block.tiny_window_short_matches);
}

}  // namespace

size_t compress_blocks_memory(size_t block_size, unsigned threads) {
  return compress_blocks_memory(block_size, threads, 0);
}

size_t compress_blocks_memory(size_t block_size, unsigned threads, int level) {
  const size_t block = std::min(block_size, MAX_BUFFER_SIZE);
  return block + compress_bound(block) + compress_options_workspace_size(block, threads, level);
}

BlockCompressResult compress_blocks(const StreamReader& reader, const StreamWriter& writer,
                                    size_t block_size, const CompressOptions& options) {
  if (block_size == 0 || reader.read == nullptr || writer.write == nullptr)
    return {CodecStatus::invalid_argument, 0, 0};
  if (block_size > MAX_BUFFER_SIZE) return {CodecStatus::too_large, 0, 0};

  BlockCompressResult result{CodecStatus::ok, 0, 0};
  EncodeStats sum{0, 0, 0};
  if (options.stats != nullptr) *options.stats = sum;
  HeapBytes block;
  HeapBytes stream;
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
    if (!reserve(stream, bound, false)) {
      result.status = CodecStatus::out_of_memory;
      break;
    }
    CompressOptions block_options = options;
    BlockProgress progress{&options.progress, result.input_size - read.size};
    if (options.progress.report != nullptr)
      block_options.progress = ProgressSink{&progress, report_in_whole_input};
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
    if (!writer.write(writer.context, stream.bytes, coded.size)) {
      result.status = CodecStatus::callback_failed;
      break;
    }
    result.stream_size += coded.size;
    // A short block is the input's last.
    if (read.size < block_size) break;
  }
  return result;
}

}  // namespace korvandel
