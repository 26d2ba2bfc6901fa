// The decoder's token loop with every test taken out, and with slack behind
// both buffers in place of the exact steps at their ends: the yardstick
// against which the benchmark measures what the validity tests and the
// bounded ends cost. Trusts the stream completely, so it is for streams known
// to be valid and for the benchmark only; the library decodes through
// decode_buffer.
#pragma once

#include <cstdint>

#include "byte_io.h"
#include "decode_loop.h"
#include "decoder.h"
#include "stream_format.h"

namespace korvandel {

// Decodes a valid stream of `stream_size` bytes into `output` and returns the
// bytes produced. Needs DECODE_READ_SLACK readable bytes after the stream and
// room for the result plus DECODE_WRITE_SLACK at the output. On a stream that
// breaks the rules it reads and writes out of bounds.
inline uint32_t decode_buffer_unchecked(const uint8_t* stream, uint32_t stream_size,
                                        uint8_t* output) {
  const uint8_t* const end = stream + stream_size;
  TokenLoopState state{stream, output};
  while (run_token_loop<TokenChecks::none>(state, end, output) == TokenLoopExit::exact_step) {
    // A literal run of 8, which a valid stream may hold.
    const uint32_t count = literal_count(state.in[0]);
    move8(state.out, state.in + 1);
    state.out += count;
    state.in += count + 1;
  }
  return static_cast<uint32_t>(state.out - output);
}

}  // namespace korvandel
