// The chained layout: for each needle length a head table of the latest
// position per hash value and a ring of hash-chain links, plain arrays of
// positions. The previous exact occurrence of a key is the first position
// along the chain that holds the same bytes, kept in a second ring so that the
// window walks never meet another key.
//
// Every step touches a few 4-byte words, so on inputs whose tables stay in
// the caches this costs fewer instructions than the bucketed layout. On larger
// inputs a chain step and its key comparison are two cache misses, and the
// bucketed layout is faster there.
//
// The hash is multiply-shift with a seeded odd multiplier, a universal family:
// no input can make many keys share a chain without knowing the seed, and a
// chain is only ever followed back one far span.
#include <cstring>
#include <new>

#include "byte_io.h"
#include "encoder.h"
#include "occurrence_tables.h"
#include "stream_format.h"

namespace korvandel {
namespace occurrence_tables {
namespace {

// Links are followed back one far span behind the inserted position.
constexpr uint32_t CHAIN_RING_MAX = 1u << 22;
static_assert(FAR_WINDOW_SPAN + INSERT_AHEAD < CHAIN_RING_MAX);
// A head slot per two positions, up to one far window of them.
constexpr uint32_t HEAD_TABLE_MAX = 1u << 22;
// Near-window data is read one near span behind a position, and its links
// from up to two near spans back.
constexpr uint32_t NEAR_RING = 1u << 14;
static_assert(NEAR_RING > 2 * NEAR_WINDOW_SPAN + 1 && INSERT_AHEAD < NEAR_RING);
// The head table is far larger than the first-level cache, so insertion
// hashes the keys HASH_LEAD positions ahead and fetches their head slots.
constexpr uint32_t HASH_LEAD = 32;
constexpr uint32_t HASH_RING = 64;
static_assert(HASH_LEAD < HASH_RING);

// For each of the last NEAR_RING positions and each needle length: the first
// occurrence of its key at or after the near window's far edge, as an offset
// back (0: the position itself, nothing older in the window), and the key's
// next occurrence when it came within a near span.
struct NearRecord {
  uint32_t next[LENGTH_COUNT];
  uint16_t near_offset[LENGTH_COUNT];
};

// The last walk along previous occurrences, so that a far-window question
// right after a mid-window one at the same position goes on from where it
// stopped instead of starting over.
struct WalkMemo {
  uint32_t at;
  uint32_t length_index;
  uint32_t edge;
  uint32_t reached;
};

struct ChainedState {
  const uint8_t* input;
  // Positions below insert_end are in the tables; none at or past insert_limit
  // ever is, since the encoder asks nothing there.
  uint32_t insert_end;
  uint32_t insert_limit;
  uint32_t head_shift;  // 64 - log2 of the head table's size
  uint32_t ring_mask;
  uint64_t multiplier[LENGTH_COUNT];
  uint32_t* head[LENGTH_COUNT];      // by hash, the latest position
  uint32_t* chain[LENGTH_COUNT];     // by position, the previous one of the same hash
  uint32_t* previous[LENGTH_COUNT];  // by position, the key's previous occurrence
  WalkMemo memo;
  NearRecord near[NEAR_RING];
};

struct ChainedSizes {
  uint32_t head;
  uint32_t ring;
};

ChainedSizes chained_sizes(uint32_t input_size) {
  const uint32_t window = input_size < FAR_WINDOW_SPAN ? input_size : FAR_WINDOW_SPAN;
  return ChainedSizes{power_of_two_at_least(2 * window, HEAD_TABLE_MAX),
                      power_of_two_at_least(input_size, CHAIN_RING_MAX)};
}

inline uint64_t key_at(const uint8_t* bytes, uint32_t length_index) {
  return length_index == SHORT_KEYS ? load_le64(bytes) : load_le32(bytes);
}

inline uint32_t hash_of(const ChainedState& state, uint64_t key, uint32_t length_index) {
  return static_cast<uint32_t>((key * state.multiplier[length_index]) >> state.head_shift);
}

// Puts biased position `at`, whose key hashes to `hash`, at the head of its
// chain and returns the key's previous occurrence inside the far window, or
// 0. Positions of other keys that share the hash are stepped over.
inline uint32_t insert_key(ChainedState& state, uint32_t length_index, uint32_t at, uint64_t key,
                           uint32_t hash) {
  const uint8_t* const biased_input = state.input - POSITION_BIAS;
  uint32_t* const chain = state.chain[length_index];
  uint32_t candidate = state.head[length_index][hash];
  state.head[length_index][hash] = at;
  chain[at & state.ring_mask] = candidate;
  const uint32_t edge = at - FAR_WINDOW_SPAN;
  while (candidate >= edge && key_at(biased_input + candidate, length_index) != key) {
    candidate = chain[candidate & state.ring_mask];
  }
  const uint32_t previous = candidate >= edge ? candidate : 0;
  state.previous[length_index][at & state.ring_mask] = previous;
  return previous;
}

// Fills the near-window offset of `at`, given the key's previous occurrence,
// by moving the previous occurrence's first occurrence up to the new window
// edge. Every position passed was an occurrence within a near span of the
// next, so its link is in the ring; pointers only move forward, so this costs
// amortised O(1).
inline void follow_near_window(NearRecord* near, uint32_t length_index, uint32_t at,
                               uint32_t previous) {
  NearRecord& record = near[at % NEAR_RING];
  if (previous == 0 || previous + NEAR_WINDOW_SPAN < at) {
    record.near_offset[length_index] = 0;
    return;
  }
  NearRecord& older = near[previous % NEAR_RING];
  older.next[length_index] = at;
  uint32_t first_in_near = previous - older.near_offset[length_index];
  while (first_in_near + NEAR_WINDOW_SPAN < at) {
    first_in_near = near[first_in_near % NEAR_RING].next[length_index];
  }
  record.near_offset[length_index] = static_cast<uint16_t>(at - first_in_near);
}

// Brings the tables up to cover every position below `end`.
void insert_through(ChainedState& state, uint32_t end) {
  const uint8_t* const input = state.input;
  uint32_t hashes[LENGTH_COUNT][HASH_RING];
  const uint32_t begin = state.insert_end;
  for (uint32_t ahead = begin; ahead < end && ahead < begin + HASH_LEAD; ++ahead) {
    hashes[SHORT_KEYS][ahead % HASH_RING] = hash_of(state, load_le64(input + ahead), SHORT_KEYS);
    hashes[TINY_KEYS][ahead % HASH_RING] = hash_of(state, load_le32(input + ahead), TINY_KEYS);
  }
  for (uint32_t position = begin; position < end; ++position) {
    if (position + HASH_LEAD < end) {
      const uint32_t ahead = position + HASH_LEAD;
      const uint32_t short_hash = hash_of(state, load_le64(input + ahead), SHORT_KEYS);
      const uint32_t tiny_hash = hash_of(state, load_le32(input + ahead), TINY_KEYS);
      hashes[SHORT_KEYS][ahead % HASH_RING] = short_hash;
      hashes[TINY_KEYS][ahead % HASH_RING] = tiny_hash;
      __builtin_prefetch(&state.head[SHORT_KEYS][short_hash], 1);
      __builtin_prefetch(&state.head[TINY_KEYS][tiny_hash], 1);
    }
    const uint32_t at = position + POSITION_BIAS;
    const uint64_t key = load_le64(input + position);
    const uint32_t previous_short =
        insert_key(state, SHORT_KEYS, at, key, hashes[SHORT_KEYS][position % HASH_RING]);
    const uint32_t previous_tiny = insert_key(state, TINY_KEYS, at, key & 0xFFFFFFFFu,
                                              hashes[TINY_KEYS][position % HASH_RING]);
    follow_near_window(state.near, SHORT_KEYS, at, previous_short);
    follow_near_window(state.near, TINY_KEYS, at, previous_tiny);
  }
  state.insert_end = end;
}

// The oldest occurrence at or after `edge` of the key at `at`, found by
// walking back along previous occurrences from `from`, an occurrence of it
// (or `at` itself) at or after the edge.
inline uint32_t walk_back(const ChainedState& state, uint32_t length_index, uint32_t from,
                          uint32_t edge) {
  const uint32_t* const previous = state.previous[length_index];
  uint32_t reached = from;
  for (;;) {
    const uint32_t older = previous[reached & state.ring_mask];
    if (older < edge) return reached;
    reached = older;
  }
}

// The first occurrence of the key at `at` in the given window, or `at`.
uint32_t first_occurrence(ChainedState& state, uint32_t length_index, uint32_t at, Window window) {
  const uint32_t first_in_near = at - state.near[at % NEAR_RING].near_offset[length_index];
  switch (window) {
    case Window::TINY:
      // Most keys have no occurrence this close; where they do, at most 31
      // lie in the window.
      return first_in_near + TINY_WINDOW_SPAN >= at
                 ? first_in_near
                 : walk_back(state, length_index, at, at - TINY_WINDOW_SPAN);
    case Window::NEAR:
      return first_in_near;
    default: {
      // The ladder asks about a wider window only after the narrower one found
      // nothing, so the walk passes only occurrences outside the narrower
      // window, and a key found there is found in the narrower one for a span
      // afterwards: each occurrence is passed a bounded number of times.
      const uint32_t edge = at - (window == Window::MID ? MID_WINDOW_SPAN : FAR_WINDOW_SPAN);
      WalkMemo& memo = state.memo;
      const bool goes_on = memo.at == at && memo.length_index == length_index && memo.edge >= edge;
      const uint32_t reached =
          walk_back(state, length_index, goes_on ? memo.reached : first_in_near, edge);
      memo = WalkMemo{at, length_index, edge, reached};
      return reached;
    }
  }
}

uint32_t find_leftmost_occurrence(void* opaque, uint32_t position, uint32_t window_start,
                                  uint32_t needle_length) {
  ChainedState& state = *static_cast<ChainedState*>(opaque);
  const Window window = window_of(position, window_start);
  const bool indexed_length =
      needle_length == SHORT_MATCH_LENGTH || needle_length == TINY_MATCH_LENGTH;
  if (window != Window::OTHER && indexed_length && position < state.insert_limit) {
    if (position >= state.insert_end) {
      insert_through(state, state.insert_limit - position > INSERT_AHEAD ? position + INSERT_AHEAD
                                                                         : state.insert_limit);
    }
    if (position + INSERT_AHEAD >= state.insert_end) {
      const uint32_t length_index = needle_length == SHORT_MATCH_LENGTH ? SHORT_KEYS : TINY_KEYS;
      const uint32_t at = position + POSITION_BIAS;
      const uint32_t first = first_occurrence(state, length_index, at, window);
      // The first occurrence may be the position itself or overlap it; then
      // no occurrence lies wholly inside the window.
      return first + needle_length <= at ? first - POSITION_BIAS : NO_OCCURRENCE;
    }
  }
  // Anything else the ladder never asks is still answered exactly, the slow way.
  return find_directly(state.input, position, window_start, needle_length);
}

}  // namespace

size_t chained_workspace_size(uint32_t input_size) {
  const ChainedSizes sizes = chained_sizes(input_size);
  return WORKSPACE_ALIGNMENT + align_up(sizeof(ChainedState)) +
         LENGTH_COUNT * (align_up(sizeof(uint32_t) * sizes.head) +
                         2 * align_up(sizeof(uint32_t) * sizes.ring));
}

WindowSearcher make_chained_searcher(const uint8_t* input, uint32_t input_size, void* workspace,
                                     uint64_t hash_seed) {
  uint8_t* memory = aligned_start(workspace);
  ChainedState* const state = new (memory) ChainedState;
  memory += align_up(sizeof(ChainedState));
  state->input = input;
  state->insert_end = 0;
  // The encoder asks only where position + MATCH_TAIL_GUARD < input size, so
  // every inserted 8-byte key lies inside the input.
  state->insert_limit = input_size > MATCH_TAIL_GUARD ? input_size - MATCH_TAIL_GUARD : 0;
  state->memo = WalkMemo{0, 0, 0, 0};
  const ChainedSizes sizes = chained_sizes(input_size);
  state->head_shift = 64 - static_cast<uint32_t>(__builtin_ctz(sizes.head));
  state->ring_mask = sizes.ring - 1;
  for (uint32_t length_index = 0; length_index < LENGTH_COUNT; ++length_index) {
    // Random odd multipliers: multiply-shift hashing is then universal.
    state->multiplier[length_index] = next_random(hash_seed) | 1;
    state->head[length_index] = reinterpret_cast<uint32_t*>(memory);
    std::memset(memory, 0, sizeof(uint32_t) * sizes.head);
    memory += align_up(sizeof(uint32_t) * sizes.head);
    state->chain[length_index] = reinterpret_cast<uint32_t*>(memory);
    memory += align_up(sizeof(uint32_t) * sizes.ring);
    state->previous[length_index] = reinterpret_cast<uint32_t*>(memory);
    memory += align_up(sizeof(uint32_t) * sizes.ring);
  }
  return WindowSearcher{state, find_leftmost_occurrence};
}

}  // namespace occurrence_tables
}  // namespace korvandel
