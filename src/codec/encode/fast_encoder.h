// The fast encoder of the lower compression levels: a hash table of recent
// positions instead of an exact search, one probe per position (two with the
// table of 8-byte keys), and ever longer steps through data that does not
// match, as lz4 takes them.
//
// The input is cut into segments of a fixed size, and each segment is coded
// on its own: its tables are cleared and then primed with positions of the
// bytes just before it, its matches may reach back into anything before it,
// and its tokens end at its end. So a segment's tokens depend on the input
// alone, and any number of threads, each coding whichever segment comes
// next, writes the very stream one thread writes. The stream is fixed by the
// input, the settings and the segment size; it is not the greedy encoder's.
#pragma once

#include <cstddef>
#include <cstdint>

#include "korvandel/korvandel_types.hpp"
#include "stream_format.h"
#include "worker_pool.h"

namespace korvandel {

// How the fast encoder searches one kind of data.
struct FastMode {
  // Bytes of a position hashed for its table slot: 4 finds every 4-byte
  // match the table holds; 6 finds fewer, longer ones, and steps faster
  // through data whose 4-byte repeats are many but short.
  uint32_t key_bytes;
  // log2 of the table's slots at most (fewer for short inputs): more slots
  // find more matches; fewer stay in the first-level cache.
  uint32_t hash_bits;
  // The first step after a match; it grows by one every 2^skip_trigger
  // probes that find nothing. 1 probes every position until the data stops
  // matching.
  uint32_t acceleration;
  uint32_t skip_trigger;
  // A second table, of 8-byte keys, probed before the other: twice the work
  // per position, and 8-byte matches where the other table holds an
  // occurrence that matches only 4 bytes.
  bool long_keys;
  // Whether repeats are dense, as in text: every match starts the steps
  // over at 1, and three of its positions go into the table. Otherwise a
  // lone 4-byte match, most of them chance, lets the steps go on growing,
  // and one position of each match goes in.
  bool dense_repeats;
};

// Text and other data differ in how their repeats pay: in text nearly every
// position starts a 4-byte match, elsewhere most 4-byte repeats are chance,
// and probing them costs more than they save. So each segment is coded in the
// mode for what its bytes look like (segment_looks_like_text).
struct FastSettings {
  FastMode text;
  FastMode other;
};

// Input bytes per segment: long enough that priming costs little, short
// enough to share a few megabytes among many threads. A multiple of 7: each
// segment's stream ends its own literal run, and only whole runs of 7 at
// every segment's end keep the stream within compress_bound(), one header
// byte per 7 input bytes.
inline constexpr uint32_t FAST_SEGMENT = MAX_LITERAL_RUN << 17;
// Positions before a segment that prime its tables: as many as the tables
// hold slots.
inline constexpr uint32_t FAST_PRIME_SPAN = 1u << 16;

// How an encoding runs: threads (1: the calling thread alone) and the
// workspace it needs.
struct FastPlan {
  uint32_t threads;
  uint32_t segment_size;
  size_t workspace_size;
};

// The plan for input[0, input_size) on up to `threads` threads (0 counts as
// 1), with segments of `segment_size` bytes (0: FAST_SEGMENT) made a multiple
// of 7 and no longer than FAST_SEGMENT. No more
// threads than segments, and none beyond the calling thread for a single
// segment. The workspace: the tables of each thread, and with several
// threads, two output buffers per thread for segments coded ahead of the
// stream's order.
FastPlan plan_fast_encoding(uint32_t input_size, uint32_t threads, uint32_t segment_size);

// Whether input[start, end) looks like text: nearly every byte of a sample
// of it printable ASCII, a tab or a line end. A function of those bytes alone.
bool segment_looks_like_text(const uint8_t* input, uint32_t start, uint32_t end);

// Encodes input[0, input_size) into `output` (room for
// max_encoded_size(input_size) bytes; exactly the returned count is written,
// and nothing after it) and returns the stream size. `plan` comes from
// plan_fast_encoding for this input size, `workspace` holds
// plan.workspace_size bytes (any alignment, contents ignored). With several
// threads, workers of `pool` (which starts as many as it lacks and keeps
// them), or of a pool of the call's own when `pool` is null, code the
// segments, the calling thread with them unless it reports progress or
// counters, and each segment is copied into place by the worker that finds
// every segment before it placed; if none can be started, the calling
// thread codes every segment. Progress is
// reported from the calling thread as the header promises (once per multiple
// of PROGRESS_STRIDE, with the position after the token that reached it),
// and `stats`, when not null, receives the counters.
uint32_t encode_fast(const uint8_t* input, uint32_t input_size, uint8_t* output,
                     const FastSettings& settings, const FastPlan& plan, void* workspace,
                     const ProgressSink& progress = {nullptr, nullptr},
                     EncodeStats* stats = nullptr, WorkerPool* pool = nullptr);

}  // namespace korvandel
