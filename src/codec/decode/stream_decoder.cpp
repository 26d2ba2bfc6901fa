#include "stream_decoder.h"

#include <algorithm>
#include <cstring>

#include "byte_io.h"
#include "decode_loop.h"
#include "framing.h"
#include "framing_reader.h"
#include "ring_token_loop.h"

namespace korvandel {
namespace {

// A run straight into the caller's output pays off once it is well beyond a
// ring's worth: below that, copying its last bytes into the ring afterwards
// costs as much as copying them out of the ring, and for a far window of its
// bytes it needs the ring's loop anyway. stream_decode_bench measures both.
constexpr size_t DIRECT_MIN_ROOM = size_t{4} << 20;
constexpr size_t DIRECT_MIN_INPUT = size_t{1} << 20;

// A run straight into the output stops with this much room left, so that
// every token of it, exact ones included, fits with its 8-byte move.
constexpr size_t DIRECT_TAIL_ROOM = 64;

// While less than a far window is out in a run, a match may reach before the
// run's start, and the ring's loop tests it; it runs in chunks of this many
// stream bytes so that the decoder's loop, which needs no such test, takes
// over soon after.
constexpr size_t REACH_TESTED_CHUNK = 65536;

// While a checked block's bytes are hashed, runs take at most this many
// stream bytes, so that the bytes a run produces are hashed while they are
// still in the core's cache: at most 256 KiB of them, typically a third.
constexpr size_t HASHED_RUN = 32768;

// How far ahead the fast loops may start tokens, in stream bytes, with `left`
// bytes of the piece to go: a loop reads at most 9 bytes from the start of a
// token it decodes (a literal run's header and the 8 bytes after it), so the
// tokens that start before the piece's last DECODE_READ_SLACK bytes are read
// from the piece alone.
//
// On the output side, no token yields more than 8 bytes per stream byte it
// takes, and each writes 8 bytes from where it starts: the tokens that start
// below in + budget write at most 8 * budget bytes from the output position,
// their moves included.
size_t input_budget(size_t left) {
  return left > DECODE_READ_SLACK ? left - DECODE_READ_SLACK : 0;
}

// The loops, each a function of its own: inlined into the larger functions
// below, the compiler no longer inlines a loop's token step into the loop
// itself, which costs a third of its speed. Every loop stops before a no-op
// token, at no cost to the others: the framing of a checked stream is made
// of them, and a run of them is skipped faster outside the loops.
[[gnu::noinline]] TokenLoopExit run_ring_loop(TokenLoopState& state, const uint8_t* in_limit,
                                              const RunFrame& frame) {
  return run_ring_token_loop<NoOps::stop>(state, in_limit, frame);
}

[[gnu::noinline]] TokenLoopExit run_full_ring_loop(TokenLoopState& state, const uint8_t* in_limit,
                                                   const uint8_t* ring) {
  return run_full_ring_token_loop<NoOps::stop>(state, in_limit, ring, HISTORY_RING_SIZE);
}

[[gnu::noinline]] TokenLoopExit run_reach_tested_loop(TokenLoopState& state,
                                                      const uint8_t* in_limit,
                                                      const uint8_t* run_start) {
  return run_token_loop<TokenChecks::length_and_reach, NoOps::stop>(state, in_limit, run_start);
}

[[gnu::noinline]] TokenLoopExit run_length_tested_loop(TokenLoopState& state,
                                                       const uint8_t* in_limit,
                                                       const uint8_t* run_start) {
  return run_token_loop<TokenChecks::length, NoOps::stop>(state, in_limit, run_start);
}

// The part of a call the decoder works through.
struct Piece {
  const uint8_t* in;  // next stream byte
  const uint8_t* in_start;
  const uint8_t* in_end;
  uint64_t consumed_at_start;  // decoder.consumed when the call began
  uint8_t* out;                // next output byte
  uint8_t* out_end;
};

uint64_t stream_offset(const Piece& p, const uint8_t* at) {
  return p.consumed_at_start + static_cast<uint64_t>(at - p.in_start);
}

bool literal_count_too_large(uint8_t first) {
  return size_code_of(first) == SIZE_CODE_LITERAL &&
         literal_count(first) > MAX_DECODABLE_LITERAL_RUN;
}

// A token that breaks a rule, or that the end cuts off.
void fail(StreamDecoder& d, uint64_t token_offset, StreamFault fault = StreamFault::bad_token) {
  d.failed = true;
  d.fault = fault;
  d.fault_offset = token_offset;
  d.fault_block = d.framing.place == FramePlace::block ? d.framing.blocks + 1 : 0;
}

bool checking(const StreamDecoder& d) {
  return d.checks != StreamChecks::none;
}

// Takes bytes just decoded into the checks; false when they fail them.
bool note_output(StreamDecoder& d, const uint8_t* bytes, size_t size) {
  return !checking(d) || framing_note_output(d, bytes, size);
}

// How many stream bytes a run may take while its output is hashed.
size_t run_limit(const StreamDecoder& d, size_t budget) {
  return checking(d) && framing_checks_output(d.framing) ? std::min(budget, HASHED_RUN) : budget;
}

// Whether the next byte is a no-op token, which the top of a call deals with.
bool at_no_op(const StreamDecoder& d, const Piece& p) {
  return d.partial_size == 0 && p.in < p.in_end && is_no_op(*p.in);
}

// Where a token finds the output before it: the bytes of the current run,
// from `base` up to `out`, and before those the ring, whose slot `ring_end`
// follows the byte just before `base`. Decoding into the ring itself is the
// run that starts at the ring's first slot, with ring_end 0.
struct History {
  const uint8_t* base;
  const uint8_t* out;
  const uint8_t* ring;
  size_t ring_end;

  // The byte `back` bytes before `out`; needs 1 <= back <= FAR_WINDOW_SPAN
  // and no more than the bytes produced.
  uint8_t byte_back(size_t back) const {
    const auto in_run = static_cast<size_t>(out - base);
    if (back <= in_run) return *(out - back);
    size_t slot = ring_end + HISTORY_RING_SIZE - (back - in_run);
    if (slot >= HISTORY_RING_SIZE) slot -= HISTORY_RING_SIZE;
    return ring[slot];
  }
};

struct TokenOutput {
  bool valid;
  uint32_t length;
  uint8_t bytes[SHORT_MATCH_LENGTH];
};

// The bytes of the whole token at `token`, with every rule tested, one byte
// at a time: the exact path, for tokens the fast loop leaves over.
TokenOutput expand_token(const uint8_t* token, const History& history, uint64_t produced) {
  TokenOutput t{false, 0, {}};
  const uint32_t size_code = size_code_of(token[0]);
  if (size_code == SIZE_CODE_LITERAL) {
    const uint32_t count = literal_count(token[0]);
    if (count > MAX_DECODABLE_LITERAL_RUN) return t;
    std::memcpy(t.bytes, token + 1, count);
    t.length = count;
    t.valid = true;
    return t;
  }
  // V, from the token's own bytes only: the bytes after it may not be there.
  uint32_t value = 0;
  for (uint32_t i = 0; i < token_width_for_size_code(size_code); ++i)
    value |= uint32_t{token[i]} << (8 * i);
  const uint32_t distance = match_distance(value, size_code);
  const uint32_t length = match_length(value);
  if (match_breaks_rule(distance, length, produced)) return t;
  // distance >= length: every source byte is out before the token.
  for (uint32_t i = 0; i < length; ++i) t.bytes[i] = history.byte_back(distance - i);
  t.length = length;
  t.valid = true;
  return t;
}

enum class Fetch { whole, cut, invalid };

// Finds the next token's bytes: the kept start of a cut-off token completed
// from the piece, or a token wholly inside the piece, which `*token` then
// points to; `*offset` is where the token starts in the stream. A token that
// the piece's end cuts off is kept and its bytes are read (cut). A literal
// count above 8 is invalid from its header alone. Needs p.in < p.in_end.
Fetch fetch_token(StreamDecoder& d, Piece& p, const uint8_t** token, uint64_t* offset) {
  const auto left = static_cast<size_t>(p.in_end - p.in);
  if (d.partial_size != 0) {
    *offset = stream_offset(p, p.in) - d.partial_size;
    // The kept header was tested when it was kept.
    const size_t size = token_size(d.partial[0]);
    const size_t take = std::min(size - d.partial_size, left);
    std::memcpy(d.partial + d.partial_size, p.in, take);
    p.in += take;
    d.partial_size = static_cast<uint8_t>(d.partial_size + take);
    if (d.partial_size < size) return Fetch::cut;
    d.partial_size = 0;
    *token = d.partial;
    return Fetch::whole;
  }
  *offset = stream_offset(p, p.in);
  if (literal_count_too_large(*p.in)) return Fetch::invalid;
  const size_t size = token_size(*p.in);
  if (size <= left) {
    *token = p.in;
    p.in += size;
    return Fetch::whole;
  }
  std::memcpy(d.partial, p.in, left);
  d.partial_size = static_cast<uint8_t>(left);
  p.in = p.in_end;
  return Fetch::cut;
}

// ---------------------------------------------------------------------------
// The ring.

// Hands out as many held bytes as the output has room for.
void deliver_pending(StreamDecoder& d, Piece& p) {
  const size_t count = std::min<size_t>(d.pending, static_cast<size_t>(p.out_end - p.out));
  if (count == 0) return;
  const size_t cursor = d.ring_cursor;
  const size_t from =
      cursor >= d.pending ? cursor - d.pending : cursor + HISTORY_RING_SIZE - d.pending;
  const size_t first = std::min(count, HISTORY_RING_SIZE - from);
  std::memcpy(p.out, d.ring + from, first);
  std::memcpy(p.out + first, d.ring, count - first);
  p.out += count;
  d.pending -= static_cast<uint32_t>(count);
}

// Writes a token's bytes at the ring's cursor, wrapping at its end, and
// holds them for the caller.
void push_to_ring(StreamDecoder& d, const TokenOutput& t) {
  size_t cursor = d.ring_cursor;
  for (uint32_t i = 0; i < t.length; ++i) {
    d.ring[cursor] = t.bytes[i];
    if (++cursor == HISTORY_RING_SIZE) cursor = 0;
  }
  d.ring_cursor = static_cast<uint32_t>(cursor);
  d.pending += t.length;
  d.produced += t.length;
  d.reach += t.length;
}

// Makes `size` bytes just decoded elsewhere the newest of the ring.
void append_to_ring(StreamDecoder& d, const uint8_t* bytes, size_t size) {
  if (size >= HISTORY_RING_SIZE) {
    std::memcpy(d.ring, bytes + (size - HISTORY_RING_SIZE), HISTORY_RING_SIZE);
    d.ring_cursor = 0;
    return;
  }
  const size_t cursor = d.ring_cursor;
  const size_t first = std::min(size, HISTORY_RING_SIZE - cursor);
  std::memcpy(d.ring + cursor, bytes, first);
  std::memcpy(d.ring, bytes + first, size - first);
  d.ring_cursor =
      static_cast<uint32_t>(first < size ? size - first : (cursor + size) % HISTORY_RING_SIZE);
}

enum class Step { decoded, cut, invalid };

// One token by the exact path into the ring, then out to the caller as far
// as the room goes. Needs p.in < p.in_end and nothing held.
Step decode_one_into_ring(StreamDecoder& d, Piece& p) {
  const uint8_t* token = nullptr;
  uint64_t offset = 0;
  const Fetch fetched = fetch_token(d, p, &token, &offset);
  if (fetched == Fetch::cut) return Step::cut;
  if (fetched == Fetch::whole) {
    const uint8_t* const out = d.ring + d.ring_cursor;
    const TokenOutput t = expand_token(token, History{d.ring, out, d.ring, 0}, d.reach);
    if (t.valid) {
      push_to_ring(d, t);
      if (!note_output(d, t.bytes, t.length)) return Step::invalid;
      deliver_pending(d, p);
      return Step::decoded;
    }
  }
  fail(d, offset);
  return Step::invalid;
}

// Decodes through the ring while the output has room and input is left, and
// copies the bytes out as it goes, up to a no-op token. Needs nothing held
// and no kept token. False on a faulty token or a failed check.
bool decode_through_ring(StreamDecoder& d, Piece& p) {
  while (p.out < p.out_end && p.in < p.in_end) {
    const size_t cursor = d.ring_cursor;
    const auto room = static_cast<size_t>(p.out_end - p.out);
    const auto left = static_cast<size_t>(p.in_end - p.in);
    // Tokens that start below in + budget write at most 8 * budget bytes,
    // 8-byte moves included (see input_budget): no more than the caller's
    // room, nor than what is left of the ring.
    const size_t budget =
        run_limit(d, std::min({(HISTORY_RING_SIZE - cursor) / 8, room / 8, input_budget(left)}));
    if (budget > 0) {
      uint8_t* const start = d.ring + cursor;
      TokenLoopState state{p.in, start};
      // Once a ring's worth is out every slot holds output, and a match may
      // reach around the wrap; before, nothing lies before the first slot.
      const TokenLoopExit exit = d.reach >= HISTORY_RING_SIZE
                                     ? run_full_ring_loop(state, p.in + budget, d.ring)
                                     : run_reach_tested_loop(state, p.in + budget, d.ring);
      const auto made = static_cast<size_t>(state.out - start);
      p.in = state.in;
      std::memcpy(p.out, start, made);
      p.out += made;
      d.ring_cursor = static_cast<uint32_t>((cursor + made) % HISTORY_RING_SIZE);
      d.produced += made;
      d.reach += made;
      if (!note_output(d, start, made)) return false;
      if (exit == TokenLoopExit::limit_reached) continue;
    }
    if (at_no_op(d, p)) return true;
    switch (decode_one_into_ring(d, p)) {
      case Step::decoded:
        if (d.pending != 0) return true;  // the output is full
        break;
      case Step::cut:
        return true;
      case Step::invalid:
        return false;
    }
  }
  return true;
}

// ---------------------------------------------------------------------------
// Runs straight into the caller's output.

// Decodes into the output from p.out on, while the room lasts, up to a
// no-op token, then makes the run's bytes the newest of the ring. Needs
// nothing held and no kept token. False on a faulty token or a failed check.
bool decode_straight(StreamDecoder& d, Piece& p) {
  uint8_t* const base = p.out;
  const uint64_t produced_at_base = d.produced;
  const uint64_t reach_at_base = d.reach;
  const RunFrame frame{base, d.ring, HISTORY_RING_SIZE, d.ring_cursor,
                       static_cast<size_t>(std::min<uint64_t>(reach_at_base, HISTORY_RING_SIZE))};
  bool valid = true;
  while (p.in < p.in_end) {
    const auto room = static_cast<size_t>(p.out_end - p.out);
    if (room < DIRECT_TAIL_ROOM) break;
    const auto left = static_cast<size_t>(p.in_end - p.in);
    size_t budget = run_limit(d, std::min(room / 8, input_budget(left)));
    if (budget > 0) {
      TokenLoopState state{p.in, p.out};
      TokenLoopExit exit;
      if (static_cast<size_t>(p.out - base) < FAR_WINDOW_SPAN) {
        budget = std::min(budget, REACH_TESTED_CHUNK);
        exit = run_ring_loop(state, p.in + budget, frame);
      } else {
        exit = run_length_tested_loop(state, p.in + budget, base);
      }
      uint8_t* const run_start = p.out;
      p.in = state.in;
      p.out = state.out;
      if (!note_output(d, run_start, static_cast<size_t>(p.out - run_start))) {
        valid = false;
        break;
      }
      if (exit == TokenLoopExit::limit_reached) continue;
      // A literal run of 8 or more, a no-op token, or a match the loops
      // leave over: one whose bytes straddle the run's start or the ring's
      // wrap, or that breaks a rule.
    }
    if (at_no_op(d, p)) break;
    const uint8_t* token = nullptr;
    uint64_t offset = 0;
    const Fetch fetched = fetch_token(d, p, &token, &offset);
    if (fetched == Fetch::cut) break;
    if (fetched == Fetch::whole) {
      const History history{base, p.out, d.ring, d.ring_cursor};
      const TokenOutput t =
          expand_token(token, history, reach_at_base + static_cast<uint64_t>(p.out - base));
      if (t.valid) {
        std::memcpy(p.out, t.bytes, t.length);
        p.out += t.length;
        if (note_output(d, t.bytes, t.length)) continue;
        valid = false;
        break;
      }
    }
    fail(d, offset);
    valid = false;
    break;
  }
  const auto made = static_cast<size_t>(p.out - base);
  // A checked block's tokens end where its trailer's no-op tokens begin, and
  // no match of the next block reaches back into it: its last bytes need not
  // go to the ring (the trailer starts the ring anew, or fails).
  const bool block_ends =
      valid && checking(d) && framing_checks_output(d.framing) && at_no_op(d, p);
  if (!block_ends) append_to_ring(d, base, made);
  d.produced = produced_at_base + made;
  d.reach = reach_at_base + made;
  return valid;
}

// Skips a run of no-op tokens, which produce nothing, when no checks read
// them.
void skip_no_ops(Piece& p) {
  while (p.in < p.in_end && is_no_op(*p.in)) ++p.in;
}

// Whether the framing must see the next token before the loops take it: the
// first token of a block, a token where none may come, or one that ends a
// run of no-op tokens outside a frame.
bool framing_needs_token(const FramingState& f) {
  return f.place != FramePlace::block && (f.place != FramePlace::bare || f.run != 0);
}

}  // namespace

void start_stream(StreamDecoder& decoder) {
  decoder.produced = 0;
  decoder.consumed = 0;
  decoder.fault_offset = NO_STREAM_FAULT;
  decoder.reach = 0;
  decoder.ring_cursor = 0;
  decoder.pending = 0;
  decoder.partial_size = 0;
  decoder.failed = false;
  decoder.fault = StreamFault::none;
  decoder.fault_block = 0;
  start_framing(decoder.framing);
}

DecodeStatus decode_stream_piece(StreamDecoder& decoder, const uint8_t* input, size_t input_size,
                                 size_t* input_pos, uint8_t* output, size_t output_size,
                                 size_t* output_pos) {
  if (decoder.failed) return DecodeStatus::invalid_stream;
  Piece p{input + *input_pos, input + *input_pos,   input + input_size,
          decoder.consumed,   output + *output_pos, output + output_size};
  bool valid = true;
  deliver_pending(decoder, p);
  while (valid && decoder.pending == 0) {
    if (decoder.partial_size != 0) {
      if (p.in == p.in_end || p.out == p.out_end) break;
      valid = decode_one_into_ring(decoder, p) != Step::invalid;
      continue;
    }
    if (p.in == p.in_end) break;
    if (checking(decoder)) {
      // The framing takes no room: a trailer is read, and its block
      // verified, even when the output is full.
      if (is_no_op(*p.in) || framing_needs_token(decoder.framing)) {
        const FramingStep step = read_framing(decoder, &p.in, p.in_end, stream_offset(p, p.in));
        if (step == FramingStep::fault) valid = false;
        // Once a block is verified the call returns, so that the caller can
        // pass it on before the next block's bytes come.
        if (step != FramingStep::token) break;
      }
    } else if (is_no_op(*p.in)) {
      skip_no_ops(p);
      continue;
    }
    if (p.out == p.out_end) break;
    if (static_cast<size_t>(p.out_end - p.out) >= DIRECT_MIN_ROOM &&
        static_cast<size_t>(p.in_end - p.in) >= DIRECT_MIN_INPUT) {
      valid = decode_straight(decoder, p);
    } else {
      valid = decode_through_ring(decoder, p);
    }
  }
  decoder.consumed += static_cast<uint64_t>(p.in - p.in_start);
  *input_pos = static_cast<size_t>(p.in - input);
  *output_pos = static_cast<size_t>(p.out - output);
  return valid ? DecodeStatus::ok : DecodeStatus::invalid_stream;
}

DecodeStatus end_stream(StreamDecoder& decoder, uint8_t* output, size_t output_size,
                        size_t* output_pos) {
  if (decoder.failed) return DecodeStatus::invalid_stream;
  Piece p{nullptr, nullptr, nullptr, decoder.consumed, output + *output_pos, output + output_size};
  deliver_pending(decoder, p);
  *output_pos = static_cast<size_t>(p.out - output);
  if (decoder.pending != 0) return DecodeStatus::output_full;
  if (decoder.partial_size != 0) {
    // Cut inside a token: of a bare stream, or of a checked one's block.
    // A checked stream that ends too soon is told by where it ends, as it is
    // between blocks; a bare one by the token the end cuts off.
    const bool in_frame = checking(decoder) && decoder.framing.place != FramePlace::bare;
    fail(decoder, in_frame ? decoder.consumed : decoder.consumed - decoder.partial_size,
         in_frame ? StreamFault::missing_end : StreamFault::cut_token);
    return DecodeStatus::invalid_stream;
  }
  if (checking(decoder) && !framing_may_end(decoder)) return DecodeStatus::invalid_stream;
  decoder.framing.ended_whole = true;
  return DecodeStatus::ok;
}

}  // namespace korvandel
