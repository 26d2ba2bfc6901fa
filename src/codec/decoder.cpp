#include "decoder.h"

#include <algorithm>

#include "byte_io.h"
#include "decode_loop.h"
#include "stream_format.h"

namespace korvandel {
namespace {

// Below this many stream bytes of guaranteed output room, tokens go one at a
// time through the exact step, which tests each token against the capacity.
constexpr size_t MIN_FAST_RUN_INPUT = 64;

// While fewer than a far window of bytes are out, a distance can point before
// the buffer, and the fast loop tests it. It runs in chunks of this many
// stream bytes so that it hands over to the loop without that test soon after
// the output passes FAR_WINDOW_SPAN.
constexpr size_t REACH_TESTED_CHUNK = 65536;

enum class StepOutcome { decoded, invalid, full };

// Decodes the one token at `in` with every test made exactly: the token lies
// inside the stream, its count or distance follows the rules, and its bytes
// plus the 8-byte write slack fit below `limit`. Needs in < end.
StepOutcome decode_one_token(const uint8_t*& in, const uint8_t* end, uint8_t*& out,
                             const uint8_t* output, size_t limit) {
  const uint32_t word = load_le32(in);
  const uint32_t size_code = word & 3;
  const size_t produced = static_cast<size_t>(out - output);
  const size_t stream_left = static_cast<size_t>(end - in);
  if (size_code == SIZE_CODE_LITERAL) {
    const uint32_t count = (word & 0xFF) >> 3;
    if (count > MAX_DECODABLE_LITERAL_RUN || count + 1 > stream_left) return StepOutcome::invalid;
    if (produced + count + DECODE_WRITE_SLACK > limit) return StepOutcome::full;
    move8(out, in + 1);
    out += count;
    in += count + 1;
    return StepOutcome::decoded;
  }
  const uint32_t width = token_width_for_size_code(size_code);
  if (width > stream_left) return StepOutcome::invalid;
  const uint32_t distance = (word & (0xFFFFFFFFu >> (8 * size_code))) >> 3;
  const uint32_t length = SHORT_MATCH_LENGTH - (word & TINY_LENGTH_FLAG);
  if (distance < length || distance > produced) return StepOutcome::invalid;
  if (produced + length + DECODE_WRITE_SLACK > limit) return StepOutcome::full;
  move8(out, out - distance);
  out += length;
  in += width;
  return StepOutcome::decoded;
}

}  // namespace

DecodeResult decode_buffer(const uint8_t* stream, uint32_t stream_size, uint8_t* output,
                           size_t output_capacity) {
  // `produced` is 32 bits wide; a stream that would pass that is treated like
  // one that outgrows the buffer.
  const size_t limit = std::min(output_capacity, static_cast<size_t>(UINT32_MAX));
  const uint8_t* in = stream;
  const uint8_t* const end = stream + stream_size;
  uint8_t* out = output;

  while (in < end) {
    const size_t produced = static_cast<size_t>(out - output);
    // After every decoded token produced + 8 <= limit, so room >= 8 except
    // before the first token of a buffer smaller than 8 bytes.
    const size_t room = limit - produced;
    // No token yields more than 8 bytes per stream byte it takes, so tokens
    // that start below in + budget write inside the room, and the valid ones
    // leave the 8-byte slack free behind them.
    const size_t budget = room >= DECODE_WRITE_SLACK ? (room - DECODE_WRITE_SLACK) / 8 : 0;
    if (budget >= MIN_FAST_RUN_INPUT) {
      size_t run = std::min(budget, static_cast<size_t>(end - in));
      TokenLoopState state{in, out};
      TokenLoopExit exit;
      if (produced < FAR_WINDOW_SPAN) {
        run = std::min(run, REACH_TESTED_CHUNK);
        exit = run_token_loop<TokenChecks::length_and_reach>(state, in + run, output);
      } else {
        exit = run_token_loop<TokenChecks::length>(state, in + run, output);
      }
      in = state.in;
      out = state.out;
      if (exit == TokenLoopExit::invalid) {
        return {static_cast<uint32_t>(out - output), DecodeStatus::invalid_stream};
      }
      if (exit == TokenLoopExit::limit_reached) continue;
      // A literal run of 8 or more: one exact step, below.
    }
    switch (decode_one_token(in, end, out, output, limit)) {
      case StepOutcome::decoded:
        break;
      case StepOutcome::invalid:
        return {static_cast<uint32_t>(out - output), DecodeStatus::invalid_stream};
      case StepOutcome::full:
        return {static_cast<uint32_t>(out - output), DecodeStatus::output_full};
    }
  }
  // The fast loop lets a token run past the end of the stream and catches it
  // here: tokens only move forward, so a cut-off one leaves `in` beyond `end`.
  const DecodeStatus status = in == end ? DecodeStatus::ok : DecodeStatus::invalid_stream;
  return {static_cast<uint32_t>(out - output), status};
}

StreamMeasure measure_stream(const uint8_t* stream, uint32_t stream_size) {
  const uint8_t* in = stream;
  const uint8_t* const end = stream + stream_size;
  uint64_t produced = 0;
  while (in < end) {
    const uint32_t word = load_le32(in);
    const uint32_t size_code = word & 3;
    if (size_code == SIZE_CODE_LITERAL) {
      const uint32_t count = (word & 0xFF) >> 3;
      if (count > MAX_DECODABLE_LITERAL_RUN) return {false, produced};
      produced += count;
      in += count + 1;
    } else {
      const uint32_t distance = (word & (0xFFFFFFFFu >> (8 * size_code))) >> 3;
      const uint32_t length = SHORT_MATCH_LENGTH - (word & TINY_LENGTH_FLAG);
      if (distance < length || distance > produced) return {false, produced};
      produced += length;
      in += token_width_for_size_code(size_code);
    }
  }
  // A token cut off by the end of the stream leaves `in` beyond `end`.
  return {in == end, produced};
}

}  // namespace korvandel
