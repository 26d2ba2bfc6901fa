// The decoder's token loop with every test taken out: the yardstick against
// which the benchmark measures what the validity tests cost. Trusts the
// stream completely, so it is for streams known to be valid and for the
// benchmark only; the tool decodes through decode_buffer.
#pragma once

#include <cstdint>

#include "decode_loop.h"

namespace korvandel {

// Decodes a valid stream of `stream_size` bytes into `output` and returns the
// bytes produced. Needs DECODE_READ_SLACK readable bytes after the stream and
// room for the result plus DECODE_WRITE_SLACK at the output. On a stream that
// breaks the rules it reads and writes out of bounds.
inline uint32_t decode_buffer_unchecked(const uint8_t* stream, uint32_t stream_size,
                                        uint8_t* output) {
  TokenLoopState state{stream, output, 0};
  run_token_loop<TokenChecks::none>(state, stream + stream_size, output);
  return static_cast<uint32_t>(state.out - output);
}

}  // namespace korvandel
