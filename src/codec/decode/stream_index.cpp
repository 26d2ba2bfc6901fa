// Finding a checked stream's frames and blocks from its end:
// read_frame_index() and read_stream_index() of include/korvandel/korvandel.h.
//
// A frame ends with its index, and the index with the signature; the fields
// just before the signature tell the block count, and so how far back the
// index begins. The index's entries then tell where every block and trailer
// lie, and where the frame's header is: each must be found there, or the
// frame is refused, so that a reader that decodes the blocks in any order
// sees the very blocks a reader from the start sees.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "check_hash.h"
#include "framing.h"
#include "korvandel/korvandel.h"

namespace korvandel {
namespace {

// The index is read in pieces of this many entries, twice: once to check it
// and to find the frame's start, once to check each block's trailer.
constexpr uint64_t ENTRIES_PER_PIECE = 4096;

struct FreeBytes {
  void operator()(uint8_t* bytes) const { std::free(bytes); }
};

struct Outcome {
  CodecStatus status;
  StreamFault fault;
  uint64_t block;
  uint64_t offset;
};

Outcome ok_outcome() {
  return {CodecStatus::ok, StreamFault::none, 0, NO_STREAM_FAULT};
}

Outcome damaged(StreamFault fault, uint64_t offset, uint64_t block = 0) {
  return {CodecStatus::check_failed, fault, block, offset};
}

Outcome failed_read() {
  return {CodecStatus::callback_failed, StreamFault::none, 0, NO_STREAM_FAULT};
}

bool read_at(const StreamSource& source, uint64_t offset, void* buffer, size_t size) {
  return source.read_at(source.context, offset, buffer, size);
}

// Reads a frame's index, `blocks` entries from `index_offset` on, in pieces,
// giving each entry to `take(i, sizes)` (false stops with its outcome) and
// each piece's bytes to `hash`, when not null.
template <typename Take>
Outcome for_each_entry(const StreamSource& source, uint64_t index_offset, uint64_t blocks,
                       uint8_t* piece, Take&& take) {
  for (uint64_t first = 0; first < blocks; first += ENTRIES_PER_PIECE) {
    const uint64_t count = std::min(ENTRIES_PER_PIECE, blocks - first);
    // Each piece starts TAG_BITS bytes before its entries, so that
    // index_entry() reads it as it reads a whole index.
    const uint64_t at = index_offset + first * INDEX_ENTRY_SIZE;
    if (!read_at(source, at, piece, static_cast<size_t>(TAG_BITS + count * INDEX_ENTRY_SIZE)))
      return failed_read();
    for (uint64_t i = 0; i < count; ++i) {
      const Outcome outcome = take(first + i, index_entry(piece, i));
      if (outcome.status != CodecStatus::ok) return outcome;
    }
  }
  return ok_outcome();
}

Outcome read_frame(const StreamSource& source, uint64_t frame_end, FrameIndex& frame,
                   IndexedBlock* blocks, size_t capacity) {
  const uint64_t not_here = frame_end;
  if (frame_end < CHECKED_FRAME_OVERHEAD) return damaged(StreamFault::unchecked, not_here);
  uint8_t tail_bytes[INDEX_TAIL_SIZE];
  if (!read_at(source, frame_end - INDEX_TAIL_SIZE, tail_bytes, INDEX_TAIL_SIZE))
    return failed_read();
  IndexTail tail{};
  if (!parse_index_tail(tail_bytes, &tail)) return damaged(StreamFault::unchecked, not_here);

  // From here on a frame ends here: what does not agree is damage.
  const uint64_t tail_offset = frame_end - INDEX_TAIL_SIZE;
  if (index_size(tail.blocks) > frame_end - HEADER_SIZE)
    return damaged(StreamFault::index_mismatch, tail_offset);
  const uint64_t index_offset = frame_end - index_size(tail.blocks);
  const std::unique_ptr<uint8_t[], FreeBytes> piece(static_cast<uint8_t*>(
      std::malloc(TAG_BITS + std::min(tail.blocks, ENTRIES_PER_PIECE) * INDEX_ENTRY_SIZE)));
  if (piece == nullptr) return {CodecStatus::out_of_memory, StreamFault::none, 0, NO_STREAM_FAULT};

  // The index's bytes, in order, through its check; its entries' sums.
  uint8_t fixed[TAG_BITS + COUNT_BITS + TOTAL_BITS];
  if (!read_at(source, index_offset, fixed, TAG_BITS)) return failed_read();
  uint64_t tag = 0;
  if (!get_bits(fixed, TAG_BITS, &tag) || tag != INDEX_TAG)
    return damaged(StreamFault::index_mismatch, index_offset);
  CheckHashState hash;
  check_hash_reset(hash);
  check_hash_update(hash, fixed, TAG_BITS);
  uint64_t stream_bytes = 0;
  uint64_t decoded_bytes = 0;
  frame.largest_block = 0;
  frame.largest_block_stream = 0;
  bool sound = true;
  auto sum_entry = [&](uint64_t i, const BlockSizes& sizes) -> Outcome {
    if (i % ENTRIES_PER_PIECE == 0) {
      const uint64_t count = std::min(ENTRIES_PER_PIECE, tail.blocks - i);
      const uint8_t* const entries = piece.get() + TAG_BITS;
      for (uint64_t k = 0; k < count * INDEX_ENTRY_SIZE; ++k) sound &= is_no_op(entries[k]);
      check_hash_update(hash, entries, static_cast<size_t>(count * INDEX_ENTRY_SIZE));
    }
    sound &= sizes.stream_size != 0 && sizes.decoded_size != 0;
    stream_bytes += sizes.stream_size;
    decoded_bytes += sizes.decoded_size;
    frame.largest_block = std::max(frame.largest_block, sizes.decoded_size);
    frame.largest_block_stream = std::max(frame.largest_block_stream, sizes.stream_size);
    return ok_outcome();
  };
  Outcome outcome = for_each_entry(source, index_offset, tail.blocks, piece.get(), sum_entry);
  if (outcome.status != CodecStatus::ok) return outcome;
  put_bits(fixed, tail.blocks, COUNT_BITS);
  put_bits(fixed + COUNT_BITS, tail.total, TOTAL_BITS);
  check_hash_update(hash, fixed, COUNT_BITS + TOTAL_BITS);
  if (!sound || decoded_bytes != tail.total || stream_bytes > frame_end ||
      static_cast<uint32_t>(check_hash_digest(hash)) != tail.check) {
    return damaged(StreamFault::index_mismatch, index_offset);
  }
  const uint64_t size = frame_size(tail.blocks, stream_bytes);
  if (size > frame_end) return damaged(StreamFault::index_mismatch, index_offset);

  // The header where the index puts the frame's start.
  const uint64_t frame_offset = frame_end - size;
  uint8_t header[HEADER_SIZE];
  if (!read_at(source, frame_offset, header, HEADER_SIZE)) return failed_read();
  uint32_t block_size = 0;
  const StreamFault header_fault = parse_frame_header(header, &block_size);
  if (header_fault != StreamFault::none) return damaged(header_fault, frame_offset);

  // Every block and trailer where the index puts them, as a reader from the
  // start finds them: no block larger than the frame allows, a trailer that
  // is one and tells the index's size.
  const bool fill = blocks != nullptr && capacity >= tail.blocks;
  uint64_t block_offset = frame_offset + HEADER_SIZE;
  uint64_t decoded_offset = 0;
  auto place_block = [&](uint64_t i, const BlockSizes& sizes) -> Outcome {
    if (sizes.decoded_size > block_size)
      return damaged(StreamFault::block_too_large, block_offset, i + 1);
    const uint64_t trailer_offset = block_offset + sizes.stream_size;
    uint8_t trailer_bytes[TRAILER_SIZE];
    if (!read_at(source, trailer_offset, trailer_bytes, TRAILER_SIZE)) return failed_read();
    TrailerFields trailer{};
    if (!parse_block_trailer(trailer_bytes, &trailer))
      return damaged(StreamFault::bad_record, trailer_offset, i + 1);
    if (trailer.decoded_size != sizes.decoded_size)
      return damaged(StreamFault::block_size_mismatch, trailer_offset, i + 1);
    if (fill) {
      blocks[i] = IndexedBlock{block_offset, decoded_offset, sizes.stream_size, sizes.decoded_size};
    }
    block_offset = trailer_offset + TRAILER_SIZE;
    decoded_offset += sizes.decoded_size;
    return ok_outcome();
  };
  outcome = for_each_entry(source, index_offset, tail.blocks, piece.get(), place_block);
  if (outcome.status != CodecStatus::ok) return outcome;

  frame.frame_offset = frame_offset;
  frame.frame_size = size;
  frame.blocks = tail.blocks;
  frame.decoded_size = tail.total;
  frame.block_size = block_size;
  if (!fill && tail.blocks > capacity) {
    return {CodecStatus::output_too_small, StreamFault::none, 0, NO_STREAM_FAULT};
  }
  return ok_outcome();
}

void tell(CheckReport* report, const Outcome& outcome) {
  if (report != nullptr) *report = CheckReport{outcome.fault, outcome.block, outcome.offset};
}

}  // namespace

CodecResult read_frame_index(const StreamSource& source, uint64_t frame_end, FrameIndex* index,
                             IndexedBlock* blocks, size_t capacity, CheckReport* report) {
  if (source.read_at == nullptr || index == nullptr || (blocks == nullptr && capacity != 0)) {
    tell(report, ok_outcome());
    return {CodecStatus::invalid_argument, 0};
  }
  FrameIndex frame{};
  const Outcome outcome = read_frame(source, frame_end, frame, blocks, capacity);
  tell(report, outcome);
  if (outcome.status == CodecStatus::ok || outcome.status == CodecStatus::output_too_small) {
    *index = frame;
    return {outcome.status, static_cast<size_t>(frame.blocks)};
  }
  return {outcome.status, 0};
}

CodecResult read_stream_index(const StreamSource& source, uint64_t stream_size, StreamIndex* index,
                              CheckReport* report) {
  if (source.read_at == nullptr || index == nullptr) {
    tell(report, ok_outcome());
    return {CodecStatus::invalid_argument, 0};
  }
  StreamIndex whole{0, 0, 0, stream_size, 0, 0};
  uint64_t end = stream_size;
  while (end != 0) {
    FrameIndex frame{};
    CheckReport found{StreamFault::none, 0, NO_STREAM_FAULT};
    const CodecResult r = read_frame_index(source, end, &frame, nullptr, 0, &found);
    if (r.status == CodecStatus::check_failed && found.fault == StreamFault::unchecked) break;
    if (r.status != CodecStatus::ok && r.status != CodecStatus::output_too_small) {
      if (report != nullptr) *report = found;
      return {r.status, 0};
    }
    ++whole.frames;
    whole.blocks += frame.blocks;
    whole.decoded_size += frame.decoded_size;
    whole.largest_block = std::max(whole.largest_block, frame.largest_block);
    whole.largest_block_stream = std::max(whole.largest_block_stream, frame.largest_block_stream);
    end = frame.frame_offset;
  }
  whole.checked_offset = whole.frames != 0 ? end : stream_size;
  *index = whole;
  tell(report, ok_outcome());
  return {CodecStatus::ok, static_cast<size_t>(whole.blocks)};
}

}  // namespace korvandel
