/*
 * Writes and reads the framing records of checked streams, spelled one bit per byte as the tokens
 * BIT_0_TOKEN and BIT_1_TOKEN, lowest bit first. Writers take the output position and return the
 * position after their record, so calls chain; they check no capacity, so the caller must provide
 * the room. Record checks are hashes of the tokens as written, which is why the covered part must
 * be in place before its check is computed. Parsers fill their result only on success. The first
 * half handles the version with tagged trailers and a separate index, the second half version 2,
 * whose end record is read backwards.
 */
#include "framing.h"

#include "check_hash.h"

namespace korvandel {
namespace {

uint8_t* write_signature(uint8_t* out) {
  out = put_bits(out, FRAME_MAGIC, MAGIC_BITS);
  return put_bits(out, FRAMING_VERSION, VERSION_BITS);
}

// `bits` must stay below 64, where the shift would be undefined. With 3 bits the mask is 7, so a
// hash ending in 101101 gives 5.
uint32_t low_bits(uint64_t hash, uint32_t bits) {
  return static_cast<uint32_t>(hash & ((uint64_t{1} << bits) - 1));
}

// Fields [first, end) of a record of `widths`, field i's value values[i].
template <size_t N>
uint8_t* put_fields(uint8_t* out, const uint32_t (&widths)[N], const uint64_t (&values)[N],
                    size_t first, size_t end) {
  for (size_t i = first; i < end; ++i) out = put_bits(out, values[i], widths[i]);
  return out;
}

// Reads fields [first, end) at `in` into values[first, end): false when a
// byte is not a bit token.
template <size_t N>
bool get_fields(const uint8_t* in, const uint32_t (&widths)[N], uint64_t (&values)[N], size_t first,
                size_t end) {
  // On failure the fields before the bad one are already stored, so callers read into a local
  // array and drop it.
  for (size_t i = first; i < end; ++i) {
    if (!get_bits(in, widths[i], &values[i])) return false;
    in += widths[i];
  }
  return true;
}

}  // namespace

uint32_t block_check(const uint8_t* bytes, size_t size) {
  return low_bits(check_hash(bytes, size), BLOCK_CHECK_BITS);
}

// The value 6 in 4 bits becomes the tokens 0, 1, 1, 0. Bits of the value above `bits` are dropped
// without notice, so the caller must pick a width that holds it.
uint8_t* put_bits(uint8_t* out, uint64_t value, uint32_t bits) {
  for (uint32_t i = 0; i < bits; ++i) *out++ = ((value >> i) & 1) != 0 ? BIT_1_TOKEN : BIT_0_TOKEN;
  return out;
}

// Stops at the first byte that is no bit token and leaves `*value` untouched then.
bool get_bits(const uint8_t* in, uint32_t bits, uint64_t* value) {
  uint64_t v = 0;
  for (uint32_t i = 0; i < bits; ++i) {
    if (!is_no_op(in[i])) return false;
    v |= uint64_t{in[i] == BIT_1_TOKEN} << i;
  }
  *value = v;
  return true;
}

uint8_t* write_frame_header(uint8_t* out, uint32_t block_size) {
  uint8_t* const start = out;
  out = write_signature(out);
  uint64_t fields[HEADER_FIELDS] = {CHECK_KIND_XXH3_32, block_size, 0};
  out = put_fields(out, HEADER_WIDTHS, fields, 0, HEADER_CHECK);
  // The check field was left at 0 and not written above: the hash needs the signature and the
  // earlier fields as tokens in the output first.
  fields[HEADER_CHECK] = low_bits(check_hash(start, HEADER_CHECKED_SIZE), HEADER_CHECK_BITS);
  return put_fields(out, HEADER_WIDTHS, fields, HEADER_CHECK, HEADER_FIELDS);
}

uint8_t* write_block_trailer(uint8_t* out, uint32_t decoded_size, uint32_t check) {
  out = put_bits(out, TRAILER_TAG, TAG_BITS);
  const uint64_t fields[TRAILER_FIELDS] = {decoded_size, check};
  return put_fields(out, TRAILER_WIDTHS, fields, 0, TRAILER_FIELDS);
}

uint8_t* write_index(uint8_t* out, const BlockSizes* blocks, size_t count, uint64_t total) {
  uint8_t* const start = out;
  out = put_bits(out, INDEX_TAG, TAG_BITS);
  uint64_t fields[INDEX_FIELDS] = {};
  // One field array serves all entries; an empty list writes none and goes straight on to the
  // count.
  for (size_t i = 0; i < count; ++i) {
    fields[INDEX_ENTRY_STREAM] = blocks[i].stream_size;
    fields[INDEX_ENTRY_DECODED] = blocks[i].decoded_size;
    out = put_fields(out, INDEX_WIDTHS, fields, INDEX_ENTRY_STREAM, INDEX_COUNT);
  }
  fields[INDEX_COUNT] = count;
  fields[INDEX_TOTAL] = total;
  out = put_fields(out, INDEX_WIDTHS, fields, INDEX_COUNT, INDEX_CHECK);
  // Covers everything from the tag through the total. The signature comes after the check and is
  // outside it; index_is_sound() must hash this same range.
  fields[INDEX_CHECK] =
      low_bits(check_hash(start, static_cast<size_t>(out - start)), INDEX_CHECK_BITS);
  out = put_fields(out, INDEX_WIDTHS, fields, INDEX_CHECK, INDEX_SIGNATURE);
  return write_signature(out);
}

bool is_signature(const uint8_t* bytes) {
  uint64_t magic = 0;
  uint64_t version = 0;
  return get_bits(bytes, MAGIC_BITS, &magic) && magic == FRAME_MAGIC &&
         get_bits(bytes + MAGIC_BITS, VERSION_BITS, &version) && version == FRAMING_VERSION;
}

StreamFault header_verdict(uint64_t version, uint64_t check_kind, uint64_t block_size,
                           bool check_agrees) {
  // The check is judged first, so a damaged header is reported as bad_header, and unsupported is
  // kept for one that arrived as it was written.
  if (!check_agrees) return StreamFault::bad_header;
  if (version != FRAMING_VERSION || check_kind != CHECK_KIND_XXH3_32 || block_size == 0 ||
      block_size > MAX_FRAME_BLOCK_SIZE) {
    return StreamFault::unsupported;
  }
  return StreamFault::none;
}

StreamFault parse_frame_header(const uint8_t* bytes, uint32_t* block_size) {
  uint64_t magic = 0;
  uint64_t version = 0;
  uint64_t fields[HEADER_FIELDS] = {};
  if (!get_bits(bytes, MAGIC_BITS, &magic) || magic != FRAME_MAGIC) return StreamFault::bad_header;
  // The version is read but not compared here, so that header_verdict() can answer unsupported
  // rather than bad_header for a well-formed header of another version.
  if (!get_bits(bytes + MAGIC_BITS, VERSION_BITS, &version) ||
      !get_fields(bytes + SIGNATURE_SIZE, HEADER_WIDTHS, fields, 0, HEADER_FIELDS)) {
    return StreamFault::bad_header;
  }
  const bool agrees =
      fields[HEADER_CHECK] == low_bits(check_hash(bytes, HEADER_CHECKED_SIZE), HEADER_CHECK_BITS);
  const StreamFault verdict =
      header_verdict(version, fields[HEADER_KIND], fields[HEADER_BLOCK_SIZE], agrees);
  if (verdict == StreamFault::none) *block_size = static_cast<uint32_t>(fields[HEADER_BLOCK_SIZE]);
  return verdict;
}

bool parse_block_trailer(const uint8_t* bytes, TrailerFields* fields) {
  uint64_t tag = 0;
  uint64_t values[TRAILER_FIELDS] = {};
  if (!get_bits(bytes, TAG_BITS, &tag) || tag != TRAILER_TAG ||
      !get_fields(bytes + TAG_BITS, TRAILER_WIDTHS, values, 0, TRAILER_FIELDS)) {
    return false;
  }
  *fields = TrailerFields{static_cast<uint32_t>(values[TRAILER_SIZE_FIELD]),
                          static_cast<uint32_t>(values[TRAILER_CHECK])};
  return true;
}

// `tail` points at the count field, behind the entries. The check is handed back without being
// compared; that needs the whole index and is done by index_is_sound().
bool parse_index_tail(const uint8_t* tail, IndexTail* fields) {
  uint64_t values[INDEX_FIELDS] = {};
  if (!get_fields(tail, INDEX_WIDTHS, values, INDEX_COUNT, INDEX_SIGNATURE) ||
      !is_signature(tail + INDEX_TAIL_SIZE - SIGNATURE_SIZE)) {
    return false;
  }
  *fields = IndexTail{values[INDEX_COUNT], values[INDEX_TOTAL],
                      static_cast<uint32_t>(values[INDEX_CHECK])};
  return true;
}

// Takes no size: the caller must already know that the tag, `tail.blocks` entries and the tail all
// lie in the buffer, as the loop and the hash read that far.
bool index_is_sound(const uint8_t* index, const IndexTail& tail) {
  uint64_t tag = 0;
  if (!get_bits(index, TAG_BITS, &tag) || tag != INDEX_TAG) return false;
  const uint64_t entry_bytes = tail.blocks * INDEX_ENTRY_SIZE;
  for (uint64_t i = 0; i < entry_bytes; ++i) {
    if (!is_no_op(index[TAG_BITS + i])) return false;
  }
  const size_t checked = static_cast<size_t>(TAG_BITS + entry_bytes +
                                             fields_size(INDEX_WIDTHS, INDEX_COUNT, INDEX_CHECK));
  return low_bits(check_hash(index, checked), INDEX_CHECK_BITS) == tail.check;
}

// The result of get_fields() is ignored because index_is_sound() has tested every entry byte; call
// that first. `i` must be below the block count.
BlockSizes index_entry(const uint8_t* index, uint64_t i) {
  const uint8_t* const entry = index + TAG_BITS + i * INDEX_ENTRY_SIZE;
  uint64_t values[INDEX_FIELDS] = {};
  get_fields(entry, INDEX_WIDTHS, values, INDEX_ENTRY_STREAM, INDEX_COUNT);
  return BlockSizes{static_cast<uint32_t>(values[INDEX_ENTRY_STREAM]),
                    static_cast<uint32_t>(values[INDEX_ENTRY_DECODED])};
}

// ---------------------------------------------------------------------------
// Version 2.

void start_block_check(CheckHashState& hash, const BlockPlace& place) {
  check_hash_reset_seeded(hash, block_check_seed(place));
}

// Gives the same value as start_block_check(), updates with the same bytes and the low bits of the
// digest, so a writer may hash at once and a reader piece by piece.
uint32_t block_check(const uint8_t* bytes, size_t size, const BlockPlace& place) {
  return low_bits(check_hash_seeded(bytes, size, block_check_seed(place)), BLOCK_CHECK_BITS);
}

// `hash` must have been started for this same `place` and have taken in all the decoded bytes of
// the block.
StreamFault verify_block(const CheckHashState& hash, uint32_t decoded_size, const uint8_t* trailer,
                         const BlockPlace& place) {
  uint32_t told = 0;
  // The older trailer carries a tag and the decoded size, and a wrong size is reported before the
  // check is looked at. A version 2 trailer is the bare check, so `decoded_size` plays no part
  // there.
  if (place.version < FRAMING_VERSION_2) {
    TrailerFields fields{};
    if (!parse_block_trailer(trailer, &fields)) return StreamFault::bad_record;
    if (fields.decoded_size != decoded_size) return StreamFault::block_size_mismatch;
    told = fields.check;
  } else {
    uint64_t check = 0;
    if (!get_bits(trailer, BLOCK_CHECK_BITS, &check)) return StreamFault::bad_record;
    told = static_cast<uint32_t>(check);
  }
  return told == low_bits(check_hash_digest(hash), BLOCK_CHECK_BITS)
             ? StreamFault::none
             : StreamFault::block_check_mismatch;
}

StreamFault verify_block(const uint8_t* decoded, size_t decoded_size, const uint8_t* trailer,
                         const BlockPlace& place) {
  CheckHashState hash;
  start_block_check(hash, place);
  check_hash_update(hash, decoded, decoded_size);
  return verify_block(hash, static_cast<uint32_t>(decoded_size), trailer, place);
}

bool begins_checked_stream(const uint8_t* bytes, size_t size) {
  const size_t n = size < SIGNATURE_SIZE ? size : SIGNATURE_SIZE;
  // The signature as one word: magic in the low bits, version above it, so bit i is the token
  // expected at byte i.
  const uint32_t low = FRAME_MAGIC | FRAMING_VERSION << MAGIC_BITS;
  const uint32_t high = FRAME_MAGIC | FRAMING_VERSION_2 << MAGIC_BITS;
  bool v1 = n != 0;
  bool v2 = n != 0;
  // Both versions are followed side by side, and one that has mismatched stays out. Fewer bytes
  // than a signature still match if they are a prefix of either; no bytes at all match neither.
  for (size_t i = 0; i < n; ++i) {
    if (!is_no_op(bytes[i])) return false;
    const uint32_t bit = bytes[i] == BIT_1_TOKEN ? 1 : 0;
    v1 &= bit == ((low >> i) & 1);
    v2 &= bit == ((high >> i) & 1);
  }
  return v1 || v2;
}

uint8_t* write_v2_header(uint8_t* out, uint32_t exponent) {
  out = put_bits(out, FRAME_MAGIC, MAGIC_BITS);
  out = put_bits(out, FRAMING_VERSION_2, VERSION_BITS);
  return put_bits(out, exponent, EXPONENT_BITS);
}

uint8_t* write_v2_trailer(uint8_t* out, uint32_t check) {
  return put_bits(out, check, BLOCK_CHECK_BITS);
}

// The flag stands after the decoded size it governs, so going backwards it is met first and tells
// whether that size is there; a full block omits it. Sizes are stored less one, which lets 256 fit
// in 8 bits, so both must be at least 1.
uint8_t* write_v2_entry(uint8_t* out, uint32_t exponent, const BlockSizes& sizes) {
  const bool full = sizes.decoded_size == block_bound(exponent);
  if (!full) out = put_bits(out, sizes.decoded_size - 1, decoded_size_bits(exponent));
  out = put_bits(out, full ? 1 : 0, 1);
  return put_bits(out, sizes.stream_size - 1, stream_size_bits(exponent));
}

uint8_t* write_v2_end(uint8_t* out, uint32_t exponent, const BlockSizes* blocks, size_t count,
                      CheckHashState& framing) {
  uint8_t* const start = out;
  // With no block or a single one, neither entries nor the repeated exponent are written.
  if (count >= 2) {
    for (size_t i = 0; i < count; ++i) out = write_v2_entry(out, exponent, blocks[i]);
    out = put_bits(out, exponent, EXPONENT_BITS);
  }
  // The count's top bit is implied by its length: 5 is 101, so the tokens 1, 0 are written and
  // then the length 3. A count of 1 needs the length alone.
  const uint32_t length = bit_length(count);
  if (length > 1) out = put_bits(out, count, length - 1);
  out = put_bits(out, length, COUNT_LENGTH_BITS);
  // `framing` arrives with what the caller has already hashed, and the end's tokens up to the
  // count length must join it before the digest. The check and the mark stay outside.
  check_hash_update(framing, start, static_cast<size_t>(out - start));
  out = put_bits(out, low_bits(check_hash_digest(framing), END_CHECK_BITS), END_CHECK_BITS);
  return put_bits(out, END_MARK, END_MARK_BITS);
}

StreamFault parse_v2_header(const uint8_t* bytes, V2Header* header) {
  uint64_t magic = 0;
  uint64_t version = 0;
  uint64_t exponent = 0;
  if (!get_bits(bytes, MAGIC_BITS, &magic) || magic != FRAME_MAGIC ||
      !get_bits(bytes + MAGIC_BITS, VERSION_BITS, &version) || version != FRAMING_VERSION_2 ||
      !get_bits(bytes + SIGNATURE_SIZE, EXPONENT_BITS, &exponent)) {
    return StreamFault::bad_header;
  }
  *header = V2Header{static_cast<uint32_t>(exponent), block_bound(static_cast<uint32_t>(exponent))};
  return StreamFault::none;
}

// Only the position is counted from the end; the bits themselves are still read in written order.
// At least `bits` bytes must precede `end`.
bool get_bits_before(const uint8_t* end, uint32_t bits, uint64_t* value) {
  return get_bits(end - bits, bits, value);
}

bool parse_v2_end_tail(const uint8_t* end, size_t available, V2EndTail* tail) {
  uint64_t mark = 0;
  uint64_t check = 0;
  uint64_t length = 0;
  // Makes sure the fixed-size fields can be read; the count bits in front of them vary in number
  // and get their own test below.
  if (available < V2_END_TAIL_SIZE + COUNT_LENGTH_BITS) return false;
  if (!get_bits_before(end, END_MARK_BITS, &mark) || mark != END_MARK ||
      !get_bits_before(end - END_MARK_BITS, END_CHECK_BITS, &check) ||
      !get_bits_before(end - V2_END_TAIL_SIZE, COUNT_LENGTH_BITS, &length) ||
      length > bit_length(CHECKED_FRAME_BLOCKS)) {
    return false;
  }
  // The room a count takes depends on its length alone, so the smallest count of that length
  // stands in for it: length 3 gives 4. The limit on `length` above keeps this shift in range.
  const size_t size = v2_count_size(length == 0 ? 0 : uint64_t{1} << (length - 1));
  if (available < size + V2_END_TAIL_SIZE) return false;
  uint64_t blocks = 0;
  if (length > 1 && !get_bits_before(end - V2_END_TAIL_SIZE - COUNT_LENGTH_BITS,
                                     static_cast<uint32_t>(length - 1), &blocks))
    return false;
  // Puts the implied top bit back: length 3 with the stored bits 01 gives 1 | 4 = 5.
  if (length != 0) blocks |= uint64_t{1} << (length - 1);
  // The length test is not enough, since a count of the permitted length can still exceed the
  // limit: were the limit 5, a 7 would have the same length.
  if (blocks > CHECKED_FRAME_BLOCKS) return false;
  *tail = V2EndTail{blocks, static_cast<uint32_t>(check), size + V2_END_TAIL_SIZE};
  return true;
}

}  // namespace korvandel
