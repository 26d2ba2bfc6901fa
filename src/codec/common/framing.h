// The framing of checked streams (docs/FORMAT.md, section 9): records made
// of no-op tokens, each token one bit, that any reader of the format skips
// and a verifying reader reads.
//
//   0x00  bit 0        0x04  bit 1        (literal headers of count 0)
//
// A field of n bits is n such tokens, its least significant bit first.
// Two versions share the signature and differ after it. Version 2, which
// the library writes, binds each block to its place and sizes its fields by
// what they hold (see "Version 2" below); version 1 is still read:
//
//   frame   = header, { block, trailer }, index
//   header  = signature, check kind (4), block size (32), header check (16)
//   trailer = tag 0x5 (4), decoded size (32), check (32)
//   index   = tag 0xA (4), { stream size (32), decoded size (32) } per block,
//             block count (32), decoded total (64), index check (32), signature
//   signature = magic 0xB5A3 (16), version 1 (4)
//
// The header check is the low 16 bits of XXH3 over the header's stream bytes
// before it, the index check the low 32 bits of XXH3 over the index's stream
// bytes before it, a block's check the low 32 bits of XXH3 over the block's
// decoded bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "check_hash.h"
#include "korvandel/korvandel_types.hpp"

namespace korvandel {

inline constexpr uint8_t BIT_0_TOKEN = 0x00;
inline constexpr uint8_t BIT_1_TOKEN = 0x04;

// A literal header with count 0: a one-byte token that produces nothing,
// whatever bit 2 holds.
inline constexpr bool is_no_op(uint8_t byte) {
  return (byte & 0xFB) == 0;
}

inline constexpr uint32_t FRAME_MAGIC = 0xB5A3;
inline constexpr uint32_t MAGIC_BITS = 16;
inline constexpr uint32_t FRAMING_VERSION = 1;  // the first version's number
inline constexpr uint32_t FRAMING_VERSION_2 = 2;
inline constexpr uint32_t VERSION_BITS = 4;
inline constexpr size_t SIGNATURE_SIZE = MAGIC_BITS + VERSION_BITS;

// Check kinds of the header: 1, the low 32 bits of XXH3-64 (seed 0).
inline constexpr uint32_t CHECK_KIND_XXH3_32 = 1;
inline constexpr uint32_t CHECK_KIND_BITS = 4;
inline constexpr uint32_t BLOCK_SIZE_BITS = 32;
inline constexpr uint32_t HEADER_CHECK_BITS = 16;
// The header's bytes that its check covers, and the whole header.
inline constexpr size_t HEADER_CHECKED_SIZE = SIGNATURE_SIZE + CHECK_KIND_BITS + BLOCK_SIZE_BITS;
inline constexpr size_t HEADER_SIZE = HEADER_CHECKED_SIZE + HEADER_CHECK_BITS;

inline constexpr uint32_t TAG_BITS = 4;
inline constexpr uint32_t TRAILER_TAG = 0x5;
inline constexpr uint32_t INDEX_TAG = 0xA;

inline constexpr uint32_t SIZE_BITS = 32;
inline constexpr uint32_t BLOCK_CHECK_BITS = 32;
inline constexpr size_t TRAILER_SIZE = TAG_BITS + SIZE_BITS + BLOCK_CHECK_BITS;

inline constexpr uint32_t COUNT_BITS = 32;
inline constexpr uint32_t TOTAL_BITS = 64;
inline constexpr uint32_t INDEX_CHECK_BITS = 32;
inline constexpr size_t INDEX_ENTRY_SIZE = 2 * SIZE_BITS;
// The index's last fields, which a reader takes from the frame's last bytes
// to learn how far back the index begins.
inline constexpr size_t INDEX_TAIL_SIZE =
    COUNT_BITS + TOTAL_BITS + INDEX_CHECK_BITS + SIGNATURE_SIZE;
inline constexpr size_t INDEX_FIXED_SIZE = TAG_BITS + INDEX_TAIL_SIZE;

// Version 1's costs: 224 bytes a frame, 132 a block.
static_assert(HEADER_SIZE + INDEX_FIXED_SIZE == 224);
static_assert(TRAILER_SIZE + INDEX_ENTRY_SIZE == 132);

// The largest block size a header may give that this library reads: a block
// is decoded into memory whole.
inline constexpr uint64_t MAX_FRAME_BLOCK_SIZE = MAX_BUFFER_SIZE;

// The stream bytes of an index of `blocks` entries, final signature included.
inline constexpr uint64_t index_size(uint64_t blocks) {
  return INDEX_FIXED_SIZE + blocks * INDEX_ENTRY_SIZE;
}

// The stream bytes of a frame whose blocks' tokens take `block_stream_bytes`.
inline constexpr uint64_t frame_size(uint64_t blocks, uint64_t block_stream_bytes) {
  return HEADER_SIZE + block_stream_bytes + blocks * TRAILER_SIZE + index_size(blocks);
}

// A block's check: the low 32 bits of XXH3 of its decoded bytes.
uint32_t block_check(const uint8_t* bytes, size_t size);

// Writes `bits` bit tokens of `value`, least significant first, and returns
// the byte after them.
uint8_t* put_bits(uint8_t* out, uint64_t value, uint32_t bits);

// Reads `bits` bit tokens into *value; false if a byte is not a bit token.
bool get_bits(const uint8_t* in, uint32_t bits, uint64_t* value);

// The records, each written at `out`, returning the byte after it.
uint8_t* write_frame_header(uint8_t* out, uint32_t block_size);
uint8_t* write_block_trailer(uint8_t* out, uint32_t decoded_size, uint32_t check);

struct BlockSizes {
  uint32_t stream_size;
  uint32_t decoded_size;
};

// The index of `count` blocks (at most UINT32_MAX) decoding to `total` bytes.
uint8_t* write_index(uint8_t* out, const BlockSizes* blocks, size_t count, uint64_t total);

// Parses the HEADER_SIZE bytes at `bytes`: none and the block size, or the
// fault (bad_header: not bit tokens, another magic, a failed check;
// unsupported: another version, check kind or a block size of 0 or above
// MAX_FRAME_BLOCK_SIZE).
StreamFault parse_frame_header(const uint8_t* bytes, uint32_t* block_size);

// Whether the SIGNATURE_SIZE bytes at `bytes` are the signature.
bool is_signature(const uint8_t* bytes);

struct TrailerFields {
  uint32_t decoded_size;
  uint32_t check;
};

// Parses the TRAILER_SIZE bytes at `bytes`: false when they are not bit
// tokens or do not begin with the trailer's tag.
bool parse_block_trailer(const uint8_t* bytes, TrailerFields* fields);

struct IndexTail {
  uint64_t blocks;
  uint64_t total;
  uint32_t check;
};

// Parses the last INDEX_TAIL_SIZE bytes of a frame: false when they are not
// bit tokens or do not end with the signature.
bool parse_index_tail(const uint8_t* tail, IndexTail* fields);

// Checks a whole index record of index_size(tail.blocks) bytes at `index`,
// whose tail parse_index_tail() read: its tag, its entries as bit tokens
// and its check. Entry i is then index_entry(index, i).
bool index_is_sound(const uint8_t* index, const IndexTail& tail);
BlockSizes index_entry(const uint8_t* index, uint64_t i);

// ---------------------------------------------------------------------------
// Version 2.
//
//   frame   = header, { block, trailer }, end
//   header  = signature (version 2), block exponent k (5)
//   trailer = check (32)
//   end     = [ { entry } per block, k (5) ]   (only for 2 blocks or more)
//             count, end check (16), end mark 0x5A (8)
//   entry   = [ decoded size - 1 (decoded_size_bits(k)) ]   (not for a full block)
//             full (1), stream size - 1 (stream_size_bits(k))
//   count   = the low L - 1 bits of the block count n, then L (5), L the
//             bit length of n (0 for none)
//
// Blocks decode to at most block_bound(k) bytes (2^k, 2^31 - 1 for k 31),
// a full block to exactly that. A block's check is the low 32 bits of XXH3
// of its decoded bytes with the seed block_check_seed() of its place; the
// end check the low 16 bits of XXH3 (seed 0) of the frame's framing bytes
// before it: the header, every trailer and the end. An entry is read from
// its last bit back, so that the end reads from the frame's last byte back;
// a reader from the start knows the blocks it has seen and so the end's
// layout. A frame holds at most CHECKED_FRAME_BLOCKS blocks.

inline constexpr uint32_t EXPONENT_BITS = 5;
inline constexpr size_t V2_HEADER_SIZE = SIGNATURE_SIZE + EXPONENT_BITS;
inline constexpr size_t V2_TRAILER_SIZE = BLOCK_CHECK_BITS;
inline constexpr uint32_t COUNT_LENGTH_BITS = 5;
inline constexpr uint32_t END_CHECK_BITS = 16;
inline constexpr uint32_t END_MARK = 0x5A;
inline constexpr uint32_t END_MARK_BITS = 8;
// The end's last fields, after the count's length.
inline constexpr size_t V2_END_TAIL_SIZE = END_CHECK_BITS + END_MARK_BITS;
// The most bytes of an end before its entries: k, the count, the tail.
inline constexpr size_t V2_END_MOST_FIXED =
    EXPONENT_BITS + 16 + COUNT_LENGTH_BITS + V2_END_TAIL_SIZE;
inline constexpr uint32_t MAX_EXPONENT = 31;
inline constexpr uint32_t MAX_COUNT_BITS = 16;  // the count's bits below its top one

// The largest block a frame of exponent k (0 to 31) holds.
inline constexpr uint32_t block_bound(uint32_t exponent) {
  return exponent >= 31 ? static_cast<uint32_t>(MAX_BUFFER_SIZE) : uint32_t{1} << exponent;
}

// The smallest exponent whose bound holds `block_size` (1 to MAX_BUFFER_SIZE).
inline constexpr uint32_t exponent_for(uint64_t block_size) {
  uint32_t k = 0;
  while (k < MAX_EXPONENT && block_bound(k) < block_size) ++k;
  return k;
}

inline constexpr uint32_t bit_length(uint64_t value) {
  uint32_t bits = 0;
  while (value != 0) {
    ++bits;
    value >>= 1;
  }
  return bits;
}

// The largest stream a block of a frame of exponent k may take: that of the
// Korvandel encoder's worst case for a full block.
inline constexpr uint64_t block_stream_limit(uint32_t exponent) {
  const uint64_t bound = block_bound(exponent);
  return bound + (bound + 6) / 7;
}

inline constexpr uint32_t decoded_size_bits(uint32_t exponent) {
  return bit_length(block_bound(exponent) - 1);
}
inline constexpr uint32_t stream_size_bits(uint32_t exponent) {
  return bit_length(block_stream_limit(exponent) - 1);
}

// The bytes of a block's index entry.
inline constexpr size_t v2_entry_size(uint32_t exponent, uint32_t decoded_size) {
  return (decoded_size == block_bound(exponent) ? 0 : decoded_size_bits(exponent)) + 1 +
         stream_size_bits(exponent);
}

// The bytes of the count field of n blocks.
inline constexpr size_t v2_count_size(uint64_t blocks) {
  const uint32_t length = bit_length(blocks);
  return (length != 0 ? length - 1 : 0) + COUNT_LENGTH_BITS;
}

// The bytes of an end of `blocks` blocks whose entries take `entry_bytes`.
inline constexpr size_t v2_end_size(uint64_t blocks, uint64_t entry_bytes) {
  return static_cast<size_t>((blocks >= 2 ? entry_bytes + EXPONENT_BITS : 0) +
                             v2_count_size(blocks) + V2_END_TAIL_SIZE);
}

// The most a frame and a block cost, the public figures.
static_assert(V2_HEADER_SIZE + V2_END_MOST_FIXED == CHECKED_FRAME_OVERHEAD);
static_assert(V2_TRAILER_SIZE + 1 + 32 + 31 == CHECKED_BLOCK_OVERHEAD);

// Where a block stands in its frame, which its check binds it to.
struct BlockPlace {
  uint32_t version;         // the frame's: 1 binds nothing
  uint64_t ordinal;         // 0 for the frame's first block
  uint64_t decoded_offset;  // of its first byte in the frame's output
};

// The seed of a block's check: 0 in version 1; in version 2 the ordinal in
// the top 16 bits and the decoded offset (below 2^48 with at most 65,536
// blocks of at most 2^31 bytes) in the rest.
inline constexpr uint64_t block_check_seed(const BlockPlace& place) {
  return place.version < FRAMING_VERSION_2 ? 0 : (place.ordinal << 48) | place.decoded_offset;
}

// The bytes of a block's trailer in a frame of `version`.
inline constexpr size_t trailer_size(uint32_t version) {
  return version < FRAMING_VERSION_2 ? TRAILER_SIZE : V2_TRAILER_SIZE;
}

// Starts the check of the block at `place` in `hash`; the block's decoded
// bytes follow through check_hash_update().
void start_block_check(CheckHashState& hash, const BlockPlace& place);

// A block's check, of its decoded bytes at once.
uint32_t block_check(const uint8_t* bytes, size_t size, const BlockPlace& place);

// The verification of a decoded block, the one every reader makes: the
// block at `place`, of `decoded_size` bytes, whose check hash started with
// start_block_check(place) has taken all of them, against its trailer's
// trailer_size(place.version) bytes at `trailer`: none, bad_record (they
// are no trailer), block_size_mismatch (version 1: the trailer tells
// another size) or block_check_mismatch.
StreamFault verify_block(const CheckHashState& hash, uint32_t decoded_size, const uint8_t* trailer,
                         const BlockPlace& place);

// The same for a block whose decoded bytes are at hand.
StreamFault verify_block(const uint8_t* decoded, size_t decoded_size, const uint8_t* trailer,
                         const BlockPlace& place);

// Whether the bytes at `bytes` (`size` of them) begin a checked stream of a
// version this library reads: a signature of version 1 or 2. Fewer bytes
// than a signature: whether they are its beginning.
bool begins_checked_stream(const uint8_t* bytes, size_t size);

// Version 2's records, each written at `out`, returning the byte after it.
uint8_t* write_v2_header(uint8_t* out, uint32_t exponent);
uint8_t* write_v2_trailer(uint8_t* out, uint32_t check);
uint8_t* write_v2_entry(uint8_t* out, uint32_t exponent, const BlockSizes& sizes);
// The end of a frame of `count` blocks, whose header and trailers have gone
// into `framing` (a check hash from check_hash_reset()), which takes the
// end's bytes too.
uint8_t* write_v2_end(uint8_t* out, uint32_t exponent, const BlockSizes* blocks, size_t count,
                      CheckHashState& framing);

struct V2Header {
  uint32_t exponent;
  uint32_t block_size;  // block_bound(exponent), at most MAX_FRAME_BLOCK_SIZE
};

// Parses the V2_HEADER_SIZE bytes at `bytes`, a signature of version 2:
// bad_header when they are not bit tokens or not that signature.
StreamFault parse_v2_header(const uint8_t* bytes, V2Header* header);

// Reads a field of `bits` bit tokens ending just before `end` (its last bit
// the byte before `end`): false when a byte is not a bit token.
bool get_bits_before(const uint8_t* end, uint32_t bits, uint64_t* value);

struct V2EndTail {
  uint64_t blocks;
  uint32_t check;
  size_t size;  // bytes of the count and the tail
};

// Parses the last bytes of a frame's end from `end` back (at most
// `available` of them): false when they are not a version 2 end's count,
// check and mark.
bool parse_v2_end_tail(const uint8_t* end, size_t available, V2EndTail* tail);

}  // namespace korvandel
