// The incremental decoder's entry points of include/korvandel/korvandel.h,
// over stream_decoder.h: placing the state, checking arguments and turning
// the decoder's outcomes into CodecResults. Block-wise compression, built on
// the one-shot calls, is in block_compressor.cpp.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>

#include "argument_checks.h"
#include "korvandel/korvandel.h"
#include "stream_decoder.h"

namespace korvandel {
namespace {

static_assert(NO_FAULT == NO_STREAM_FAULT);
static_assert(std::is_trivially_copyable_v<StreamDecoder> &&
              std::is_trivially_destructible_v<StreamDecoder>);

constexpr size_t DECODER_MEMORY = sizeof(StreamDecoder) + alignof(StreamDecoder) - 1;

bool bad_output(const OutBuffer* output) {
  return output == nullptr || output->pos > output->size || bad_pointer(output->dst, output->size);
}

bool bad_input(const InBuffer* input) {
  return input == nullptr || input->pos > input->size || bad_pointer(input->src, input->size);
}

// What a call may still read of `input` and write of `output`; and the
// decoder's own state, which it writes too.
bool overlapping(const StreamDecoder* decoder, const InBuffer* input, const OutBuffer* output) {
  const uint8_t* const out = static_cast<uint8_t*>(output->dst) + output->pos;
  const size_t room = output->size - output->pos;
  if (buffers_overlap(decoder, sizeof(StreamDecoder), out, room)) return true;
  if (input == nullptr) return false;
  const uint8_t* const in = static_cast<const uint8_t*>(input->src) + input->pos;
  const size_t left = input->size - input->pos;
  return buffers_overlap(in, left, out, room) ||
         buffers_overlap(in, left, decoder, sizeof(StreamDecoder));
}

// Builds a decoder in `memory`, which holds sizeof(StreamDecoder) bytes at
// the decoder's alignment.
StreamDecoder* place_decoder(void* memory) {
  auto* const decoder = new (memory) StreamDecoder;
  start_stream(*decoder);
  // Never read before this stream writes it, but a ring of known bytes keeps
  // tools that track uninitialised memory quiet about the 8-byte moves.
  std::memset(decoder->ring, 0, sizeof decoder->ring);
  return decoder;
}

CodecResult held_bytes(const StreamDecoder& decoder, CodecStatus status) {
  return {status, decoder.pending};
}

}  // namespace

size_t stream_decoder_size() {
  return DECODER_MEMORY;
}

StreamDecoder* init_stream_decoder(void* memory, size_t memory_size) {
  if (memory == nullptr || memory_size < DECODER_MEMORY) return nullptr;
  size_t space = memory_size;
  void* aligned = memory;
  if (std::align(alignof(StreamDecoder), sizeof(StreamDecoder), aligned, space) == nullptr)
    return nullptr;
  return place_decoder(aligned);
}

StreamDecoder* create_stream_decoder() {
  // malloc's blocks suit any fundamental alignment, the decoder's included.
  void* const memory = std::malloc(sizeof(StreamDecoder));
  return memory == nullptr ? nullptr : place_decoder(memory);
}

void free_stream_decoder(StreamDecoder* decoder) {
  std::free(decoder);
}

void reset_stream_decoder(StreamDecoder* decoder) {
  if (decoder != nullptr) start_stream(*decoder);
}

CodecResult decompress_stream(StreamDecoder* decoder, InBuffer* input, OutBuffer* output) {
  if (decoder == nullptr || bad_input(input) || bad_output(output) ||
      overlapping(decoder, input, output))
    return {CodecStatus::invalid_argument, 0};
  const DecodeStatus status = decode_stream_piece(
      *decoder, static_cast<const uint8_t*>(input->src), input->size, &input->pos,
      static_cast<uint8_t*>(output->dst), output->size, &output->pos);
  if (status == DecodeStatus::invalid_stream) return {CodecStatus::invalid_stream, 0};
  return held_bytes(*decoder, CodecStatus::ok);
}

CodecResult decompress_stream_end(StreamDecoder* decoder, OutBuffer* output) {
  if (decoder == nullptr || bad_output(output) || overlapping(decoder, nullptr, output))
    return {CodecStatus::invalid_argument, 0};
  switch (end_stream(*decoder, static_cast<uint8_t*>(output->dst), output->size, &output->pos)) {
    case DecodeStatus::ok:
      return {CodecStatus::ok, 0};
    case DecodeStatus::output_full:
      return held_bytes(*decoder, CodecStatus::output_too_small);
    case DecodeStatus::invalid_stream:
      break;
  }
  return {CodecStatus::invalid_stream, 0};
}

StreamDecoderTotals stream_decoder_totals(const StreamDecoder* decoder) {
  if (decoder == nullptr) return {0, 0, NO_STREAM_FAULT};
  return {decoder->consumed, decoder->produced - decoder->pending, decoder->fault_offset};
}

}  // namespace korvandel
