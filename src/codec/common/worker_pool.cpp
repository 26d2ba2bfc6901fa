#include "worker_pool.h"

#include <system_error>

namespace korvandel {

WorkerPool::~WorkerPool() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

uint32_t WorkerPool::reserve(uint32_t threads) noexcept {
  // A worker is made to exist before its thread starts: the vector's room is
  // had first, so that a thread once running is never without its place.
  while (threads_.size() < threads) {
    try {
      threads_.reserve(threads);
      // No batch runs now, so the worker waits for the ones after this count.
      threads_.emplace_back(&WorkerPool::run, this, static_cast<uint32_t>(threads_.size()), batch_);
    } catch (...) {  // std::system_error, or std::bad_alloc for the thread's state
      break;
    }
  }
  return static_cast<uint32_t>(threads_.size());
}

uint32_t WorkerPool::size() const noexcept {
  return static_cast<uint32_t>(threads_.size());
}

void WorkerPool::start(uint32_t count, WorkerTask task, void* context) noexcept {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    task_ = task;
    context_ = context;
    count_ = count;
    running_ = count;
    ++batch_;
  }
  wake_.notify_all();
}

void WorkerPool::wait() noexcept {
  std::unique_lock<std::mutex> lock(mutex_);
  done_.wait(lock, [this] { return running_ == 0; });
}

void WorkerPool::run(uint32_t worker, uint64_t seen) noexcept {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return stopping_ || batch_ != seen; });
    if (stopping_) return;
    seen = batch_;
    if (worker >= count_) continue;
    const WorkerTask task = task_;
    void* const context = context_;
    lock.unlock();
    task(context, worker);
    lock.lock();
    if (--running_ == 0) done_.notify_all();
  }
}

}  // namespace korvandel
