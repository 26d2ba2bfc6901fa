// Expands a whole token stream held in memory.
#pragma once

#include <cstddef>
#include <cstdint>

namespace korvandel {

// Bytes behind the last byte it produces that decode_buffer may overwrite,
// when the output's capacity reaches that far: its fast loop writes 8 bytes
// per token whatever the token yields.
inline constexpr uint32_t DECODE_WRITE_SLACK = 8;

// Readable bytes behind the stream that decode_buffer_unchecked (the
// benchmark's trusting twin, decode_unchecked.h) needs. decode_buffer reads
// nothing past the stream.
inline constexpr uint32_t DECODE_READ_SLACK = 8;

enum class DecodeStatus : uint8_t {
  ok,              // the whole stream was valid and is decoded
  invalid_stream,  // a token breaks the format's validity rules
  output_full,     // valid so far, but the output does not have room for it
};

struct DecodeResult {
  uint32_t produced;  // bytes produced; final only when status is ok
  DecodeStatus status;
};

// Decodes `stream_size` bytes of `stream` into `output`.
//
// Reads only stream[0, stream_size) and writes only inside output[0,
// output_capacity): the bytes below `produced` are the result, and up to
// DECODE_WRITE_SLACK bytes after them, as far as the capacity reaches, are
// scratch. A stream is valid when its tokens tile it exactly, every literal
// count is at most 8, and every match distance is at least the match length
// and at most the bytes produced before it. On any other stream the result is
// invalid_stream, and on one whose output needs more than output_capacity
// bytes it is output_full; either way the output holds nothing meaningful.
// Tokens are judged in stream order and the first fault decides: a token that
// breaks a rule makes the stream invalid even when it would not fit either,
// and a valid token that does not fit makes the output full whatever follows
// it. An empty stream is ok and touches neither buffer. Capacity beyond
// UINT32_MAX bytes is not used, since `produced` counts in 32 bits. Decoding
// the same stream twice gives the same bytes.
DecodeResult decode_buffer(const uint8_t* stream, uint32_t stream_size, uint8_t* output,
                           size_t output_capacity);

struct CheckHashState;

// decode_buffer for one block of a checked stream: a no-op token is refused
// like a token that breaks a rule (no framing lies among a block's tokens),
// and the output is added to `hash` as it is produced, in order, while it is
// still in the cache. Only a result that is ok has hashed every byte.
// *stopped_at receives the stream offset where the decoding stopped: the
// stream's size, or the first byte of the token that ended it.
DecodeResult decode_block(const uint8_t* stream, uint32_t stream_size, uint8_t* output,
                          size_t output_capacity, CheckHashState& hash, uint32_t* stopped_at);

// decode_block for a block whose tokens come in pieces: this piece's tokens,
// stream[0, stream_size), are decoded into output after the `produced` bytes
// the pieces before gave (matches reach back into those), and added to the
// hash. Unless `last`, a token that the piece's end cuts off is left to the
// next piece: the result is ok, and *stopped_at tells where the token starts,
// its bytes to come first in the next piece. DecodeResult::produced counts
// the whole block's bytes so far. A result of output_full has hashed every
// byte produced and stopped at a valid token that does not fit, which
// *stopped_at gives: a caller whose output is a window over the block may
// move the last FAR_WINDOW_SPAN bytes or more to the window's start and go on
// from that token, `produced` then counting the bytes kept.
DecodeResult decode_block_piece(const uint8_t* stream, uint32_t stream_size, uint8_t* output,
                                size_t output_capacity, uint32_t produced, bool last,
                                CheckHashState& hash, uint32_t* stopped_at);

struct StreamMeasure {
  bool valid;
  uint64_t decoded_size;  // bytes the stream decodes to; meaningful when valid
};

// Checks a stream by the same rules as decode_buffer and tells how many bytes
// it decodes to, without writing them anywhere. Reads only
// stream[0, stream_size). For a valid stream whose decoded size fits
// `produced`, decode_buffer is ok exactly when output_capacity >=
// decoded_size.
StreamMeasure measure_stream(const uint8_t* stream, uint32_t stream_size);

}  // namespace korvandel
