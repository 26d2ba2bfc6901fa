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
#include "framing.h"
#include "framing_reader.h"
#include "korvandel/korvandel_types.hpp"
#include "library_calls.h"
#include "stream_decoder.h"

namespace korvandel {
namespace {

// Both must hold because a decoder is never destroyed: free_stream_decoder() returns its memory
// with free alone, and one placed in a caller's memory is simply abandoned.
static_assert(std::is_trivially_copyable_v<StreamDecoder> &&
              std::is_trivially_destructible_v<StreamDecoder>);

// Room for the worst misalignment. Were the alignment 64, memory starting one byte past a boundary
// would lose 63 bytes before the decoder could begin, which is alignof - 1.
constexpr size_t DECODER_MEMORY = sizeof(StreamDecoder) + alignof(StreamDecoder) - 1;

// What a call may still read of `input` and write of `output`; and the
// decoder's own state, which it writes too.
bool overlapping(const StreamDecoder* decoder, const InBuffer* input, const OutBuffer* output) {
  // Only the part from pos on counts, so bytes already consumed or delivered may overlap. The
  // subtraction wraps if pos exceeds size, which is why callers test the arguments before calling
  // this.
  const uint8_t* const out = static_cast<uint8_t*>(output->dst) + output->pos;
  const size_t room = output->size - output->pos;
  if (buffers_overlap(decoder, sizeof(StreamDecoder), out, room)) return true;
  // decompress_stream_end() passes no input, leaving only the decoder and the output to compare.
  if (input == nullptr) return false;
  return pieces_overlap(*input, *output) ||
         buffers_overlap(static_cast<const uint8_t*>(input->src) + input->pos,
                         input->size - input->pos, decoder, sizeof(StreamDecoder));
}

// Builds a decoder in `memory`, which holds sizeof(StreamDecoder) bytes at
// the decoder's alignment.
StreamDecoder* place_decoder(void* memory) {
  // Without parentheses, new leaves members that have no initialiser indeterminate, hence the
  // explicit setup below.
  auto* const decoder = new (memory) StreamDecoder;
  decoder->checks = StreamChecks::framing;
  start_stream(*decoder);
  // Never read before this stream writes it, but a ring of known bytes keeps
  // tools that track uninitialised memory quiet about the 8-byte moves.
  std::memset(decoder->ring, 0, sizeof decoder->ring);
  return decoder;
}

// The size in these results is what is decoded but still waiting for room, not what the call
// wrote; the caller reads that from the change in output->pos.
CodecResult held_bytes(const StreamDecoder& decoder, CodecStatus status) {
  return {status, decoder.pending};
}

// What a failed decoder says, by what failed.
CodecStatus failure_status(const StreamDecoder& decoder) {
  switch (decoder.fault) {
    case StreamFault::none:
    case StreamFault::bad_token:
    case StreamFault::cut_token:
      return CodecStatus::invalid_stream;
    case StreamFault::missing_end:
      return CodecStatus::incomplete_stream;
    // Whatever is not listed above counts as a failed check, so a new StreamFault lands here
    // unless it gets a case.
    default:
      return CodecStatus::check_failed;
  }
}

}  // namespace

size_t detail::stream_decoder_size() {
  return DECODER_MEMORY;
}

StreamDecoder* detail::init_stream_decoder(void* memory, size_t memory_size) {
  if (memory == nullptr || memory_size < DECODER_MEMORY) return nullptr;
  size_t space = memory_size;
  void* aligned = memory;
  // Moves `aligned` up to the next boundary and shrinks `space` to match. The decoder may
  // therefore start after `memory`, and callers must use the returned pointer, not their own.
  if (std::align(alignof(StreamDecoder), sizeof(StreamDecoder), aligned, space) == nullptr)
    return nullptr;
  return place_decoder(aligned);
}

StreamDecoder* detail::create_stream_decoder() {
  // The decoder's hash states want a cache line's alignment, more than
  // malloc's; aligned_alloc's blocks are given back with free.
  constexpr size_t ALIGN = alignof(StreamDecoder);
  // aligned_alloc wants a size that is a multiple of the alignment: with 64, a size of 128 gives
  // (128 + 63) / 64 * 64 = 128.
  void* const memory =
      std::aligned_alloc(ALIGN, (sizeof(StreamDecoder) + ALIGN - 1) / ALIGN * ALIGN);
  return memory == nullptr ? nullptr : place_decoder(memory);
}

// Only for decoders from create_stream_decoder(); one from init_stream_decoder() lies in the
// caller's memory, possibly not at its start. Null is accepted, as free does nothing with it.
void detail::free_stream_decoder(StreamDecoder* decoder) {
  std::free(decoder);
}

void detail::reset_stream_decoder(StreamDecoder* decoder) {
  if (decoder != nullptr) start_stream(*decoder);
}

void detail::set_stream_checks(StreamDecoder* decoder, StreamChecks checks) {
  if (decoder == nullptr) return;
  // A value outside the enumeration, such as one cast from an integer, falls back to the default
  // of place_decoder().
  if (checks != StreamChecks::strict && checks != StreamChecks::none)
    checks = StreamChecks::framing;
  decoder->checks = checks;
  // Starts the stream over, so the checks have to be chosen before the first piece is decoded.
  start_stream(*decoder);
}

CodecResult detail::decompress_stream(StreamDecoder* decoder, InBuffer* input, OutBuffer* output) {
  // The order matters: overlapping() dereferences all three pointers.
  if (decoder == nullptr || bad_input(input) || bad_output(output) ||
      overlapping(decoder, input, output))
    return {CodecStatus::invalid_argument, 0};
  const DecodeStatus status = decode_stream_piece(
      *decoder, static_cast<const uint8_t*>(input->src), input->size, &input->pos,
      static_cast<uint8_t*>(output->dst), output->size, &output->pos);
  // A full output is no failure here: it returns ok with the count of held bytes, and the caller
  // comes back with more room.
  if (status == DecodeStatus::invalid_stream) return {failure_status(*decoder), 0};
  return held_bytes(*decoder, CodecStatus::ok);
}

CodecResult detail::decompress_stream_end(StreamDecoder* decoder, OutBuffer* output) {
  if (decoder == nullptr || bad_output(output) || overlapping(decoder, nullptr, output))
    return {CodecStatus::invalid_argument, 0};
  switch (end_stream(*decoder, static_cast<uint8_t*>(output->dst), output->size, &output->pos)) {
    case DecodeStatus::ok:
      return {CodecStatus::ok, 0};
    case DecodeStatus::output_full:
      // Unlike in decompress_stream(), bytes still held are reported as output_too_small, since
      // the stream is finished only once they are out.
      return held_bytes(*decoder, CodecStatus::output_too_small);
    case DecodeStatus::invalid_stream:
      break;
  }
  return {failure_status(*decoder), 0};
}

StreamDecoderTotals detail::stream_decoder_totals(const StreamDecoder* decoder) {
  if (decoder == nullptr) return {0, 0, NO_STREAM_FAULT};
  // `produced` includes bytes still held: 1000 produced with 24 pending means 976 delivered.
  return {decoder->consumed, decoder->produced - decoder->pending, decoder->fault_offset};
}

StreamCheckState detail::stream_decoder_checks(const StreamDecoder* decoder) {
  StreamCheckState state{{StreamFault::none, 0, NO_STREAM_FAULT}, 0, 0, 0, 0, 0};
  if (decoder == nullptr) return state;
  const FramingState& f = decoder->framing;
  const uint64_t delivered = decoder->produced - decoder->pending;
  if (decoder->failed) state.report = {decoder->fault, decoder->fault_block, decoder->fault_offset};
  if (decoder->checks == StreamChecks::none) {
    // Nothing is checked: every delivered byte is as final as it gets.
    state.final_bytes = delivered;
    state.unchecked_bytes = delivered;
    return state;
  }
  // Bare output becomes final all at once: none of it until more than BARE_SETTLED_AFTER bytes are
  // consumed or the stream has ended whole, then everything delivered.
  const bool bare_settled = decoder->consumed > BARE_SETTLED_AFTER || f.ended_whole;
  state.final_bytes =
      f.place != FramePlace::bare ? f.final_produced : (bare_settled ? delivered : 0);
  // For a bare stream the count includes held bytes, which the caller has not seen: 500 unchecked
  // with 20 pending reports 480.
  state.unchecked_bytes = f.unchecked - (f.place == FramePlace::bare ? decoder->pending : 0);
  state.frames = f.frames;
  state.blocks = f.blocks;
  // A block size is reported only between a frame's header and its end, and is 0 elsewhere.
  const bool in_frame =
      f.place != FramePlace::bare && f.place != FramePlace::ended && f.place != FramePlace::header;
  state.block_size = in_frame ? f.block_size : 0;
  return state;
}

unsigned detail::checked_stream_version(const void* bytes, size_t size) {
  // Tested before any byte is read. A result of 0 covers bytes too short, a different magic and a
  // version not known here alike.
  if (bytes == nullptr || size < SIGNATURE_SIZE) return 0;
  const auto* const b = static_cast<const uint8_t*>(bytes);
  uint64_t magic = 0;
  uint64_t version = 0;
  // Each bit takes a whole byte of the stream, so the version starts MAGIC_BITS bytes in.
  if (!get_bits(b, MAGIC_BITS, &magic) || magic != FRAME_MAGIC ||
      !get_bits(b + MAGIC_BITS, VERSION_BITS, &version))
    return 0;
  return version == FRAMING_VERSION || version == FRAMING_VERSION_2 ? static_cast<unsigned>(version)
                                                                    : 0;
}

const char* detail::stream_fault_name(StreamFault fault) {
  // With no default case, compilers can warn when a new fault lacks a name; values outside the
  // enumeration reach the return below.
  switch (fault) {
    case StreamFault::none:
      return "none";
    case StreamFault::bad_token:
      return "bad token";
    case StreamFault::cut_token:
      return "cut token";
    case StreamFault::stray_no_op:
      return "stray no-op tokens";
    case StreamFault::bad_header:
      return "bad header";
    case StreamFault::unsupported:
      return "unsupported header";
    case StreamFault::bad_record:
      return "bad record";
    case StreamFault::block_too_large:
      return "block too large";
    case StreamFault::block_size_mismatch:
      return "block size mismatch";
    case StreamFault::block_check_mismatch:
      return "block check mismatch";
    case StreamFault::index_mismatch:
      return "index mismatch";
    case StreamFault::bad_end:
      return "bad end";
    case StreamFault::data_after_end:
      return "data after end";
    case StreamFault::missing_end:
      return "missing end";
    case StreamFault::unchecked:
      return "unchecked";
  }
  return "unknown fault";
}

}  // namespace korvandel
