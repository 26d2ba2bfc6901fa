/*
 * Walks a stream's framing byte by byte: read_framing() switches on the place kept in FramingState
 * and gives no-op tokens to the reader of the current record, which gathers their bits into fields
 * and moves on to the next field or place. Another byte, where a block or a bare stream may stand,
 * stops the walk so that the caller can decode it and report the output through
 * framing_note_output(). Progress lives in StreamDecoder, so input may be cut anywhere. d.hash
 * serves records and blocks in turn and is restarted between them, while d.sizes and
 * d.framing_bytes run across a frame. framing_may_end() judges the place where input stops.
 */
#include "framing_reader.h"

#include <cstring>

#include "byte_io.h"
#include "check_hash.h"
#include "framing.h"
#include "stream_decoder.h"

namespace korvandel {
namespace {

constexpr uint32_t SIGNATURE_BITS = static_cast<uint32_t>(SIGNATURE_SIZE);
constexpr uint32_t MAGIC_MASK = (1u << MAGIC_BITS) - 1;

// `bits` must be below 64, since a shift by the full width is undefined; a result wider than 32
// bits would lose its top.
uint32_t low_bits(uint64_t value, uint32_t bits) {
  return static_cast<uint32_t>(value & ((uint64_t{1} << bits) - 1));
}

void set_fault(StreamDecoder& d, StreamFault fault, uint64_t offset, bool in_block) {
  d.failed = true;
  d.fault = fault;
  d.fault_offset = offset;
  // Blocks are numbered from 1 over the whole stream, and `blocks` counts the verified ones: with
  // 3 verified, a fault in the open block names block 4. 0 means the fault lies in no block.
  d.fault_block = in_block ? d.framing.blocks + 1 : 0;
}

// A record's bytes go to its hash through a small buffer, since they come a
// token at a time.
void record_flush(StreamDecoder& d) {
  check_hash_update(d.hash, d.framing.record_bytes, d.framing.record_fill);
  d.framing.record_fill = 0;
}

void record_feed(StreamDecoder& d, uint8_t byte) {
  FramingState& f = d.framing;
  f.record_bytes[f.record_fill++] = byte;
  // Flushing as soon as the buffer is full keeps record_fill a valid index for the next byte.
  if (f.record_fill == sizeof f.record_bytes) record_flush(d);
}

// The hash covers token bytes, not field values, so a value already taken in is turned back into
// its tokens, lowest bit first as take_bit() reads them.
void record_feed_bits(StreamDecoder& d, uint64_t value, uint32_t bits) {
  for (uint32_t i = 0; i < bits; ++i)
    record_feed(d, ((value >> i) & 1) != 0 ? BIT_1_TOKEN : BIT_0_TOKEN);
}

uint32_t record_check(StreamDecoder& d, uint32_t bits) {
  // Bytes still waiting in the buffer belong to the record; without this flush the digest would
  // miss its last tokens.
  record_flush(d);
  return low_bits(check_hash_digest(d.hash), bits);
}

// Field numbers have meaning only within the current place and version: the same number selects a
// different width in the header, trailer and index tables.
void start_field(FramingState& f, uint8_t field) {
  f.field = field;
  f.bits = 0;
  f.value = 0;
}

// Adds one bit to the field being read; true once its `width` bits are in.
bool take_bit(FramingState& f, uint32_t bit, uint32_t width) {
  // Fields arrive lowest bit first: the bits 1, 0, 1 give 1 + 0 + 4 = 5. The width must be from 1
  // to 64, as the count is compared only after it has grown.
  f.value |= uint64_t{bit} << f.bits;
  return ++f.bits == width;
}

// A block (or the index) may come next. No match reaches before a block, so
// the ring starts anew: nothing is pending when framing is read.
void open_block_area(StreamDecoder& d) {
  FramingState& f = d.framing;
  f.place = FramePlace::between;
  f.final_produced = d.produced;
  d.ring_cursor = 0;
  d.reach = 0;
  if (f.version >= FRAMING_VERSION_2) {
    // The check starts from the block's number and decoded offset in its frame, so callers must
    // bring frame_blocks and frame_decoded up to date before they open the block area.
    start_block_check(d.hash, BlockPlace{f.version, f.frame_blocks, f.frame_decoded});
  } else {
    check_hash_reset(d.hash);
  }
}

void feed_framing(StreamDecoder& d, const uint8_t* bytes, size_t size) {
  check_hash_update(d.framing_bytes, bytes, size);
}

// A signature's 20 bits are in, from `start` on, its version in `version`:
// the header's fields follow.
void open_header(StreamDecoder& d, uint64_t start, uint32_t version) {
  FramingState& f = d.framing;
  f.place = FramePlace::header;
  f.record_start = start;
  f.run = 0;
  f.told_version = static_cast<uint8_t>(version);
  if (version == FRAMING_VERSION_2) {
    f.version = FRAMING_VERSION_2;
    start_field(f, V2_EXPONENT);
    return;
  }
  // Another version is read with the layout of version 1 too; told_version keeps what the
  // signature said, and header_verdict() judges it once the whole header is in.
  f.version = FRAMING_VERSION;
  start_field(f, HEADER_KIND);
  check_hash_reset(d.hash);
  f.record_fill = 0;
  // The header's check covers its signature as well, whose tokens were consumed before the version
  // was known, so they are fed again from their values.
  record_feed_bits(d, FRAME_MAGIC, MAGIC_BITS);
  record_feed_bits(d, version, VERSION_BITS);
}

// A no-op token outside a frame, or after one (`after_frame`): it must be the
// next bit of a signature from the run's first token on, unless the checks
// are framing's, which find a signature anywhere in a run of no-op tokens.
bool take_signature_bit(StreamDecoder& d, uint32_t bit, uint64_t offset, bool after_frame) {
  FramingState& f = d.framing;
  if (!after_frame && d.checks == StreamChecks::framing) {
    // A sliding window: older bits move down and the newest enters at bit 19 of 20, so after 20
    // tokens the first of them sits at bit 0, the same layout as the strict path builds.
    f.recent = (f.recent >> 1) | (bit << (SIGNATURE_BITS - 1));
    // The count stops at 20 and guards the comparison below: by then 20 new bits have pushed out
    // whatever an earlier run left in `recent`.
    if (f.run < SIGNATURE_BITS) ++f.run;
    if (f.run == SIGNATURE_BITS && (f.recent & MAGIC_MASK) == FRAME_MAGIC) {
      // `offset` is that of the signature's last token: if it is 119, the signature began at 119 +
      // 1 - 20 = 100.
      open_header(d, offset + 1 - SIGNATURE_BITS, f.recent >> MAGIC_BITS);
    }
    return true;
  }
  if (f.run == 0) {
    f.run_start = offset;
    f.recent = 0;
  }
  // Just the magic bits are compared as they come, so a wrong run fails at its first wrong bit.
  // The version bits after them are accepted here and judged later.
  if (f.run < MAGIC_BITS && bit != ((FRAME_MAGIC >> f.run) & 1)) {
    set_fault(d, after_frame ? StreamFault::data_after_end : StreamFault::stray_no_op, f.run_start,
              false);
    return false;
  }
  f.recent |= bit << f.run;
  if (++f.run == SIGNATURE_BITS) open_header(d, f.run_start, f.recent >> MAGIC_BITS);
  return true;
}

// The header of a frame of version 2: its block exponent, and no check of
// its own (its end check covers it).
bool v2_header_bit(StreamDecoder& d, uint8_t byte) {
  FramingState& f = d.framing;
  // A no-op token carries its bit in byte >> 2; the readers of bit fields rely on read_framing()
  // having turned other bytes away.
  if (!take_bit(f, byte >> 2, EXPONENT_BITS)) return true;
  f.exponent = static_cast<uint8_t>(f.value);
  f.block_size = block_bound(f.exponent);
  ++f.frames;
  f.frame_blocks = 0;
  f.frame_decoded = 0;
  f.entry_bytes = 0;
  check_hash_reset(d.sizes);
  check_hash_reset(d.framing_bytes);
  // The header's tokens were not kept while they were read, so they are written anew from the
  // exponent to begin the bytes that the end check covers.
  uint8_t header[V2_HEADER_SIZE];
  write_v2_header(header, f.exponent);
  feed_framing(d, header, sizeof header);
  // This comes after the counts are zeroed, because the first block's check is started from them.
  open_block_area(d);
  return true;
}

bool header_bit(StreamDecoder& d, uint8_t byte) {
  FramingState& f = d.framing;
  if (f.version == FRAMING_VERSION_2) return v2_header_bit(d, byte);
  // The check field cannot cover itself, so its tokens stay out of the hash.
  if (f.field != HEADER_CHECK) record_feed(d, byte);
  if (!take_bit(f, byte >> 2, HEADER_WIDTHS[f.field])) return true;
  switch (f.field) {
    case HEADER_KIND:
      f.check_kind = static_cast<uint8_t>(f.value);
      start_field(f, HEADER_BLOCK_SIZE);
      return true;
    case HEADER_BLOCK_SIZE:
      f.block_size = static_cast<uint32_t>(f.value);
      start_field(f, HEADER_CHECK);
      return true;
    default:
      break;
  }
  // Nothing is refused before the last check bit, so header_verdict() sees version, kind, size and
  // check together. A fault is placed at the signature's start, not at the bit that was wrong.
  const StreamFault verdict =
      header_verdict(f.told_version, f.check_kind, f.block_size,
                     static_cast<uint32_t>(f.value) == record_check(d, HEADER_CHECK_BITS));
  if (verdict != StreamFault::none) {
    set_fault(d, verdict, f.record_start, false);
    return false;
  }
  ++f.frames;
  f.frame_blocks = 0;
  f.frame_decoded = 0;
  check_hash_reset(d.sizes);
  open_block_area(d);
  return true;
}

bool tag_bit(StreamDecoder& d, uint8_t byte) {
  FramingState& f = d.framing;
  if (!take_bit(f, byte >> 2, TAG_BITS)) return true;
  // The tag must fit what came before it: a trailer only closes an open block, and an index only
  // begins where none is open. d.hash is left alone for a trailer, as it still holds the block's
  // bytes.
  if (f.value == TRAILER_TAG && f.block_open) {
    f.place = FramePlace::trailer;
    start_field(f, TRAILER_SIZE_FIELD);
    return true;
  }
  if (f.value == INDEX_TAG && !f.block_open) {
    f.place = FramePlace::index;
    // The digest of the sizes seen in the blocks is saved before the reset, so that the same state
    // can then hash the sizes the index lists.
    f.blocks_digest = check_hash_digest(d.sizes);
    check_hash_reset(d.sizes);
    check_hash_reset(d.hash);
    f.record_fill = 0;
    // The index's check covers its tag, whose tokens were read before it was known to be an index.
    record_feed_bits(d, INDEX_TAG, TAG_BITS);
    f.entries = 0;
    // A frame without blocks has no entries to read, so its index goes straight to the count.
    start_field(f, f.frame_blocks != 0 ? INDEX_ENTRY_STREAM : INDEX_COUNT);
    return true;
  }
  // Zeroed bytes among a block's tokens end here, as does a trailer that is
  // missing or an index that comes too soon.
  set_fault(d, StreamFault::bad_record, f.record_start, f.block_open);
  return false;
}

// Trailers and index entries both come through here, so equal sizes in equal order give equal
// digests. The fixed byte order keeps the hashed bytes the same on every machine.
void hash_sizes(CheckHashState& sizes, uint32_t stream_size, uint32_t decoded_size) {
  uint8_t entry[8];
  store_le32(entry, stream_size);
  store_le32(entry + 4, decoded_size);
  check_hash_update(sizes, entry, sizeof entry);
}

// FramingStep::token to go on, block_done once verified, fault otherwise.
FramingStep trailer_bit(StreamDecoder& d, uint8_t byte) {
  FramingState& f = d.framing;
  if (!take_bit(f, byte >> 2, TRAILER_WIDTHS[f.field])) return FramingStep::token;
  if (f.field == TRAILER_SIZE_FIELD) {
    f.trailer_decoded = static_cast<uint32_t>(f.value);
    start_field(f, TRAILER_CHECK);
    return FramingStep::token;
  }
  // The block's tokens alone, without the trailer: a block starting at 100 whose tag starts at 160
  // has a stream size of 60.
  const uint64_t stream_size = f.record_start - f.block_start;
  // The size is compared before the check, so a trailer that tells another size is reported as
  // such even when the check differs too.
  if (f.trailer_decoded != f.block_decoded) {
    set_fault(d, StreamFault::block_size_mismatch, f.record_start, true);
    return FramingStep::fault;
  }
  if (static_cast<uint32_t>(f.value) != low_bits(check_hash_digest(d.hash), BLOCK_CHECK_BITS)) {
    set_fault(d, StreamFault::block_check_mismatch, f.record_start, true);
    return FramingStep::fault;
  }
  // No index entry can tell a block's stream of more than 32 bits; with the
  // block size at most MAX_FRAME_BLOCK_SIZE, none is that long anyway.
  if (stream_size > UINT32_MAX) {
    set_fault(d, StreamFault::bad_record, f.record_start, true);
    return FramingStep::fault;
  }
  hash_sizes(d.sizes, static_cast<uint32_t>(stream_size), f.trailer_decoded);
  // The counts move only after every test has passed: set_fault() names the open block as blocks +
  // 1, and open_block_area() starts the next block from the new counts.
  ++f.frame_blocks;
  f.frame_decoded += f.trailer_decoded;
  ++f.blocks;
  open_block_area(d);
  return FramingStep::block_done;
}

// A trailer of version 2, its check alone: FramingStep::token to go on,
// block_done once verified, fault otherwise.
FramingStep v2_trailer_bit(StreamDecoder& d, uint8_t byte) {
  FramingState& f = d.framing;
  // This trailer is gathered as whole tokens and handed to verify_block() as bytes, so
  // record_bytes must have room for V2_TRAILER_SIZE of them.
  f.record_bytes[f.record_fill++] = byte;
  if (f.record_fill < V2_TRAILER_SIZE) return FramingStep::token;
  f.record_fill = 0;
  const uint64_t stream_size = f.record_start - f.block_start;
  // No count has changed since the block area was opened, so this is the same place the block's
  // check was started from.
  const BlockPlace place{f.version, f.frame_blocks, f.frame_decoded};
  // The cast to 32 bits loses nothing, because framing_note_output() refuses a block as soon as it
  // exceeds block_size, itself a 32-bit value.
  const StreamFault fault =
      verify_block(d.hash, static_cast<uint32_t>(f.block_decoded), f.record_bytes, place);
  if (fault != StreamFault::none) {
    set_fault(d, fault, f.record_start, true);
    return FramingStep::fault;
  }
  // No entry can tell a longer stream.
  if (stream_size > block_stream_limit(f.exponent)) {
    set_fault(d, StreamFault::bad_record, f.record_start, true);
    return FramingStep::fault;
  }
  // Only a verified trailer joins the bytes for the end check, after the header and the trailers
  // before it.
  feed_framing(d, f.record_bytes, V2_TRAILER_SIZE);
  // The block's index entry, as the writer makes it.
  uint8_t entry[64];
  const uint8_t* const entry_end = write_v2_entry(
      entry, f.exponent,
      BlockSizes{static_cast<uint32_t>(stream_size), static_cast<uint32_t>(f.block_decoded)});
  check_hash_update(d.sizes, entry, static_cast<size_t>(entry_end - entry));
  // Entries may differ in length, so their bytes are summed; the end's reader uses the sum to know
  // where the entries stop.
  f.entry_bytes += static_cast<uint64_t>(entry_end - entry);
  ++f.frame_blocks;
  f.frame_decoded += f.block_decoded;
  ++f.blocks;
  open_block_area(d);
  return FramingStep::block_done;
}

// The count field of `blocks` blocks as the bits it is made of.
uint32_t v2_count_value(uint64_t blocks) {
  const uint32_t length = bit_length(blocks);
  if (length == 0) return 0;
  // The top bit is dropped because the length implies it. For 5 blocks, 101 in binary, length is
  // 3, low is 01, and the value is 1 + (3 << 2) = 13; the low bits are read first, then the
  // length.
  const uint64_t low = blocks & ((uint64_t{1} << (length - 1)) - 1);
  return static_cast<uint32_t>(low | uint64_t{length} << (length - 1));
}

// A frame's last record read whole and agreeing: every byte the frame
// delivered is final.
void end_frame(StreamDecoder& d) {
  FramingState& f = d.framing;
  f.place = FramePlace::ended;
  f.run = 0;
  f.final_produced = d.produced;
}

// The end of a frame of version 2 begins with its first bit.
void open_v2_end(StreamDecoder& d, uint64_t offset) {
  FramingState& f = d.framing;
  f.place = FramePlace::index;
  f.record_start = offset;
  f.entries = 0;
  // With no block or one block, the end holds neither entries nor a second exponent and begins at
  // its count.
  if (f.frame_blocks >= 2) {
    // d.hash was started for a block that did not come, so it is cleared to hash the entries read
    // here. d.sizes keeps the digest they must match.
    check_hash_reset(d.hash);
    start_field(f, V2_ENTRIES);
  } else {
    start_field(f, V2_COUNT);
  }
}

bool v2_end_bit(StreamDecoder& d, uint8_t byte) {
  FramingState& f = d.framing;
  // The end check covers the end up to the check itself; the check and the mark after it are left
  // out.
  if (f.field != V2_CHECK && f.field != V2_MARK) feed_framing(d, &byte, 1);
  bool agrees = true;
  switch (f.field) {
    case V2_ENTRIES:
      check_hash_update(d.hash, &byte, 1);
      // Here `entries` counts token bytes, not whole entries, and is held against entry_bytes.
      if (++f.entries < f.entry_bytes) return true;
      agrees = check_hash_digest(d.hash) == check_hash_digest(d.sizes);
      start_field(f, V2_END_EXPONENT);
      break;
    case V2_END_EXPONENT:
      if (!take_bit(f, byte >> 2, EXPONENT_BITS)) return true;
      // The value is compared before start_field(), which clears it; the cases below keep the same
      // order.
      agrees = f.value == f.exponent;
      start_field(f, V2_COUNT);
      break;
    case V2_COUNT:
      // The field's width comes from the blocks counted here, not from the stream, so a stream
      // that tells another count is read at this width and fails the comparison.
      if (!take_bit(f, byte >> 2, static_cast<uint32_t>(v2_count_size(f.frame_blocks))))
        return true;
      agrees = f.value == v2_count_value(f.frame_blocks);
      start_field(f, V2_CHECK);
      break;
    case V2_CHECK:
      if (!take_bit(f, byte >> 2, END_CHECK_BITS)) return true;
      agrees = f.value == (check_hash_digest(d.framing_bytes) & ((1u << END_CHECK_BITS) - 1));
      start_field(f, V2_MARK);
      break;
    default:
      if (!take_bit(f, byte >> 2, END_MARK_BITS)) return true;
      // A wrong mark is told apart from a wrong field: bad_end here, index_mismatch for the fields
      // before it.
      if (f.value != END_MARK) {
        set_fault(d, StreamFault::bad_end, f.record_start, false);
        return false;
      }
      end_frame(d);
      return true;
  }
  if (!agrees) set_fault(d, StreamFault::index_mismatch, f.record_start, false);
  return agrees;
}

bool index_bit(StreamDecoder& d, uint8_t byte) {
  FramingState& f = d.framing;
  // This relies on the order of the field numbers: those below INDEX_CHECK are covered by the
  // check, while the check and the final signature are not.
  if (f.field < INDEX_CHECK) record_feed(d, byte);
  if (!take_bit(f, byte >> 2, INDEX_WIDTHS[f.field])) return true;
  bool agrees = true;
  switch (f.field) {
    case INDEX_ENTRY_STREAM:
      f.entry_stream = static_cast<uint32_t>(f.value);
      start_field(f, INDEX_ENTRY_DECODED);
      return true;
    case INDEX_ENTRY_DECODED:
      hash_sizes(d.sizes, f.entry_stream, static_cast<uint32_t>(f.value));
      // The reader's own block count decides how many entries are read; the count the index tells
      // comes later and is compared then.
      if (++f.entries < f.frame_blocks) {
        start_field(f, INDEX_ENTRY_STREAM);
        return true;
      }
      // The lists are compared by digest alone, so a mismatch cannot tell which entry differs; the
      // fault is placed at the index's start.
      agrees = check_hash_digest(d.sizes) == f.blocks_digest;
      start_field(f, INDEX_COUNT);
      break;
    case INDEX_COUNT:
      agrees = f.value == f.frame_blocks;
      start_field(f, INDEX_TOTAL);
      break;
    case INDEX_TOTAL:
      agrees = f.value == f.frame_decoded;
      start_field(f, INDEX_CHECK);
      break;
    case INDEX_CHECK:
      agrees = static_cast<uint32_t>(f.value) == record_check(d, INDEX_CHECK_BITS);
      start_field(f, INDEX_SIGNATURE);
      break;
    default:
      // The magic fills the low bits and the version the bits above, the order in which take_bit()
      // gathered them.
      if (f.value != (FRAME_MAGIC | FRAMING_VERSION << MAGIC_BITS)) {
        // The fault is placed at the final signature's first token: an index at 500 that is 100
        // bytes long, with a 20-byte signature, gives 500 + 100 - 20 = 580.
        set_fault(d, StreamFault::bad_end,
                  f.record_start + index_size(f.frame_blocks) - SIGNATURE_SIZE, false);
        return false;
      }
      end_frame(d);
      return true;
  }
  if (!agrees) set_fault(d, StreamFault::index_mismatch, f.record_start, false);
  return agrees;
}

// Whether the reader is inside a record, where only bit tokens may come.
bool in_record(FramePlace place) {
  return place == FramePlace::header || place == FramePlace::tag || place == FramePlace::trailer ||
         place == FramePlace::index;
}

// A byte that is no bit token inside a record, at `offset`: the record is
// damaged, or cut short by what follows.
void fault_in_record(StreamDecoder& d, uint64_t offset) {
  const FramingState& f = d.framing;
  switch (f.place) {
    case FramePlace::header:
      set_fault(d, StreamFault::bad_header, offset, false);
      return;
    case FramePlace::index: {
      // Once the last field has begun, the fields before it have agreed, so the damage is to the
      // frame's end and not to its records.
      const bool end_mark =
          f.version == FRAMING_VERSION_2 ? f.field == V2_MARK : f.field == INDEX_SIGNATURE;
      set_fault(d, end_mark ? StreamFault::bad_end : StreamFault::bad_record, offset, false);
      return;
    }
    default:
      // block_open is set only on the way to a version 1 tag, so a version 2 trailer needs the
      // test of its place to have its block named.
      set_fault(d, StreamFault::bad_record, offset, f.place == FramePlace::trailer || f.block_open);
      return;
  }
}

}  // namespace

void start_framing(FramingState& framing) {
  std::memset(&framing, 0, sizeof framing);
  framing.place = FramePlace::bare;
}

FramingStep read_framing(StreamDecoder& d, const uint8_t** in, const uint8_t* end,
                         uint64_t offset) {
  FramingState& f = d.framing;
  const uint8_t* p = *in;
  FramingStep step = FramingStep::more_input;
  // `p` and `offset` must advance together, since faults and block starts are recorded as stream
  // offsets.
  for (; p < end; ++p, ++offset) {
    const uint8_t byte = *p;
    const bool bit_token = is_no_op(byte);
    if (!bit_token && in_record(f.place)) {
      fault_in_record(d, offset);
      *in = p;
      return FramingStep::fault;
    }
    bool going = true;
    switch (f.place) {
      case FramePlace::bare:
      case FramePlace::ended:
        if (!bit_token) {
          if (f.place == FramePlace::ended) {
            set_fault(d, StreamFault::data_after_end, offset, false);
            going = false;
          } else if (f.run != 0 && d.checks == StreamChecks::strict) {
            // A run that began like a signature and stopped short.
            set_fault(d, StreamFault::stray_no_op, f.run_start, false);
            going = false;
          } else {
            // Without strict checks, or with no run begun, the run is forgotten and the byte goes
            // to the token loops.
            f.run = 0;
            step = FramingStep::token;
          }
          break;
        }
        going = take_signature_bit(d, byte >> 2, offset, f.place == FramePlace::ended);
        break;
      case FramePlace::header:
        going = header_bit(d, byte);
        break;
      case FramePlace::between:
      case FramePlace::block:
        if (!bit_token) {
          if (f.place == FramePlace::between) {
            // A frame of version 2 holds no more blocks than its end can tell.
            if (f.version == FRAMING_VERSION_2 && f.frame_blocks == CHECKED_FRAME_BLOCKS) {
              set_fault(d, StreamFault::bad_record, offset, false);
              going = false;
              break;
            }
            // A block has no opening record: its first token that is not a no-op opens it, and
            // that token is left unread for the token loops.
            f.place = FramePlace::block;
            f.block_start = offset;
            f.block_decoded = 0;
          }
          step = FramingStep::token;
          break;
        }
        if (f.version == FRAMING_VERSION_2) {
          if (f.place == FramePlace::block) {
            // A version 2 trailer has no tag, so the no-op token that ends the block is already
            // its first byte.
            f.place = FramePlace::trailer;
            f.record_start = offset;
            f.record_fill = 0;
            step = v2_trailer_bit(d, byte);
            going = step != FramingStep::fault;
            // The trailer readers return token to mean "go on", but in this loop token means "stop
            // and decode", so it is turned back into more_input. A block_done would be lost here,
            // so V2_TRAILER_SIZE must be above 1.
            step = FramingStep::more_input;
          } else {
            open_v2_end(d, offset);
            going = v2_end_bit(d, byte);
          }
          break;
        }
        // Taken before the place changes, as this is the last moment that tells whether a block
        // was open.
        f.block_open = f.place == FramePlace::block;
        f.place = FramePlace::tag;
        f.record_start = offset;
        start_field(f, 0);
        going = tag_bit(d, byte);
        break;
      case FramePlace::tag:
        going = tag_bit(d, byte);
        break;
      case FramePlace::trailer:
        step = f.version == FRAMING_VERSION_2 ? v2_trailer_bit(d, byte) : trailer_bit(d, byte);
        // The call returns at once, past the trailer's last token, so the caller learns of each
        // verified block before the next one begins.
        if (step == FramingStep::block_done) {
          *in = p + 1;
          return step;
        }
        going = step != FramingStep::fault;
        step = FramingStep::more_input;
        break;
      case FramePlace::index:
        going = f.version == FRAMING_VERSION_2 ? v2_end_bit(d, byte) : index_bit(d, byte);
        break;
    }
    // The input pointer stays at the token that revealed the fault; fault_offset may lie earlier,
    // such as at the record's start.
    if (!going) {
      *in = p;
      return FramingStep::fault;
    }
    // Leaving before the loop's increment keeps `*in` on the token to be decoded.
    if (step == FramingStep::token) break;
  }
  *in = p;
  return step;
}

bool framing_note_output(StreamDecoder& d, const uint8_t* bytes, size_t size) {
  FramingState& f = d.framing;
  // Output outside a block has no check to join, so it is just counted, and the caller can tell
  // how much went unverified.
  if (f.place != FramePlace::block) {
    f.unchecked += size;
    return true;
  }
  f.block_decoded += size;
  // The limit is tested as output comes, without waiting for the trailer, so a block that never
  // ends is stopped too. Bytes that break the limit are not hashed.
  if (f.block_decoded > f.block_size) {
    set_fault(d, StreamFault::block_too_large, f.block_start, true);
    return false;
  }
  check_hash_update(d.hash, bytes, size);
  return true;
}

// The header writes this bound out as 72 + 9 = 81; the build fails if the framing's own sizes no
// longer add up to it.
static_assert(BARE_SETTLED_AFTER == HEADER_SIZE + MAX_TOKEN_SIZE);

bool framing_may_end(StreamDecoder& d) {
  FramingState& f = d.framing;
  switch (f.place) {
    case FramePlace::bare:
      // An unfinished run is an error only under strict checks; otherwise its tokens are no-ops
      // and the bare stream may end after them.
      if (f.run != 0 && d.checks == StreamChecks::strict) {
        set_fault(d, StreamFault::stray_no_op, f.run_start, false);
        return false;
      }
      return true;
    case FramePlace::ended:
      return true;
    case FramePlace::block:
    case FramePlace::trailer:
      set_fault(d, StreamFault::missing_end, d.consumed, true);
      return false;
    case FramePlace::tag:
      // A cut tag belongs to a block only when tokens came before it; otherwise it was to begin
      // the index, and no block is named.
      set_fault(d, StreamFault::missing_end, d.consumed, f.block_open);
      return false;
    default:
      // This takes in `between` as well: verified blocks alone do not complete a frame, which
      // still needs its index or end.
      set_fault(d, StreamFault::missing_end, d.consumed, false);
      return false;
  }
}

}  // namespace korvandel
