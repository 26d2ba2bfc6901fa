// Incremental decoding: a stream fed in pieces of any size, its output
// drained into buffers of any size, in memory that does not grow with the
// stream. What makes it possible is the format itself: no match reaches back
// further than the far window, and no token is longer than 9 bytes.
//
// The decoder keeps the most recent output in a ring. When the caller's
// output has room for a large run, tokens are decoded straight into it, and
// only the last ring's worth of what they produced is copied into the ring
// afterwards. With less room, tokens are decoded into the ring and copied
// out. Either way the token loop of ring_token_loop.h takes the bytes of a
// match that reaches back before the run's start from the ring; once a run
// is a far window long, the decoder's own loop takes over.
#pragma once

#include <cstddef>
#include <cstdint>

#include "check_hash.h"
#include "decoder.h"
#include "framing_reader.h"
#include "korvandel/korvandel_types.hpp"
#include "stream_format.h"

namespace korvandel {

// Slots of the ring of recent output: more than the far window, since a
// token's 8-byte move writes up to 8 bytes beyond what it produces, over the
// oldest slots, and those must lie outside the window the next token reads.
inline constexpr size_t HISTORY_RING_SIZE = size_t{FAR_WINDOW_SPAN} + 1 + 64;

// The longest token: a literal run of 8 and its header.
inline constexpr size_t MAX_TOKEN_SIZE = 1 + MAX_DECODABLE_LITERAL_RUN;

// The whole state of one incremental decoding (the public StreamDecoder).
// Trivially copyable and destructible, so that it can live in any memory the
// caller provides.
struct StreamDecoder {
  uint64_t produced;  // bytes decoded since the stream's start, delivered or not
  uint64_t consumed;  // stream bytes taken from the caller, partial token included
  // Stream offset of the first byte of the faulty token; NO_STREAM_FAULT
  // while the stream is valid so far.
  uint64_t fault_offset;
  // Bytes a match may reach back over: those decoded since the stream's
  // start, or since the start of the current block of a checked stream,
  // whose matches never reach before it.
  uint64_t reach;
  // Ring slot the next decoded byte goes to. The `ring_cursor` slots before
  // it hold the most recent output; once HISTORY_RING_SIZE bytes are out,
  // the slots from it on hold the older ones, else reach == ring_cursor.
  uint32_t ring_cursor;
  // The most recent bytes of the ring that the caller has not received yet;
  // at most 7, since tokens are decoded only while there is room for them.
  uint32_t pending;
  // The first bytes of a token that the end of a piece cut off.
  uint8_t partial[MAX_TOKEN_SIZE];
  uint8_t partial_size;
  bool failed;  // a token broke a rule or a check failed; every later call says so
  StreamFault fault;
  uint64_t fault_block;
  StreamChecks checks;
  FramingState framing;
  CheckHashState hash;   // of the open block's decoded bytes, or of a record's bytes
  CheckHashState sizes;  // of the frame's blocks' sizes, then of its index's entries
  // Version 2: the frame's framing bytes so far, which its end check covers.
  CheckHashState framing_bytes;
  // The slack takes the 8-byte loads of matches that copy from the last slots.
  uint8_t ring[HISTORY_RING_SIZE + DECODE_READ_SLACK];
};

// Starts a new stream: nothing produced, nothing held. The ring's contents
// are never read before this stream writes them, so they stay as they are;
// so does decoder.checks.
void start_stream(StreamDecoder& decoder);

// Decodes stream bytes from input[*input_pos, input_size) into
// output[*output_pos, output_size) and advances both positions.
//
// First hands out bytes still held from the call before, then decodes tokens
// while the output has room and input is left. A token cut off by the end of
// the input is kept (at most 8 bytes) and its bytes count as read. Bytes are
// handed out only once their token is complete and known to follow the rules
// (literal count at most 8, match distance at least its length and at most
// the bytes produced before it); a token whose output does not fit whole is
// decoded into the ring and handed out as room comes, so the output may fill
// completely and the decoder hold up to 7 bytes.
//
// With checks (decoder.checks framing or strict), reads the framing of a
// checked stream as framing_reader.h says, verifying it, and returns right
// after a block's check has passed.
//
// Returns ok, or invalid_stream at the first token that breaks a rule or
// the first failed check (decoder.fault tells which): the output then ends
// exactly with the bytes of the tokens before it, and the decoder stays
// failed until reset. Reads only the input's bytes; may write any byte of
// output[*output_pos, output_size) beyond the new *output_pos, as scratch.
DecodeStatus decode_stream_piece(StreamDecoder& decoder, const uint8_t* input, size_t input_size,
                                 size_t* input_pos, uint8_t* output, size_t output_size,
                                 size_t* output_pos);

// Says whether the stream fed so far ends on a token boundary, after handing
// out the bytes still held into output[*output_pos, output_size).
//
// ok: every token is whole and valid and every byte handed out; the state
// is unchanged otherwise, so more input continues the same stream.
// output_full: bytes are still held; call again with more room.
// invalid_stream: a token broke a rule, or the input ends inside a token or
// (with checks) inside a checked stream (then the decoder fails as
// decode_stream_piece does on a faulty token; decoder.fault says why).
DecodeStatus end_stream(StreamDecoder& decoder, uint8_t* output, size_t output_size,
                        size_t* output_pos);

}  // namespace korvandel
