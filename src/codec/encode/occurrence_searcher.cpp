#include "occurrence_searcher.h"

#include <cstring>
#include <new>

#include "byte_io.h"
#include "exhaustive_searcher.h"
#include "key_hash.h"
#include "occurrence_ladder.h"
#include "seed_mixing.h"
#include "stream_format.h"
#include "workspace_alignment.h"

namespace korvandel {
namespace {

// How far insertion runs ahead of the asked position: a loop long enough for
// its prefetches to pay. A question more than this far behind the tables is
// answered by a direct search.
constexpr uint32_t INSERT_AHEAD = 1024;
// The near records of every position inserted ahead must still be in their
// ring when it is asked.
static_assert(INSERT_AHEAD < NEAR_RING);

enum class Window { TINY, NEAR, MID, FAR, OTHER };

// Which ladder window input[window_start, position) is, if any.
inline Window window_of(uint32_t position, uint32_t window_start) {
  if (window_start == 0) {
    // A window clamped at the first input byte: every window at least as long
    // as the prefix holds the same occurrences, the far one among them.
    return position <= FAR_WINDOW_SPAN ? Window::FAR : Window::OTHER;
  }
  switch (position - window_start) {
    case TINY_WINDOW_SPAN:
      return Window::TINY;
    case NEAR_WINDOW_SPAN:
      return Window::NEAR;
    case MID_WINDOW_SPAN:
      return Window::MID;
    case FAR_WINDOW_SPAN:
      return Window::FAR;
    default:
      return Window::OTHER;
  }
}

// Links are followed back one far span behind the inserted position.
constexpr uint32_t CHAIN_RING_MAX = 1u << 22;
static_assert(FAR_WINDOW_SPAN + INSERT_AHEAD < CHAIN_RING_MAX);
// The head table is far larger than the first-level cache, so insertion
// hashes the keys HASH_LEAD positions ahead and fetches their head slots.
constexpr uint32_t HASH_LEAD = 32;
constexpr uint32_t HASH_RING = 64;
static_assert(HASH_LEAD < HASH_RING);

// The last walk along previous occurrences, so that a far-window question
// right after a mid-window one at the same position goes on from where it
// stopped instead of starting over.
struct WalkMemo {
  uint32_t at;
  uint32_t length_index;
  uint32_t edge;
  uint32_t reached;
};

// The tables of one needle length. Held by value in the hot loops, so that
// the compiler need not reload them after every store into the tables.
struct KeyIndex {
  uint32_t* head;      // by hash, the latest position
  uint32_t* chain;     // by position, the previous one of the same hash
  uint32_t* previous;  // by position, the key's previous occurrence
  uint64_t multiplier;
  uint32_t head_shift;  // 64 - log2 of the head table's size
  uint32_t ring_mask;
};

struct OccurrenceSearchState {
  const uint8_t* input;
  // Positions below insert_end are in the tables; none at or past insert_limit
  // ever is, since the encoder asks nothing there. The tables start one far
  // span before exact_from: below it they lack older occurrences, so
  // questions there are answered by a direct search.
  uint32_t insert_end;
  uint32_t insert_limit;
  uint32_t exact_from;
  KeyIndex index[LENGTH_COUNT];
  WalkMemo memo;
  NearRecord near[NEAR_RING];
};

struct TableSizes {
  uint32_t head;
  uint32_t ring;
};

TableSizes table_sizes(uint32_t input_size) {
  return TableSizes{head_table_size(input_size), power_of_two_at_least(input_size, CHAIN_RING_MAX)};
}

inline uint32_t hash_of(const KeyIndex& index, uint64_t key) {
  return key_hash(index.multiplier, index.head_shift, key);
}

// Puts biased position `at`, whose key hashes to `hash`, at the head of its
// chain and returns the key's previous occurrence inside the far window, or
// 0. Positions of other keys that share the hash are stepped over.
template <uint32_t KEY_LENGTH>
inline uint32_t insert_key(const KeyIndex index, const uint8_t* biased_input, uint32_t at,
                           uint64_t key, uint32_t hash) {
  uint32_t candidate = index.head[hash];
  index.head[hash] = at;
  index.chain[at & index.ring_mask] = candidate;
  const uint32_t edge = at - FAR_WINDOW_SPAN;
  while (candidate >= edge) {
    const uint64_t there = KEY_LENGTH == SHORT_MATCH_LENGTH ? load_le64(biased_input + candidate)
                                                            : load_le32(biased_input + candidate);
    if (there == key) break;
    candidate = index.chain[candidate & index.ring_mask];
  }
  const uint32_t previous = candidate >= edge ? candidate : 0;
  index.previous[at & index.ring_mask] = previous;
  return previous;
}

// Brings the tables up to cover every position below `end`.
void insert_through(OccurrenceSearchState& state, uint32_t end) {
  const uint8_t* const input = state.input;
  const uint8_t* const biased_input = input - POSITION_BIAS;
  const KeyIndex short_index = state.index[SHORT_KEYS];
  const KeyIndex tiny_index = state.index[TINY_KEYS];
  NearRecord* const near = state.near;
  uint32_t hashes[LENGTH_COUNT][HASH_RING];
  const uint32_t begin = state.insert_end;
  for (uint32_t ahead = begin; ahead < end && ahead < begin + HASH_LEAD; ++ahead) {
    const uint64_t key = load_le64(input + ahead);
    hashes[SHORT_KEYS][ahead % HASH_RING] = hash_of(short_index, key);
    hashes[TINY_KEYS][ahead % HASH_RING] = hash_of(tiny_index, key & 0xFFFFFFFFu);
  }
  for (uint32_t position = begin; position < end; ++position) {
    if (position + HASH_LEAD < end) {
      const uint32_t ahead = position + HASH_LEAD;
      const uint64_t key = load_le64(input + ahead);
      const uint32_t short_hash = hash_of(short_index, key);
      const uint32_t tiny_hash = hash_of(tiny_index, key & 0xFFFFFFFFu);
      hashes[SHORT_KEYS][ahead % HASH_RING] = short_hash;
      hashes[TINY_KEYS][ahead % HASH_RING] = tiny_hash;
      __builtin_prefetch(&short_index.head[short_hash], 1);
      __builtin_prefetch(&tiny_index.head[tiny_hash], 1);
    }
    const uint32_t at = position + POSITION_BIAS;
    const uint64_t key = load_le64(input + position);
    const uint32_t previous_short = insert_key<SHORT_MATCH_LENGTH>(
        short_index, biased_input, at, key, hashes[SHORT_KEYS][position % HASH_RING]);
    const uint32_t previous_tiny = insert_key<TINY_MATCH_LENGTH>(
        tiny_index, biased_input, at, key & 0xFFFFFFFFu, hashes[TINY_KEYS][position % HASH_RING]);
    follow_near_window(near, SHORT_KEYS, at, previous_short);
    follow_near_window(near, TINY_KEYS, at, previous_tiny);
  }
  state.insert_end = end;
}

// The oldest occurrence at or after `edge` of the key at `at`, found by
// walking back along previous occurrences from `from`, an occurrence of it
// (or `at` itself) at or after the edge.
inline uint32_t walk_back_in(const OccurrenceSearchState& state, uint32_t length_index,
                             uint32_t from, uint32_t edge) {
  return walk_back(state.index[length_index].previous, state.index[length_index].ring_mask, from,
                   edge);
}

// The first occurrence of the key at `at` in the given window, or `at`.
uint32_t first_occurrence(OccurrenceSearchState& state, uint32_t length_index, uint32_t at,
                          Window window) {
  const uint32_t first_in_near = at - state.near[at % NEAR_RING].near_offset[length_index];
  switch (window) {
    case Window::TINY:
      // Most keys have no occurrence this close; where they do, at most 31
      // lie in the window.
      return first_in_near + TINY_WINDOW_SPAN >= at
                 ? first_in_near
                 : walk_back_in(state, length_index, at, at - TINY_WINDOW_SPAN);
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
          walk_back_in(state, length_index, goes_on ? memo.reached : first_in_near, edge);
      memo = WalkMemo{at, length_index, edge, reached};
      return reached;
    }
  }
}

uint32_t find_leftmost_occurrence(void* opaque, uint32_t position, uint32_t window_start,
                                  uint32_t needle_length) {
  OccurrenceSearchState& state = *static_cast<OccurrenceSearchState*>(opaque);
  const Window window = window_of(position, window_start);
  const bool indexed_length =
      needle_length == SHORT_MATCH_LENGTH || needle_length == TINY_MATCH_LENGTH;
  if (window != Window::OTHER && indexed_length && position < state.insert_limit &&
      position >= state.exact_from) {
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
  return find_leftmost_exhaustively(state.input, position, window_start, needle_length);
}

// The whole ladder at `position`, every step answered from the same records.
LadderHit run_ladder(void* opaque, uint32_t position) {
  OccurrenceSearchState& state = *static_cast<OccurrenceSearchState*>(opaque);
  if (position >= state.insert_limit || position + INSERT_AHEAD < state.insert_end ||
      position < state.exact_from) {
    // Outside what the encoder asks: step by step, each answered exactly.
    return ask_ladder_step_by_step(WindowSearcher{opaque, find_leftmost_occurrence}, position);
  }
  if (position >= state.insert_end) {
    insert_through(state, state.insert_limit - position > INSERT_AHEAD ? position + INSERT_AHEAD
                                                                       : state.insert_limit);
  }
  const uint32_t at = position + POSITION_BIAS;
  const PreviousLinks links{{state.index[SHORT_KEYS].previous, state.index[TINY_KEYS].previous},
                            state.index[SHORT_KEYS].ring_mask};
  return ladder_from_links(links, state.near[at % NEAR_RING], at);
}

}  // namespace

size_t occurrence_searcher_workspace_size(uint32_t input_size) {
  const TableSizes sizes = table_sizes(input_size);
  return WORKSPACE_ALIGNMENT + align_up(sizeof(OccurrenceSearchState)) +
         LENGTH_COUNT * (align_up(sizeof(uint32_t) * sizes.head) +
                         2 * align_up(sizeof(uint32_t) * sizes.ring));
}

PreviousLinks occurrence_searcher_links(const WindowSearcher& searcher, uint32_t end) {
  OccurrenceSearchState& state = *static_cast<OccurrenceSearchState*>(searcher.state);
  const uint32_t through = end < state.insert_limit ? end : state.insert_limit;
  if (through > state.insert_end) insert_through(state, through);
  return PreviousLinks{{state.index[SHORT_KEYS].previous, state.index[TINY_KEYS].previous},
                       state.index[SHORT_KEYS].ring_mask};
}

WindowSearcher make_occurrence_searcher(const uint8_t* input, uint32_t input_size, void* workspace,
                                        uint64_t hash_seed) {
  return make_occurrence_searcher_from(input, input_size, workspace, hash_seed, 0);
}

WindowSearcher make_occurrence_searcher_from(const uint8_t* input, uint32_t input_size,
                                             void* workspace, uint64_t hash_seed,
                                             uint32_t first_asked) {
  uint8_t* memory = aligned_start(workspace);
  OccurrenceSearchState* const state = new (memory) OccurrenceSearchState;
  memory += align_up(sizeof(OccurrenceSearchState));
  state->input = input;
  // Every occurrence a question at first_asked or later can see lies at most
  // one far span back, so the tables begin there.
  state->insert_end = first_asked > FAR_WINDOW_SPAN ? first_asked - FAR_WINDOW_SPAN : 0;
  state->exact_from = first_asked;
  // The encoder asks only where position + MATCH_TAIL_GUARD < input size, so
  // every inserted 8-byte key lies inside the input.
  state->insert_limit = input_size > MATCH_TAIL_GUARD ? input_size - MATCH_TAIL_GUARD : 0;
  state->memo = WalkMemo{0, 0, 0, 0};
  const TableSizes sizes = table_sizes(input_size);
  for (KeyIndex& index : state->index) {
    index.multiplier = key_multiplier(hash_seed);
    index.head_shift = 64 - head_bits_of(sizes.head);
    index.ring_mask = sizes.ring - 1;
    index.head = reinterpret_cast<uint32_t*>(memory);
    std::memset(memory, 0, sizeof(uint32_t) * sizes.head);
    memory += align_up(sizeof(uint32_t) * sizes.head);
    index.chain = reinterpret_cast<uint32_t*>(memory);
    memory += align_up(sizeof(uint32_t) * sizes.ring);
    index.previous = reinterpret_cast<uint32_t*>(memory);
    memory += align_up(sizeof(uint32_t) * sizes.ring);
  }
  return WindowSearcher{state, find_leftmost_occurrence, run_ladder};
}

}  // namespace korvandel
