#include "segment_runner.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "stream_format.h"
#include "workspace_alignment.h"

namespace korvandel {
namespace {

uint32_t add_held(uint32_t a, uint32_t b) {
  return b > UINT32_MAX - a ? UINT32_MAX : a + b;
}

// The counters of the segments so far, and whether the last one's stream
// ended with a run of 7 literals.
struct Tally {
  EncodeStats counters{0, 0, 0};
  bool after_full_run = false;
};

// Folds a segment's counters and reports into the encoding's, in order.
void take_record(const SegmentRecord& record, const uint32_t* reports, uint32_t input_size,
                 const ProgressSink& progress, Tally& tally) {
  EncodeStats& counters = tally.counters;
  const uint32_t joined = tally.after_full_run && record.starts_with_literal ? 1 : 0;
  counters.full_literal_runs =
      add_held(counters.full_literal_runs, add_held(record.counters.full_literal_runs, joined));
  counters.tiny_window_tiny_matches =
      add_held(counters.tiny_window_tiny_matches, record.counters.tiny_window_tiny_matches);
  counters.tiny_window_short_matches =
      add_held(counters.tiny_window_short_matches, record.counters.tiny_window_short_matches);
  tally.after_full_run = record.ends_with_full_run;
  if (progress.report == nullptr) return;
  for (uint32_t i = 0; i < record.report_count; ++i) {
    progress.report(progress.context, reports[i], input_size);
  }
}

// Where the workspace's parts lie.
struct Layout {
  size_t table_bytes;   // per thread
  size_t slot_bytes;    // per output slot: the stream, then its reports
  size_t stream_bytes;  // of a slot
  uint32_t slots;
  size_t total;
};

Layout layout_for(uint32_t input_size, uint32_t threads, uint32_t segment_size,
                  size_t table_bytes) {
  Layout layout;
  layout.table_bytes = align_up(table_bytes);
  // A single thread codes straight into the output, and its one slot holds
  // only the progress positions.
  layout.stream_bytes = threads <= 1 ? 0 : align_up(max_encoded_size(segment_size) + 16);
  layout.slot_bytes =
      layout.stream_bytes + align_up(sizeof(uint32_t) * reports_per_segment(segment_size));
  // Several threads code up to two segments each ahead of the one being
  // copied into place, and never more segments than the input has: a
  // block of a few segments on as many threads would otherwise be planned
  // (and budgeted) slots it never fills.
  const uint64_t segments = (uint64_t{input_size} + segment_size - 1) / segment_size;
  layout.slots =
      threads <= 1
          ? 1
          : static_cast<uint32_t>(std::clamp<uint64_t>(segments, threads, uint64_t{2} * threads));
  layout.total =
      WORKSPACE_ALIGNMENT + threads * layout.table_bytes + layout.slots * layout.slot_bytes;
  return layout;
}

// What a slot of a coding on several threads holds.
enum class SlotState : uint8_t {
  FREE,     // nothing, or a segment whose stream and record are done with
  CODING,   // a segment being coded into it
  CODED,    // a coded segment, waiting for those before it to take their places
  PLACING,  // a segment whose stream is being copied to its place
  PLACED,   // a segment in place, whose record the calling thread has yet to take
};

// The shared state of a coding on several threads. Segments are handed out
// in order, each coded into a slot; a segment takes its place in the output
// once every segment before it has (its place follows from their sizes), and
// whichever worker finds it ready copies it there, so that the copying is
// shared out like the coding.
struct Job {
  const uint8_t* input;
  uint32_t input_size;
  uint8_t* output;
  uint32_t segment_size;
  uint32_t segment_count;
  const SegmentCoder* coder;
  uint32_t threads;  // of the plan, which lays out the workspace
  bool account;      // counters and progress asked for
  uint8_t* memory;   // aligned start of the workspace
  Layout layout;

  std::mutex mutex;
  std::condition_variable placed_one;  // the calling thread waits here for segments in place
  std::condition_variable freed;       // workers wait here for a slot
  uint32_t next_segment = 0;           // the next one to hand out
  uint32_t claimed = 0;                // segments given their place, in order
  uint32_t placed = 0;                 // segments copied to their place
  uint32_t size = 0;                   // stream bytes of the segments claimed
  std::vector<SlotState> states;       // by slot
  std::vector<uint32_t> segments;      // by slot: the segment it holds
  std::vector<uint32_t> offsets;       // by slot: where its segment goes in the output
  std::vector<SegmentRecord> records;  // by slot
};

uint8_t* tables_of(const Job& job, uint32_t worker) {
  return job.memory + worker * job.layout.table_bytes;
}

uint8_t* slot_stream(const Job& job, uint32_t slot) {
  return job.memory + job.threads * job.layout.table_bytes + slot * job.layout.slot_bytes;
}

uint32_t* slot_reports(const Job& job, uint32_t slot) {
  return reinterpret_cast<uint32_t*>(slot_stream(job, slot) + job.layout.stream_bytes);
}

// Codes segments with the tables of `worker` until none is left, and copies
// to its place every segment that its own completes the prefix of.
void run_worker(Job& job, uint32_t worker) {
  uint8_t* const tables = tables_of(job, worker);
  const uint32_t slots = job.layout.slots;
  std::vector<uint32_t> claims;
  claims.reserve(slots);
  std::unique_lock<std::mutex> lock(job.mutex);
  for (;;) {
    job.freed.wait(lock, [&] {
      return job.next_segment >= job.segment_count ||
             job.states[job.next_segment % slots] == SlotState::FREE;
    });
    if (job.next_segment >= job.segment_count) return;
    const uint32_t segment = job.next_segment++;
    const uint32_t slot = segment % slots;
    job.states[slot] = SlotState::CODING;
    job.segments[slot] = segment;
    lock.unlock();
    const uint32_t start = segment * job.segment_size;
    const uint32_t end = std::min(job.input_size - start, job.segment_size) + start;
    const SegmentRecord record =
        job.coder->code(job.coder->context, job.input, job.input_size, start, end, tables,
                        job.account, slot_stream(job, slot), slot_reports(job, slot));
    lock.lock();
    job.records[slot] = record;
    job.states[slot] = SlotState::CODED;
    // Every segment whose predecessors are all placed or being placed now
    // has its place.
    claims.clear();
    while (job.claimed < job.segment_count) {
      const uint32_t next = job.claimed % slots;
      if (job.states[next] != SlotState::CODED || job.segments[next] != job.claimed) break;
      job.states[next] = SlotState::PLACING;
      job.offsets[next] = job.size;
      job.size += job.records[next].size;
      ++job.claimed;
      claims.push_back(next);
    }
    if (claims.empty()) continue;
    lock.unlock();
    for (const uint32_t claim : claims) {
      std::memcpy(job.output + job.offsets[claim], slot_stream(job, claim),
                  job.records[claim].size);
    }
    lock.lock();
    for (const uint32_t claim : claims) {
      job.states[claim] = job.account ? SlotState::PLACED : SlotState::FREE;
    }
    job.placed += static_cast<uint32_t>(claims.size());
    if (!job.account) job.freed.notify_all();
    job.placed_one.notify_one();
  }
}

void run_worker_task(void* context, uint32_t worker) {
  run_worker(*static_cast<Job*>(context), worker);
}

// The coding on the calling thread alone, straight into the output: each
// segment's stream lands right behind the one before, and whatever a
// segment's last match token stores beyond its stream, the next segment
// overwrites (the input's last bytes are literals, written exactly).
uint32_t encode_alone(const uint8_t* input, uint32_t input_size, uint8_t* output,
                      const SegmentCoder& coder, uint32_t segment_size, uint8_t* tables,
                      uint32_t* reports, const ProgressSink& progress, bool account, Tally& tally) {
  uint32_t out = 0;
  for (uint32_t start = 0; start < input_size;
       start += std::min(input_size - start, segment_size)) {
    const uint32_t end = std::min(input_size - start, segment_size) + start;
    const SegmentRecord record = coder.code(coder.context, input, input_size, start, end, tables,
                                            account, output + out, reports);
    out += record.size;
    take_record(record, reports, input_size, progress, tally);
  }
  return out;
}

}  // namespace

SegmentPlan plan_segments(uint32_t input_size, uint32_t threads, uint32_t segment_size,
                          uint32_t largest, size_t table_bytes) {
  if (threads == 0) threads = 1;
  if (segment_size == 0 || segment_size > largest) segment_size = largest;
  segment_size = (segment_size + MAX_LITERAL_RUN - 1) / MAX_LITERAL_RUN * MAX_LITERAL_RUN;
  const uint64_t segments = (uint64_t{input_size} + segment_size - 1) / segment_size;
  if (threads > segments) threads = static_cast<uint32_t>(std::max<uint64_t>(segments, 1));
  return SegmentPlan{threads, segment_size,
                     layout_for(input_size, threads, segment_size, table_bytes).total};
}

uint32_t encode_segments(const uint8_t* input, uint32_t input_size, uint8_t* output,
                         const SegmentCoder& coder, const SegmentPlan& plan, void* workspace,
                         const ProgressSink& progress, EncodeStats* stats, WorkerPool* pool) {
  Tally tally;
  const bool account = progress.report != nullptr || stats != nullptr;
  const Layout layout = layout_for(input_size, plan.threads, plan.segment_size, coder.table_bytes);
  uint8_t* const memory = aligned_start(workspace);
  uint32_t size = 0;
  if (plan.threads <= 1) {
    size =
        encode_alone(input, input_size, output, coder, plan.segment_size, memory,
                     reinterpret_cast<uint32_t*>(memory + layout.table_bytes + layout.stream_bytes),
                     progress, account, tally);
  } else {
    std::unique_ptr<Job> job;
    try {
      job = std::make_unique<Job>();
      job->states.assign(layout.slots, SlotState::FREE);
      job->segments.assign(layout.slots, 0);
      job->offsets.assign(layout.slots, 0);
      job->records.assign(layout.slots, SegmentRecord{0, 0, EncodeStats{0, 0, 0}, false, false});
    } catch (...) {
      job.reset();
    }
    uint32_t started = 0;
    WorkerPool own_pool;
    WorkerPool& workers = pool != nullptr ? *pool : own_pool;
    // Without accounts to keep, the calling thread codes too, with the last
    // tables; with them, it takes the segments' records in order and reports
    // their progress as they come.
    const uint32_t helpers = account ? plan.threads : plan.threads - 1;
    if (job != nullptr) {
      job->input = input;
      job->input_size = input_size;
      job->output = output;
      job->segment_size = plan.segment_size;
      job->segment_count =
          static_cast<uint32_t>((uint64_t{input_size} + plan.segment_size - 1) / plan.segment_size);
      job->coder = &coder;
      job->account = account;
      job->memory = memory;
      job->layout = layout;
      job->threads = plan.threads;
      started = std::min(workers.reserve(helpers), helpers);
      if (started != 0) workers.start(started, run_worker_task, job.get());
    }
    if (started == 0) {
      size = encode_alone(input, input_size, output, coder, plan.segment_size, memory,
                          reinterpret_cast<uint32_t*>(memory + plan.threads * layout.table_bytes +
                                                      layout.stream_bytes),
                          progress, account, tally);
    } else {
      Job& shared = *job;
      if (account) {
        for (uint32_t segment = 0; segment < shared.segment_count; ++segment) {
          const uint32_t slot = segment % layout.slots;
          {
            std::unique_lock<std::mutex> lock(shared.mutex);
            shared.placed_one.wait(lock, [&] {
              return shared.states[slot] == SlotState::PLACED && shared.segments[slot] == segment;
            });
          }
          take_record(shared.records[slot], slot_reports(shared, slot), input_size, progress,
                      tally);
          {
            const std::lock_guard<std::mutex> lock(shared.mutex);
            shared.states[slot] = SlotState::FREE;
          }
          shared.freed.notify_all();
        }
      } else {
        run_worker(shared, started);
        std::unique_lock<std::mutex> lock(shared.mutex);
        shared.placed_one.wait(lock, [&] { return shared.placed == shared.segment_count; });
      }
      if (started != 0) workers.wait();
      size = shared.size;
    }
  }
  if (stats != nullptr) *stats = tally.counters;
  return size;
}

}  // namespace korvandel
