// The framing of checked streams (docs/FORMAT.md, section 9): records made
// of no-op tokens, each token one bit, that any reader of the format skips
// and a verifying reader reads.
//
//   0x00  bit 0        0x04  bit 1        (literal headers of count 0)
//
// A field of n bits is n such tokens, its least significant bit first.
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

#include "korvandel/korvandel.h"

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
inline constexpr uint32_t FRAMING_VERSION = 1;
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

static_assert(HEADER_SIZE + INDEX_FIXED_SIZE == CHECKED_FRAME_OVERHEAD);
static_assert(TRAILER_SIZE + INDEX_ENTRY_SIZE == CHECKED_BLOCK_OVERHEAD);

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

}  // namespace korvandel
