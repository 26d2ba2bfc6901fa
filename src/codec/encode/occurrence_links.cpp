#include "occurrence_links.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "byte_io.h"
#include "key_hash.h"
#include "seed_mixing.h"
#include "stream_format.h"
#include "workspace_alignment.h"

namespace korvandel {

namespace {

// The ring of links holds one far window and at least two rounds, the
// round being answered and the one being published: no more than that, so
// that shorter rounds need a shorter ring.
constexpr uint32_t LINK_RING_MAX = 1u << 23;
static_assert(FAR_WINDOW_SPAN + 2 * LINK_ROUND_MAX <= LINK_RING_MAX);
// A share's chain entries: a share may hold every position of a far window,
// and a chain is only followed back one far span.
constexpr uint32_t ENTRY_RING_MAX = 1u << 21;
static_assert(ENTRY_RING_MAX >= FAR_WINDOW_SPAN + 1);
// Linking fetches the head slots of the positions this far ahead, the chain
// entries they name and the keys at those entries' positions.
constexpr uint32_t HEAD_LEAD = 48;
constexpr uint32_t ENTRY_LEAD = 28;
constexpr uint32_t KEY_LEAD = 10;

}  // namespace

// A share's chain entry: a biased position, and the sequence number of the
// entry before it on the same hash (0: none). Sequence numbers count a
// share's entries from 1; entry n lives at n & entry_mask, so the ring
// holds the last ENTRY_RING_MAX (or fewer, for a short input) entries.
struct ChainEntry {
  uint32_t position;
  uint32_t chain;
};

// A chunk's position, unbiased, and its key's hash, which linking replaces
// by the key's previous occurrence (biased, 0: none).
struct SortedPosition {
  uint32_t position;
  uint32_t value;
};

// What carries over from round to round in a share, on a cache line of its
// own since its owner writes it.
struct alignas(64) ShareTables {
  ChainEntry* entries[LENGTH_COUNT];
  uint32_t count[LENGTH_COUNT];  // entries so far: the latest is number count
  uint32_t head_begin;           // the share's head slots, the same for both lengths
  uint32_t head_end;
};

struct OccurrenceLinks {
  const uint8_t* input;
  uint32_t input_size;
  uint32_t link_end;  // positions below it are linked; the encoder asks nothing beyond
  uint32_t shares;
  uint32_t round_size;
  uint32_t chunk_size;
  uint32_t chunks_per_round;
  uint32_t round_count;
  uint64_t multiplier[LENGTH_COUNT];
  uint32_t head_shift;  // 64 - head_bits
  uint32_t head_bits;   // log2 of the head table's size
  uint32_t ring_mask;
  uint32_t entry_mask;
  uint32_t* ring[LENGTH_COUNT];
  uint32_t* head[LENGTH_COUNT];
  ShareTables* share_tables;
  // LINK_SORTED_ROUNDS rounds of sorted positions, round r in buffer
  // r % LINK_SORTED_ROUNDS: per length, round_size positions, each chunk's
  // where the chunk's positions lie in the round, by share; before them, per
  // chunk and length, shares + 1 offsets.
  SortedPosition* sorted[LINK_SORTED_ROUNDS][LENGTH_COUNT];
  uint32_t* offsets[LINK_SORTED_ROUNDS];
};

namespace {

struct Sizes {
  uint32_t ring;
  uint32_t head;
  uint32_t entries;
  uint32_t chunk;
  uint32_t chunks_per_round;
};

Sizes sizes_for(uint32_t input_size, uint32_t round_size) {
  Sizes sizes;
  const uint32_t window = input_size < FAR_WINDOW_SPAN ? input_size : FAR_WINDOW_SPAN;
  sizes.ring = power_of_two_at_least(
      std::min<uint64_t>(input_size, uint64_t{FAR_WINDOW_SPAN} + 2 * uint64_t{round_size}),
      LINK_RING_MAX);
  sizes.head = head_table_size(input_size);
  sizes.entries = power_of_two_at_least(uint64_t{window} + 1, ENTRY_RING_MAX);
  sizes.chunk = round_size < LINK_CHUNK_MAX ? round_size : LINK_CHUNK_MAX;
  sizes.chunks_per_round = (round_size + sizes.chunk - 1) / sizes.chunk;
  return sizes;
}

size_t offsets_count(const Sizes& sizes, uint32_t shares) {
  return size_t{sizes.chunks_per_round} * LENGTH_COUNT * (shares + 1);
}

// Where chunk `chunk`'s offsets for `length_index` lie in a round's buffer.
inline uint32_t* chunk_offsets(const OccurrenceLinks& links, uint32_t buffer, uint32_t chunk,
                               uint32_t length_index) {
  return links.offsets[buffer] + (size_t{chunk} * LENGTH_COUNT + length_index) * (links.shares + 1);
}

// The `count` positions of a share listed at `positions`, in position order,
// linked for one needle length: each gets the previous exact occurrence of
// its key, found along the share's chain of its hash, in place of the hash.
template <uint32_t KEY_LENGTH>
void link_positions(OccurrenceLinks& links, ShareTables& tables, uint32_t length_index,
                    SortedPosition* positions, uint32_t count) {
  const uint8_t* const biased_input = links.input - POSITION_BIAS;
  uint32_t* const head = links.head[length_index];
  ChainEntry* const entries = tables.entries[length_index];
  const uint32_t entry_mask = links.entry_mask;
  const uint32_t kept = entry_mask + 1;
  uint32_t number = tables.count[length_index];
  for (uint32_t i = 0; i < count; ++i) {
    // Each insertion's misses, fetched in stages ahead of it: the head slot,
    // then the entry it names, then the key that entry's position holds. A
    // stage may fetch what an insertion in between changes; that costs a miss,
    // never a wrong link.
    if (i + HEAD_LEAD < count) __builtin_prefetch(&head[positions[i + HEAD_LEAD].value], 1);
    if (i + ENTRY_LEAD < count) {
      __builtin_prefetch(&entries[head[positions[i + ENTRY_LEAD].value] & entry_mask]);
    }
    if (i + KEY_LEAD < count) {
      const uint32_t ahead = head[positions[i + KEY_LEAD].value];
      __builtin_prefetch(biased_input + entries[ahead & entry_mask].position);
    }
    const uint32_t at = positions[i].position + POSITION_BIAS;
    const uint32_t hash = positions[i].value;
    const uint64_t key = KEY_LENGTH == SHORT_MATCH_LENGTH ? load_le64(biased_input + at)
                                                          : load_le32(biased_input + at);
    uint32_t candidate = head[hash];
    ++number;
    head[hash] = number;
    entries[number & entry_mask] = ChainEntry{at, candidate};
    const uint32_t edge = at - FAR_WINDOW_SPAN;
    uint32_t previous = 0;
    // An entry more than `kept` numbers back has been overwritten, and lies
    // more than a far span back: a share's positions are distinct.
    while (candidate != 0 && number - candidate < kept) {
      const ChainEntry entry = entries[candidate & entry_mask];
      if (entry.position < edge) break;
      const uint64_t there = KEY_LENGTH == SHORT_MATCH_LENGTH
                                 ? load_le64(biased_input + entry.position)
                                 : load_le32(biased_input + entry.position);
      if (there == key) {
        previous = entry.position;
        break;
      }
      candidate = entry.chain;
    }
    positions[i].value = previous;
  }
  tables.count[length_index] = number;
}

}  // namespace

size_t occurrence_links_workspace_size(uint32_t input_size, uint32_t shares, uint32_t round_size) {
  const Sizes sizes = sizes_for(input_size, round_size);
  return WORKSPACE_ALIGNMENT + align_up(sizeof(OccurrenceLinks)) +
         LENGTH_COUNT *
             (align_up(sizeof(uint32_t) * sizes.ring) + align_up(sizeof(uint32_t) * sizes.head)) +
         size_t{shares} *
             (sizeof(ShareTables) + LENGTH_COUNT * align_up(sizeof(ChainEntry) * sizes.entries)) +
         LINK_SORTED_ROUNDS *
             (LENGTH_COUNT * align_up(sizeof(SortedPosition) * size_t{round_size}) +
              align_up(sizeof(uint32_t) * offsets_count(sizes, shares)));
}

OccurrenceLinks* make_occurrence_links(const uint8_t* input, uint32_t input_size, uint32_t shares,
                                       uint32_t round_size, void* workspace, uint64_t hash_seed) {
  const Sizes sizes = sizes_for(input_size, round_size);
  uint8_t* memory = aligned_start(workspace);
  OccurrenceLinks* const links = new (memory) OccurrenceLinks;
  memory += align_up(sizeof(OccurrenceLinks));
  links->input = input;
  links->input_size = input_size;
  // The encoder asks only where position + MATCH_TAIL_GUARD < input size, so
  // every linked 8-byte key lies inside the input.
  links->link_end = input_size > MATCH_TAIL_GUARD ? input_size - MATCH_TAIL_GUARD : 0;
  links->shares = shares;
  links->round_size = round_size;
  links->chunk_size = sizes.chunk;
  links->chunks_per_round = sizes.chunks_per_round;
  links->round_count = input_size == 0 ? 0 : (input_size - 1) / round_size + 1;
  links->head_bits = head_bits_of(sizes.head);
  links->head_shift = 64 - links->head_bits;
  links->ring_mask = sizes.ring - 1;
  links->entry_mask = sizes.entries - 1;
  for (uint32_t length = 0; length < LENGTH_COUNT; ++length) {
    links->multiplier[length] = key_multiplier(hash_seed);
    links->ring[length] = reinterpret_cast<uint32_t*>(memory);
    memory += align_up(sizeof(uint32_t) * sizes.ring);
    links->head[length] = reinterpret_cast<uint32_t*>(memory);
    memory += align_up(sizeof(uint32_t) * sizes.head);
  }
  links->share_tables = reinterpret_cast<ShareTables*>(memory);
  memory += sizeof(ShareTables) * shares;
  for (uint32_t share = 0; share < shares; ++share) {
    ShareTables* const tables = new (&links->share_tables[share]) ShareTables;
    for (uint32_t length = 0; length < LENGTH_COUNT; ++length) {
      tables->entries[length] = reinterpret_cast<ChainEntry*>(memory);
      memory += align_up(sizeof(ChainEntry) * sizes.entries);
      tables->count[length] = 0;
    }
    // Hash h falls in share floor(h * shares / head size): the share's slots
    // run from the first h reaching its number.
    tables->head_begin =
        static_cast<uint32_t>((uint64_t{share} * sizes.head + shares - 1) / shares);
    tables->head_end =
        static_cast<uint32_t>((uint64_t{share + 1} * sizes.head + shares - 1) / shares);
  }
  for (uint32_t buffer = 0; buffer < LINK_SORTED_ROUNDS; ++buffer) {
    for (uint32_t length = 0; length < LENGTH_COUNT; ++length) {
      links->sorted[buffer][length] = reinterpret_cast<SortedPosition*>(memory);
      memory += align_up(sizeof(SortedPosition) * size_t{round_size});
    }
    links->offsets[buffer] = reinterpret_cast<uint32_t*>(memory);
    memory += align_up(sizeof(uint32_t) * offsets_count(sizes, shares));
  }
  return links;
}

uint32_t link_round_count(const OccurrenceLinks& links) {
  return links.round_count;
}

uint32_t link_ring_rounds(const OccurrenceLinks& links) {
  const uint64_t ring = uint64_t{links.ring_mask} + 1;
  if (links.input_size <= ring) return links.round_count > 2 ? links.round_count : 2;
  return static_cast<uint32_t>((ring - FAR_WINDOW_SPAN) / links.round_size);
}

uint32_t link_chunk_count(const OccurrenceLinks& links, uint32_t round) {
  const uint32_t start = round * links.round_size;
  const uint32_t size =
      links.input_size - start < links.round_size ? links.input_size - start : links.round_size;
  return (size + links.chunk_size - 1) / links.chunk_size;
}

void sort_link_chunk(OccurrenceLinks& links, uint32_t round, uint32_t chunk) {
  const uint32_t buffer = round % LINK_SORTED_ROUNDS;
  const uint32_t round_start = round * links.round_size;
  const uint32_t offset_in_round = chunk * links.chunk_size;
  const uint32_t begin = round_start + offset_in_round;
  uint32_t end = begin + links.chunk_size;
  if (end > round_start + links.round_size) end = round_start + links.round_size;
  if (end > links.link_end) end = links.link_end;
  if (begin >= end) {
    for (uint32_t length = 0; length < LENGTH_COUNT; ++length) {
      uint32_t* const offsets = chunk_offsets(links, buffer, chunk, length);
      for (uint32_t share = 0; share <= links.shares; ++share) offsets[share] = offset_in_round;
    }
    return;
  }
  const uint8_t* const input = links.input;
  const uint32_t shares = links.shares;
  const uint32_t head_shift = links.head_shift;
  const uint32_t head_bits = links.head_bits;
  const uint64_t short_multiplier = links.multiplier[SHORT_KEYS];
  const uint64_t tiny_multiplier = links.multiplier[TINY_KEYS];
  const auto share_of_hash = [shares, head_bits](uint32_t hash) {
    return static_cast<uint32_t>((uint64_t{hash} * shares) >> head_bits);
  };
  // Counts by share, then their running sums: where each share's positions
  // end. Filled from the chunk's end down, each share's positions land in
  // position order and its offset ends up where they begin; the last offset
  // stays the end of the last share. Counted on the stack: other threads read
  // and write the offsets of neighbouring chunks.
  uint32_t short_counts[LINK_SHARES_MAX + 1] = {};
  uint32_t tiny_counts[LINK_SHARES_MAX + 1] = {};
  for (uint32_t position = begin; position < end; ++position) {
    const uint64_t key = load_le64(input + position);
    ++short_counts[share_of_hash(key_hash(short_multiplier, head_shift, key))];
    ++tiny_counts[share_of_hash(key_hash(tiny_multiplier, head_shift, key & 0xFFFFFFFFu))];
  }
  uint32_t short_sum = offset_in_round;
  uint32_t tiny_sum = offset_in_round;
  for (uint32_t share = 0; share < shares; ++share) {
    short_sum += short_counts[share];
    tiny_sum += tiny_counts[share];
    short_counts[share] = short_sum;
    tiny_counts[share] = tiny_sum;
  }
  short_counts[shares] = short_sum;
  tiny_counts[shares] = tiny_sum;
  SortedPosition* const short_sorted = links.sorted[buffer][SHORT_KEYS];
  SortedPosition* const tiny_sorted = links.sorted[buffer][TINY_KEYS];
  for (uint32_t position = end; position-- > begin;) {
    const uint64_t key = load_le64(input + position);
    const uint32_t short_hash = key_hash(short_multiplier, head_shift, key);
    const uint32_t tiny_hash = key_hash(tiny_multiplier, head_shift, key & 0xFFFFFFFFu);
    short_sorted[--short_counts[share_of_hash(short_hash)]] = {position, short_hash};
    tiny_sorted[--tiny_counts[share_of_hash(tiny_hash)]] = {position, tiny_hash};
  }
  uint32_t* const short_offsets = chunk_offsets(links, buffer, chunk, SHORT_KEYS);
  uint32_t* const tiny_offsets = chunk_offsets(links, buffer, chunk, TINY_KEYS);
  for (uint32_t share = 0; share <= shares; ++share) {
    short_offsets[share] = short_counts[share];
    tiny_offsets[share] = tiny_counts[share];
  }
}

void link_share_round(OccurrenceLinks& links, uint32_t round, uint32_t share) {
  ShareTables& tables = links.share_tables[share];
  if (round == 0) {
    for (uint32_t length = 0; length < LENGTH_COUNT; ++length) {
      std::memset(links.head[length] + tables.head_begin, 0,
                  sizeof(uint32_t) * (tables.head_end - tables.head_begin));
    }
  }
  const uint32_t buffer = round % LINK_SORTED_ROUNDS;
  const uint32_t chunks = link_chunk_count(links, round);
  for (uint32_t chunk = 0; chunk < chunks; ++chunk) {
    const uint32_t* const short_offsets = chunk_offsets(links, buffer, chunk, SHORT_KEYS);
    link_positions<SHORT_MATCH_LENGTH>(links, tables, SHORT_KEYS,
                                       links.sorted[buffer][SHORT_KEYS] + short_offsets[share],
                                       short_offsets[share + 1] - short_offsets[share]);
    const uint32_t* const tiny_offsets = chunk_offsets(links, buffer, chunk, TINY_KEYS);
    link_positions<TINY_MATCH_LENGTH>(links, tables, TINY_KEYS,
                                      links.sorted[buffer][TINY_KEYS] + tiny_offsets[share],
                                      tiny_offsets[share + 1] - tiny_offsets[share]);
  }
}

void publish_link_chunk(OccurrenceLinks& links, uint32_t round, uint32_t chunk) {
  const uint32_t buffer = round % LINK_SORTED_ROUNDS;
  const uint32_t ring_mask = links.ring_mask;
  for (uint32_t length = 0; length < LENGTH_COUNT; ++length) {
    const uint32_t* const offsets = chunk_offsets(links, buffer, chunk, length);
    const SortedPosition* const sorted = links.sorted[buffer][length];
    uint32_t* const ring = links.ring[length];
    // The chunk's positions, by share: each share's in position order.
    for (uint32_t i = offsets[0]; i < offsets[links.shares]; ++i) {
      ring[(sorted[i].position + POSITION_BIAS) & ring_mask] = sorted[i].value;
    }
  }
}

uint32_t linked_previous_occurrence(const OccurrenceLinks& links, uint32_t needle_length,
                                    uint32_t position) {
  const uint32_t length_index = needle_length == SHORT_MATCH_LENGTH ? SHORT_KEYS : TINY_KEYS;
  const uint32_t previous = links.ring[length_index][(position + POSITION_BIAS) & links.ring_mask];
  return previous == 0 ? NO_OCCURRENCE : previous - POSITION_BIAS;
}

PreviousLinks previous_links_of(const OccurrenceLinks& links) {
  return PreviousLinks{{links.ring[SHORT_KEYS], links.ring[TINY_KEYS]}, links.ring_mask};
}

LinkLadder start_link_ladder(const OccurrenceLinks& links, void* near, uint32_t first_asked) {
  // Near records built from one near span before first_asked on are exact
  // from first_asked on (occurrence_ladder.h), with the links to anything
  // before their start left out.
  const uint32_t start = first_asked > NEAR_WINDOW_SPAN ? first_asked - NEAR_WINDOW_SPAN : 0;
  return LinkLadder{previous_links_of(links), static_cast<NearRecord*>(near), start,
                    start + POSITION_BIAS, links.link_end};
}

}  // namespace korvandel
