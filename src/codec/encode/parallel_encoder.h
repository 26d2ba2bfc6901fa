// The greedy encoder on several threads, writing the very stream, counters
// and progress reports of encode_buffer_with with the occurrence searcher.
//
// The token the encoder writes at a position depends only on the input and
// that position: the ladder's answer there. So worker threads work out the
// answers ahead and the calling thread walks them in order exactly as the
// one-thread encoder does (token_walk.h), writing the tokens, counting and
// reporting progress.
//
// The answers come from previous-occurrence links built once for the whole
// input (occurrence_links.h): round by round, the positions of a round are
// sorted by the share of the hash values their key falls in, and each share
// (one per thread) links its positions with tables of its own that carry
// over from round to round. From the links, any segment of the input is
// answered after a look-back of one near span, so segments are short and
// taken by whichever thread is free: a segment that is hard to answer holds
// up no one for long. A worker asks the ladder only at positions some walk
// could reach: the walk enters a segment at one of its first 8 positions, so
// the positions reachable from those 8, following each answer's advance, hold
// every position the walk will visit; on most inputs these paths merge within
// a few tokens.
//
// The tasks (sorting a chunk, linking a share's round, answering a segment)
// are handed out from one schedule, the earliest step first, so that the
// linking of the next round overlaps the answering of this one and the walk
// of the last. Two rounds of answers are kept, and the ring of links holds two
// rounds and one far window, so memory stays bounded whatever the input size.
//
// Why not let each worker encode its segment from the segment start and
// stitch where its path meets the true one: on periodic data (all zeros,
// say) paths 4 or 8 bytes out of phase never meet. Answering the reachable
// positions of all 8 entries covers that case, at worst at the cost of
// answering every position, and needs no fallback.
//
// Memory: the links (occurrence_links_workspace_size, with a share per
// thread), two rounds of answers (4 bytes per position), and per thread the
// near records of one segment (LINK_LADDER_NEAR_BYTES): at most
// PARALLEL_MAX_SHARED_WORKSPACE + threads x PARALLEL_MAX_WORKSPACE_PER_THREAD,
// the whole of it inside the workspace the caller hands over. A thread's
// share of the links may hold every position of a far window, so it has
// room for one.
#pragma once

#include <cstddef>
#include <cstdint>

#include "korvandel/korvandel_types.hpp"
#include "occurrence_links.h"
#include "occurrence_searcher.h"
#include "worker_pool.h"

namespace korvandel {

// The default segment: long enough that its near look-back (a near span of
// cheap record updates) costs little, short enough that the threads finish a
// round together.
inline constexpr uint32_t DEFAULT_SEGMENT = 64u << 10;
// Positions per round by default: a round's links are built before it is
// answered, so a short round starts the answering early; each round costs a
// hand-over per share. The ring of links and the sorted positions grow with
// the round (two rounds and a far window, and two rounds): at 1 MiB they take
// 64 MiB less than at 2 MiB, which is what lets a few threads work within a
// shared machine's 256 MiB, for the same speed on any thread count.
inline constexpr uint32_t DEFAULT_ROUND = 1u << 20;
// Below this many input bytes per thread, threads cost more than they save,
// so a shorter input is given fewer threads, and one of less than twice this
// size is encoded on the calling thread alone.
inline constexpr uint32_t MIN_INPUT_PER_THREAD = 64u << 10;

// Workspace bounds: what an encoding needs apart from its threads, and what
// each thread adds.
inline constexpr size_t PARALLEL_MAX_SHARED_WORKSPACE =
    OCCURRENCE_LINKS_MAX_SHARED + 2 * sizeof(uint32_t) * size_t{LINK_ROUND_MAX} * 2 + 256;
inline constexpr size_t PARALLEL_MAX_WORKSPACE_PER_THREAD =
    OCCURRENCE_LINKS_MAX_PER_SHARE + LINK_LADDER_NEAR_BYTES + 64;

// The most workspace a plan for `threads` threads asks for, whatever the
// input size.
constexpr size_t parallel_workspace_bound(uint32_t threads) {
  const size_t parallel =
      PARALLEL_MAX_SHARED_WORKSPACE + threads * PARALLEL_MAX_WORKSPACE_PER_THREAD;
  return threads <= 1 || parallel < OCCURRENCE_SEARCHER_MAX_WORKSPACE
             ? OCCURRENCE_SEARCHER_MAX_WORKSPACE
             : parallel;
}

// How a parallel encoding runs.
struct ParallelPlan {
  uint32_t threads;       // worker threads; 1: the one-thread encoder, no worker at all
  uint32_t segment_size;  // input bytes per answering task (0 when threads is 1)
  uint32_t round_size;    // input bytes per round, a multiple of segment_size
  size_t workspace_size;  // bytes the encoding needs, alignment room included
  // The tokens: the greedy ladder's, or with `optimal`, each segment's
  // optimal parse (optimal_parse.h) with `penalty`, the segment a piece.
  bool optimal = false;
  uint32_t penalty = 0;
  uint32_t piece_size = 0;  // of an optimal plan, also on one thread
};

// The plan for input[0, input_size) on up to `threads` threads (0 counts as
// 1) and segments of `segment_size` bytes, or with 0 of DEFAULT_SEGMENT bytes
// and no more threads than the input has MIN_INPUT_PER_THREAD bytes. A
// segment longer than LINK_ROUND_MAX is cut to that. There are never more
// threads than segments, and a single segment or thread gives the one-thread
// plan, whose workspace is one searcher's.
ParallelPlan plan_parallel_encoding(uint32_t input_size, uint32_t threads, uint32_t segment_size);

// The plan of an optimal parse of input[0, input_size) in pieces of
// `piece_size` bytes (0: OPTIMAL_PIECE) with `penalty`, on up to `threads`
// threads: a segment per piece, no more threads than the input has
// MIN_INPUT_PER_THREAD bytes (for the default piece) or pieces, and on one
// thread encode_optimal's workspace.
ParallelPlan plan_optimal_encoding(uint32_t input_size, uint32_t threads, uint32_t piece_size,
                                   uint32_t penalty);

// What an encoding did when, for a benchmark that wants to know where the
// time goes: each event is reported as it happens, from the thread that did
// it (the walk's from the calling thread, the others from workers), with the
// task's number: a chunk (sorted or published) counts from the input's start
// (round times chunks per round, plus the chunk), a share's round is round times shares (threads,
// up to LINK_SHARES_MAX) plus the share, a segment counts from the input's start.
enum class ParallelEvent : uint32_t {
  SORTING,       // a worker starts sorting a chunk of a round by share
  SORTED,        // and is done
  LINKING,       // a worker starts linking a share's positions of a round
  LINKED,        // and is done
  PUBLISHING,    // a worker starts copying a chunk's links where the answering reads them
  PUBLISHED,     // and is done
  ANSWERING,     // a worker starts answering a segment
  ANSWERED,      // the segment's answers are ready
  WALK_WAITING,  // the walk waits for a segment's answers
  WALKING,       // the walk starts on a segment
  WALKED,        // the walk is through the segment
};

struct ParallelObserver {
  void* context;
  void (*note)(void* context, ParallelEvent event, uint32_t task);  // from several threads
};

// Encodes input[0, input_size) as encode_buffer_with does with the occurrence
// searcher (or, for an optimal plan, as encode_optimal does): the same stream
// into `output` (room for max_encoded_size(input_size)
// bytes), the same counters into `stats` when not null, the same progress
// reports, from the calling thread and in order. `plan` comes from
// plan_parallel_encoding for this input size; `workspace` holds
// plan.workspace_size bytes (any alignment, contents ignored). Runs on
// plan.threads workers of `pool` (which starts as many as it lacks and keeps
// them), or of a pool of the call's own when `pool` is null, and walks on the
// calling thread, which mostly waits; when fewer threads can be started the
// ones that did share the work, and when none can the calling thread encodes
// alone. `hash_seed` picks the hashes, which never change the result.
// `observer`, when not null, hears of every event above. Returns the stream
// size.
uint32_t encode_parallel(const uint8_t* input, uint32_t input_size, uint8_t* output,
                         const ParallelPlan& plan, void* workspace, uint64_t hash_seed,
                         const ProgressSink& progress = {nullptr, nullptr},
                         EncodeStats* stats = nullptr, const ParallelObserver* observer = nullptr,
                         WorkerPool* pool = nullptr);

}  // namespace korvandel
