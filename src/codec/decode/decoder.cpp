#include "decoder.h"

#include <algorithm>
#include <cstring>

#include "byte_io.h"
#include "check_hash.h"
#include "decode_loop.h"
#include "stream_format.h"

namespace korvandel {
namespace {

// Below this many stream bytes that the fast loop could take, tokens go one
// at a time through the exact step: the loop's set-up would cost more than
// it saves. Near either end of a buffer the exact step decodes the last
// tokens, about MIN_FAST_RUN_INPUT + TOKEN_LOOP_READ_REACH stream bytes at
// the stream's end and 8 * MIN_FAST_RUN_INPUT output bytes at the output's.
constexpr size_t MIN_FAST_RUN_INPUT = 64;

// While fewer than a far window of bytes are out, a distance can point before
// the buffer, and the fast loop tests it. It runs in chunks of this many
// stream bytes so that it hands over to the loop without that test soon after
// the output passes FAR_WINDOW_SPAN.
constexpr size_t REACH_TESTED_CHUNK = 65536;

// A checked block's bytes are hashed behind the decoding in pieces of about
// this many bytes, while they are still in the core's cache; fast runs take
// at most HASHED_RUN stream bytes (at most 8 times as many output bytes) so
// that no piece outgrows it.
constexpr size_t HASH_PIECE = 65536;
constexpr size_t HASHED_RUN = 32768;

enum class StepOutcome { decoded, invalid, full, cut };

// The value of the match token of `width` bytes at `in`, of which
// `stream_left` >= width bytes are the stream's: one 4-byte load where the
// stream holds 4 bytes from `in` (match_distance drops the ones beyond the
// token), else exactly the token's bytes.
inline uint32_t load_match_token(const uint8_t* in, uint32_t width, size_t stream_left) {
  if (stream_left >= 4) return load_le32(in);
  if (width == 1) return in[0];
  const uint32_t low = load_le16(in);
  return width == 2 ? low : low | uint32_t{in[2]} << 16;
}

// Decodes the one token at `in` with every test made exactly: the token lies
// inside the stream, its count or distance follows the rules, and its bytes
// fit below `limit`. Reads only the stream's bytes before `end`, and writes
// exactly the bytes the token yields, so it serves where the fast loop's
// 8-byte moves would cross either end. A token that `end` cuts off is `cut`.
// Needs in < end.
template <NoOps NO_OPS>
StepOutcome decode_exact_token(const uint8_t*& in, const uint8_t* end, uint8_t*& out,
                               const uint8_t* output, size_t limit) {
  const uint32_t first = in[0];
  const uint32_t size_code = size_code_of(static_cast<uint32_t>(first));
  const size_t room = limit - static_cast<size_t>(out - output);
  const size_t stream_left = static_cast<size_t>(end - in);
  if (size_code == SIZE_CODE_LITERAL) {
    const uint32_t count = literal_count(first);
    if (count > MAX_DECODABLE_LITERAL_RUN) return StepOutcome::invalid;
    if (count + 1 > stream_left) return StepOutcome::cut;
    if (NO_OPS == NoOps::stop && count == 0) return StepOutcome::invalid;
    if (count > room) return StepOutcome::full;
    // A count of 0 may come with no output buffer at all.
    if (count != 0) std::memcpy(out, in + 1, count);
    out += count;
    in += count + 1;
    return StepOutcome::decoded;
  }
  const uint32_t width = token_width_for_size_code(size_code);
  if (width > stream_left) return StepOutcome::cut;
  const uint32_t distance = match_distance(load_match_token(in, width, stream_left), size_code);
  const uint32_t length = match_length(first);
  if (match_breaks_rule(distance, length, static_cast<size_t>(out - output))) {
    return StepOutcome::invalid;
  }
  if (length > room) return StepOutcome::full;
  // distance >= length: the copied bytes lie wholly before the ones written.
  if (length == SHORT_MATCH_LENGTH) {
    move8(out, out - distance);
  } else {
    move4(out, out - distance);
  }
  out += length;
  in += width;
  return StepOutcome::decoded;
}

// decode_buffer, and with NoOps::stop and a hash, decode_block and
// decode_block_piece: the stream's tokens decoded into output after the
// `produced` bytes already there; unless `last`, a token that the stream's
// end cuts off ends the call as ok, to be completed by the next piece.
template <NoOps NO_OPS, bool HASHED>
DecodeResult decode_tokens(const uint8_t* stream, uint32_t stream_size, uint8_t* output,
                           size_t output_capacity, uint32_t produced_before, bool last,
                           CheckHashState* hash, uint32_t* stopped_at) {
  // `produced` is 32 bits wide; a stream that would pass that is treated like
  // one that outgrows the buffer.
  const size_t limit = std::min(output_capacity, static_cast<size_t>(UINT32_MAX));
  const uint8_t* in = stream;
  const uint8_t* const end = stream + stream_size;
  // Tokens that start below here read only the stream's bytes in the fast
  // loop, and none of them is cut off by its end.
  const uint8_t* const fast_end =
      stream_size > TOKEN_LOOP_READ_REACH ? end - TOKEN_LOOP_READ_REACH : stream;
  uint8_t* out = output + produced_before;
  // The output from here on is not hashed yet.
  const uint8_t* hashed = out;
  // Where the decoding stops: the stream's end, or the token that ends it.
  auto stop_here = [&](DecodeStatus status) -> DecodeResult {
    if (stopped_at != nullptr) *stopped_at = static_cast<uint32_t>(in - stream);
    return {static_cast<uint32_t>(out - output), status};
  };
  auto hash_output = [&](size_t at_least) {
    if (HASHED && static_cast<size_t>(out - hashed) >= at_least) {
      check_hash_update(*hash, hashed, static_cast<size_t>(out - hashed));
      hashed = out;
    }
  };

  while (in < end) {
    const size_t produced = static_cast<size_t>(out - output);
    // No token yields more than 8 bytes per stream byte it takes, and each
    // writes at most 8 bytes from its output position, so tokens that start
    // below in + room / 8 write inside the room.
    const size_t out_budget = (limit - produced) / 8;
    const size_t in_budget = in < fast_end ? static_cast<size_t>(fast_end - in) : 0;
    size_t run = std::min(out_budget, in_budget);
    if (HASHED) run = std::min(run, HASHED_RUN);
    if (run >= MIN_FAST_RUN_INPUT) {
      TokenLoopState state{in, out};
      TokenLoopExit exit;
      if (produced < FAR_WINDOW_SPAN) {
        run = std::min(run, REACH_TESTED_CHUNK);
        exit = run_token_loop<TokenChecks::length_and_reach, NO_OPS>(state, in + run, output);
      } else {
        exit = run_token_loop<TokenChecks::length, NO_OPS>(state, in + run, output);
      }
      in = state.in;
      out = state.out;
      hash_output(HASH_PIECE);
      if (exit == TokenLoopExit::invalid) return stop_here(DecodeStatus::invalid_stream);
      if (exit == TokenLoopExit::limit_reached) continue;
      // A literal run of 8 or more (or of 0, with NoOps::stop): one exact
      // step, below.
    }
    switch (decode_exact_token<NO_OPS>(in, end, out, output, limit)) {
      case StepOutcome::decoded:
        break;
      case StepOutcome::invalid:
        return stop_here(DecodeStatus::invalid_stream);
      case StepOutcome::full:
        // What is out so far is hashed, so that a caller that makes room
        // (decode_block_piece into a window) can go on from this token.
        hash_output(0);
        return stop_here(DecodeStatus::output_full);
      case StepOutcome::cut:
        if (last) return stop_here(DecodeStatus::invalid_stream);
        hash_output(0);
        return stop_here(DecodeStatus::ok);
    }
  }
  // Neither the fast loop nor the exact step takes a token the stream's end
  // cuts off, so `in` stops exactly at the end.
  hash_output(0);
  return stop_here(DecodeStatus::ok);
}

}  // namespace

DecodeResult decode_buffer(const uint8_t* stream, uint32_t stream_size, uint8_t* output,
                           size_t output_capacity) {
  return decode_tokens<NoOps::skip, false>(stream, stream_size, output, output_capacity, 0, true,
                                           nullptr, nullptr);
}

DecodeResult decode_block(const uint8_t* stream, uint32_t stream_size, uint8_t* output,
                          size_t output_capacity, CheckHashState& hash, uint32_t* stopped_at) {
  return decode_tokens<NoOps::stop, true>(stream, stream_size, output, output_capacity, 0, true,
                                          &hash, stopped_at);
}

DecodeResult decode_block_piece(const uint8_t* stream, uint32_t stream_size, uint8_t* output,
                                size_t output_capacity, uint32_t produced, bool last,
                                CheckHashState& hash, uint32_t* stopped_at) {
  return decode_tokens<NoOps::stop, true>(stream, stream_size, output, output_capacity, produced,
                                          last, &hash, stopped_at);
}

StreamMeasure measure_stream(const uint8_t* stream, uint32_t stream_size) {
  size_t at = 0;
  uint64_t produced = 0;
  // Where tokens are far enough from the end, the walk takes each next
  // token's first byte out of bytes it has loaded already, as the decoder's
  // fast loop does, so that the chain from token to token stays short.
  const size_t fast_end =
      stream_size > TOKEN_LOOP_READ_REACH ? stream_size - TOKEN_LOOP_READ_REACH : 0;
  while (at < stream_size) {
    if (at < fast_end) {
      uint64_t first = stream[at];
      while (at < fast_end) {
        const uint32_t size_code = size_code_of(static_cast<uint32_t>(first));
        if (size_code == SIZE_CODE_LITERAL) {
          const uint64_t count_bits = literal_count_bits(first);
          // A run of 8 or more ends beyond the loaded bytes: the step below.
          if (count_bits > 8 * MAX_LITERAL_RUN) break;
          const uint64_t after = load_le64(stream + at + 1);
          produced += count_bits >> 3;
          at += (count_bits >> 3) + 1;
          first = after >> count_bits;
          continue;
        }
        const uint32_t word = load_le32(stream + at);
        const uint32_t distance = match_distance(word, size_code);
        const uint32_t length = match_length(word);
        if (match_breaks_rule(distance, length, produced)) return {false, produced};
        produced += length;
        at += token_width_for_size_code(size_code);
        first = word >> match_token_bits(size_code);
      }
      if (at >= stream_size) break;
    }
    // One token with its loads bounded by the end of the stream.
    const uint32_t first = stream[at];
    const uint32_t size_code = size_code_of(static_cast<uint32_t>(first));
    if (size_code == SIZE_CODE_LITERAL) {
      const uint32_t count = literal_count(first);
      if (count > MAX_DECODABLE_LITERAL_RUN) return {false, produced};
      produced += count;
      at += count + 1;
      continue;
    }
    const uint32_t width = token_width_for_size_code(size_code);
    const size_t stream_left = stream_size - at;
    if (width > stream_left) return {false, produced};
    const uint32_t distance =
        match_distance(load_match_token(stream + at, width, stream_left), size_code);
    const uint32_t length = match_length(first);
    if (match_breaks_rule(distance, length, produced)) return {false, produced};
    produced += length;
    at += width;
  }
  // A literal run cut off by the end of the stream leaves `at` beyond it.
  return {at == stream_size, produced};
}

}  // namespace korvandel
