// The checks every entry point of the public interface makes on the buffers
// it is given, before it reads or writes any of them: the one home of each
// rule, which the C layer and the entry points behind it share.
#pragma once

#include <cstddef>
#include <cstdint>

#include "korvandel/korvandel_types.hpp"

namespace korvandel {

// A null pointer is fine only for an empty buffer.
inline bool bad_pointer(const void* pointer, size_t size) {
  return pointer == nullptr && size != 0;
}

// True when the `a_size` bytes at `a` and the `b_size` bytes at `b` share a
// byte. A call that reads one while it writes the other would read what it
// has just written, and give a wrong result without knowing it.
inline bool buffers_overlap(const void* a, size_t a_size, const void* b, size_t b_size) {
  if (a_size == 0 || b_size == 0) return false;
  const auto a_start = reinterpret_cast<uintptr_t>(a);
  const auto b_start = reinterpret_cast<uintptr_t>(b);
  return a_start < b_start ? b_start - a_start < a_size : a_start - b_start < b_size;
}

// The buffers of a compression: the input it reads, and the output and the
// workspace it writes. The input's size is judged before any overlap, so that
// an input beyond `input_limit` (one-shot calls: MAX_BUFFER_SIZE; checked
// streams, cut into blocks, take any size) is too_large, whatever the other
// buffers are.
inline CodecStatus check_compression_buffers(const void* input, size_t input_size,
                                             const void* output, size_t output_capacity,
                                             const void* workspace, size_t workspace_size,
                                             size_t input_limit = MAX_BUFFER_SIZE) {
  if (bad_pointer(input, input_size) || bad_pointer(output, output_capacity) ||
      bad_pointer(workspace, workspace_size))
    return CodecStatus::invalid_argument;
  if (input_size > input_limit) return CodecStatus::too_large;
  if (buffers_overlap(input, input_size, output, output_capacity) ||
      buffers_overlap(input, input_size, workspace, workspace_size) ||
      buffers_overlap(output, output_capacity, workspace, workspace_size))
    return CodecStatus::invalid_argument;
  return CodecStatus::ok;
}

// A piece of a stream to read or room to fill: null, a position past its
// size, or a null pointer with a size.
inline bool bad_input(const InBuffer* input) {
  return input == nullptr || input->pos > input->size || bad_pointer(input->src, input->size);
}

inline bool bad_output(const OutBuffer* output) {
  return output == nullptr || output->pos > output->size || bad_pointer(output->dst, output->size);
}

// Whether what a streaming call may still read of `input` shares a byte with
// the room it may still fill of `output`; both already judged sound.
inline bool pieces_overlap(const InBuffer& input, const OutBuffer& output) {
  return buffers_overlap(static_cast<const uint8_t*>(input.src) + input.pos, input.size - input.pos,
                         static_cast<uint8_t*>(output.dst) + output.pos, output.size - output.pos);
}

}  // namespace korvandel
