// The incremental decoder's reading of checked streams: the framing's
// records (framing.h) taken a token at a time as pieces of the stream come,
// checked field by field, and the bookkeeping that verifies every block and
// every frame with memory that does not grow with the stream.
//
// Where the reader stands:
//
//   bare      outside every frame. A no-op token there may begin a signature
//             (always, with StreamChecks framing; with strict it must, or it
//             is damage), which begins a frame.
//   header    reading a frame's header after its signature.
//   between   at a token boundary of a frame after its header or a trailer:
//             a block's first token, or a record's tag, comes next.
//   block     among a block's tokens; a no-op token begins a record's tag
//             (version 2: the block's trailer).
//   tag       version 1: reading a record's tag: a trailer after a block,
//             the index where no block is open.
//   trailer   reading a block's trailer; once it matches the block's size
//             and check (version 2: the check of its place), the block is
//             verified.
//   index     reading the frame's index and its final signature (version 2:
//             the end, which a no-op token begins where a block may).
//   ended     after a frame: only another frame's signature may follow.
//
// The index cannot be held against the blocks it lists without keeping them
// all, so the frame's blocks' sizes are hashed as the blocks pass, and the
// index's entries as they are read, and the two hashes must agree. In a
// frame of version 2 the blocks' entries are made as the blocks pass, as
// the writer makes them, and hashed; the end's entries must hash the same,
// and its end check covers the header, every trailer and the end. A block's
// trailer (its check alone) follows its first bit token; a bit token where
// a block may begin begins the end.
#pragma once

#include <cstddef>
#include <cstdint>

#include "korvandel/korvandel_types.hpp"

namespace korvandel {

struct StreamDecoder;

enum class FramePlace : uint8_t { bare, header, between, block, tag, trailer, index, ended };

struct FramingState {
  FramePlace place;
  uint8_t field;             // of the record being read
  uint8_t bits;              // bits of that field read so far
  bool block_open;           // a block's tokens came before the tag being read
  uint8_t record_fill;       // bytes waiting in record_bytes
  uint64_t value;            // the field so far
  uint32_t recent;           // bare, ended: the run's last no-op bits, the newest highest
  uint32_t run;              // no-op tokens in the run so far, up to SIGNATURE_SIZE
  uint64_t run_start;        // stream offset of the run's first no-op token
  uint64_t record_start;     // stream offset of the record being read
  uint32_t block_size;       // of the current frame
  uint32_t entry_stream;     // index: the stream size of the entry being read
  uint32_t trailer_size;     // trailer: its decoded size
  uint64_t entries;          // index: entries read
  uint64_t frame_blocks;     // blocks of the current frame verified
  uint64_t frame_decoded;    // their decoded bytes
  uint64_t blocks_digest;    // hash of their sizes, taken when the index begins
  uint64_t block_start;      // stream offset of the open block's first token
  uint64_t block_decoded;    // decoded bytes of the open block
  uint64_t final_produced;   // decoder.produced when the last check passed
  uint8_t version;           // of the current frame's framing
  uint8_t exponent;          // version 2: the frame's block exponent
  uint64_t entry_bytes;      // version 2: the index entries its blocks make, in bytes
  uint64_t unchecked;        // bytes decoded outside every frame
  uint64_t frames;           // frames begun, over the stream
  uint64_t blocks;           // blocks verified, over the stream
  bool ended_whole;          // the end of the stream was found whole
  uint8_t record_bytes[64];  // a record's bytes on their way to its hash
};

// A new stream's reading: outside every frame, nothing counted.
void start_framing(FramingState& framing);

enum class FramingStep : uint8_t {
  token,       // *in is a token for the token loops (of a bare stream or a block)
  block_done,  // a block's check has passed; the call should return
  more_input,  // every byte of the input is read
  fault,       // decoder.fault says what failed
};

// Reads framing tokens at *in, whose stream offset is `offset`, up to `end`,
// and advances *in past them. Needs nothing held in the decoder (no pending
// bytes, no partial token): a frame's start and each block's start make the
// ring start anew, since no match reaches before a block.
FramingStep read_framing(StreamDecoder& decoder, const uint8_t** in, const uint8_t* end,
                         uint64_t offset);

// Takes `size` bytes just decoded from a block's or a bare stream's tokens
// into the checks: false, with the decoder's fault set, when a block grows
// beyond its frame's block size.
bool framing_note_output(StreamDecoder& decoder, const uint8_t* bytes, size_t size);

// Whether a stream may end where the decoder stands: false, with the fault
// set (missing_end, or stray_no_op for a bare stream's unfinished no-op run
// under strict), when it may not.
bool framing_may_end(StreamDecoder& decoder);

// A bare stream's bytes are final once the stream is this far in, or has
// ended whole: a checked stream whose first byte is damaged reads as a bare
// stream at first, whose first token (at most MAX_TOKEN_SIZE bytes) decodes
// to wrong bytes, but the header's bit tokens after it refuse it before the
// header's end.
inline constexpr uint64_t BARE_SETTLED_AFTER = 72 + 9;

// Whether decoded bytes are being checked (inside a block of a frame).
inline bool framing_checks_output(const FramingState& framing) {
  return framing.place == FramePlace::block;
}

}  // namespace korvandel
