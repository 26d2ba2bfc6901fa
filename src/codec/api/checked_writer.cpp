/*
 * Lays coded blocks out as a checked stream: frames of at most CHECKED_FRAME_BLOCKS blocks, with a
 * header in front, a trailer after each block and an index at the end. CheckedFrame holds the
 * state of the frame and must be driven in order: write_before_block(), the block's own bytes,
 * write_after_block(), then write_end() once after the last block. compress_checked() drives it
 * over an input in memory through OutputCursor, which writes in place until something does not fit
 * and from then on keeps counting, so one pass also yields the size needed.
 */
#include "checked_writer.h"

#include <algorithm>
#include <cstring>

#include "block_accounting.h"

namespace korvandel {

// block_size is a divisor, so it must not be zero. With 250 bytes in blocks of 100, full is 2,
// rest is 50 and blocks is 3; the short block is bounded by its own 50 bytes.
size_t checked_compress_bound(uint64_t input_size, size_t block_size) {
  const uint64_t full = input_size / block_size;
  const uint64_t rest = input_size % block_size;
  const uint64_t blocks = full + (rest != 0 ? 1 : 0);
  // Rounds up to whole frames. Zero blocks still count as one frame, because write_end() gives an
  // empty input a header and an index.
  const uint64_t frames =
      std::max<uint64_t>(1, (blocks + CHECKED_FRAME_BLOCKS - 1) / CHECKED_FRAME_BLOCKS);
  uint64_t bound =
      rest != 0 ? compress_bound(static_cast<size_t>(rest)) + CHECKED_BLOCK_OVERHEAD : 0;
  uint64_t blocks_part = 0;
  uint64_t frames_part = 0;
  // Each product is stored before the sum that uses it, and the first overflow ends the chain with
  // SIZE_MAX rather than a wrapped bound that is too small.
  if (__builtin_mul_overflow(full, uint64_t{compress_bound(block_size) + CHECKED_BLOCK_OVERHEAD},
                             &blocks_part) ||
      __builtin_mul_overflow(frames, uint64_t{CHECKED_FRAME_OVERHEAD}, &frames_part) ||
      __builtin_add_overflow(bound, blocks_part, &bound) ||
      __builtin_add_overflow(bound, frames_part, &bound))
    return SIZE_MAX;
  // Matters where size_t is narrower than 64 bits: the sum may be exact and still not fit.
  return bound > SIZE_MAX ? SIZE_MAX : static_cast<size_t>(bound);
}

size_t CheckedFrame::index_room(uint64_t blocks, uint64_t entry_bytes) const noexcept {
  if (version_ == FRAMING_VERSION) return static_cast<size_t>(index_size(blocks));
  return v2_end_size(blocks, entry_bytes);
}

// Asked before the block is counted, hence blocks_ + 1. Right after a full frame blocks_ still
// holds the old count until write_before_block() clears it, so the answer is then the trailer
// alone.
size_t CheckedFrame::after_block_room() const noexcept {
  const bool fills = blocks_ + 1 == CHECKED_FRAME_BLOCKS;
  // The largest entry the block may take, when it ends the frame.
  const uint64_t entry = stream_size_bits(exponent_) + 1 + decoded_size_bits(exponent_);
  return trailer_size(version_) + (fills ? index_room(blocks_ + 1, entry_bytes_ + entry) : 0);
}

// Zero when the last block filled its frame, since write_after_block() has already put the index
// out.
size_t CheckedFrame::end_room() const noexcept {
  if (!any_) return header_size() + index_room(0, 0);
  return open_ ? index_room(blocks_, entry_bytes_) : 0;
}

// Does nothing inside an open frame, in step with before_block_room(), which then gives 0.
// Otherwise it clears the counts the previous frame left behind.
uint8_t* CheckedFrame::write_before_block(uint8_t* out) noexcept {
  if (open_) return out;
  open_ = true;
  any_ = true;
  blocks_ = 0;
  total_ = 0;
  entry_bytes_ = 0;
  if (version_ == FRAMING_VERSION) return write_frame_header(out, block_size_);
  uint8_t* const end = write_v2_header(out, exponent_);
  // The running hash starts with the header, takes in each trailer in write_after_block(), and is
  // handed to write_v2_end() when the frame closes.
  check_hash_reset(framing_);
  check_hash_update(framing_, out, static_cast<size_t>(end - out));
  return end;
}

// Both null returns come before the counts, the hash or the output are touched, so a refused block
// is not half recorded.
uint8_t* CheckedFrame::write_after_block(uint8_t* out, const uint8_t* block, uint32_t size,
                                         uint32_t stream_size) noexcept {
  const size_t wanted = static_cast<size_t>(blocks_ + 1) * sizeof(BlockSizes);
  // Growing to at least double keeps reallocations rare. The earlier entries must survive it, as
  // write_index() reads them from the start.
  if (wanted > entries_.capacity &&
      !reserve(entries_, std::max(wanted, 2 * entries_.capacity), true))
    return nullptr;
  if (version_ != FRAMING_VERSION && stream_size > block_stream_limit(exponent_)) return nullptr;
  // Taken before the counts move on, so it names the block's index and its offset in the frame.
  // After two blocks of 100 bytes, the third gets index 2 and offset 200.
  const BlockPlace place{version_, blocks_, total_};
  reinterpret_cast<BlockSizes*>(entries_.bytes)[blocks_] = BlockSizes{stream_size, size};
  ++blocks_;
  total_ += size;
  if (version_ == FRAMING_VERSION) {
    out = write_block_trailer(out, size, block_check(block, size));
  } else {
    uint8_t* const trailer = out;
    out = write_v2_trailer(out, block_check(block, size, place));
    // Adds the trailer but not the coded block, whose decoded bytes are covered by the check
    // inside that trailer.
    check_hash_update(framing_, trailer, static_cast<size_t>(out - trailer));
    entry_bytes_ += v2_entry_size(exponent_, size);
  }
  // The block that fills the frame closes it at once, so the next write_before_block() starts a
  // new header.
  return blocks_ == CHECKED_FRAME_BLOCKS ? write_index(out) : out;
}

uint8_t* CheckedFrame::write_end(uint8_t* out) noexcept {
  if (!any_) out = write_before_block(out);
  return open_ ? write_index(out) : out;
}

uint8_t* CheckedFrame::write_index(uint8_t* out) noexcept {
  // any_ stays true, so write_end() after a full last frame adds no empty one.
  open_ = false;
  const auto* const entries = reinterpret_cast<const BlockSizes*>(entries_.bytes);
  if (version_ == FRAMING_VERSION)
    return korvandel::write_index(out, entries, static_cast<size_t>(blocks_), total_);
  return write_v2_end(out, exponent_, entries, static_cast<size_t>(blocks_), framing_);
}

// entry_bytes_ and framing_ can stay as they are, since opening a frame restarts them. The memory
// of entries_ is kept for the next stream.
void CheckedFrame::reset() noexcept {
  blocks_ = 0;
  total_ = 0;
  open_ = false;
  any_ = false;
}

namespace {

// The stream as it is laid into the caller's output: records and blocks go
// in place while they fit; past that, only their sizes are counted, and the
// records are made in `spare` so that the frame's state moves on the same.
struct OutputCursor {
  uint8_t* output;
  size_t capacity;
  // Goes on counting past capacity. While fits is true it stays within capacity, so the
  // subtraction in put() cannot wrap; once fits is false that subtraction is skipped.
  uint64_t size = 0;
  bool fits = true;
  HeapBytes spare;

  // Writes `room` bytes at most with `write`; false when memory ran out.
  template <typename Write>
  bool put(size_t room, Write write) {
    uint8_t* at = nullptr;
    if (fits && room <= capacity - size) {
      at = output + size;
    } else {
      // Never set back to true: a later, smaller piece written in place would leave a gap before
      // it.
      fits = false;
      if (!reserve(spare, room, false)) return false;
      at = spare.bytes;
    }
    const uint8_t* const after = write(at);
    if (after == nullptr) return false;
    size += static_cast<uint64_t>(after - at);
    return true;
  }
};

}  // namespace

CodecResult compress_checked(const uint8_t* input, uint64_t input_size, uint8_t* output,
                             size_t output_capacity, size_t block_size,
                             const ProgressSink& progress, EncodeStats* stats, BlockEncoder encode,
                             void* context) {
  EncodeStats sum{0, 0, 0};
  if (stats != nullptr) *stats = sum;
  CheckedFrame frame(static_cast<uint32_t>(block_size));
  OutputCursor out{output, output_capacity, 0, true, {}};
  constexpr CodecResult NO_MEMORY{CodecStatus::out_of_memory, 0};
  // An empty input skips the loop and gets its whole frame from write_end().
  for (uint64_t offset = 0; offset < input_size;) {
    const auto size = static_cast<uint32_t>(std::min<uint64_t>(block_size, input_size - offset));
    const uint8_t* const block = input + offset;
    if (!out.put(frame.before_block_room(),
                 [&](uint8_t* at) { return frame.write_before_block(at); }))
      return NO_MEMORY;

    BlockProgress block_progress{&progress, offset};
    EncodeStats block_stats{0, 0, 0};
    // Without room the encoder gets a null output of capacity 0, and is still run to learn the
    // stream's size.
    const bool room_left = out.fits && out.size < output_capacity;
    const CodecResult coded =
        encode(context, block, size, room_left ? output + out.size : nullptr,
               room_left ? output_capacity - static_cast<size_t>(out.size) : 0,
               block_progress_sink(progress, block_progress), &block_stats);
    // Not a failure here: coded.size is then the size the block needs, and it is counted below
    // like a written one.
    if (coded.status == CodecStatus::output_too_small) {
      out.fits = false;
    } else if (coded.status != CodecStatus::ok) {
      return coded;
    }
    out.size += coded.size;
    add_stats(sum, block_stats);
    if (stats != nullptr) *stats = sum;

    const auto stream_size = static_cast<uint32_t>(coded.size);
    // The check is made over the input block, not the coded bytes, so this works the same when the
    // stream was not stored.
    if (!out.put(frame.after_block_room(), [&](uint8_t* at) {
          return frame.write_after_block(at, block, size, stream_size);
        }))
      return NO_MEMORY;
    offset += size;
  }
  if (!out.put(frame.end_room(), [&](uint8_t* at) { return frame.write_end(at); }))
    return NO_MEMORY;
  if (!out.fits) {
    // The count is 64 bits wide, so on a narrower size_t the needed size may be impossible to
    // report.
    if (out.size > SIZE_MAX) return {CodecStatus::too_large, 0};
    return {CodecStatus::output_too_small, static_cast<size_t>(out.size)};
  }
  return {CodecStatus::ok, static_cast<size_t>(out.size)};
}

}  // namespace korvandel
