// The greedy encoder on several threads, writing the very stream, counters
// and progress reports of encode_buffer_with with the occurrence searcher.
//
// The token the encoder writes at a position depends only on the input and
// that position: the ladder's answer there. So workers work out the answers
// ahead, each over a segment of the input with a searcher of its own whose
// tables it first fills with the far window before the segment (the
// look-back); the calling thread walks the answers in order exactly as the
// one-thread encoder does (token_walk.h), writing the tokens, counting and
// reporting progress. A worker asks the ladder only at positions some walk
// could reach: the walk enters a segment at one of its first 8 positions, so
// the positions reachable from those 8, following each answer's advance, hold
// every position the walk will visit; on most inputs these paths merge within
// a few tokens, and the workers do little more ladder work than the one-thread
// encoder. Segments are handed out in order, at most SLOTS_PER_THREAD per
// thread ahead of the walk, so memory stays bounded whatever the input size,
// and the walk of one segment overlaps the work on the next ones.
//
// Why not let each worker encode its segment from the segment start and
// stitch where its path meets the true one: on periodic data (all zeros,
// say) paths 4 or 8 bytes out of phase never meet. Answering the reachable
// positions of all 8 entries covers that case, at worst at the cost of
// answering every position, and needs no fallback.
//
// What it costs beyond the one-thread encoder: each segment's look-back fill,
// an insertion of up to FAR_WINDOW_SPAN positions at roughly half the cost
// per position of the segment's own work. With segments of 8 MiB (inputs of
// some 120 MiB and up on 15 threads) that is a few per cent; on inputs of a
// few MiB per thread it is as much as the work itself, and there it bounds
// the speed-up. The walk itself runs at some 600 MB/s.
//
// Memory, per worker thread: one occurrence searcher's workspace
// (occurrence_searcher_workspace_size(input_size), at most
// OCCURRENCE_SEARCHER_MAX_WORKSPACE, about 96 MiB) and SLOTS_PER_THREAD answer
// buffers of 4 bytes per segment position (2 x 32 MiB with the largest
// default segment): at most PARALLEL_MAX_WORKSPACE_PER_THREAD in all, the
// whole of it inside the workspace the caller hands over.
#pragma once

#include <cstddef>
#include <cstdint>

#include "korvandel/korvandel.h"
#include "occurrence_searcher.h"

namespace korvandel {

// The default segment sizes. A segment pays one look-back fill, which
// inserts a far window of positions at about half the cost per position of
// the segment's own work, so segments are as long as memory allows: at most
// MAX_DEFAULT_SEGMENT, in rounds of one segment per thread, every round full.
// Below MIN_DEFAULT_SEGMENT a segment's fill costs more than sharing its
// work saves (on a 15-core machine, inputs of a few MiB gained nothing from
// shorter ones), so a shorter input is cut into fewer segments, and one of
// up to twice that size is not cut at all.
inline constexpr uint32_t MIN_DEFAULT_SEGMENT = 512u << 10;
inline constexpr uint32_t MAX_DEFAULT_SEGMENT = 8u << 20;

// Answer buffers per worker thread: one being filled, one finished and
// waiting for the walk, so that a worker rarely waits for the walk.
inline constexpr uint32_t SLOTS_PER_THREAD = 2;

inline constexpr size_t PARALLEL_MAX_WORKSPACE_PER_THREAD =
    OCCURRENCE_SEARCHER_MAX_WORKSPACE +
    SLOTS_PER_THREAD * (sizeof(uint32_t) * MAX_DEFAULT_SEGMENT + 128);

// How a parallel encoding runs.
struct ParallelPlan {
  uint32_t threads;       // worker threads; 1: the one-thread encoder, no worker at all
  uint32_t segment_size;  // input bytes per segment (0 when threads is 1)
  uint32_t slots;         // answer buffers
  size_t workspace_size;  // bytes the encoding needs, alignment room included
};

// The plan for input[0, input_size) on up to `threads` threads (0 counts as
// 1) and segments of `segment_size` bytes, or with 0 of the default size:
// the input cut into the fewest rounds of `threads` equal segments of at most
// MAX_DEFAULT_SEGMENT bytes, or, where those would be shorter than
// MIN_DEFAULT_SEGMENT, into input_size / MIN_DEFAULT_SEGMENT equal segments.
// Never more threads than segments; a single segment gives the one-thread
// plan, whose workspace is one searcher's.
ParallelPlan plan_parallel_encoding(uint32_t input_size, uint32_t threads, uint32_t segment_size);

// What an encoding did when, for a benchmark that wants to know where the
// time goes: each event is reported as it happens, with the segment, from
// the thread that did it (ANSWERING and LOOK_BACK_FILLED from workers, the
// others from the calling thread). LOOK_BACK_FILLED follows ANSWERING when
// the worker had to fill a look-back for the segment, after the first
// ladder answer, which the fill is part of.
enum class ParallelEvent : uint32_t {
  ANSWERING,         // a worker starts on a segment
  LOOK_BACK_FILLED,  // its tables now hold the far window before the segment
  ANSWERED,          // the segment's answers are ready
  WALK_WAITING,      // the walk waits for a segment's answers
  WALKING,           // the walk starts on a segment
  WALKED,            // the walk is through the segment
};

struct ParallelObserver {
  void* context;
  void (*note)(void* context, ParallelEvent event, uint32_t segment);  // from several threads
};

// Encodes input[0, input_size) as encode_buffer_with does with the occurrence
// searcher: the same stream into `output` (room for max_encoded_size(input_size)
// bytes), the same counters into `stats` when not null, the same progress
// reports, from the calling thread and in order. `plan` comes from
// plan_parallel_encoding for this input size; `workspace` holds
// plan.workspace_size bytes (any alignment, contents ignored). Starts
// plan.threads worker threads (std::thread) and walks on the calling thread,
// which mostly waits; when fewer threads can be started the ones that did
// share the work, and when none can the calling thread encodes alone.
// `hash_seed` picks the searchers' hashes, which never change the result.
// `observer`, when not null, hears of every event above. Returns the stream
// size.
uint32_t encode_parallel(const uint8_t* input, uint32_t input_size, uint8_t* output,
                         const ParallelPlan& plan, void* workspace, uint64_t hash_seed,
                         const ProgressSink& progress = {nullptr, nullptr},
                         EncodeStats* stats = nullptr, const ParallelObserver* observer = nullptr);

}  // namespace korvandel
