// Finding a checked stream's frames and blocks from its end:
// read_frame_index() and read_stream_index() of include/korvandel/korvandel.h.
//
// A frame of the second version ends with its end mark, after the end check
// and the count, read back from there, and (for two blocks or more) the
// entries, read back one after the other; one of the first version ends with
// its index and the signature, the fields just before the signature telling
// the block count, and so how far back the index begins. The entries then
// tell where every block and trailer lie, and where the frame's header is:
// each must be found there, and the end check (or the index's) must agree,
// or the frame is refused, so that a reader that decodes the blocks in any
// order sees the very blocks a reader from the start sees. A one-block frame
// of the second version has no entries; it is found when it begins the
// stream.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>

#include "check_hash.h"
#include "framing.h"
#include "korvandel/korvandel_types.hpp"
#include "library_calls.h"
#include "stream_format.h"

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

// Bytes of an end read whole, without throwing.
class ByteVector {
 public:
  bool resize(size_t size) {
    bytes_.reset(static_cast<uint8_t*>(std::malloc(size != 0 ? size : 1)));
    size_ = size;
    return bytes_ != nullptr;
  }
  uint8_t* data() { return bytes_.get(); }
  size_t size() const { return size_; }

 private:
  std::unique_ptr<uint8_t[], FreeBytes> bytes_;
  size_t size_ = 0;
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

// The decoded size of the block tokens at [offset, offset + size) of the
// source, walked a piece at a time without decoding them: false when a
// token is a no-op, a literal run longer than the format allows or cut by
// the end, or the reading failed (*read_failed).
bool measure_tokens(const StreamSource& source, uint64_t offset, uint64_t size, uint64_t* decoded,
                    bool* read_failed) {
  constexpr size_t PIECE = size_t{1} << 16;
  const std::unique_ptr<uint8_t[], FreeBytes> piece(static_cast<uint8_t*>(std::malloc(PIECE)));
  if (piece == nullptr) {
    *read_failed = true;
    return false;
  }
  uint64_t produced = 0;
  uint64_t skip = 0;  // bytes of the current token still to come
  for (uint64_t at = 0; at < size;) {
    const auto count = static_cast<size_t>(std::min<uint64_t>(PIECE, size - at));
    if (!read_at(source, offset + at, piece.get(), count)) {
      *read_failed = true;
      return false;
    }
    size_t i = 0;
    while (i < count) {
      if (skip != 0) {
        const uint64_t over = std::min<uint64_t>(skip, count - i);
        skip -= over;
        i += static_cast<size_t>(over);
        continue;
      }
      const uint8_t b = piece[i++];
      if (is_no_op(b)) return false;
      if (size_code_of(b) == SIZE_CODE_LITERAL) {
        const uint32_t run = literal_count(b);
        if (run > MAX_DECODABLE_LITERAL_RUN) return false;
        produced += run;
      } else {
        produced += match_length(b);
      }
      skip = token_size(b) - 1;
    }
    at += count;
  }
  *decoded = produced;
  return skip == 0;
}

// A frame of version 2 of one block, whose end tells no sizes: a reader takes
// such a frame from its start. The first frame of a stream is found all the
// same: it begins at the stream's first byte, its block runs from the header
// to the trailer before the end, and the block's tokens tell its decoded
// size. Any other is no frame the end can find (unchecked).
Outcome read_one_block_frame(const StreamSource& source, uint64_t frame_end, const V2EndTail& tail,
                             FrameIndex& frame, IndexedBlock* blocks, size_t capacity) {
  const Outcome not_found = damaged(StreamFault::unchecked, frame_end);
  const uint64_t tail_offset = frame_end - tail.size;
  if (tail_offset < V2_HEADER_SIZE + 1 + V2_TRAILER_SIZE) return not_found;
  uint8_t header_bytes[V2_HEADER_SIZE];
  uint8_t trailer[V2_TRAILER_SIZE];
  uint8_t end_bytes[V2_END_MOST_FIXED];
  const uint64_t trailer_offset = tail_offset - V2_TRAILER_SIZE;
  if (!read_at(source, 0, header_bytes, V2_HEADER_SIZE) ||
      !read_at(source, trailer_offset, trailer, V2_TRAILER_SIZE) ||
      !read_at(source, tail_offset, end_bytes, tail.size))
    return failed_read();
  V2Header header{};
  if (parse_v2_header(header_bytes, &header) != StreamFault::none) return not_found;
  for (const uint8_t byte : trailer) {
    if (!is_no_op(byte)) return not_found;
  }
  CheckHashState framing;
  check_hash_reset(framing);
  check_hash_update(framing, header_bytes, V2_HEADER_SIZE);
  check_hash_update(framing, trailer, V2_TRAILER_SIZE);
  check_hash_update(framing, end_bytes, tail.size - V2_END_TAIL_SIZE);
  if ((check_hash_digest(framing) & 0xFFFF) != tail.check) return not_found;
  const uint64_t stream_size = trailer_offset - V2_HEADER_SIZE;
  uint64_t decoded = 0;
  bool read_failed = false;
  if (!measure_tokens(source, V2_HEADER_SIZE, stream_size, &decoded, &read_failed))
    return read_failed ? failed_read() : not_found;
  if (decoded == 0 || decoded > header.block_size ||
      stream_size > block_stream_limit(header.exponent))
    return not_found;
  frame.frame_offset = 0;
  frame.frame_size = frame_end;
  frame.blocks = 1;
  frame.decoded_size = decoded;
  frame.block_size = header.block_size;
  frame.largest_block = static_cast<uint32_t>(decoded);
  frame.largest_block_stream = static_cast<uint32_t>(stream_size);
  frame.version = FRAMING_VERSION_2;
  if (blocks == nullptr || capacity < 1)
    return {CodecStatus::output_too_small, StreamFault::none, 0, NO_STREAM_FAULT};
  blocks[0] = IndexedBlock{V2_HEADER_SIZE, 0, static_cast<uint32_t>(stream_size),
                           static_cast<uint32_t>(decoded)};
  return ok_outcome();
}

// A frame of version 2 whose end's count and tail `tail` has read, ending
// at frame_end: its entries from the end back, then its header and every
// trailer where they put them, and the end check over all of them.
Outcome read_v2_frame(const StreamSource& source, uint64_t frame_end, const V2EndTail& tail,
                      FrameIndex& frame, IndexedBlock* blocks, size_t capacity) {
  const uint64_t n = tail.blocks;
  const uint64_t tail_offset = frame_end - tail.size;
  if (n == 1) return read_one_block_frame(source, frame_end, tail, frame, blocks, capacity);
  if (tail_offset < V2_HEADER_SIZE + (n >= 2 ? EXPONENT_BITS : 0))
    return damaged(StreamFault::index_mismatch, tail_offset);

  uint32_t exponent = 0;
  uint64_t entries_offset = tail_offset;  // where the end begins, once known
  ByteVector size_bytes;                  // the entries' BlockSizes
  BlockSizes* sizes = nullptr;
  ByteVector end_bytes;
  if (n >= 2) {
    uint8_t exponent_bytes[EXPONENT_BITS];
    if (!read_at(source, tail_offset - EXPONENT_BITS, exponent_bytes, EXPONENT_BITS))
      return failed_read();
    uint64_t value = 0;
    if (!get_bits(exponent_bytes, EXPONENT_BITS, &value))
      return damaged(StreamFault::index_mismatch, tail_offset - EXPONENT_BITS);
    exponent = static_cast<uint32_t>(value);
    const uint64_t widest = uint64_t{stream_size_bits(exponent)} + 1 + decoded_size_bits(exponent);
    const uint64_t before = tail_offset - EXPONENT_BITS - V2_HEADER_SIZE;
    const uint64_t most = std::min(before, n * widest);
    const uint64_t read_from = tail_offset - EXPONENT_BITS - most;
    if (!end_bytes.resize(static_cast<size_t>(most + EXPONENT_BITS + tail.size)))
      return {CodecStatus::out_of_memory, StreamFault::none, 0, NO_STREAM_FAULT};
    if (!read_at(source, read_from, end_bytes.data(), end_bytes.size())) return failed_read();
    if (!size_bytes.resize(static_cast<size_t>(n) * sizeof(BlockSizes)))
      return {CodecStatus::out_of_memory, StreamFault::none, 0, NO_STREAM_FAULT};
    sizes = reinterpret_cast<BlockSizes*>(size_bytes.data());
    // The entries from the last back: each ends with its stream size and
    // the flag that says whether its decoded size comes before them.
    const uint8_t* at = end_bytes.data() + most;
    const uint8_t* const first = end_bytes.data();
    const uint32_t stream_bits = stream_size_bits(exponent);
    const uint32_t decoded_bits = decoded_size_bits(exponent);
    const uint32_t bound = block_bound(exponent);
    for (uint64_t i = n; i-- > 0;) {
      uint64_t stream = 0;
      uint64_t full = 0;
      uint64_t decoded = bound - uint64_t{1};
      if (static_cast<uint64_t>(at - first) < stream_bits + 1u ||
          !get_bits_before(at, stream_bits, &stream) ||
          !get_bits_before(at - stream_bits, 1, &full))
        return damaged(StreamFault::index_mismatch, read_from + static_cast<uint64_t>(at - first));
      at -= stream_bits + 1;
      if (full == 0) {
        if (static_cast<uint64_t>(at - first) < decoded_bits ||
            !get_bits_before(at, decoded_bits, &decoded) || decoded + 1 >= bound)
          return damaged(StreamFault::index_mismatch,
                         read_from + static_cast<uint64_t>(at - first));
        at -= decoded_bits;
      }
      if (stream + 1 > block_stream_limit(exponent))
        return damaged(StreamFault::index_mismatch, read_from + static_cast<uint64_t>(at - first));
      sizes[static_cast<size_t>(i)] =
          BlockSizes{static_cast<uint32_t>(stream + 1), static_cast<uint32_t>(decoded + 1)};
    }
    entries_offset = read_from + static_cast<uint64_t>(at - first);
  } else {
    if (!end_bytes.resize(tail.size))
      return {CodecStatus::out_of_memory, StreamFault::none, 0, NO_STREAM_FAULT};
    if (!read_at(source, tail_offset, end_bytes.data(), tail.size)) return failed_read();
  }
  const size_t end_skip = static_cast<size_t>(entries_offset - (frame_end - end_bytes.size()));

  uint64_t stream_bytes = 0;
  uint64_t decoded_bytes = 0;
  frame.largest_block = 0;
  frame.largest_block_stream = 0;
  for (uint64_t i = 0; i < (n >= 2 ? n : 0); ++i) {
    const BlockSizes& b = sizes[i];
    stream_bytes += b.stream_size;
    decoded_bytes += b.decoded_size;
    frame.largest_block = std::max(frame.largest_block, b.decoded_size);
    frame.largest_block_stream = std::max(frame.largest_block_stream, b.stream_size);
  }
  const uint64_t before_end = V2_HEADER_SIZE + stream_bytes + n * V2_TRAILER_SIZE;
  if (before_end > entries_offset) return damaged(StreamFault::index_mismatch, entries_offset);
  const uint64_t frame_offset = entries_offset - before_end;

  uint8_t header_bytes[V2_HEADER_SIZE];
  if (!read_at(source, frame_offset, header_bytes, V2_HEADER_SIZE)) return failed_read();
  V2Header header{};
  if (parse_v2_header(header_bytes, &header) != StreamFault::none)
    return damaged(StreamFault::bad_header, frame_offset);
  if (n >= 2 && header.exponent != exponent)
    return damaged(StreamFault::index_mismatch, entries_offset);
  if (header.block_size > MAX_FRAME_BLOCK_SIZE)
    return damaged(StreamFault::unsupported, frame_offset);
  CheckHashState framing;
  check_hash_reset(framing);
  check_hash_update(framing, header_bytes, V2_HEADER_SIZE);

  // Every trailer where the entries put it: bit tokens, which go into the
  // end check as a reader from the start takes them.
  const bool fill = blocks != nullptr && capacity >= n;
  uint64_t block_offset = frame_offset + V2_HEADER_SIZE;
  uint64_t decoded_offset = 0;
  for (uint64_t i = 0; i < n; ++i) {
    const BlockSizes& b = sizes[static_cast<size_t>(i)];
    const uint64_t trailer_offset = block_offset + b.stream_size;
    uint8_t trailer[V2_TRAILER_SIZE];
    if (!read_at(source, trailer_offset, trailer, V2_TRAILER_SIZE)) return failed_read();
    for (const uint8_t byte : trailer) {
      if (!is_no_op(byte)) return damaged(StreamFault::bad_record, trailer_offset, i + 1);
    }
    check_hash_update(framing, trailer, V2_TRAILER_SIZE);
    if (fill) blocks[i] = IndexedBlock{block_offset, decoded_offset, b.stream_size, b.decoded_size};
    block_offset = trailer_offset + V2_TRAILER_SIZE;
    decoded_offset += b.decoded_size;
  }
  check_hash_update(framing, end_bytes.data() + end_skip,
                    end_bytes.size() - end_skip - V2_END_TAIL_SIZE);
  if ((check_hash_digest(framing) & 0xFFFF) != tail.check)
    return damaged(StreamFault::index_mismatch, entries_offset);

  frame.frame_offset = frame_offset;
  frame.frame_size = frame_end - frame_offset;
  frame.blocks = n;
  frame.decoded_size = decoded_bytes;
  frame.block_size = header.block_size;
  frame.version = FRAMING_VERSION_2;
  if (!fill && n > capacity) {
    return {CodecStatus::output_too_small, StreamFault::none, 0, NO_STREAM_FAULT};
  }
  return ok_outcome();
}

Outcome read_frame(const StreamSource& source, uint64_t frame_end, FrameIndex& frame,
                   IndexedBlock* blocks, size_t capacity) {
  const uint64_t not_here = frame_end;
  // A frame of version 2 ends with its mark, version 1 with its signature.
  {
    uint8_t tail_bytes[COUNT_LENGTH_BITS + MAX_COUNT_BITS + V2_END_TAIL_SIZE];
    const auto got = static_cast<size_t>(std::min<uint64_t>(frame_end, sizeof tail_bytes));
    if (!read_at(source, frame_end - got, tail_bytes, got)) return failed_read();
    V2EndTail tail{};
    if (parse_v2_end_tail(tail_bytes + got, got, &tail))
      return read_v2_frame(source, frame_end, tail, frame, blocks, capacity);
  }
  if (frame_end < HEADER_SIZE + INDEX_FIXED_SIZE) return damaged(StreamFault::unchecked, not_here);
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
  frame.version = FRAMING_VERSION;
  if (!fill && tail.blocks > capacity) {
    return {CodecStatus::output_too_small, StreamFault::none, 0, NO_STREAM_FAULT};
  }
  return ok_outcome();
}

void tell(CheckReport* report, const Outcome& outcome) {
  if (report != nullptr) *report = CheckReport{outcome.fault, outcome.block, outcome.offset};
}

}  // namespace

CodecResult detail::read_frame_index(const StreamSource& source, uint64_t frame_end,
                                     FrameIndex* index, IndexedBlock* blocks, size_t capacity,
                                     CheckReport* report) {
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

CodecResult detail::read_stream_index(const StreamSource& source, uint64_t stream_size,
                                      StreamIndex* index, CheckReport* report) {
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
