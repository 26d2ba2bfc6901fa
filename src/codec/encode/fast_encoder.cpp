#include "fast_encoder.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "byte_io.h"
#include "segment_runner.h"
#include "stream_format.h"
#include "token_writer.h"
#include "window_searcher.h"
#include "worker_pool.h"
#include "workspace_alignment.h"

namespace korvandel {
namespace {

// Slots per table at most: 256 KiB of positions, within a core's second-level
// cache.
constexpr uint32_t HASH_BITS_MAX = 16;
static_assert(FAST_PRIME_SPAN == 1u << HASH_BITS_MAX);
// A segment and the bytes that prime it lie within the far window, so every
// position in the tables is within reach.
static_assert(FAST_SEGMENT + FAST_PRIME_SPAN <= FAR_WINDOW_SPAN);

// Multiply-shift hashing with fixed multipliers: the stream must depend on
// the input alone. An input built to collide costs ratio, never time, since
// every slot holds a single position.
constexpr uint32_t MULTIPLIER_32 = 2654435761u;
constexpr uint64_t MULTIPLIER_64 = 0x9E3779B97F4A7C15u;

// The slot of the `KEY_BYTES` low bytes of `word`.
template <uint32_t KEY_BYTES>
inline uint32_t slot_of(uint64_t word, uint32_t bits) {
  if constexpr (KEY_BYTES == 4) {
    return (static_cast<uint32_t>(word) * MULTIPLIER_32) >> (32 - bits);
  } else {
    return static_cast<uint32_t>(((word << (64 - 8 * KEY_BYTES)) * MULTIPLIER_64) >> (64 - bits));
  }
}

struct Tables {
  uint32_t* short_keys;  // by slot of a position's key, the latest position
  uint32_t* long_keys;   // by slot of a position's 8 bytes, the latest position
  uint32_t bits;         // log2 of each table's slots in use
};

// Table slots for a segment: one per byte of it and its primed span, at
// most 2^bits_max, at least 2^6, so that a short input clears no more than
// it can fill (fewer slots than that lose more matches than the clearing
// costs). A function of the sizes alone, so every thread codes a segment
// with the same tables.
uint32_t hash_bits_for(uint32_t input_size, uint32_t segment_size, uint32_t bits_max) {
  const uint64_t span = std::min<uint64_t>(input_size, uint64_t{segment_size} + FAST_PRIME_SPAN);
  uint32_t bits = 6;
  while (bits < bits_max && (uint64_t{1} << bits) < span) ++bits;
  return bits;
}

// Printable ASCII, tabs and line ends: the bytes of text.
constexpr auto TEXT_BYTES = [] {
  std::array<bool, 256> text{};
  for (uint32_t byte = 0x20; byte < 0x7F; ++byte) text[byte] = true;
  text['\t'] = text['\n'] = text['\r'] = true;
  return text;
}();

// Clears the tables and fills them with the positions of the FAST_PRIME_SPAN
// bytes before `start` (those whose 8 bytes lie inside the input).
template <uint32_t KEY_BYTES, bool LONG_KEYS>
void prime_tables(const uint8_t* input, uint32_t input_size, uint32_t start, const Tables& tables) {
  const size_t slots = size_t{1} << tables.bits;
  std::memset(tables.short_keys, 0, sizeof(uint32_t) * slots);
  if (LONG_KEYS) std::memset(tables.long_keys, 0, sizeof(uint32_t) * slots);
  const uint32_t from = start > FAST_PRIME_SPAN ? start - FAST_PRIME_SPAN : 0;
  const uint32_t to = std::min(start, input_size >= 8 ? input_size - 7 : 0);
  for (uint32_t q = from; q < to; ++q) {
    const uint64_t word = load_le64(input + q);
    tables.short_keys[slot_of<KEY_BYTES>(word, tables.bits)] = q;
    if (LONG_KEYS) tables.long_keys[slot_of<8>(word, tables.bits)] = q;
  }
}

// For a repeat at a distance below 8, the smallest multiple of the distance
// that an 8-byte match can take: data with a period of 1 to 7 bytes repeats
// at every multiple of it too.
constexpr uint8_t PERIOD_MULTIPLE[SHORT_MATCH_LENGTH] = {0, 8, 8, 9, 8, 10, 12, 14};

// The distance to take for a repeat at `distance`, below 8, whose 4 bytes
// `word` at p match: the smallest multiple of it that holds all 8 bytes, so
// that runs of one byte and other short periods get 8-byte matches, else the
// distance itself from 4 on, and below 4 none (0).
inline uint32_t short_period_distance(const uint8_t* input, uint32_t p, uint64_t word,
                                      uint32_t distance) {
  const uint32_t multiple = PERIOD_MULTIPLE[distance];
  if (p >= multiple && load_le64(input + p - multiple) == word) return multiple;
  return distance >= TINY_MATCH_LENGTH ? distance : 0;
}

// Checks the 4 bytes `word` at p against `candidate`, the position its slot
// held: the distance, as short_period_distance takes it below 8, or 0 when
// there is no match.
inline uint32_t match_distance_at(const uint8_t* input, uint32_t p, uint64_t word,
                                  uint32_t candidate) {
  const uint32_t distance = p - candidate;
  if (distance - 1 >= FAR_WINDOW_SPAN ||
      load_le32(input + candidate) != static_cast<uint32_t>(word))
    return 0;
  if (distance >= SHORT_MATCH_LENGTH) return distance;
  return short_period_distance(input, p, word, distance);
}

// Codes input[start, end) into output[0, ...) with primed tables and returns
// its record; `reports` receives the progress positions. Every token ends by
// `end`, and none starts in the input's last MATCH_TAIL_GUARD bytes. The
// output needs room for max_encoded_size(end - start) bytes and 8 more, and
// only the record's size in bytes are the stream: the last literal stretch is
// written exactly, but the word stores of match tokens and literal runs may
// reach 7 bytes beyond the segment's stream when it ends with a match.
//
// Nearly every branch here is taken the same way most of the time, and the
// position after a match follows from those branches rather than from a
// count of matching bytes: the processor then runs ahead into the next
// probes while it still checks the match, which in text, where most matches
// are a single 4-byte token, is worth more than any instruction saved.
template <uint32_t KEY_BYTES, bool LONG_KEYS, bool ACCOUNT>
SegmentRecord encode_segment(const uint8_t* input, uint32_t input_size, uint32_t start,
                             uint32_t end, const Tables& tables, const FastMode& mode,
                             uint8_t* output, uint32_t* reports) {
  const uint32_t bits = tables.bits;
  uint32_t* const short_keys = tables.short_keys;
  uint32_t* const long_keys = tables.long_keys;
  const uint32_t limit = segment_match_limit(input_size, end);
  SegmentAccount<ACCOUNT> account(start, reports);
  uint32_t out = 0;
  uint32_t anchor = start;
  uint32_t p = start;
  uint32_t step = 1;
  const uint32_t skip_trigger = mode.skip_trigger;
  const uint32_t probes_at_match = mode.acceleration << skip_trigger;
  const bool dense_repeats = mode.dense_repeats;
  uint32_t probes = probes_at_match;
  // The last position a probe may take: its 4 bytes end by `limit`.
  const uint32_t last = limit >= TINY_MATCH_LENGTH ? limit - TINY_MATCH_LENGTH : 0;

  if (limit < TINY_MATCH_LENGTH || p > last) goto finish;
  for (;;) {
    // Probe until a match; after 2^skip_trigger fruitless probes the step
    // grows by one.
    uint32_t distance;
    if constexpr (LONG_KEYS) {
      for (;;) {
        const uint64_t word = load_le64(input + p);
        const uint32_t long_slot = slot_of<8>(word, bits);
        const uint32_t long_candidate = long_keys[long_slot];
        long_keys[long_slot] = p;
        const uint32_t short_slot = slot_of<KEY_BYTES>(word, bits);
        const uint32_t short_candidate = short_keys[short_slot];
        short_keys[short_slot] = p;
        const uint32_t long_distance = p - long_candidate;
        if (long_distance - SHORT_MATCH_LENGTH < FAR_WINDOW_SPAN - SHORT_MATCH_LENGTH + 1 &&
            load_le64(input + long_candidate) == word) {
          distance = long_distance;
          break;
        }
        distance = match_distance_at(input, p, word, short_candidate);
        if (distance != 0) break;
        p += step;
        step = probes++ >> skip_trigger;
        if (p > last) goto finish;
      }
    } else {
      for (;;) {
        const uint64_t word = load_le64(input + p);
        const uint32_t slot = slot_of<KEY_BYTES>(word, bits);
        const uint32_t candidate = short_keys[slot];
        short_keys[slot] = p;
        if constexpr (KEY_BYTES == 4) {
          __builtin_prefetch(input +
                             short_keys[slot_of<KEY_BYTES>(load_le64(input + p + 4), bits)]);
        }
        distance = p - candidate;
        if (distance - 1 < FAR_WINDOW_SPAN &&
            load_le32(input + candidate) == static_cast<uint32_t>(word)) {
          if (distance >= SHORT_MATCH_LENGTH) break;
          distance = short_period_distance(input, p, word, distance);
          if (distance != 0) break;
        }
        p += step;
        step = probes++ >> skip_trigger;
        if (p > last) goto finish;
      }
    }

    if (p != anchor) {
      // The bytes before a match often match too: they become part of it.
      // In text most matches follow a match, with nothing before them to
      // take.
      while (p > anchor && p > distance && input[p - 1] == input[p - 1 - distance]) --p;
      const uint32_t count = p - anchor;
      out = put_literal_stretch(output, out, input + anchor, count);
      account.literals(count, p);
    }

    // The matching bytes as tokens at one distance: an 8-byte match where 8
    // bytes match (at a distance of at least 8), else a 4-byte one.
    const uint32_t region = p;
    uint32_t size_code = size_code_for_distance(distance);
    const auto put = [&](uint32_t length) {
      out = put_match_token(output, out, distance, length, size_code);
      p += length;
      account.match(size_code, length, p);
    };
    const auto holds = [&](uint32_t length) {
      return p + length <= limit && (length == SHORT_MATCH_LENGTH
                                         ? load_le64(input + p) == load_le64(input + p - distance)
                                         : load_le32(input + p) == load_le32(input + p - distance));
    };
    if (distance < SHORT_MATCH_LENGTH) [[unlikely]] {
      // A period of 4 to 7 bytes, too early in its run (or in too short a
      // run) for 8 bytes at a multiple of it: 4-byte matches until a
      // multiple holds 8 bytes, and from there on 8-byte matches at it.
      const uint32_t period = distance;
      const uint32_t multiple = PERIOD_MULTIPLE[period];
      const auto multiple_holds = [&] {
        return p >= multiple && p + SHORT_MATCH_LENGTH <= limit &&
               load_le64(input + p) == load_le64(input + p - multiple);
      };
      while (!multiple_holds() && holds(TINY_MATCH_LENGTH)) put(TINY_MATCH_LENGTH);
      if (multiple_holds()) {
        distance = multiple;
        size_code = size_code_for_distance(distance);
      } else {
        distance = 0;
      }
    }
    if (distance != 0) {
      // At least 4 bytes match here (8 at a multiple of a short period).
      // Most matches in text are a single 4-byte token, so that is the path
      // the processor is let to expect.
      if (!holds(SHORT_MATCH_LENGTH)) [[likely]] {
        put(TINY_MATCH_LENGTH);
      } else {
        do {
          put(SHORT_MATCH_LENGTH);
        } while (holds(SHORT_MATCH_LENGTH));
        if (holds(TINY_MATCH_LENGTH)) put(TINY_MATCH_LENGTH);
      }
    }
    anchor = p;
    // A lone 4-byte match is often chance: the steps go on growing past it,
    // so that data with few real repeats is not probed byte by byte.
    if (dense_repeats || p - region > TINY_MATCH_LENGTH) {
      step = 1;
      probes = probes_at_match;
    }
    // Positions inside the match, so that what follows can find it again.
    const uint64_t inside = load_le64(input + p - 2);
    short_keys[slot_of<KEY_BYTES>(inside, bits)] = p - 2;
    if constexpr (LONG_KEYS) long_keys[slot_of<8>(inside, bits)] = p - 2;
    if (dense_repeats) {
      // Where repeats are dense, two more: the one after its start, and the
      // one before its end.
      short_keys[slot_of<KEY_BYTES>(load_le64(input + region + 1), bits)] = region + 1;
      short_keys[slot_of<KEY_BYTES>(load_le64(input + p - 1), bits)] = p - 1;
    }
    if (p > last) break;
  }

finish:
  out = put_last_literal_runs(output, out, input + anchor, end - anchor);
  account.literals(end - anchor, end);
  return account.record(output, out, anchor, end);
}

template <uint32_t KEY_BYTES, bool LONG_KEYS, bool ACCOUNT>
SegmentRecord prime_and_encode(const uint8_t* input, uint32_t input_size, uint32_t start,
                               uint32_t end, const Tables& tables, const FastMode& mode,
                               uint8_t* output, uint32_t* reports) {
  prime_tables<KEY_BYTES, LONG_KEYS>(input, input_size, start, tables);
  return encode_segment<KEY_BYTES, LONG_KEYS, ACCOUNT>(input, input_size, start, end, tables, mode,
                                                       output, reports);
}

// Codes one segment in its mode. `account` asks for its counters and
// progress positions: without them the loops keep fewer values at hand and
// run faster, so a caller that wants neither gets neither.
SegmentRecord encode_one_segment(const uint8_t* input, uint32_t input_size, uint32_t start,
                                 uint32_t end, uint32_t segment_size, Tables tables,
                                 const FastSettings& settings, bool account, uint8_t* output,
                                 uint32_t* reports) {
  const FastMode& mode =
      segment_looks_like_text(input, start, end) ? settings.text : settings.other;
  tables.bits = hash_bits_for(input_size, segment_size, mode.hash_bits);
  using Code = SegmentRecord (*)(const uint8_t*, uint32_t, uint32_t, uint32_t, const Tables&,
                                 const FastMode&, uint8_t*, uint32_t*);
  // By long keys, key bytes (4 or 6) and accounting.
  static constexpr Code CODES[2][2][2] = {
      {{prime_and_encode<4, false, false>, prime_and_encode<4, false, true>},
       {prime_and_encode<6, false, false>, prime_and_encode<6, false, true>}},
      {{prime_and_encode<4, true, false>, prime_and_encode<4, true, true>},
       {prime_and_encode<6, true, false>, prime_and_encode<6, true, true>}}};
  const Code code = CODES[mode.long_keys ? 1 : 0][mode.key_bytes == 4 ? 0 : 1][account ? 1 : 0];
  return code(input, input_size, start, end, tables, mode, output, reports);
}

}  // namespace

bool segment_looks_like_text(const uint8_t* input, uint32_t start, uint32_t end) {
  // Every 256th byte, from the segment's start: enough to tell prose, markup
  // and source code from machine code, images and compressed data, and
  // counted without a branch.
  constexpr uint32_t SAMPLE_STRIDE = 256;
  uint32_t samples = 0;
  uint32_t other = 0;
  for (uint32_t at = start; at < end; at += SAMPLE_STRIDE) {
    other += TEXT_BYTES[input[at]] ? 0 : 1;
    ++samples;
  }
  // Up to one byte in 32 may be something else.
  return samples != 0 && other * 32 <= samples;
}

namespace {

size_t fast_table_bytes(uint32_t input_size, uint32_t segment_size) {
  const size_t slots_per_table = size_t{1}
                                 << hash_bits_for(input_size, segment_size, HASH_BITS_MAX);
  return 2 * align_up(sizeof(uint32_t) * slots_per_table);
}

struct FastCoding {
  const FastSettings* settings;
  uint32_t segment_size;
  size_t table_bytes;
};

SegmentRecord code_fast_segment(const void* context, const uint8_t* input, uint32_t input_size,
                                uint32_t start, uint32_t end, uint8_t* tables, bool account,
                                uint8_t* output, uint32_t* reports) {
  const FastCoding& coding = *static_cast<const FastCoding*>(context);
  const Tables both{reinterpret_cast<uint32_t*>(tables),
                    reinterpret_cast<uint32_t*>(tables + coding.table_bytes / 2), 0};
  return encode_one_segment(input, input_size, start, end, coding.segment_size, both,
                            *coding.settings, account, output, reports);
}

uint32_t rounded_segment(uint32_t segment_size) {
  if (segment_size == 0 || segment_size > FAST_SEGMENT) segment_size = FAST_SEGMENT;
  return (segment_size + MAX_LITERAL_RUN - 1) / MAX_LITERAL_RUN * MAX_LITERAL_RUN;
}

}  // namespace

FastPlan plan_fast_encoding(uint32_t input_size, uint32_t threads, uint32_t segment_size) {
  segment_size = rounded_segment(segment_size);
  const SegmentPlan plan = plan_segments(input_size, threads, segment_size, FAST_SEGMENT,
                                         fast_table_bytes(input_size, segment_size));
  return FastPlan{plan.threads, plan.segment_size, plan.workspace_size};
}

uint32_t encode_fast(const uint8_t* input, uint32_t input_size, uint8_t* output,
                     const FastSettings& settings, const FastPlan& plan, void* workspace,
                     const ProgressSink& progress, EncodeStats* stats, WorkerPool* pool) {
  const FastCoding coding{&settings, plan.segment_size,
                          fast_table_bytes(input_size, plan.segment_size)};
  const SegmentCoder coder{&coding, coding.table_bytes, code_fast_segment};
  return encode_segments(input, input_size, output, coder,
                         SegmentPlan{plan.threads, plan.segment_size, plan.workspace_size},
                         workspace, progress, stats, pool);
}

}  // namespace korvandel
