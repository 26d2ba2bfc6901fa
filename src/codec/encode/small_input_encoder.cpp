#include "small_input_encoder.h"

#include <algorithm>
#include <cstring>

#include "byte_io.h"
#include "seed_mixing.h"
#include "token_walk.h"
#include "workspace_alignment.h"

namespace korvandel {
namespace {

// Needle lengths by index, as the ladder's steps name them.
constexpr uint32_t SHORT = 0;  // 8-byte keys
constexpr uint32_t TINY = 1;   // 4-byte keys
constexpr uint32_t KEY_KINDS = 2;

// The near window of every asked position reaches the input's start: asked
// positions lie below SMALL_INPUT_MAX - MATCH_TAIL_GUARD.
static_assert(SMALL_INPUT_MAX - MATCH_TAIL_GUARD - 1 <= NEAR_WINDOW_SPAN);

// Positions fit 16 bits, and a previous occurrence is stored plus one so that
// 0 says "none".
static_assert(SMALL_INPUT_MAX < UINT16_MAX);

// The largest head table of one key kind, for the largest input at the most
// slots per position.
constexpr uint32_t MAX_SLOTS = 1u << 18;
static_assert(SLOTS_FOR_KEPT_TABLES * SMALL_INPUT_MAX <= MAX_SLOTS &&
              SLOTS_FOR_ONE_CALL <= SLOTS_FOR_KEPT_TABLES);

// The per-position tables come first (first occurrences of both kinds, then
// previous occurrences of 4-byte keys), sized for the largest input, then one
// head table for both key kinds (slot i of a kind at 2i + kind): whatever the
// input size, every table starts where it did in the call before, and the
// head table only grows at its end, so the slots one call cleared or filled
// are where the next call looks.
// The head table outgrows the first-level cache, so filing hashes the keys
// HASH_LEAD positions ahead and fetches their slots.
constexpr uint32_t HASH_LEAD = 16;
constexpr uint32_t HASH_RING = 32;
static_assert(HASH_LEAD < HASH_RING);

constexpr size_t POSITIONS_BYTES = align_up(sizeof(uint16_t) * SMALL_INPUT_MAX);
constexpr size_t HEADS_OFFSET = (KEY_KINDS + 1) * POSITIONS_BYTES;

struct Tables {
  // By hash and kind: base + the 8-byte key's first position, or the
  // 4-byte key's latest.
  uint32_t* heads;
  uint16_t* previous;          // by position: its 4-byte key's latest earlier position + 1, or 0
  uint16_t* first[KEY_KINDS];  // by position: the key's first position in the input
  uint64_t multiplier[KEY_KINDS];  // odd, from the seed: universal multiply-shift hashing
  uint32_t shift;
  uint32_t mask;  // of the slot numbers of one kind
  uint32_t base;
};

uint32_t slots_for(uint32_t input_size, uint32_t slots_per_position) {
  return power_of_two_at_least(slots_per_position * uint64_t{input_size}, MAX_SLOTS);
}

template <uint32_t KIND>
inline bool holds_key(const uint8_t* input, uint32_t at, uint64_t key) {
  return KIND == SHORT ? load_le64(input + at) == key
                       : load_le32(input + at) == static_cast<uint32_t>(key);
}

// Files position `at`, whose key of kind KIND is `key`: its first occurrence,
// and for a 4-byte key its previous one and itself as the key's latest. Slots below the base
// are empty (cleared, or an earlier call's), so a probe ends at the first of
// them or at the key's own slot. The base never exceeds UINT32_MAX -
// SMALL_INPUT_MAX, so an entry below it lies more than any position below.
template <uint32_t KIND>
inline uint32_t slot_of(const Tables& tables, uint64_t key) {
  return static_cast<uint32_t>((key * tables.multiplier[KIND]) >> tables.shift);
}

template <uint32_t KIND>
inline void file_key(const Tables& tables, const uint8_t* input, uint32_t at, uint64_t key,
                     uint32_t slot) {
  uint32_t entry = tables.heads[2 * slot + KIND];
  uint32_t filled;  // all ones when the slot holds a position filed before `at`
  for (;;) {
    // Masks, not conditions, so that only a slot of another key branches.
    // One comparison tells an entry of this call: one below the base (an
    // earlier call's, or cleared) wraps to above any position, and no slot
    // is trusted to hold more than a position filed already, whatever the
    // workspace held.
    filled = 0u - static_cast<uint32_t>(entry - tables.base < at);
    const uint32_t held = (entry - tables.base) & filled;
    const uint32_t differs = static_cast<uint32_t>(!holds_key<KIND>(input, held, key));
    if ((filled & differs) == 0) break;
    slot = (slot + 1) & tables.mask;
    entry = tables.heads[2 * slot + KIND];
  }
  const uint32_t held = at ^ ((at ^ (entry - tables.base)) & filled);  // `at` for a new key
  if constexpr (KIND == SHORT) {
    // The slot keeps the key's first position; the tiny window's
    // occurrences are found along the 4-byte keys' links, which every
    // 8-byte occurrence is among.
    tables.heads[2 * slot + KIND] = tables.base + held;
    tables.first[KIND][at] = static_cast<uint16_t>(held);
  } else {
    // The slot keeps the key's latest position, linked to the one before.
    tables.heads[2 * slot + KIND] = tables.base + at;
    // A new key is its own first occurrence: the load below then reads back
    // this store.
    tables.first[KIND][at] = static_cast<uint16_t>(at);
    tables.previous[at] = static_cast<uint16_t>((held + 1) & filled);
    tables.first[KIND][at] = tables.first[KIND][held];
  }
}

// The oldest occurrence at or after `edge` of the key at `from`, itself one
// at or after it, along the previous occurrences.
inline uint32_t walk_back(const uint16_t* previous, uint32_t from, uint32_t edge) {
  uint32_t reached = from;
  for (;;) {
    const uint32_t older = previous[reached];  // plus one
    if (older <= edge) return reached;
    reached = older - 1;
  }
}

// The leftmost occurrence of the 4-byte key at `position` wholly inside the
// tiny window, which starts at `edge`, or NO_OCCURRENCE.
inline uint32_t tiny_in_tiny_window(const Tables& tables, uint32_t position, uint32_t edge) {
  const uint32_t latest = tables.previous[position];  // plus one
  if (latest <= edge) return NO_OCCURRENCE;
  const uint32_t first = tables.first[TINY][position];
  const uint32_t leftmost = first >= edge ? first : walk_back(tables.previous, latest - 1, edge);
  // The leftmost one may overlap the position; then every later one does.
  return leftmost + TINY_MATCH_LENGTH <= position ? leftmost : NO_OCCURRENCE;
}

// The same for the 8-byte key. Its first occurrence tells most cases: none
// before the position, one inside the window (the leftmost), or one before
// the window, and only then are the 4-byte key's occurrences in the window
// walked for the 8-byte key's.
inline uint32_t short_in_tiny_window(const Tables& tables, const uint8_t* input, uint32_t position,
                                     uint32_t edge) {
  const uint32_t first = tables.first[SHORT][position];
  if (first + SHORT_MATCH_LENGTH > position) return NO_OCCURRENCE;
  if (first >= edge) return first;
  const uint64_t key = load_le64(input + position);
  uint32_t leftmost = NO_OCCURRENCE;
  for (uint32_t at = tables.previous[position]; at > edge;) {
    --at;
    if (load_le64(input + at) == key) leftmost = at;
    at = tables.previous[at];
  }
  return leftmost + SHORT_MATCH_LENGTH <= position ? leftmost : NO_OCCURRENCE;
}

// The whole ladder at `position`, whose keys and every earlier position's are
// filed. Its near, mid and far windows each hold the whole input before the
// position, where the leftmost occurrence is the key's first; one lying in
// the tiny window was found there already, so only the tiny window and the
// first occurrences are asked, in ladder order, and the mid and far steps
// can never hit.
inline LadderHit ladder_at(const Tables& tables, const uint8_t* input, uint32_t position) {
  const uint32_t edge = position > TINY_WINDOW_SPAN ? position - TINY_WINDOW_SPAN : 0;
  const uint32_t short_in_tiny = short_in_tiny_window(tables, input, position, edge);
  if (short_in_tiny != NO_OCCURRENCE) return LadderHit{TINY_WINDOW_SHORT_MATCH, short_in_tiny};
  const uint32_t tiny_in_tiny = tiny_in_tiny_window(tables, position, edge);
  if (tiny_in_tiny != NO_OCCURRENCE) return LadderHit{TINY_WINDOW_TINY_MATCH, tiny_in_tiny};
  const uint32_t short_first = tables.first[SHORT][position];
  if (short_first + SHORT_MATCH_LENGTH <= position)
    return LadderHit{NEAR_WINDOW_SHORT_MATCH, short_first};
  const uint32_t tiny_first = tables.first[TINY][position];
  if (tiny_first + TINY_MATCH_LENGTH <= position)
    return LadderHit{NEAR_WINDOW_TINY_MATCH, tiny_first};
  return LadderHit{LADDER_MISSED, NO_OCCURRENCE};
}

}  // namespace

size_t small_input_workspace_size(uint32_t input_size, uint32_t slots_per_position) {
  const uint32_t slots = slots_for(std::min(input_size, SMALL_INPUT_MAX), slots_per_position);
  return WORKSPACE_ALIGNMENT + HEADS_OFFSET + align_up(sizeof(uint32_t) * KEY_KINDS * slots);
}

uint32_t encode_small_input(const uint8_t* input, uint32_t input_size, uint8_t* output,
                            void* workspace, SmallTablesState& state, uint64_t hash_seed,
                            EncodeStats* stats, uint32_t slots_per_position) {
  uint8_t* const memory = aligned_start(workspace);
  Tables tables;
  const uint32_t slots = slots_for(input_size, slots_per_position);
  tables.shift = 64 - static_cast<uint32_t>(__builtin_ctz(slots));
  tables.mask = slots - 1;
  tables.heads = reinterpret_cast<uint32_t*>(memory + HEADS_OFFSET);
  tables.previous = reinterpret_cast<uint16_t*>(memory + KEY_KINDS * POSITIONS_BYTES);
  for (uint32_t kind = 0; kind < KEY_KINDS; ++kind) {
    tables.multiplier[kind] = next_random(hash_seed) | 1;
    tables.first[kind] = reinterpret_cast<uint16_t*>(memory + kind * POSITIONS_BYTES);
  }
  // An earlier call's entries lie below its next base, and head slots past
  // the ones known clear may hold anything: those are cleared first, and all
  // of them when the base runs out.
  if (state.next_base == 0 || state.next_base > UINT32_MAX - SMALL_INPUT_MAX) {
    state = SmallTablesState{0, 1};
  }
  const uint32_t head_words = KEY_KINDS * slots;
  if (state.cleared_words < head_words) {
    std::memset(tables.heads + state.cleared_words, 0,
                sizeof(uint32_t) * (head_words - state.cleared_words));
    state.cleared_words = head_words;
  }
  tables.base = state.next_base;
  state.next_base += input_size;

  // Every key the ladder may ask about or find lies below the last
  // MATCH_TAIL_GUARD bytes, inside the input. They are filed first, in one
  // pass: a position's previous and first occurrences are fixed once it is
  // filed, whatever comes after, so the walk reads them afterwards.
  const uint32_t file_limit = input_size > MATCH_TAIL_GUARD ? input_size - MATCH_TAIL_GUARD : 0;
  uint32_t ahead_slots[KEY_KINDS][HASH_RING];
  for (uint32_t ahead = 0; ahead < file_limit && ahead < HASH_LEAD; ++ahead) {
    const uint64_t key = load_le64(input + ahead);
    ahead_slots[SHORT][ahead % HASH_RING] = slot_of<SHORT>(tables, key);
    ahead_slots[TINY][ahead % HASH_RING] = slot_of<TINY>(tables, key & 0xFFFFFFFFu);
  }
  for (uint32_t at = 0; at < file_limit; ++at) {
    if (at + HASH_LEAD < file_limit) {
      const uint64_t key = load_le64(input + at + HASH_LEAD);
      const uint32_t short_slot = slot_of<SHORT>(tables, key);
      const uint32_t tiny_slot = slot_of<TINY>(tables, key & 0xFFFFFFFFu);
      ahead_slots[SHORT][(at + HASH_LEAD) % HASH_RING] = short_slot;
      ahead_slots[TINY][(at + HASH_LEAD) % HASH_RING] = tiny_slot;
      __builtin_prefetch(&tables.heads[2 * short_slot + SHORT], 1);
      __builtin_prefetch(&tables.heads[2 * tiny_slot + TINY], 1);
    }
    const uint64_t key = load_le64(input + at);
    file_key<SHORT>(tables, input, at, key, ahead_slots[SHORT][at % HASH_RING]);
    file_key<TINY>(tables, input, at, key & 0xFFFFFFFFu, ahead_slots[TINY][at % HASH_RING]);
  }
  TokenWalk walk = start_token_walk(input, input_size, output);
  walk_tokens(
      walk, input_size,
      [&tables, input](uint32_t position) { return ladder_at(tables, input, position); },
      ProgressSink{nullptr, nullptr});
  return finish_token_walk(walk, stats);
}

}  // namespace korvandel
