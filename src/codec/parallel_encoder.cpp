#include "parallel_encoder.h"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

#include "encoder.h"
#include "token_walk.h"

namespace korvandel {
namespace {

constexpr size_t ALIGNMENT = 64;

constexpr size_t align_up(size_t size) {
  return (size + ALIGNMENT - 1) & ~(ALIGNMENT - 1);
}

uint8_t* aligned_start(void* workspace) {
  const uintptr_t address = reinterpret_cast<uintptr_t>(workspace);
  return static_cast<uint8_t*>(workspace) + (ALIGNMENT - address % ALIGNMENT) % ALIGNMENT;
}

// One step of splitmix64, to give every searcher a seed of its own.
uint64_t mix_bits(uint64_t x) {
  x += 0x9E3779B97F4A7C15u;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9u;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBu;
  return x ^ (x >> 31);
}

// A ladder answer in 4 bytes: the step in the low 4 bits, the distance back
// to the occurrence (at most FAR_WINDOW_SPAN, 21 bits) above them.
constexpr uint32_t STEP_BITS = 4;
static_assert(LADDER_MISSED < (1u << STEP_BITS) && FAR_WINDOW_SPAN < (1u << (32 - STEP_BITS)));

inline uint32_t pack_answer(const LadderHit& hit, uint32_t position) {
  return hit.step == LADDER_MISSED ? LADDER_MISSED : hit.step | (position - hit.found) << STEP_BITS;
}

inline LadderHit unpack_answer(uint32_t packed, uint32_t position) {
  return LadderHit{packed & ((1u << STEP_BITS) - 1), position - (packed >> STEP_BITS)};
}

// Where the workspace's parts lie, for a plan.
struct WorkspaceLayout {
  size_t searcher_bytes;  // per worker
  size_t slot_bytes;      // per answer buffer
  size_t total;
};

WorkspaceLayout layout_for(uint32_t input_size, uint32_t threads, uint32_t segment_size,
                           uint32_t slots) {
  WorkspaceLayout layout;
  layout.searcher_bytes = align_up(occurrence_searcher_workspace_size(input_size));
  layout.slot_bytes = align_up(sizeof(uint32_t) * size_t{segment_size});
  layout.total = ALIGNMENT + threads * layout.searcher_bytes + slots * layout.slot_bytes +
                 align_up(sizeof(uint32_t) * slots);
  return layout;
}

// What the workers and the walk share. Segment k's answers go to slot
// k % slots; finished[slot] holds k + 1 once they are there, and the slot is
// free again once `walked` has passed k.
struct Coordination {
  std::mutex mutex;
  std::condition_variable slot_freed;
  std::condition_variable segment_finished;
  uint32_t next_segment = 0;
  uint32_t walked = 0;
};

struct Job {
  const uint8_t* input;
  uint32_t input_size;
  uint32_t segment_size;
  uint32_t segment_count;
  uint32_t slots;
  uint8_t* searcher_memory;
  uint8_t* slot_memory;
  uint32_t* finished;
  WorkspaceLayout layout;
  const ParallelObserver* observer;
};

void note(const Job& job, ParallelEvent event, uint32_t segment) {
  if (job.observer != nullptr) job.observer->note(job.observer->context, event, segment);
}

uint32_t* slot_answers(const Job& job, uint32_t segment) {
  return reinterpret_cast<uint32_t*>(job.slot_memory +
                                     (segment % job.slots) * job.layout.slot_bytes);
}

// One worker's searcher, kept from segment to segment: when the next segment
// starts less than a far span after the last position asked, inserting the
// positions in between costs less than a fresh look-back, and the tables
// stay exact either way.
struct WorkerSearcher {
  void* workspace;
  uint64_t seed;
  WindowSearcher searcher{nullptr, nullptr};
  uint32_t asked_end = 0;  // one past the last position asked; 0 before any
  bool ready = false;
};

// Writes the ladder's answer at every position of segment [start, end) that
// a walk entering it at one of its first 8 positions can visit. Every other
// entry of `answers` is left as it was, and the walk never reads it.
void answer_segment(const Job& job, WorkerSearcher& worker, uint32_t segment, uint32_t start,
                    uint32_t end, uint32_t* answers) {
  bool filling = false;
  if (!worker.ready || start - worker.asked_end > FAR_WINDOW_SPAN) {
    worker.searcher = make_occurrence_searcher_from(job.input, job.input_size, worker.workspace,
                                                    mix_bits(worker.seed ^ start), start);
    worker.ready = true;
    filling = start > 0;
  }
  const WindowSearcher searcher = worker.searcher;
  const uint32_t input_size = job.input_size;
  // Bit i: position + i is reachable. A token advances 1, 4 or 8 positions.
  uint32_t reachable = 0xFF;
  for (uint32_t position = start; position < end; ++position, reachable >>= 1) {
    if ((reachable & 1) == 0) continue;
    uint32_t advance = 1;
    if (ladder_is_asked(position, input_size)) {
      const LadderHit hit = searcher.run_ladder(searcher.state, position);
      answers[position - start] = pack_answer(hit, position);
      if (hit.step != LADDER_MISSED) advance = LADDER_QUESTIONS[hit.step].needle_length;
      worker.asked_end = position + 1;
      if (filling) {
        note(job, ParallelEvent::LOOK_BACK_FILLED, segment);
        filling = false;
      }
    }
    reachable |= 1u << advance;
  }
}

void run_worker(const Job& job, Coordination& shared, WorkerSearcher worker) {
  for (;;) {
    uint32_t segment;
    {
      std::unique_lock<std::mutex> lock(shared.mutex);
      shared.slot_freed.wait(lock, [&] {
        return shared.next_segment >= job.segment_count ||
               shared.next_segment < shared.walked + job.slots;
      });
      if (shared.next_segment >= job.segment_count) return;
      segment = shared.next_segment++;
    }
    // The last segment taken, the workers still waiting for a slot can stop.
    if (segment + 1 == job.segment_count) shared.slot_freed.notify_all();
    const uint32_t start = segment * job.segment_size;
    const uint32_t end =
        job.input_size - start > job.segment_size ? start + job.segment_size : job.input_size;
    note(job, ParallelEvent::ANSWERING, segment);
    answer_segment(job, worker, segment, start, end, slot_answers(job, segment));
    note(job, ParallelEvent::ANSWERED, segment);
    {
      const std::lock_guard<std::mutex> lock(shared.mutex);
      job.finished[segment % job.slots] = segment + 1;
    }
    shared.segment_finished.notify_one();
  }
}

// The walk over every segment's answers, in order, on the calling thread.
uint32_t walk_segments(const Job& job, Coordination& shared, uint8_t* output,
                       const ProgressSink& progress, EncodeStats* stats) {
  TokenWalk walk = start_token_walk(job.input, job.input_size, output);
  for (uint32_t segment = 0; segment < job.segment_count; ++segment) {
    note(job, ParallelEvent::WALK_WAITING, segment);
    {
      std::unique_lock<std::mutex> lock(shared.mutex);
      shared.segment_finished.wait(
          lock, [&] { return job.finished[segment % job.slots] == segment + 1; });
    }
    note(job, ParallelEvent::WALKING, segment);
    const uint32_t start = segment * job.segment_size;
    const uint32_t end =
        job.input_size - start > job.segment_size ? start + job.segment_size : job.input_size;
    const uint32_t* const answers = slot_answers(job, segment);
    walk_tokens(
        walk, end,
        [answers, start](uint32_t position) {
          return unpack_answer(answers[position - start], position);
        },
        progress);
    note(job, ParallelEvent::WALKED, segment);
    {
      const std::lock_guard<std::mutex> lock(shared.mutex);
      shared.walked = segment + 1;
    }
    // One slot more: one more segment can be taken.
    shared.slot_freed.notify_one();
  }
  return finish_token_walk(walk, stats);
}

// Null when the synchronisation objects cannot be had.
std::unique_ptr<Coordination> make_coordination() {
  try {
    return std::make_unique<Coordination>();
  } catch (...) {
    return nullptr;
  }
}

uint32_t encode_alone(const uint8_t* input, uint32_t input_size, uint8_t* output,
                      void* searcher_workspace, uint64_t hash_seed, const ProgressSink& progress,
                      EncodeStats* stats) {
  const WindowSearcher searcher =
      make_occurrence_searcher(input, input_size, searcher_workspace, hash_seed);
  return encode_buffer_with(input, input_size, output, searcher, progress, stats);
}

}  // namespace

ParallelPlan plan_parallel_encoding(uint32_t input_size, uint32_t threads, uint32_t segment_size) {
  if (threads == 0) threads = 1;
  if (segment_size == 0) {
    // As few rounds of `threads` segments as segments of at most
    // MAX_DEFAULT_SEGMENT allow, every round full: each segment pays one
    // look-back fill, and a round only partly full leaves threads idle. Where
    // that would make segments shorter than MIN_DEFAULT_SEGMENT, as many
    // equal segments of at least that size as the input holds, one per thread.
    const uint64_t round = uint64_t{threads} * MAX_DEFAULT_SEGMENT;
    const uint64_t rounds = input_size == 0 ? 1 : (uint64_t{input_size} + round - 1) / round;
    uint64_t count = rounds * threads;
    if (uint64_t{input_size} < count * MIN_DEFAULT_SEGMENT) {
      count = std::max<uint64_t>(1, input_size / MIN_DEFAULT_SEGMENT);
    }
    segment_size = static_cast<uint32_t>(std::max<uint64_t>(1, (input_size + count - 1) / count));
  }
  const uint64_t segments = (uint64_t{input_size} + segment_size - 1) / segment_size;
  if (threads > segments) threads = static_cast<uint32_t>(segments);
  if (threads <= 1) {
    return ParallelPlan{1, 0, 0, occurrence_searcher_workspace_size(input_size)};
  }
  const uint64_t slot_cap = uint64_t{SLOTS_PER_THREAD} * threads;
  const auto slots = static_cast<uint32_t>(segments < slot_cap ? segments : slot_cap);
  return ParallelPlan{threads, segment_size, slots,
                      layout_for(input_size, threads, segment_size, slots).total};
}

uint32_t encode_parallel(const uint8_t* input, uint32_t input_size, uint8_t* output,
                         const ParallelPlan& plan, void* workspace, uint64_t hash_seed,
                         const ProgressSink& progress, EncodeStats* stats,
                         const ParallelObserver* observer) {
  if (plan.threads <= 1) {
    return encode_alone(input, input_size, output, workspace, hash_seed, progress, stats);
  }
  const WorkspaceLayout layout =
      layout_for(input_size, plan.threads, plan.segment_size, plan.slots);
  uint8_t* const base = aligned_start(workspace);
  Job job;
  job.input = input;
  job.input_size = input_size;
  job.segment_size = plan.segment_size;
  job.segment_count = (input_size + plan.segment_size - 1) / plan.segment_size;
  job.slots = plan.slots;
  job.searcher_memory = base;
  job.slot_memory = base + plan.threads * layout.searcher_bytes;
  job.finished = reinterpret_cast<uint32_t*>(job.slot_memory + plan.slots * layout.slot_bytes);
  job.layout = layout;
  job.observer = observer;
  for (uint32_t slot = 0; slot < plan.slots; ++slot) job.finished[slot] = 0;

  // Condition variables and threads are the only things here that can fail;
  // whatever does not start leaves its share to the threads that did.
  const std::unique_ptr<Coordination> shared = make_coordination();
  const std::unique_ptr<std::thread[]> workers(new (std::nothrow) std::thread[plan.threads]);
  uint32_t started = 0;
  if (shared != nullptr && workers != nullptr) {
    for (; started < plan.threads; ++started) {
      WorkerSearcher worker;
      worker.workspace = job.searcher_memory + started * layout.searcher_bytes;
      worker.seed = mix_bits(hash_seed + started);
      try {
        workers[started] = std::thread(run_worker, std::cref(job), std::ref(*shared), worker);
      } catch (...) {  // std::system_error, or std::bad_alloc for the thread's state
        break;
      }
    }
  }
  if (started == 0) {
    return encode_alone(input, input_size, output, job.searcher_memory, hash_seed, progress, stats);
  }
  const uint32_t size = walk_segments(job, *shared, output, progress, stats);
  for (uint32_t worker = 0; worker < started; ++worker) workers[worker].join();
  return size;
}

}  // namespace korvandel
