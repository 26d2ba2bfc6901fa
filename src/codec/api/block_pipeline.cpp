// Block-wise compression on every core, compress_blocks_parallel() of
// include/korvandel/korvandel.h. A job is one block in flight: its buffers,
// and a compressor object that keeps the block's workspace and helper
// threads from one block to the next. The jobs run on the threads of one
// worker pool, the calling thread among them, for the whole call; each job
// in turn takes the next block, reads it, codes it and, once every block
// before it has gone out, gives its stream a place in the output.
//
// Where the memory limit leaves room for one more stream buffer, a writer
// on one more worker of the pool writes the placed streams out in their
// order: a job hands its filled stream buffer over for a free one and goes
// on to its next block at once, so that its share of the threads does not
// wait for the write (a file system takes one file's writes one at a time
// anyway). Otherwise the job writes its stream itself.
//
// Each block is coded by Compressor::compress(), that is as
// compress_with_options() codes it, whatever thread or share of threads does
// it, and the checked framing's records are written by the frame's own
// writer (CheckedFrame) in the blocks' order: so the stream is
// compress_blocks()'s, byte for byte.
#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "block_accounting.h"
#include "checked_writer.h"
#include "compression_levels.h"
#include "compressor.h"
#include "heap_bytes.h"
#include "korvandel/korvandel_types.hpp"
#include "library_calls.h"
#include "planned_encoding.h"
#include "worker_pool.h"

namespace korvandel {
namespace {

constexpr uint64_t UNKNOWN_SIZE = UINT64_MAX;

// What the plan says each job gets.
struct JobLayout {
  uint32_t jobs;
  uint32_t threads_each;   // threads of every job ...
  uint32_t with_one_more;  // ... and one more for the first ones
  size_t limit_each;       // the workspace limit of each job's compressor (0: none)
  size_t limit_extra;      // of the jobs with one thread more
  size_t workspace;        // of all jobs together
  size_t block;            // the largest block the input gives
  size_t stream_room;      // a job's stream buffer: records before, stream, trailer after
  uint32_t spares;         // stream buffers beyond the jobs', for the writer (0: none)
};

size_t stream_room_of(size_t block, bool checked) {
  if (!checked) return compress_bound(block);
  const CheckedFrame fresh(static_cast<uint32_t>(block));
  return fresh.before_block_room() + compress_bound(block) + fresh.after_block_room();
}

JobLayout layout_jobs(uint64_t input_size, size_t block_size, unsigned threads, size_t memory_limit,
                      int level, bool checked) {
  const int resolved = resolve_level(level);
  const uint32_t asked = std::max<uint32_t>(1, threads_asked(threads));
  JobLayout layout{};
  layout.block =
      input_size == UNKNOWN_SIZE
          ? block_size
          : static_cast<size_t>(std::min<uint64_t>(block_size, std::max<uint64_t>(input_size, 1)));
  layout.stream_room = stream_room_of(layout.block, checked);
  const uint64_t blocks = input_size == UNKNOWN_SIZE
                              ? UINT64_MAX
                              : std::max<uint64_t>(1, (input_size + block_size - 1) / block_size);
  const size_t fixed = layout.block + layout.stream_room;
  const auto workspace_of = [&](uint32_t job_threads) {
    return plan_within(layout.block, job_threads, 0, resolved).workspace_size;
  };
  // How well `job_threads` threads share out one block: a block is coded in
  // pieces (segments, or stretches of the parallel encoder) of which it has
  // `pieces`, each thread taking the next, so threads idle in the last
  // round. One block at a time idles besides while it is read and written.
  const double pieces = std::max<uint32_t>(1, plan_within(layout.block, 4096, 0, resolved).threads);
  const auto share = [&](uint32_t job_threads) {
    if (job_threads >= pieces) return pieces / job_threads;
    const double rounds = std::ceil(pieces / job_threads);
    return pieces / (job_threads * rounds);
  };
  // Every way of sharing out the threads, `jobs` blocks at once on `each`
  // threads apiece, that fits the limit, weighed by the threads it keeps at
  // work; of those within a few hundredths of the best, the one that takes
  // the least memory: more blocks at once, or more threads, speed nothing
  // up once the threads are at work.
  const uint32_t useful = std::min<uint32_t>(asked, static_cast<uint32_t>(pieces));
  std::vector<size_t> workspaces(useful + 1, 0);
  for (uint32_t each = 1; each <= useful; ++each) workspaces[each] = workspace_of(each);
  struct Choice {
    uint32_t jobs = 0;
    uint32_t each = 0;
    uint64_t memory = 0;
    double score = 0;
  };
  std::vector<Choice> fitting;
  double best = 0;
  for (uint32_t each = 1; each <= useful; ++each) {
    const uint64_t most = std::min<uint64_t>(asked / each, blocks);
    for (uint64_t jobs = 1; jobs <= most; ++jobs) {
      const uint64_t memory = jobs * (uint64_t{fixed} + workspaces[each]);
      if (memory_limit != 0 && memory > uint64_t{fixed} + memory_limit) break;
      const double overlap = jobs == 1 && blocks > 1 ? 0.9 : 1.0;
      const double score = static_cast<double>(jobs * each) * share(each) * overlap;
      fitting.push_back({static_cast<uint32_t>(jobs), each, memory, score});
      best = std::max(best, score);
    }
  }
  const Choice* chosen = nullptr;
  for (const Choice& choice : fitting) {
    if (choice.score < 0.94 * best) continue;
    if (chosen == nullptr || choice.memory < chosen->memory) chosen = &choice;
  }
  if (chosen != nullptr) {
    layout.jobs = chosen->jobs;
    layout.threads_each = chosen->each;
    layout.with_one_more = 0;
    // Each job's compressor is held to what the plan gave it, so that a
    // block never takes more than its share.
    layout.limit_each = memory_limit != 0 ? workspaces[chosen->each] : 0;
    layout.limit_extra = 0;
    layout.workspace = static_cast<size_t>(chosen->jobs * uint64_t{workspaces[chosen->each]});
    // One stream buffer more lets the writer take a stream while its job
    // codes the next block, where the limit has room for it and there is a
    // next block. Only at the fast levels, which code a block in about the
    // time its stream takes to be written; at the others the write is a
    // small part of a block's time, and the buffer memory for nothing.
    if (blocks > 1 && settings_for_level(resolved).encoder == LevelEncoder::FAST &&
        (memory_limit == 0 ||
         chosen->memory + layout.stream_room <= uint64_t{fixed} + memory_limit))
      layout.spares = 1;
    return layout;
  }
  // Not even one thread fits: one block at a time, as compress_blocks()
  // codes it, which the limit then refuses.
  const EncodingPlan one = plan_within(layout.block, asked, memory_limit, resolved);
  layout.jobs = 1;
  layout.threads_each = one.threads;
  layout.with_one_more = 0;
  layout.limit_each = memory_limit;
  layout.limit_extra = 0;
  layout.workspace = one.workspace_size;
  return layout;
}

BlockPlan plan_of(const JobLayout& layout) {
  BlockPlan plan{};
  plan.jobs = layout.jobs;
  plan.threads = layout.jobs * layout.threads_each + layout.with_one_more;
  plan.block_threads = layout.threads_each + (layout.with_one_more != 0 ? 1 : 0);
  plan.memory = layout.jobs * (layout.block + layout.stream_room) + layout.workspace +
                layout.spares * layout.stream_room;
  return plan;
}

struct Run;

// A stream buffer the writer holds, with the placed stream in it.
struct Spare {
  HeapBytes buffer;
  const uint8_t* start = nullptr;
  size_t size = 0;
  uint64_t offset = 0;
};

// One block in flight: what it was read into and coded into, and the
// compressor that codes it.
struct Job {
  Run* run = nullptr;
  HeapBytes block;
  HeapBytes stream;
  EncodeStats stats{0, 0, 0};
  BlockProgress progress{nullptr, 0};  // with one job, the block's own reports
  std::unique_ptr<detail::Compressor> compressor;
};

// The state the jobs share. `mutex` guards everything below it.
struct Run {
  const BlockInput* input;
  const BlockOutput* output;
  size_t block_size;
  bool checked;
  const CompressOptions* options;
  bool block_reports;  // one job: its blocks report their own progress

  std::mutex mutex;
  std::condition_variable placed_one;  // a block went out, or the run failed
  std::mutex read_mutex;               // one read of a reader at a time, in order
  uint64_t next_block = 0;             // the next block to hand out
  bool input_ended = false;
  uint64_t read_bytes = 0;     // input taken so far
  uint64_t placed = 0;         // blocks given their place in the stream
  uint64_t placed_input = 0;   // their input bytes
  uint64_t stream_bytes = 0;   // stream bytes placed so far
  uint64_t written_bytes = 0;  // stream bytes handed to the output
  CodecStatus status = CodecStatus::ok;
  EncodeStats sum{0, 0, 0};
  CheckedFrame frame;
  // With a writer: the stream buffers it holds, and which of them wait to
  // be written (in the stream's order) or are free for a job to take.
  bool write_behind = false;
  std::unique_ptr<Spare[]> spares;
  std::vector<uint32_t> free_spares;
  std::deque<uint32_t> to_write;
  uint32_t jobs_running = 0;  // the writer ends once none is and it has written all

  Run(const BlockInput& in, const BlockOutput& out, size_t size, bool framed,
      const CompressOptions& opts, bool reports)
      : input(&in),
        output(&out),
        block_size(size),
        checked(framed),
        options(&opts),
        block_reports(reports),
        frame(static_cast<uint32_t>(size)) {}

  bool failed() {
    const std::lock_guard lock(mutex);
    return status != CodecStatus::ok;
  }

  // The first failure is the call's.
  void fail(CodecStatus why) {
    {
      const std::lock_guard lock(mutex);
      if (status == CodecStatus::ok) status = why;
    }
    placed_one.notify_all();
  }
};

struct BlockTaken {
  bool any;
  uint64_t index;
  size_t size;
};

// Takes the next block into the job's buffer: a reader's in order, under the
// read lock; a source's by its offset, read outside any lock.
BlockTaken take_block(Job& job) {
  Run& run = *job.run;
  if (run.input->source.read_at != nullptr) {
    uint64_t index = 0;
    uint64_t offset = 0;
    {
      const std::lock_guard lock(run.mutex);
      if (run.status != CodecStatus::ok) return {false, 0, 0};
      offset = run.next_block * run.block_size;
      if (offset >= run.input->size) return {false, 0, 0};
      index = run.next_block++;
    }
    const auto size =
        static_cast<size_t>(std::min<uint64_t>(run.block_size, run.input->size - offset));
    if (!run.input->source.read_at(run.input->source.context, offset, job.block.bytes, size)) {
      run.fail(CodecStatus::callback_failed);
      return {false, 0, 0};
    }
    const std::lock_guard lock(run.mutex);
    run.read_bytes += size;
    return {true, index, size};
  }

  const std::lock_guard read_lock(run.read_mutex);
  if (run.input_ended || run.failed()) return {false, 0, 0};
  const StreamReader& reader = run.input->reader;
  size_t filled = 0;
  while (filled < run.block_size) {
    if (filled == job.block.capacity &&
        !reserve(job.block, grown_block_capacity(filled, run.block_size), true)) {
      run.input_ended = true;
      run.fail(CodecStatus::out_of_memory);
      return {false, 0, 0};
    }
    const size_t room = job.block.capacity - filled;
    const size_t got = reader.read(reader.context, job.block.bytes + filled, room);
    if (got == 0) break;
    // More than it was asked for is a reader gone wrong, like a failed one.
    if (got == STREAM_READ_FAILED || got > room) {
      run.input_ended = true;
      {
        const std::lock_guard lock(run.mutex);
        run.read_bytes += filled;
      }
      run.fail(CodecStatus::callback_failed);
      return {false, 0, 0};
    }
    filled += got;
  }
  // A short block is the input's last; an input that fills its last block
  // exactly ends with an empty read, which adds nothing.
  if (filled < run.block_size) run.input_ended = true;
  const std::lock_guard lock(run.mutex);
  run.read_bytes += filled;
  if (filled == 0) return {false, 0, 0};
  return {true, run.next_block++, filled};
}

bool write_out(Run& run, uint64_t offset, const uint8_t* bytes, size_t size) {
  if (size == 0) return true;
  const BlockOutput& output = *run.output;
  if (output.sink.write_at != nullptr)
    return output.sink.write_at(output.sink.context, offset, bytes, size);
  return output.writer.write(output.writer.context, bytes, size);
}

// Tells the progress sink of the blocks placed so far; under the run's lock.
void report_placed(Run& run) {
  if (run.options->progress.report == nullptr) return;
  const uint64_t whole = run.input->source.read_at != nullptr ? run.input->size : run.read_bytes;
  run.options->progress.report(run.options->progress.context, static_cast<size_t>(run.placed_input),
                               static_cast<size_t>(whole));
}

// Codes the job's block, waits for its turn, frames it and sends it out.
// False once the run has failed.
bool code_and_place(Job& job, const BlockTaken& taken) {
  Run& run = *job.run;
  const size_t before =
      run.checked ? CheckedFrame(static_cast<uint32_t>(run.block_size)).before_block_room() : 0;
  job.progress.offset = taken.index * run.block_size;
  const CodecResult coded = job.compressor->compress(
      job.block.bytes, taken.size, job.stream.bytes + before, job.stream.capacity - before);
  if (coded.status != CodecStatus::ok) {
    run.fail(coded.status);
    return false;
  }

  std::unique_lock lock(run.mutex);
  // With a writer, the turn comes with a free buffer to swap the stream for.
  run.placed_one.wait(lock, [&] {
    return (run.placed == taken.index && (!run.write_behind || !run.free_spares.empty())) ||
           run.status != CodecStatus::ok;
  });
  if (run.status != CodecStatus::ok) return false;
  // The frame's records around the block, now that its place in the frame
  // is known: a header when it opens a frame, the trailer, and an index
  // when it fills its frame, for which the buffer may have to grow.
  uint8_t* start = job.stream.bytes + before;
  const uint8_t* end = start + coded.size;
  if (run.checked) {
    const size_t header = run.frame.before_block_room();
    const size_t after = run.frame.after_block_room();
    if (before + coded.size + after > job.stream.capacity &&
        !reserve(job.stream, before + coded.size + after, true)) {
      run.status = CodecStatus::out_of_memory;
      lock.unlock();
      run.placed_one.notify_all();
      return false;
    }
    start = job.stream.bytes + before - header;
    run.frame.write_before_block(start);
    end = run.frame.write_after_block(job.stream.bytes + before + coded.size, job.block.bytes,
                                      static_cast<uint32_t>(taken.size),
                                      static_cast<uint32_t>(coded.size));
    if (end == nullptr) {
      run.status = CodecStatus::out_of_memory;
      lock.unlock();
      run.placed_one.notify_all();
      return false;
    }
  }
  const auto size = static_cast<size_t>(end - start);
  const uint64_t offset = run.stream_bytes;
  run.stream_bytes += size;
  add_stats(run.sum, job.stats);
  if (run.options->stats != nullptr) *run.options->stats = run.sum;
  if (run.write_behind) {
    // The stream goes to the writer in the buffer it is in; the job keeps
    // coding in the free one.
    const uint32_t slot = run.free_spares.back();
    run.free_spares.pop_back();
    Spare& spare = run.spares[slot];
    std::swap(spare.buffer.bytes, job.stream.bytes);
    std::swap(spare.buffer.capacity, job.stream.capacity);
    spare.start = start;
    spare.size = size;
    spare.offset = offset;
    run.to_write.push_back(slot);
    run.placed_input += taken.size;
    ++run.placed;
    report_placed(run);
    lock.unlock();
    run.placed_one.notify_all();
    return true;
  }
  const bool in_order = run.output->sink.write_at == nullptr;
  if (in_order) {
    // A writer takes the stream in order: the block goes out before the
    // next one takes its place, and outside the lock, so that the other
    // jobs go on taking and reading blocks meanwhile.
    lock.unlock();
    const bool wrote = write_out(run, offset, start, size);
    lock.lock();
    if (!wrote) {
      if (run.status == CodecStatus::ok) run.status = CodecStatus::callback_failed;
      lock.unlock();
      run.placed_one.notify_all();
      return false;
    }
    run.written_bytes += size;
  }
  run.placed_input += taken.size;
  ++run.placed;
  report_placed(run);
  lock.unlock();
  run.placed_one.notify_all();
  if (in_order) return true;
  // A sink takes it at its place, beside the other jobs' writes.
  if (!write_out(run, offset, start, size)) {
    run.fail(CodecStatus::callback_failed);
    return false;
  }
  const std::lock_guard written(run.mutex);
  run.written_bytes += size;
  return true;
}

void run_job(Job& job) {
  for (;;) {
    const BlockTaken taken = take_block(job);
    if (!taken.any) break;
    if (!code_and_place(job, taken)) break;
  }
  Run& run = *job.run;
  {
    const std::lock_guard lock(run.mutex);
    --run.jobs_running;
  }
  run.placed_one.notify_all();
}

// The writer: the placed streams, in their order, until the jobs have ended
// and it has written them all. After a failed write nothing more goes out.
void run_writer(Run& run) {
  std::unique_lock lock(run.mutex);
  for (;;) {
    run.placed_one.wait(lock, [&] {
      return !run.to_write.empty() || run.jobs_running == 0 || run.status != CodecStatus::ok;
    });
    if (run.status != CodecStatus::ok || run.to_write.empty()) return;
    const uint32_t slot = run.to_write.front();
    run.to_write.pop_front();
    const Spare& spare = run.spares[slot];
    lock.unlock();
    const bool wrote = write_out(run, spare.offset, spare.start, spare.size);
    lock.lock();
    if (!wrote) {
      if (run.status == CodecStatus::ok) run.status = CodecStatus::callback_failed;
      lock.unlock();
      run.placed_one.notify_all();
      return;
    }
    run.written_bytes += spare.size;
    run.free_spares.push_back(slot);
    run.placed_one.notify_all();
  }
}

// What the pool's workers run: the jobs after the first, then the writer.
struct Workers {
  Job* jobs;
  uint32_t job_workers;
};

void run_worker(void* context, uint32_t worker) {
  const auto& workers = *static_cast<const Workers*>(context);
  if (worker < workers.job_workers) {
    run_job(workers.jobs[worker + 1]);
  } else {
    run_writer(*workers.jobs[0].run);
  }
}

void report_block_position(void* context, size_t position, size_t block_size) {
  report_in_whole_input(context, position, block_size);
}

}  // namespace

BlockPlan detail::compress_blocks_parallel_plan(uint64_t input_size, size_t block_size,
                                                const CompressOptions& options) {
  if (block_size == 0) return BlockPlan{};
  block_size = std::min(block_size, MAX_BUFFER_SIZE);
  // The framing's records are a few hundred bytes; the plan counts a
  // checked stream's, the larger.
  return plan_of(layout_jobs(input_size, block_size, options.threads, options.memory_limit,
                             options.level, true));
}

BlockCompressResult detail::compress_blocks_parallel(const BlockInput& input,
                                                     const BlockOutput& output, size_t block_size,
                                                     const CompressOptions& options,
                                                     StreamFraming framing) {
  const bool has_input = input.source.read_at != nullptr || input.reader.read != nullptr;
  const bool has_output = output.sink.write_at != nullptr || output.writer.write != nullptr;
  if (block_size == 0 || !has_input || !has_output || options.workspace != nullptr ||
      (framing != StreamFraming::bare && framing != StreamFraming::checked))
    return {CodecStatus::invalid_argument, 0, 0};
  if (block_size > MAX_BUFFER_SIZE) return {CodecStatus::too_large, 0, 0};
  if (options.stats != nullptr) *options.stats = EncodeStats{0, 0, 0};

  const bool checked = framing == StreamFraming::checked;
  const uint64_t size = input.source.read_at != nullptr ? input.size : UNKNOWN_SIZE;
  const JobLayout layout =
      layout_jobs(size, block_size, options.threads, options.memory_limit, options.level, checked);
  Run run(input, output, block_size, checked, options, layout.jobs == 1);

  // The jobs' compressors and buffers, made before any thread starts; a job
  // that cannot have them is not run, and with none the call has no memory.
  std::unique_ptr<Job[]> jobs(new (std::nothrow) Job[layout.jobs]);
  if (jobs == nullptr) return {CodecStatus::out_of_memory, 0, 0};
  uint32_t ready = 0;
  for (; ready < layout.jobs; ++ready) {
    Job& job = jobs[ready];
    job.run = &run;
    const bool one_more = ready < layout.with_one_more;
    CompressOptions own = options;
    own.threads = layout.threads_each + (one_more ? 1 : 0);
    own.memory_limit = one_more ? layout.limit_extra : layout.limit_each;
    own.stats = &job.stats;
    own.progress = ProgressSink{nullptr, nullptr};
    if (run.block_reports && options.progress.report != nullptr) {
      job.progress.sink = &options.progress;
      own.progress = ProgressSink{&job.progress, report_block_position};
    }
    job.compressor.reset(new (std::nothrow) Compressor(own, layout.block, StreamFraming::bare));
    // A source's blocks are read whole, so their buffer is had at once; a
    // reader's grows as it fills, as compress_blocks() lets it.
    const bool buffers =
        job.compressor != nullptr && reserve(job.stream, layout.stream_room, false) &&
        (input.source.read_at == nullptr || reserve(job.block, layout.block, false));
    if (!buffers) break;
  }
  if (ready == 0) return {CodecStatus::out_of_memory, 0, 0};

  // The writer's buffers, where the plan has room for them and the pool a
  // thread for it; else each job writes its own stream.
  WorkerPool pool;
  const uint32_t wanted = ready - 1 + (layout.spares != 0 ? 1 : 0);
  const uint32_t helpers = wanted != 0 ? pool.reserve(wanted) : 0;
  const uint32_t started = std::min(helpers, ready - 1);
  if (layout.spares != 0 && helpers > started) {
    run.spares.reset(new (std::nothrow) Spare[layout.spares]);
    bool all = run.spares != nullptr;
    for (uint32_t k = 0; all && k < layout.spares; ++k) {
      all = reserve(run.spares[k].buffer, layout.stream_room, false);
      if (all) run.free_spares.push_back(k);
    }
    run.write_behind = all;
    if (!all) run.free_spares.clear();
  }
  run.jobs_running = started + 1;
  Workers workers{jobs.get(), started};
  const uint32_t workers_started = started + (run.write_behind ? 1 : 0);
  if (workers_started != 0) pool.start(workers_started, run_worker, &workers);
  run_job(jobs[0]);
  if (workers_started != 0) pool.wait();

  BlockCompressResult result{run.status, run.read_bytes, run.written_bytes};
  if (run.status == CodecStatus::ok && checked) {
    // An empty input is still a checked stream: a frame of no blocks.
    HeapBytes records;
    if (!reserve(records, run.frame.end_room(), false)) {
      result.status = CodecStatus::out_of_memory;
    } else {
      const uint8_t* const end = run.frame.write_end(records.bytes);
      const auto count = static_cast<size_t>(end - records.bytes);
      if (!write_out(run, run.stream_bytes, records.bytes, count)) {
        result.status = CodecStatus::callback_failed;
      } else {
        result.stream_size += count;
      }
    }
  }
  return result;
}

}  // namespace korvandel
