// The bucketed layout: for each needle length a two-choice (cuckoo) hash
// table of one-cache-line buckets holding each distinct key's latest
// occurrence in the far window, with the key itself, so that finding the
// previous occurrence costs one cache line however many keys share a hash.
// An entry whose latest occurrence has left the far window is a free slot, so
// nothing is ever deleted. The bucket pair comes from a
// multiply-xorshift-multiply mix seeded by the caller.
//
// The near window's first occurrences and the tiny window's are kept per
// position in a ring; the two large windows are answered by walks back along
// previous-occurrence links, many of them at once where the encoder asks at
// most positions, so that their cache misses overlap.
#include <cstring>
#include <new>

#include "byte_io.h"
#include "encoder.h"
#include "occurrence_tables.h"
#include "stream_format.h"

namespace korvandel {
namespace occurrence_tables {
namespace {

// Each distinct key whose latest occurrence lies in the far window has an
// entry: at most FAR_WINDOW_SPAN + 1 of them. Entries whose latest occurrence
// has left the far window are free slots, so nothing is ever deleted.
constexpr uint32_t LIVE_KEYS_MAX = FAR_WINDOW_SPAN + 1;
// Kicks before an entry that fits neither of its buckets goes to the stash,
// and the stash's size. With both tables at most 40% full of live keys,
// neither is ever reached in practice.
constexpr uint32_t MAX_KICKS = 500;
constexpr uint32_t STASH_SIZE = 16;
// Previous-occurrence links are walked back to one far span behind the asked
// position, which insertion may have passed by INSERT_AHEAD.
constexpr uint32_t PREVIOUS_RING_MAX = 1u << 22;
// Near-window data is read one near span behind a position, and its links
// from up to two near spans back.
constexpr uint32_t NEAR_RING = 1u << 14;
static_assert(NEAR_RING > 2 * NEAR_WINDOW_SPAN + 1);
static_assert(INSERT_AHEAD < NEAR_RING && FAR_WINDOW_SPAN + INSERT_AHEAD < PREVIOUS_RING_MAX);

// One cache line of entries, each the latest occurrence of a distinct key,
// with the key in 4-byte words. A key may sit in either of two buckets named
// by its hash; it goes to its first bucket when that has a free slot.
// `overflow` is the latest occurrence of any key whose first bucket this is
// while it sat in its second one: once that has left the far window, no live
// key of this bucket is elsewhere, so a key missing from its first bucket
// usually costs one cache line to rule out.
template <uint32_t WAYS, uint32_t KEY_WORDS>
struct alignas(64) KeyBucket {
  uint32_t overflow;
  uint32_t latest[WAYS];  // 0 or out of the far window: a free slot
  uint32_t key[KEY_WORDS][WAYS];
};

using ShortKeyBucket = KeyBucket<5, 2>;  // 8-byte keys
using TinyKeyBucket = KeyBucket<7, 1>;   // 4-byte keys
static_assert(sizeof(ShortKeyBucket) == 64 && sizeof(TinyKeyBucket) == 64);

struct StashedKey {
  uint64_t key;
  uint32_t latest;
};

template <typename Bucket>
struct KeyTable {
  Bucket* buckets;
  uint32_t bucket_bits;
  uint64_t multiplier;
  uint64_t mixer;
  uint32_t stash_count;
  StashedKey stash[STASH_SIZE];
};

struct BucketPair {
  uint32_t first;
  uint32_t second;
};

// What each of the last NEAR_RING positions knows about its keys' occurrences
// in the two small windows: the first one at or after each window's far edge,
// as an offset back (0: the position itself, nothing older in the window),
// and the key's next occurrence when it came within a near span.
struct NearRecord {
  uint32_t next[LENGTH_COUNT];
  uint16_t near_offset[LENGTH_COUNT];
  uint8_t tiny_offset[LENGTH_COUNT];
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

// The answers of the two large windows, worked out ahead for the positions
// of the last WALK_RING inserted.
constexpr uint32_t WALK_RING = 2048;
static_assert(INSERT_AHEAD < WALK_RING);
// Marks an answer not worked out ahead: the ladder would not reach it.
constexpr uint32_t NOT_WALKED = UINT32_MAX - 1;

struct WalkAnswers {
  uint32_t mid[LENGTH_COUNT];
  uint32_t far[LENGTH_COUNT];
};

struct OccurrenceSearchState {
  const uint8_t* input;
  // Positions below insert_end are in the tables; none at or past insert_limit
  // ever is, since the encoder asks nothing there.
  uint32_t insert_end;
  uint32_t insert_limit;
  KeyTable<ShortKeyBucket> short_keys;
  KeyTable<TinyKeyBucket> tiny_keys;
  // Set if an entry ever fitted nowhere; every question then takes the slow
  // exact path.
  bool overflowed;
  uint32_t* previous[LENGTH_COUNT];  // by position, the key's previous occurrence
  uint32_t previous_mask;
  WalkMemo memo;
  NearRecord near[NEAR_RING];
  WalkAnswers walked[WALK_RING];
  // Ladder questions asked since the last insertion, to tell input the
  // encoder walks nearly byte by byte (mostly literals: worth working out the
  // walks ahead, many at a time) from input it mostly skips.
  uint32_t ladder_questions;
};

struct TableSizes {
  uint32_t buckets;
  uint32_t previous;
};

TableSizes table_sizes(uint32_t input_size) {
  // A bucket per two possible live keys: with 5 or 7 slots a bucket, the
  // tables are at most 40% or 29% full.
  const uint32_t live = input_size < LIVE_KEYS_MAX ? input_size : LIVE_KEYS_MAX;
  return TableSizes{power_of_two_at_least(live / 2, LIVE_KEYS_MAX / 2),
                    power_of_two_at_least(input_size, PREVIOUS_RING_MAX)};
}

size_t table_bytes(const TableSizes& sizes) {
  return align_up(sizeof(ShortKeyBucket) * sizes.buckets) +
         align_up(sizeof(TinyKeyBucket) * sizes.buckets) +
         LENGTH_COUNT * align_up(sizeof(uint32_t) * sizes.previous);
}

template <typename Bucket>
uint8_t* place_table(KeyTable<Bucket>& table, uint32_t buckets, uint8_t* memory, uint64_t& seed) {
  table.buckets = reinterpret_cast<Bucket*>(memory);
  std::memset(memory, 0, sizeof(Bucket) * buckets);
  table.bucket_bits = static_cast<uint32_t>(__builtin_ctz(buckets));
  // Odd multipliers drawn from the seed: the bucket pairs are the high bits
  // of a seeded multiply-xorshift-multiply mix, which no input can aim at
  // without knowing the seed.
  table.multiplier = next_random(seed) | 1;
  table.mixer = next_random(seed) | 1;
  table.stash_count = 0;
  return memory + align_up(sizeof(Bucket) * buckets);
}

template <typename Bucket>
inline BucketPair buckets_of(const KeyTable<Bucket>& table, uint64_t key) {
  uint64_t mixed = key * table.multiplier;
  mixed = (mixed ^ (mixed >> 29)) * table.mixer;
  const uint32_t bits = table.bucket_bits;
  return BucketPair{static_cast<uint32_t>(mixed >> (64 - bits)),
                    static_cast<uint32_t>(mixed >> (32 - bits)) & ((1u << bits) - 1)};
}

// An empty slot's 0 reads as an occurrence long gone, since every biased
// position exceeds the far span.
inline bool is_live(uint32_t occurrence, uint32_t at) {
  return occurrence + FAR_WINDOW_SPAN >= at;
}

template <uint32_t WAYS, uint32_t KEY_WORDS>
inline bool holds_key(const KeyBucket<WAYS, KEY_WORDS>& bucket, uint32_t way, uint64_t key) {
  if constexpr (KEY_WORDS == 2) {
    return bucket.key[0][way] == static_cast<uint32_t>(key) &&
           bucket.key[1][way] == static_cast<uint32_t>(key >> 32);
  } else {
    return bucket.key[0][way] == static_cast<uint32_t>(key);
  }
}

template <uint32_t WAYS, uint32_t KEY_WORDS>
inline uint64_t key_in(const KeyBucket<WAYS, KEY_WORDS>& bucket, uint32_t way) {
  uint64_t key = bucket.key[0][way];
  if constexpr (KEY_WORDS == 2) key |= static_cast<uint64_t>(bucket.key[1][way]) << 32;
  return key;
}

template <uint32_t WAYS, uint32_t KEY_WORDS>
inline void store_key(KeyBucket<WAYS, KEY_WORDS>& bucket, uint32_t way, uint64_t key,
                      uint32_t latest) {
  bucket.key[0][way] = static_cast<uint32_t>(key);
  if constexpr (KEY_WORDS == 2) bucket.key[1][way] = static_cast<uint32_t>(key >> 32);
  bucket.latest[way] = latest;
}

// The way of `key` in `bucket` if it is there and live, else WAYS.
template <uint32_t WAYS, uint32_t KEY_WORDS>
inline uint32_t way_of(const KeyBucket<WAYS, KEY_WORDS>& bucket, uint64_t key, uint32_t at) {
  for (uint32_t way = 0; way < WAYS; ++way) {
    if (holds_key(bucket, way, key) && is_live(bucket.latest[way], at)) return way;
  }
  return WAYS;
}

template <uint32_t WAYS, uint32_t KEY_WORDS>
inline uint32_t free_way(const KeyBucket<WAYS, KEY_WORDS>& bucket, uint32_t at) {
  for (uint32_t way = 0; way < WAYS; ++way) {
    if (!is_live(bucket.latest[way], at)) return way;
  }
  return WAYS;
}

// Places a key known to be absent. When both its buckets are full of live
// keys, entries are kicked on to their other bucket (cuckoo hashing); one
// still homeless after MAX_KICKS goes to the stash.
template <uint32_t WAYS, uint32_t KEY_WORDS>
void add_key(OccurrenceSearchState& state, KeyTable<KeyBucket<WAYS, KEY_WORDS>>& table,
             BucketPair pair, uint64_t key, uint32_t at) {
  using Bucket = KeyBucket<WAYS, KEY_WORDS>;
  Bucket* const buckets = table.buckets;
  uint32_t way = free_way(buckets[pair.first], at);
  if (way < WAYS) {
    store_key(buckets[pair.first], way, key, at);
    return;
  }
  way = free_way(buckets[pair.second], at);
  if (way < WAYS) {
    store_key(buckets[pair.second], way, key, at);
    buckets[pair.first].overflow = at;
    return;
  }
  uint32_t bucket = pair.first;
  uint64_t carried_key = key;
  uint32_t carried_latest = at;
  for (uint32_t kick = 0; kick < MAX_KICKS; ++kick) {
    // Swap the carried entry with the oldest one here, then carry that one
    // to its other bucket.
    Bucket& here = buckets[bucket];
    uint32_t oldest = 0;
    for (uint32_t w = 1; w < WAYS; ++w) {
      if (here.latest[w] < here.latest[oldest]) oldest = w;
    }
    const uint64_t evicted_key = key_in(here, oldest);
    const uint32_t evicted_latest = here.latest[oldest];
    store_key(here, oldest, carried_key, carried_latest);
    carried_key = evicted_key;
    carried_latest = evicted_latest;
    const BucketPair evicted_pair = buckets_of(table, carried_key);
    const bool to_second = evicted_pair.first == bucket;
    bucket = to_second ? evicted_pair.second : evicted_pair.first;
    if (to_second && buckets[evicted_pair.first].overflow < carried_latest) {
      buckets[evicted_pair.first].overflow = carried_latest;
    }
    way = free_way(buckets[bucket], at);
    if (way < WAYS) {
      store_key(buckets[bucket], way, carried_key, carried_latest);
      return;
    }
  }
  for (uint32_t i = 0; i < table.stash_count; ++i) {
    if (!is_live(table.stash[i].latest, at)) {
      table.stash[i] = StashedKey{carried_key, carried_latest};
      return;
    }
  }
  if (table.stash_count < STASH_SIZE) {
    table.stash[table.stash_count++] = StashedKey{carried_key, carried_latest};
    return;
  }
  state.overflowed = true;
}

// Makes biased position `at` the latest occurrence of `key` and returns the
// previous one if it lies inside the far window, else 0.
template <uint32_t WAYS, uint32_t KEY_WORDS>
inline uint32_t replace_latest(OccurrenceSearchState& state,
                               KeyTable<KeyBucket<WAYS, KEY_WORDS>>& table, BucketPair pair,
                               uint64_t key, uint32_t at) {
  using Bucket = KeyBucket<WAYS, KEY_WORDS>;
  Bucket& first = table.buckets[pair.first];
  uint32_t way = way_of(first, key, at);
  if (way < WAYS) {
    const uint32_t previous = first.latest[way];
    first.latest[way] = at;
    return previous;
  }
  if (is_live(first.overflow, at)) {
    Bucket& second = table.buckets[pair.second];
    way = way_of(second, key, at);
    if (way < WAYS) {
      const uint32_t previous = second.latest[way];
      second.latest[way] = at;
      first.overflow = at;
      return previous;
    }
  }
  for (uint32_t i = 0; i < table.stash_count; ++i) {
    if (table.stash[i].key == key && is_live(table.stash[i].latest, at)) {
      const uint32_t previous = table.stash[i].latest;
      table.stash[i].latest = at;
      return previous;
    }
  }
  add_key(state, table, pair, key, at);
  return 0;
}

// Fills the small-window part of the record of `at`, given the key's previous
// occurrence, by moving the previous occurrence's first occurrences up to the
// new window edges. Every position passed was an occurrence within a near
// span of the next, so its link is in the ring.
inline void follow_small_windows(NearRecord* near, uint32_t length_index, uint32_t at,
                                 uint32_t previous) {
  NearRecord& record = near[at % NEAR_RING];
  if (previous == 0 || previous + NEAR_WINDOW_SPAN < at) {
    record.near_offset[length_index] = 0;
    record.tiny_offset[length_index] = 0;
    return;
  }
  NearRecord& older = near[previous % NEAR_RING];
  older.next[length_index] = at;
  uint32_t first_in_near = previous - older.near_offset[length_index];
  while (first_in_near + NEAR_WINDOW_SPAN < at) {
    first_in_near = near[first_in_near % NEAR_RING].next[length_index];
  }
  uint32_t first_in_tiny = at;
  if (previous + TINY_WINDOW_SPAN >= at) {
    first_in_tiny = previous - older.tiny_offset[length_index];
    if (first_in_tiny < first_in_near) first_in_tiny = first_in_near;
    while (first_in_tiny + TINY_WINDOW_SPAN < at) {
      first_in_tiny = near[first_in_tiny % NEAR_RING].next[length_index];
    }
  }
  record.near_offset[length_index] = static_cast<uint16_t>(at - first_in_near);
  record.tiny_offset[length_index] = static_cast<uint8_t>(at - first_in_tiny);
}

struct KeyBuckets {
  BucketPair short_key;
  BucketPair tiny_key;
};

// The key tables are far larger than the caches, so insertion hashes the keys
// BUCKET_LEAD positions ahead and fetches their first buckets, which are then
// mostly in the cache by the time their positions are inserted.
constexpr uint32_t BUCKET_LEAD = 32;
constexpr uint32_t BUCKET_RING = 64;
static_assert(BUCKET_LEAD < BUCKET_RING);

inline KeyBuckets key_buckets(const OccurrenceSearchState& state, uint64_t key) {
  return KeyBuckets{buckets_of(state.short_keys, key),
                    buckets_of(state.tiny_keys, static_cast<uint32_t>(key))};
}

// Brings the tables up to cover every position below `end`.
void insert_through(OccurrenceSearchState& state, uint32_t end) {
  const uint8_t* const input = state.input;
  KeyBuckets ring[BUCKET_RING];
  const uint32_t begin = state.insert_end;
  for (uint32_t ahead = begin; ahead < end && ahead < begin + BUCKET_LEAD; ++ahead) {
    ring[ahead % BUCKET_RING] = key_buckets(state, load_le64(input + ahead));
  }
  for (uint32_t position = begin; position < end; ++position) {
    if (position + BUCKET_LEAD < end) {
      const uint32_t ahead = position + BUCKET_LEAD;
      const KeyBuckets buckets = key_buckets(state, load_le64(input + ahead));
      ring[ahead % BUCKET_RING] = buckets;
      __builtin_prefetch(&state.short_keys.buckets[buckets.short_key.first], 1);
      __builtin_prefetch(&state.tiny_keys.buckets[buckets.tiny_key.first], 1);
    }
    const uint32_t at = position + POSITION_BIAS;
    const uint64_t key = load_le64(input + position);
    const KeyBuckets& buckets = ring[position % BUCKET_RING];
    const uint32_t previous_short =
        replace_latest(state, state.short_keys, buckets.short_key, key, at);
    const uint32_t previous_tiny =
        replace_latest(state, state.tiny_keys, buckets.tiny_key, key & 0xFFFFFFFFu, at);
    state.previous[SHORT_KEYS][at & state.previous_mask] = previous_short;
    state.previous[TINY_KEYS][at & state.previous_mask] = previous_tiny;
    follow_small_windows(state.near, SHORT_KEYS, at, previous_short);
    follow_small_windows(state.near, TINY_KEYS, at, previous_tiny);
  }
  state.insert_end = end;
}

// Whether the ladder, asked at biased position `at`, would get as far as the
// mid window for the given needle length: every earlier step found nothing.
inline bool ladder_reaches_mid(const OccurrenceSearchState& state, uint32_t length_index,
                               uint32_t at) {
  const NearRecord& record = state.near[at % NEAR_RING];
  // An offset below the needle length means the first occurrence in the
  // window is the position itself or overlaps it.
  const bool short_small_windows_miss = record.tiny_offset[SHORT_KEYS] < SHORT_MATCH_LENGTH &&
                                        record.tiny_offset[TINY_KEYS] < TINY_MATCH_LENGTH &&
                                        record.near_offset[SHORT_KEYS] < SHORT_MATCH_LENGTH;
  if (length_index == SHORT_KEYS) return short_small_windows_miss;
  const WalkAnswers& walked = state.walked[at % WALK_RING];
  return short_small_windows_miss && walked.mid[SHORT_KEYS] == NO_OCCURRENCE &&
         walked.far[SHORT_KEYS] == NO_OCCURRENCE &&
         record.near_offset[TINY_KEYS] < TINY_MATCH_LENGTH;
}

// Walks back along previous occurrences for the mid window, and on for the
// far one when the mid window holds nothing, for every position in
// [begin, end) whose ladder would ask. The walks of different positions are
// independent, so WALK_LANES of them advance in turns with the next read of
// each prefetched: their cache misses overlap instead of queueing up.
constexpr uint32_t WALK_LANES = 32;
// Questions per INSERT_AHEAD positions past which the walks are worked out
// ahead: where the encoder asks at most positions, walking for every position
// costs little more than walking for the asked ones, and the walks overlap.
constexpr uint32_t WALK_AHEAD_QUESTIONS = 4 * INSERT_AHEAD;

struct Walk {
  uint32_t at;
  uint32_t reached;
  uint32_t edge;
  bool in_far;
};

void walk_ahead(OccurrenceSearchState& state, uint32_t length_index, uint32_t needle_length,
                uint32_t begin, uint32_t end) {
  const uint32_t* const previous = state.previous[length_index];
  const uint32_t mask = state.previous_mask;
  Walk walks[WALK_LANES];
  uint32_t active = 0;
  uint32_t next = begin + POSITION_BIAS;
  const uint32_t stop = end + POSITION_BIAS;
  for (;;) {
    while (active < WALK_LANES && next < stop) {
      const uint32_t at = next++;
      WalkAnswers& walked = state.walked[at % WALK_RING];
      walked.mid[length_index] = NOT_WALKED;
      walked.far[length_index] = NOT_WALKED;
      if (!ladder_reaches_mid(state, length_index, at)) continue;
      const uint32_t first = at - state.near[at % NEAR_RING].near_offset[length_index];
      __builtin_prefetch(&previous[first & mask]);
      walks[active++] = Walk{at, first, at - MID_WINDOW_SPAN, false};
    }
    if (active == 0) return;
    for (uint32_t lane = 0; lane < active;) {
      Walk& walk = walks[lane];
      const uint32_t older = previous[walk.reached & mask];
      if (older >= walk.edge) {
        walk.reached = older;
        __builtin_prefetch(&previous[older & mask]);
        ++lane;
        continue;
      }
      WalkAnswers& walked = state.walked[walk.at % WALK_RING];
      const uint32_t found =
          walk.reached + needle_length <= walk.at ? walk.reached - POSITION_BIAS : NO_OCCURRENCE;
      if (!walk.in_far) {
        walked.mid[length_index] = found;
        if (found == NO_OCCURRENCE) {
          // On into the far window, from where the mid walk stopped.
          walk.in_far = true;
          walk.edge = walk.at - FAR_WINDOW_SPAN;
          continue;
        }
      } else {
        walked.far[length_index] = found;
      }
      walk = walks[--active];
    }
  }
}

// The oldest occurrence at or after `edge` of the key at `at`, or `at` itself:
// a walk back along previous occurrences from the first one in the near
// window. The ladder asks about a wider window only after the narrower one
// found nothing, so the walk passes only occurrences outside the narrower
// window, and a key found there is found in the narrower one for a span
// afterwards: each occurrence is passed a bounded number of times.
uint32_t oldest_occurrence_from(OccurrenceSearchState& state, uint32_t length_index, uint32_t at,
                                uint32_t edge) {
  const uint32_t* const previous = state.previous[length_index];
  uint32_t reached = at - state.near[at % NEAR_RING].near_offset[length_index];
  WalkMemo& memo = state.memo;
  if (memo.at == at && memo.length_index == length_index && memo.edge >= edge) {
    reached = memo.reached;
  }
  for (;;) {
    const uint32_t older = previous[reached & state.previous_mask];
    if (older < edge) break;
    reached = older;
  }
  memo = WalkMemo{at, length_index, edge, reached};
  return reached;
}

uint32_t find_leftmost_occurrence(void* opaque, uint32_t position, uint32_t window_start,
                                  uint32_t needle_length) {
  OccurrenceSearchState& state = *static_cast<OccurrenceSearchState*>(opaque);
  const Window window = window_of(position, window_start);
  const bool indexed_length =
      needle_length == SHORT_MATCH_LENGTH || needle_length == TINY_MATCH_LENGTH;
  if (window != Window::OTHER && indexed_length && position < state.insert_limit &&
      !state.overflowed) {
    if (position >= state.insert_end) {
      const uint32_t end = state.insert_limit - position > INSERT_AHEAD ? position + INSERT_AHEAD
                                                                        : state.insert_limit;
      const uint32_t begin = state.insert_end;
      insert_through(state, end);
      if (state.ladder_questions >= WALK_AHEAD_QUESTIONS) {
        // The 4-byte walks look at the 8-byte answers of the same positions.
        walk_ahead(state, SHORT_KEYS, SHORT_MATCH_LENGTH, begin, end);
        walk_ahead(state, TINY_KEYS, TINY_MATCH_LENGTH, begin, end);
      } else {
        for (uint32_t at = begin + POSITION_BIAS; at < end + POSITION_BIAS; ++at) {
          state.walked[at % WALK_RING] =
              WalkAnswers{{NOT_WALKED, NOT_WALKED}, {NOT_WALKED, NOT_WALKED}};
        }
      }
      state.ladder_questions = 0;
    }
    ++state.ladder_questions;
    if (position + INSERT_AHEAD >= state.insert_end && !state.overflowed) {
      const uint32_t length_index = needle_length == SHORT_MATCH_LENGTH ? SHORT_KEYS : TINY_KEYS;
      const uint32_t at = position + POSITION_BIAS;
      const NearRecord& record = state.near[at % NEAR_RING];
      uint32_t first;
      switch (window) {
        case Window::TINY:
          first = at - record.tiny_offset[length_index];
          break;
        case Window::NEAR:
          first = at - record.near_offset[length_index];
          break;
        case Window::MID:
          if (state.walked[at % WALK_RING].mid[length_index] != NOT_WALKED) {
            return state.walked[at % WALK_RING].mid[length_index];
          }
          first = oldest_occurrence_from(state, length_index, at, at - MID_WINDOW_SPAN);
          break;
        default:
          if (state.walked[at % WALK_RING].far[length_index] != NOT_WALKED) {
            return state.walked[at % WALK_RING].far[length_index];
          }
          first = oldest_occurrence_from(state, length_index, at, at - FAR_WINDOW_SPAN);
          break;
      }
      // The first occurrence may be the position itself or overlap it; then
      // no occurrence lies wholly inside the window.
      return first + needle_length <= at ? first - POSITION_BIAS : NO_OCCURRENCE;
    }
  }
  // Anything else the ladder never asks is still answered exactly, the slow way.
  return find_directly(state.input, position, window_start, needle_length);
}

}  // namespace

size_t bucketed_workspace_size(uint32_t input_size) {
  return WORKSPACE_ALIGNMENT + align_up(sizeof(OccurrenceSearchState)) +
         table_bytes(table_sizes(input_size));
}

WindowSearcher make_bucketed_searcher(const uint8_t* input, uint32_t input_size, void* workspace,
                                      uint64_t hash_seed) {
  uint8_t* memory = aligned_start(workspace);
  OccurrenceSearchState* const state = new (memory) OccurrenceSearchState;
  memory += align_up(sizeof(OccurrenceSearchState));
  state->input = input;
  state->insert_end = 0;
  // The encoder asks only where position + MATCH_TAIL_GUARD < input size, so
  // every inserted 8-byte key lies inside the input.
  state->insert_limit = input_size > MATCH_TAIL_GUARD ? input_size - MATCH_TAIL_GUARD : 0;
  state->memo = WalkMemo{0, 0, 0, 0};
  state->overflowed = false;
  state->ladder_questions = 0;
  const TableSizes sizes = table_sizes(input_size);
  memory = place_table(state->short_keys, sizes.buckets, memory, hash_seed);
  memory = place_table(state->tiny_keys, sizes.buckets, memory, hash_seed);
  for (uint32_t*& ring : state->previous) {
    ring = reinterpret_cast<uint32_t*>(memory);
    memory += align_up(sizeof(uint32_t) * sizes.previous);
  }
  state->previous_mask = sizes.previous - 1;
  return WindowSearcher{state, find_leftmost_occurrence};
}

}  // namespace occurrence_tables
}  // namespace korvandel
