// The codec's worker threads: the one place that starts them, for the
// encoders and the decoder of blocks on threads alike. A pool keeps its
// threads asleep between batches, so that a compressor object that codes one
// input after another starts its threads once; a call without such an
// object makes a pool for itself and its threads end with the call.
//
// A batch runs one task on each of the first `count` workers while the
// calling thread goes on with its own part, and wait() returns once every
// one of them has returned. One batch runs at a time, from one thread: the
// pool belongs to whoever started it, as its compressor object does.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace korvandel {

using WorkerTask = void (*)(void* context, uint32_t worker);

class WorkerPool {
 public:
  WorkerPool() = default;
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;
  // Stops the workers and joins them; no batch may be running.
  ~WorkerPool();

  // Makes the pool hold at least `threads` workers (up to that many: none
  // beyond what it had is started when it has enough) and returns how many it
  // holds, fewer than asked when the system refused a thread. Never while a
  // batch runs.
  uint32_t reserve(uint32_t threads) noexcept;

  uint32_t size() const noexcept;

  // Runs task(context, w) on workers w = 0 .. count - 1 (count at most
  // size()) and returns at once; wait() before the next start.
  void start(uint32_t count, WorkerTask task, void* context) noexcept;

  // Returns once every task of the batch has returned.
  void wait() noexcept;

 private:
  // The loop of worker number `worker`, made when `seen` batches had started.
  void run(uint32_t worker, uint64_t seen) noexcept;

  mutable std::mutex mutex_;
  std::condition_variable wake_;  // workers wait here for a batch or the end
  std::condition_variable done_;  // wait() waits here for the batch's last task
  std::vector<std::thread> threads_;
  uint64_t batch_ = 0;  // batches started so far
  uint32_t count_ = 0;  // workers of the current batch
  uint32_t running_ = 0;
  WorkerTask task_ = nullptr;
  void* context_ = nullptr;
  bool stopping_ = false;
};

}  // namespace korvandel
