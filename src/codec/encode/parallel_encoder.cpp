#include "parallel_encoder.h"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "encoder.h"
#include "occurrence_searcher.h"
#include "optimal_parse.h"
#include "packed_answers.h"
#include "token_walk.h"
#include "worker_pool.h"
#include "workspace_alignment.h"

namespace korvandel {
namespace {

// Answers are kept for this many positions at least, and two rounds: the
// walk reads one round while the threads answer the next ones, and with
// short rounds, several rounds' segments must be open to keep every thread
// busy.
constexpr uint32_t ANSWER_WINDOW = 4u << 20;

uint32_t answer_rounds_for(uint32_t round_size) {
  return std::max<uint32_t>(2, (ANSWER_WINDOW + round_size - 1) / round_size);
}

// A share of the links' hash values per thread, as far as they go.
uint32_t shares_for(uint32_t threads) {
  return std::min(threads, LINK_SHARES_MAX);
}

// Where the workspace's parts lie, for a plan.
struct WorkspaceLayout {
  size_t links_bytes;
  size_t answer_bytes;    // answer_rounds_for(round_size) rounds
  size_t finished_bytes;  // a word per segment of those rounds
  size_t near_bytes;      // per thread
  size_t total;
};

WorkspaceLayout layout_for(uint32_t input_size, uint32_t threads, uint32_t segment_size,
                           uint32_t round_size) {
  WorkspaceLayout layout;
  layout.links_bytes =
      align_up(occurrence_links_workspace_size(input_size, shares_for(threads), round_size));
  const size_t rounds = answer_rounds_for(round_size);
  layout.answer_bytes = align_up(sizeof(uint32_t) * rounds * round_size);
  layout.finished_bytes = align_up(sizeof(uint32_t) * rounds * (round_size / segment_size));
  layout.near_bytes = align_up(LINK_LADDER_NEAR_BYTES);
  layout.total = WORKSPACE_ALIGNMENT + layout.links_bytes + layout.answer_bytes +
                 layout.finished_bytes + threads * layout.near_bytes;
  return layout;
}

struct Job {
  const uint8_t* input;
  uint32_t input_size;
  uint32_t shares;  // of the links' hash values
  uint32_t segment_size;
  uint32_t round_size;
  uint32_t segments_per_round;
  uint32_t segment_count;
  uint32_t round_count;
  uint32_t answer_rounds;  // rounds of answers kept
  uint32_t ring_rounds;    // link_ring_rounds
  OccurrenceLinks* links;
  uint32_t* answers;  // answer_rounds rounds, round r at r % answer_rounds
  // By segment: j + 1 in slot j % (answer_rounds * segments_per_round) once
  // segment j is answered.
  uint32_t* finished;
  uint8_t* near_memory;
  size_t near_bytes;
  const ParallelObserver* observer;
  bool optimal;  // segments parsed optimally with `penalty` rather than answered greedily
  uint32_t penalty;
};

void note(const Job& job, ParallelEvent event, uint32_t task) {
  if (job.observer != nullptr) job.observer->note(job.observer->context, event, task);
}

uint32_t segment_end(const Job& job, uint32_t start) {
  return job.input_size - start > job.segment_size ? start + job.segment_size : job.input_size;
}

uint32_t* answers_of(const Job& job, uint32_t segment) {
  const uint32_t round = segment / job.segments_per_round;
  return job.answers + size_t{round % job.answer_rounds} * job.round_size +
         (segment - round * job.segments_per_round) * job.segment_size;
}

uint32_t finished_slot(const Job& job, uint32_t segment) {
  return segment % (job.answer_rounds * job.segments_per_round);
}

// Writes the ladder's answer at every position of the segment that a walk
// entering it at one of its first 8 positions can visit (or, for an optimal
// plan, the segment's parse, which the walk enters at its first position). Every other entry of
// the segment's answers is left as it was, and the walk never reads it.
void answer_segment(const Job& job, void* near, uint32_t segment) {
  const uint32_t start = segment * job.segment_size;
  const uint32_t end = segment_end(job, start);
  uint32_t* const answers = answers_of(job, segment);
  if (job.optimal) {
    parse_piece(previous_links_of(*job.links), job.input_size, start, end, job.penalty, answers);
    return;
  }
  LinkLadder ladder = start_link_ladder(*job.links, near, start);
  const uint32_t input_size = job.input_size;
  // Bit i: position + i is reachable. A token advances 1, 4 or 8 positions.
  uint32_t reachable = 0xFF;
  for (uint32_t position = start; position < end; ++position, reachable >>= 1) {
    if ((reachable & 1) == 0) continue;
    uint32_t advance = 1;
    if (ladder_is_asked(position, input_size)) {
      const LadderHit hit = link_ladder_at(ladder, position);
      answers[position - start] = pack_answer(hit, position);
      if (hit.step != LADDER_MISSED) advance = LADDER_QUESTIONS[hit.step].needle_length;
    }
    reachable |= 1u << advance;
  }
}

enum class TaskKind { SORT, LINK, PUBLISH, ANSWER };

struct Task {
  TaskKind kind;
  uint32_t round;
  uint32_t index;  // the chunk, the share or the segment
};

// Which task may run when (occurrence_links.h gives the order the links
// need), all under one mutex. Each step has at most LINK_SORTED_ROUNDS or
// answer_rounds rounds in flight, so per-round counters live at round modulo
// the larger.
struct Schedule {
  std::mutex mutex;
  std::condition_variable work;      // workers wait here for a task
  std::condition_variable answered;  // the walk waits here for a segment
  uint32_t counter_slots = 0;
  // Sorting and publishing: chunks are handed out in order.
  uint32_t sort_round = 0;
  uint32_t sort_chunk = 0;
  std::vector<uint32_t> chunks_sorted;
  uint32_t publish_round = 0;
  uint32_t publish_chunk = 0;
  std::vector<uint32_t> chunks_published;
  uint32_t rounds_published = 0;
  // Linking: per share, the rounds it has linked, and whether a thread is at it.
  std::vector<uint32_t> share_rounds;
  std::vector<uint8_t> share_busy;
  uint32_t rounds_linked = 0;  // by every share
  uint32_t next_share = 0;     // where the search for a share to link starts
  // Answering: segments are handed out in order.
  uint32_t next_segment = 0;
  std::vector<uint32_t> segments_answered;
  uint32_t rounds_answered = 0;  // rounds whose every segment is answered
  uint32_t walked = 0;           // segments the walk is through
};

uint32_t segments_in_round(const Job& job, uint32_t round) {
  const uint32_t first = round * job.segments_per_round;
  return std::min(job.segment_count - first, job.segments_per_round);
}

// The next task that may run, if any: the earliest step first, so that the
// links stay ahead of the answering, which fills the time left.
bool take_task(const Job& job, Schedule& s, Task& task) {
  const OccurrenceLinks& links = *job.links;
  // Publishing round r overwrites links that the answering of round
  // r - ring_rounds and older may still read.
  if (s.publish_round < job.round_count && s.rounds_linked > s.publish_round &&
      s.rounds_answered + job.ring_rounds > s.publish_round) {
    if (s.publish_chunk == 0) s.chunks_published[s.publish_round % s.counter_slots] = 0;
    task = Task{TaskKind::PUBLISH, s.publish_round, s.publish_chunk};
    if (++s.publish_chunk == link_chunk_count(links, s.publish_round)) {
      ++s.publish_round;
      s.publish_chunk = 0;
    }
    return true;
  }
  // Sorting round r reuses the buffer of round r - LINK_SORTED_ROUNDS, which
  // must be published.
  if (s.sort_round < job.round_count && s.rounds_published + LINK_SORTED_ROUNDS > s.sort_round) {
    if (s.sort_chunk == 0) s.chunks_sorted[s.sort_round % s.counter_slots] = 0;
    task = Task{TaskKind::SORT, s.sort_round, s.sort_chunk};
    if (++s.sort_chunk == link_chunk_count(links, s.sort_round)) {
      ++s.sort_round;
      s.sort_chunk = 0;
    }
    return true;
  }
  // Linking round r of a share: its chunks sorted.
  for (uint32_t k = 0; k < job.shares; ++k) {
    const uint32_t share = (s.next_share + k) % job.shares;
    const uint32_t round = s.share_rounds[share];
    if (s.share_busy[share] || round >= s.sort_round ||
        s.chunks_sorted[round % s.counter_slots] != link_chunk_count(links, round)) {
      continue;
    }
    s.share_busy[share] = 1;
    s.next_share = (share + 1) % job.shares;
    task = Task{TaskKind::LINK, round, share};
    return true;
  }
  // Answering a segment of round r: round r published, and the walk through
  // round r - answer_rounds, whose answers it overwrites.
  if (s.next_segment < job.segment_count) {
    const uint32_t round = s.next_segment / job.segments_per_round;
    if (s.rounds_published > round &&
        (round < job.answer_rounds ||
         s.walked >= (round - job.answer_rounds + 1) * job.segments_per_round)) {
      if (s.next_segment == round * job.segments_per_round) {
        s.segments_answered[round % s.counter_slots] = 0;
      }
      task = Task{TaskKind::ANSWER, round, s.next_segment++};
      return true;
    }
  }
  return false;
}

// Books a finished task; returns whether the walk may have a segment to take.
bool finish_task(const Job& job, Schedule& s, const Task& task) {
  switch (task.kind) {
    case TaskKind::SORT:
      ++s.chunks_sorted[task.round % s.counter_slots];
      return false;
    case TaskKind::LINK:
      s.share_busy[task.index] = 0;
      ++s.share_rounds[task.index];
      s.rounds_linked = *std::min_element(s.share_rounds.begin(), s.share_rounds.end());
      return false;
    case TaskKind::PUBLISH:
      // Rounds are published in order, as far as every chunk of theirs is
      // handed out and done.
      ++s.chunks_published[task.round % s.counter_slots];
      while (s.rounds_published < s.publish_round &&
             s.chunks_published[s.rounds_published % s.counter_slots] ==
                 link_chunk_count(*job.links, s.rounds_published)) {
        ++s.rounds_published;
      }
      return false;
    case TaskKind::ANSWER:
      job.finished[finished_slot(job, task.index)] = task.index + 1;
      ++s.segments_answered[task.round % s.counter_slots];
      // Rounds are answered in order as far as every segment of theirs is
      // handed out and done.
      while (s.rounds_answered < job.round_count &&
             s.next_segment >=
                 std::min(job.segment_count, (s.rounds_answered + 1) * job.segments_per_round) &&
             s.segments_answered[s.rounds_answered % s.counter_slots] ==
                 segments_in_round(job, s.rounds_answered)) {
        ++s.rounds_answered;
      }
      return true;
  }
  return false;
}

void run_task(const Job& job, void* near, const Task& task) {
  switch (task.kind) {
    case TaskKind::SORT:
    case TaskKind::PUBLISH: {
      const uint32_t number = task.round * link_chunk_count(*job.links, 0) + task.index;
      const bool sorting = task.kind == TaskKind::SORT;
      note(job, sorting ? ParallelEvent::SORTING : ParallelEvent::PUBLISHING, number);
      if (sorting) {
        sort_link_chunk(*job.links, task.round, task.index);
      } else {
        publish_link_chunk(*job.links, task.round, task.index);
      }
      note(job, sorting ? ParallelEvent::SORTED : ParallelEvent::PUBLISHED, number);
      return;
    }
    case TaskKind::LINK: {
      const uint32_t number = task.round * job.shares + task.index;
      note(job, ParallelEvent::LINKING, number);
      link_share_round(*job.links, task.round, task.index);
      note(job, ParallelEvent::LINKED, number);
      return;
    }
    case TaskKind::ANSWER:
      note(job, ParallelEvent::ANSWERING, task.index);
      answer_segment(job, near, task.index);
      note(job, ParallelEvent::ANSWERED, task.index);
      return;
  }
}

void run_worker(const Job& job, Schedule& s, void* near) {
  std::unique_lock<std::mutex> lock(s.mutex);
  for (;;) {
    Task task;
    if (!take_task(job, s, task)) {
      // Every segment handed out: nothing is left to do.
      if (s.next_segment >= job.segment_count) return;
      s.work.wait(lock);
      continue;
    }
    lock.unlock();
    run_task(job, near, task);
    lock.lock();
    const bool walk_may_go_on = finish_task(job, s, task);
    // Any finished task may let others run; the last segment handed out lets
    // the idle workers stop.
    s.work.notify_all();
    if (walk_may_go_on) s.answered.notify_one();
  }
}

// What each worker of the pool runs: tasks of the schedule, with its own
// near records, until every segment is handed out.
struct WorkerShift {
  const Job* job;
  Schedule* schedule;
};

void run_worker_shift(void* context, uint32_t worker) {
  const WorkerShift& shift = *static_cast<const WorkerShift*>(context);
  run_worker(*shift.job, *shift.schedule, shift.job->near_memory + worker * shift.job->near_bytes);
}

// The walk over every segment's answers, in order, on the calling thread.
uint32_t walk_segments(const Job& job, Schedule& s, uint8_t* output, const ProgressSink& progress,
                       EncodeStats* stats) {
  TokenWalk walk = start_token_walk(job.input, job.input_size, output);
  for (uint32_t segment = 0; segment < job.segment_count; ++segment) {
    note(job, ParallelEvent::WALK_WAITING, segment);
    {
      std::unique_lock<std::mutex> lock(s.mutex);
      s.answered.wait(lock,
                      [&] { return job.finished[finished_slot(job, segment)] == segment + 1; });
    }
    note(job, ParallelEvent::WALKING, segment);
    const uint32_t start = segment * job.segment_size;
    const uint32_t* const answers = answers_of(job, segment);
    walk_tokens(
        walk, segment_end(job, start),
        [answers, start](uint32_t position) {
          return unpack_answer(answers[position - start], position);
        },
        progress);
    note(job, ParallelEvent::WALKED, segment);
    // Through a round, the walk frees its answers for the round after next.
    const bool round_walked =
        (segment + 1) % job.segments_per_round == 0 || segment + 1 == job.segment_count;
    {
      const std::lock_guard<std::mutex> lock(s.mutex);
      s.walked = segment + 1;
    }
    if (round_walked) s.work.notify_all();
  }
  return finish_token_walk(walk, stats);
}

// Null when the schedule's memory or synchronisation objects cannot be had.
std::unique_ptr<Schedule> make_schedule(const Job& job) {
  try {
    auto schedule = std::make_unique<Schedule>();
    schedule->counter_slots = std::max(LINK_SORTED_ROUNDS, job.answer_rounds);
    schedule->chunks_sorted.assign(schedule->counter_slots, 0);
    schedule->chunks_published.assign(schedule->counter_slots, 0);
    schedule->segments_answered.assign(schedule->counter_slots, 0);
    schedule->share_rounds.assign(job.shares, 0);
    schedule->share_busy.assign(job.shares, 0);
    return schedule;
  } catch (...) {
    return nullptr;
  }
}

// The plan's stream on the calling thread alone, in a workspace of the
// plan's size (which holds a one-thread encoder's).
uint32_t encode_alone(const uint8_t* input, uint32_t input_size, uint8_t* output,
                      const ParallelPlan& plan, void* workspace, uint64_t hash_seed,
                      const ProgressSink& progress, EncodeStats* stats) {
  if (plan.optimal) {
    return encode_optimal(input, input_size, output, plan.penalty, plan.piece_size, workspace,
                          hash_seed, progress, stats);
  }
  const WindowSearcher searcher = make_occurrence_searcher(input, input_size, workspace, hash_seed);
  return encode_buffer_with(input, input_size, output, searcher, progress, stats);
}

}  // namespace

ParallelPlan plan_parallel_encoding(uint32_t input_size, uint32_t threads, uint32_t segment_size) {
  if (threads == 0) threads = 1;
  if (segment_size == 0) {
    segment_size = DEFAULT_SEGMENT;
    threads = std::min(threads, std::max(1u, input_size / MIN_INPUT_PER_THREAD));
  }
  segment_size = std::min(segment_size, LINK_ROUND_MAX);
  const uint64_t segments = (uint64_t{input_size} + segment_size - 1) / segment_size;
  if (threads > segments) threads = static_cast<uint32_t>(segments);
  if (threads <= 1) {
    return ParallelPlan{1, 0, 0, occurrence_searcher_workspace_size(input_size)};
  }
  // Rounds of whole segments, of about DEFAULT_ROUND bytes but no more than
  // the input needs.
  const uint64_t per_round =
      std::min<uint64_t>(std::max<uint32_t>(1, DEFAULT_ROUND / segment_size), segments);
  const auto round_size = static_cast<uint32_t>(per_round * segment_size);
  const size_t workspace = std::max(layout_for(input_size, threads, segment_size, round_size).total,
                                    occurrence_searcher_workspace_size(input_size));
  return ParallelPlan{threads, segment_size, round_size, workspace};
}

ParallelPlan plan_optimal_encoding(uint32_t input_size, uint32_t threads, uint32_t piece_size,
                                   uint32_t penalty) {
  if (threads == 0) threads = 1;
  if (piece_size == 0) {
    piece_size = OPTIMAL_PIECE;
    threads = std::min(threads, std::max(1u, input_size / MIN_INPUT_PER_THREAD));
  }
  // A segment per piece, so no longer than a segment may be.
  piece_size = std::min(piece_size, LINK_ROUND_MAX);
  ParallelPlan plan = plan_parallel_encoding(input_size, threads, piece_size);
  // On one thread, or when no worker starts, encode_optimal codes alone.
  const size_t alone = optimal_encoder_workspace_size(input_size, piece_size);
  plan.workspace_size = plan.threads <= 1 ? alone : std::max(plan.workspace_size, alone);
  plan.optimal = true;
  plan.penalty = penalty;
  plan.piece_size = piece_size;
  return plan;
}

uint32_t encode_parallel(const uint8_t* input, uint32_t input_size, uint8_t* output,
                         const ParallelPlan& plan, void* workspace, uint64_t hash_seed,
                         const ProgressSink& progress, EncodeStats* stats,
                         const ParallelObserver* observer, WorkerPool* pool) {
  if (plan.threads <= 1) {
    return encode_alone(input, input_size, output, plan, workspace, hash_seed, progress, stats);
  }
  const WorkspaceLayout layout =
      layout_for(input_size, plan.threads, plan.segment_size, plan.round_size);
  uint8_t* memory = aligned_start(workspace);
  Job job;
  job.input = input;
  job.input_size = input_size;
  job.shares = shares_for(plan.threads);
  job.segment_size = plan.segment_size;
  job.round_size = plan.round_size;
  job.segments_per_round = plan.round_size / plan.segment_size;
  job.segment_count = (input_size + plan.segment_size - 1) / plan.segment_size;
  job.links =
      make_occurrence_links(input, input_size, job.shares, plan.round_size, memory, hash_seed);
  job.round_count = link_round_count(*job.links);
  job.answer_rounds = answer_rounds_for(plan.round_size);
  job.ring_rounds = link_ring_rounds(*job.links);
  memory += layout.links_bytes;
  job.answers = reinterpret_cast<uint32_t*>(memory);
  memory += layout.answer_bytes;
  job.finished = reinterpret_cast<uint32_t*>(memory);
  memory += layout.finished_bytes;
  job.near_memory = memory;
  job.near_bytes = layout.near_bytes;
  job.observer = observer;
  job.optimal = plan.optimal;
  job.penalty = plan.penalty;
  for (uint32_t slot = 0; slot < job.answer_rounds * job.segments_per_round; ++slot) {
    job.finished[slot] = 0;
  }

  // The schedule and the threads are the only things here that can fail;
  // whatever does not start leaves its share to the threads that did.
  const std::unique_ptr<Schedule> schedule = make_schedule(job);
  WorkerPool own_pool;
  WorkerPool& workers = pool != nullptr ? *pool : own_pool;
  const uint32_t started =
      schedule == nullptr ? 0 : std::min(workers.reserve(plan.threads), plan.threads);
  if (started == 0) {
    return encode_alone(input, input_size, output, plan, workspace, hash_seed, progress, stats);
  }
  WorkerShift shift{&job, schedule.get()};
  workers.start(started, run_worker_shift, &shift);
  const uint32_t size = walk_segments(job, *schedule, output, progress, stats);
  workers.wait();
  return size;
}

}  // namespace korvandel
