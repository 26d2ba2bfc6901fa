// The previous-occurrence links of a whole input (occurrence_ladder.h),
// built by several threads at once, and the match ladder answered from them
// anywhere in the input after a look-back of one near span.
//
// The links are built in rounds of positions, each in three steps:
// - sorting: every chunk of the round lists its positions by the share of
//   the hash values their key falls in (each needle length's hash values are
//   cut into `shares` equal ranges), in position order, with the hash;
// - linking: each share goes through its positions of the round in order,
//   with a head table slot per hash value of its range and hash chains of its
//   own, and finds each position's previous exact occurrence;
// - publishing: every chunk of the round copies its positions' links into
//   the ring of links that the answering reads.
// A share touches only its own head slots, chains and positions, so the
// shares are linked at once, one thread each, without locks; and since the
// shares' positions interleave, each writes its links beside its sorted
// positions, and the ring is written chunk by chunk, never a cache line by
// two threads at once. A share's tables carry over from round to round: no
// position is ever inserted twice, and no look-back is filled anywhere but
// at the input's start, since every occurrence of a key lies in the key's
// own share. The head slots of one share are a fraction of the whole table,
// which keeps them close to the thread that walks them.
//
// Answering (LinkLadder) then needs nothing of the share tables: the near
// records of a stretch are rebuilt from the links, from one near span before
// the stretch, and the mid and far windows are walks along the shared links.
// So a stretch of any size can be answered by any thread.
//
// The order of the steps, which the caller keeps (the parallel encoder
// schedules them over its threads): round r of a share is linked after
// round r - 1 of that share and after every chunk of round r is sorted;
// round r is published after every share has linked it, and after every
// stretch up to round r - link_ring_rounds is answered (the ring keeps that
// many rounds beyond a far window of links); round r's chunks are sorted
// after round r - LINK_SORTED_ROUNDS is published (that many rounds of sorted
// positions are kept); a stretch is answered after the rounds up to its end
// are published.
//
// Memory: the ring of links (8 bytes per position, up to 2^23 positions),
// the head tables (as the occurrence searcher's, up to 32 MiB), per share
// two rings of chain entries of up to 2^21 x 8 bytes (a share may hold
// every position of a far window), and two rounds of sorted positions (16
// bytes per position per round): occurrence_links_workspace_size tells the
// figure, at most OCCURRENCE_LINKS_MAX_SHARED + shares x
// OCCURRENCE_LINKS_MAX_PER_SHARE.
#pragma once

#include <cstddef>
#include <cstdint>

#include "occurrence_ladder.h"
#include "window_searcher.h"

namespace korvandel {

// The longest round: two rounds and a far window of links fit the ring.
inline constexpr uint32_t LINK_ROUND_MAX = 3u << 20;
// The most shares the hash values are cut into.
inline constexpr uint32_t LINK_SHARES_MAX = 256;
// Positions a chunk of a round sorts at most.
inline constexpr uint32_t LINK_CHUNK_MAX = 1u << 16;

// The largest workspace, apart from what grows with the shares, and what
// each share adds at most.
inline constexpr size_t OCCURRENCE_LINKS_MAX_SHARED =
    (size_t{8} << 23) + (size_t{8} << 22) + size_t{32} * LINK_ROUND_MAX + (size_t{1} << 20);
inline constexpr size_t OCCURRENCE_LINKS_MAX_PER_SHARE =
    (size_t{16} << 21) + size_t{8} * (LINK_ROUND_MAX / LINK_CHUNK_MAX + 1) * 2 + 128;

struct OccurrenceLinks;

// Bytes of workspace the links of input[0, input_size) need with `shares`
// shares (1 to LINK_SHARES_MAX) and rounds of `round_size` positions (1 to
// LINK_ROUND_MAX), alignment room included.
size_t occurrence_links_workspace_size(uint32_t input_size, uint32_t shares, uint32_t round_size);

// Sets up the links of input[0, input_size) inside `workspace` (which holds
// occurrence_links_workspace_size bytes, any alignment, and outlives them; the
// input too) and returns them; nothing is allocated or cleared yet, so this
// is quick. `hash_seed` picks the hashes, which never change a link.
OccurrenceLinks* make_occurrence_links(const uint8_t* input, uint32_t input_size, uint32_t shares,
                                       uint32_t round_size, void* workspace, uint64_t hash_seed);

// Rounds of sorted positions kept.
inline constexpr uint32_t LINK_SORTED_ROUNDS = 2;

// The rounds of positions of the links, and the chunks of round `round`.
uint32_t link_round_count(const OccurrenceLinks& links);

// How many rounds the ring of links holds beyond one far window (every round,
// for an input the ring holds whole): at least 2.
uint32_t link_ring_rounds(const OccurrenceLinks& links);
uint32_t link_chunk_count(const OccurrenceLinks& links, uint32_t round);

// Sorts chunk `chunk` of round `round` by share (see above for when).
void sort_link_chunk(OccurrenceLinks& links, uint32_t round, uint32_t chunk);

// Links the positions of round `round` whose keys fall in share `share`
// (see above for when). The share's first round also clears its head slots.
void link_share_round(OccurrenceLinks& links, uint32_t round, uint32_t share);

// Copies the links of chunk `chunk` of round `round` into the ring (see
// above for when).
void publish_link_chunk(OccurrenceLinks& links, uint32_t round, uint32_t chunk);

// The previous exact occurrence of the `needle_length` (4 or 8) bytes at
// `position`, at most FAR_WINDOW_SPAN back, or NO_OCCURRENCE: for a position
// below input_size - MATCH_TAIL_GUARD whose round is published, and whose
// links the ring still holds.
uint32_t linked_previous_occurrence(const OccurrenceLinks& links, uint32_t needle_length,
                                    uint32_t position);

// The links' ring, for ladder_from_links.
PreviousLinks previous_links_of(const OccurrenceLinks& links);

// Bytes of near records a LinkLadder keeps (NEAR_RING records).
inline constexpr size_t LINK_LADDER_NEAR_BYTES = sizeof(NearRecord) * NEAR_RING;

// The ladder over a stretch of the input, answered from the links: near
// records rebuilt from one near span before the stretch, in `near`, memory of
// LINK_LADDER_NEAR_BYTES owned by the ladder's one thread.
struct LinkLadder {
  PreviousLinks links;
  NearRecord* near;
  uint32_t next;   // the first position whose near record is not yet built
  uint32_t floor;  // biased: links to positions below it are left out
  uint32_t link_end;
};

// A ladder to be asked at positions from `first_asked` on; it reads the links
// from one far span before first_asked.
LinkLadder start_link_ladder(const OccurrenceLinks& links, void* near, uint32_t first_asked);

// The ladder's answer at `position`, as the occurrence searcher's run_ladder
// gives it: for positions asked in increasing order, from first_asked on,
// where ladder_is_asked holds, and whose links are built.
inline LadderHit link_ladder_at(LinkLadder& ladder, uint32_t position) {
  const PreviousLinks& links = ladder.links;
  NearRecord* const near = ladder.near;
  const uint32_t end = position < ladder.link_end ? position + 1 : ladder.link_end;
  for (uint32_t q = ladder.next; q < end; ++q) {
    const uint32_t at = q + POSITION_BIAS;
    const uint32_t short_previous = links.ring[SHORT_KEYS][at & links.ring_mask];
    const uint32_t tiny_previous = links.ring[TINY_KEYS][at & links.ring_mask];
    follow_near_window(near, SHORT_KEYS, at, short_previous >= ladder.floor ? short_previous : 0);
    follow_near_window(near, TINY_KEYS, at, tiny_previous >= ladder.floor ? tiny_previous : 0);
  }
  if (end > ladder.next) ladder.next = end;
  const uint32_t at = position + POSITION_BIAS;
  return ladder_from_links(links, near[at % NEAR_RING], at);
}

}  // namespace korvandel
