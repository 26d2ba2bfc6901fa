#include "hash_encoder.h"

#include <algorithm>
#include <cstring>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "byte_io.h"
#include "stream_format.h"
#include "token_writer.h"
#include "window_searcher.h"
#include "workspace_alignment.h"

namespace korvandel {
namespace {

// Multiply-shift hashing with fixed multipliers: the stream must depend on
// the input alone. An input built to collide costs ratio, never time, since
// every slot holds a single position.
constexpr uint32_t MULTIPLIER_32 = 2654435761u;
constexpr uint64_t MULTIPLIER_64 = 0x9E3779B97F4A7C15u;

inline uint32_t short_slot(uint64_t word, uint32_t bits) {
  return (static_cast<uint32_t>(word) * MULTIPLIER_32) >> (32 - bits);
}

inline uint32_t long_slot(uint64_t word, uint32_t bits) {
  return static_cast<uint32_t>((word * MULTIPLIER_64) >> (64 - bits));
}

// The fewest slots a table has: below that, clearing costs less than the
// matches fewer slots would lose.
constexpr uint32_t MIN_BITS = 8;

// Slots for a segment: one per byte of it and its primed span, at most
// 2^bits_max. A function of the sizes alone, so every thread codes a segment
// with the same tables.
uint32_t table_bits(uint32_t input_size, uint32_t segment_size, uint32_t bits_max) {
  const uint64_t span = std::min<uint64_t>(input_size, uint64_t{segment_size} + HASH_PRIME_SPAN);
  uint32_t bits = MIN_BITS;
  while (bits < bits_max && (uint64_t{1} << bits) < span) ++bits;
  return bits;
}

struct Tables {
  uint32_t* short_keys;  // by slot of a position's 4 bytes, the latest position
  uint32_t* long_keys;   // by slot of a position's 8 bytes, the latest position
  uint32_t short_bits;
  uint32_t long_bits;
};

struct TableLayout {
  uint32_t short_bits;
  uint32_t long_bits;
  size_t short_bytes;
  size_t total;
};

TableLayout table_layout(uint32_t input_size, uint32_t segment_size, const HashLevel& level) {
  TableLayout layout;
  layout.short_bits = table_bits(input_size, segment_size, level.short_bits);
  layout.long_bits = table_bits(input_size, segment_size, level.long_bits);
  layout.short_bytes = align_up(sizeof(uint32_t) << layout.short_bits);
  layout.total = layout.short_bytes + align_up(sizeof(uint32_t) << layout.long_bits);
  return layout;
}

// A token the probe chose, and what it saves in sevenths of a byte: a
// literal costs 8 (its byte and a seventh of a header), a match its token's
// bytes. No match saves 0.
struct Choice {
  uint32_t distance;
  uint32_t length;
  uint32_t size_code;
  uint32_t saving;
};

constexpr uint32_t saving_of(uint32_t length, uint32_t size_code) {
  return 8 * length - 7 * token_width_for_size_code(size_code);
}

inline bool holds(const uint8_t* input, uint32_t p, uint32_t distance, uint32_t length) {
  return length == SHORT_MATCH_LENGTH ? load_le64(input + p) == load_le64(input + p - distance)
                                      : load_le32(input + p) == load_le32(input + p - distance);
}

// The farthest multiple of `distance` (at most 31) back from p at which
// `length` bytes match, at least `length` back, or 0: a 1-byte token copies
// as fast from anywhere in its reach, and from farther back it copies bytes
// written longest ago, without the overlap of a short period.
inline uint32_t farthest_tiny(const uint8_t* input, uint32_t p, uint32_t distance,
                              uint32_t length) {
  for (uint32_t multiple = TINY_WINDOW_SPAN / distance * distance; multiple >= length;
       multiple -= distance) {
    if (multiple <= p && holds(input, p, multiple, length)) return multiple;
  }
  return 0;
}

// How far ahead of a probe its table slots are fetched. The 8 bytes read
// there lie inside the input: probes end MATCH_TAIL_GUARD bytes before it.
constexpr uint32_t PREFETCH_AHEAD = 8;
static_assert(PREFETCH_AHEAD + 8 <= MATCH_TAIL_GUARD);

// Inside a match, the positions of its first THIN_AFTER bytes go into the
// tables at the level's stride, and those beyond at every THIN_STRIDE-th
// byte: what a long match holds, later data mostly finds again through its
// first bytes, and its positions cost as much to insert as to probe.
constexpr uint32_t THIN_AFTER = 16;
constexpr uint32_t THIN_STRIDE = 4;

// The probe at p: both tables' candidates, and `repeat`, the distance of the
// match before, are checked and p goes into both tables; the choice follows
// the exact ladder's order among what matched.
inline Choice probe(const uint8_t* input, uint32_t p, uint32_t repeat, const Tables& tables) {
  const uint64_t word = load_le64(input + p);
  uint32_t* const short_at = tables.short_keys + short_slot(word, tables.short_bits);
  uint32_t* const long_at = tables.long_keys + long_slot(word, tables.long_bits);
  // The slots of a position a few bytes on, whose lines are fetched while
  // this one and those before it are checked: with tables beyond the
  // second-level cache nearly every probe misses it, and a fetch takes about
  // as long as the probes of as many positions.
  const uint64_t next_word = load_le64(input + p + PREFETCH_AHEAD);
  __builtin_prefetch(tables.short_keys + short_slot(next_word, tables.short_bits), 1);
  __builtin_prefetch(tables.long_keys + long_slot(next_word, tables.long_bits), 1);
  const uint32_t short_candidate = *short_at;
  const uint32_t long_candidate = *long_at;
  *short_at = p;
  *long_at = p;
  const uint32_t short_distance = p - short_candidate;
  const uint32_t long_distance = p - long_candidate;
  // The nearest 8-byte match and the nearest 4-byte one of the candidates
  // (0: none). A distance below 8 (4) is kept for its multiples.
  uint32_t nearest_long = 0;
  uint32_t nearest_short = 0;
  if (long_distance - 1 < FAR_WINDOW_SPAN && load_le64(input + long_candidate) == word)
    nearest_long = long_distance;
  if (short_distance - 1 < FAR_WINDOW_SPAN &&
      load_le32(input + short_candidate) == static_cast<uint32_t>(word)) {
    nearest_short = short_distance;
    if (nearest_long == 0 || short_distance < nearest_long) {
      if (load_le64(input + short_candidate) == word) nearest_long = short_distance;
    }
  }
  if (repeat != 0 && repeat <= p) {
    if (load_le64(input + p - repeat) == word) {
      if (nearest_long == 0 || repeat < nearest_long) nearest_long = repeat;
    } else if (load_le32(input + p - repeat) == static_cast<uint32_t>(word)) {
      if (nearest_short == 0 || repeat < nearest_short) nearest_short = repeat;
    }
  }
  if (nearest_long != 0 && nearest_long <= TINY_WINDOW_SPAN) {
    const uint32_t distance = farthest_tiny(input, p, nearest_long, SHORT_MATCH_LENGTH);
    if (distance != 0) {
      return Choice{distance, SHORT_MATCH_LENGTH, SIZE_CODE_1_BYTE,
                    saving_of(SHORT_MATCH_LENGTH, SIZE_CODE_1_BYTE)};
    }
  }
  if (nearest_short != 0 && nearest_short <= TINY_WINDOW_SPAN) {
    const uint32_t distance = farthest_tiny(input, p, nearest_short, TINY_MATCH_LENGTH);
    if (distance != 0) {
      return Choice{distance, TINY_MATCH_LENGTH, SIZE_CODE_1_BYTE,
                    saving_of(TINY_MATCH_LENGTH, SIZE_CODE_1_BYTE)};
    }
  }
  if (nearest_long > TINY_WINDOW_SPAN) {
    const uint32_t size_code = size_code_for_distance(nearest_long);
    return Choice{nearest_long, SHORT_MATCH_LENGTH, size_code,
                  saving_of(SHORT_MATCH_LENGTH, size_code)};
  }
  if (nearest_short > TINY_WINDOW_SPAN) {
    const uint32_t size_code = size_code_for_distance(nearest_short);
    return Choice{nearest_short, TINY_MATCH_LENGTH, size_code,
                  saving_of(TINY_MATCH_LENGTH, size_code)};
  }
  return Choice{0, 0, 0, 0};
}

inline void insert(const uint8_t* input, uint32_t q, const Tables& tables) {
  const uint64_t word = load_le64(input + q);
  tables.short_keys[short_slot(word, tables.short_bits)] = q;
  tables.long_keys[long_slot(word, tables.long_bits)] = q;
}

// Clears the tables and fills them with the positions of up to
// HASH_PRIME_SPAN bytes before `start` (those whose 8 bytes lie inside the
// input).
void prime_tables(const uint8_t* input, uint32_t input_size, uint32_t start, const Tables& tables) {
  std::memset(tables.short_keys, 0, sizeof(uint32_t) << tables.short_bits);
  std::memset(tables.long_keys, 0, sizeof(uint32_t) << tables.long_bits);
  const uint32_t from = start > HASH_PRIME_SPAN ? start - HASH_PRIME_SPAN : 0;
  const uint32_t to = std::min(start, input_size >= 8 ? input_size - 7 : 0);
  for (uint32_t q = from; q < to; ++q) insert(input, q, tables);
}

// Codes input[start, end) into output[0, ...) with primed tables and returns
// its record, as SegmentCoder::code promises. Every token ends by `end`, and
// none starts in the input's last MATCH_TAIL_GUARD bytes.
template <bool ACCOUNT>
SegmentRecord code_segment(const uint8_t* input, uint32_t input_size, uint32_t start, uint32_t end,
                           const Tables& tables, const HashLevel& level, uint8_t* output,
                           uint32_t* reports) {
  const uint32_t limit = segment_match_limit(input_size, end);
  SegmentAccount<ACCOUNT> account(start, reports);
  uint32_t out = 0;
  uint32_t anchor = start;
  uint32_t p = start;
  uint32_t repeat = 0;
  const uint32_t skip_trigger = level.skip_trigger;
  const uint32_t lazy_steps = level.lazy_steps;
  const uint32_t inside_stride = level.inside_stride;
  uint32_t misses = 0;

  if (limit >= SHORT_MATCH_LENGTH && p + SHORT_MATCH_LENGTH <= limit) {
    // The last position probed: its 8 bytes end by `limit`.
    const uint32_t last = limit - SHORT_MATCH_LENGTH;
    while (p <= last) {
      Choice choice = probe(input, p, repeat, tables);
      if (choice.saving == 0) {
        p += skip_trigger == 0 ? 1 : 1 + (misses++ >> skip_trigger);
        continue;
      }
      misses = 0;
      // A match one position on may be worth the literal it puts before
      // this one: a longer match whose token is no wider, or one as long
      // whose token is two bytes narrower. (A rule by bytes saved per byte
      // covered takes worse ones: what a 4-byte token leaves of a longer
      // match, the next probe mostly takes at the same distance.)
      for (uint32_t ahead = 0; ahead < lazy_steps && p + 1 <= last &&
                               choice.saving < saving_of(SHORT_MATCH_LENGTH, SIZE_CODE_1_BYTE);
           ++ahead) {
        const Choice later = probe(input, p + 1, repeat, tables);
        const bool longer = later.length > choice.length && later.size_code >= choice.size_code;
        const bool narrower =
            later.length == choice.length && later.size_code >= choice.size_code + 2;
        if (!longer && !narrower) break;
        choice = later;
        ++p;
      }

      if (p != anchor) {
        const uint32_t count = p - anchor;
        out = put_literal_stretch(output, out, input + anchor, count);
        account.literals(count, p);
      }

      // The token, then on at its distance while 8 bytes hold there and
      // its token is a 1-byte one: nothing is narrower, and a probe there
      // would find the same.
      const uint32_t region = p;
      const auto put = [&](uint32_t length) {
        out = put_match_token(output, out, choice.distance, length, choice.size_code);
        p += length;
        account.match(choice.size_code, length, p);
      };
      put(choice.length);
      if (choice.size_code == SIZE_CODE_1_BYTE && choice.distance >= SHORT_MATCH_LENGTH) {
        while (p + SHORT_MATCH_LENGTH <= limit &&
               holds(input, p, choice.distance, SHORT_MATCH_LENGTH)) {
          put(SHORT_MATCH_LENGTH);
        }
      }
      repeat = choice.distance;
      anchor = p;
      // Positions inside the match, thinned beyond its first bytes: what
      // follows finds the match again through its start and these.
      if (inside_stride != 0) {
        const uint32_t inside_end = std::min(p, last + 1);
        const uint32_t dense_end = std::min(inside_end, region + THIN_AFTER);
        for (uint32_t q = region + inside_stride; q < dense_end; q += inside_stride) {
          insert(input, q, tables);
        }
        for (uint32_t q = dense_end; q < inside_end; q += THIN_STRIDE) insert(input, q, tables);
      }
    }
  }

  out = put_last_literal_runs(output, out, input + anchor, end - anchor);
  account.literals(end - anchor, end);
  return account.record(output, out, anchor, end);
}

struct HashCoding {
  const HashLevel* level;
  TableLayout layout;
};

SegmentRecord code_hash_segment(const void* context, const uint8_t* input, uint32_t input_size,
                                uint32_t start, uint32_t end, uint8_t* memory, bool account,
                                uint8_t* output, uint32_t* reports) {
  const HashCoding& coding = *static_cast<const HashCoding*>(context);
  const Tables tables{reinterpret_cast<uint32_t*>(memory),
                      reinterpret_cast<uint32_t*>(memory + coding.layout.short_bytes),
                      coding.layout.short_bits, coding.layout.long_bits};
  prime_tables(input, input_size, start, tables);
  return account ? code_segment<true>(input, input_size, start, end, tables, *coding.level, output,
                                      reports)
                 : code_segment<false>(input, input_size, start, end, tables, *coding.level, output,
                                       reports);
}

// Asks the kernel to back the threads' tables with huge pages where it
// can: probes land anywhere in megabytes of tables, and with 4 KiB pages
// nearly every one misses the TLB as well as the caches, a page walk on top
// of the fetch. Only whole 2 MiB pages inside the tables are advised, so
// nothing beyond them changes, and the advice is only a hint: where it is
// refused (memory that is not anonymous, a kernel without huge pages) the
// tables work as before.
void advise_huge_pages(uint8_t* tables, size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr uintptr_t HUGE_PAGE = uintptr_t{1} << 21;
  const uintptr_t first = reinterpret_cast<uintptr_t>(tables);
  const uintptr_t from = (first + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
  const uintptr_t to = (first + bytes) & ~(HUGE_PAGE - 1);
  if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
#else
  (void)tables;
  (void)bytes;
#endif
}

uint32_t rounded_segment(uint32_t segment_size) {
  if (segment_size == 0 || segment_size > HASH_SEGMENT) segment_size = HASH_SEGMENT;
  return (segment_size + MAX_LITERAL_RUN - 1) / MAX_LITERAL_RUN * MAX_LITERAL_RUN;
}

}  // namespace

SegmentPlan plan_hash_encoding(uint32_t input_size, uint32_t threads, uint32_t segment_size,
                               const HashLevel& level) {
  segment_size = rounded_segment(segment_size);
  return plan_segments(input_size, threads, segment_size, HASH_SEGMENT,
                       table_layout(input_size, segment_size, level).total);
}

uint32_t encode_hash(const uint8_t* input, uint32_t input_size, uint8_t* output,
                     const HashLevel& level, const SegmentPlan& plan, void* workspace,
                     const ProgressSink& progress, EncodeStats* stats, WorkerPool* pool) {
  const HashCoding coding{&level, table_layout(input_size, plan.segment_size, level)};
  const SegmentCoder coder{&coding, coding.layout.total, code_hash_segment};
  // The segment runner lays each thread's tables out one after the other
  // from the workspace's aligned start.
  advise_huge_pages(aligned_start(workspace), size_t{plan.threads} * align_up(coding.layout.total));
  return encode_segments(input, input_size, output, coder, plan, workspace, progress, stats, pool);
}

}  // namespace korvandel
