// Where the codec starts and joins its worker threads: every encoder that
// shares its work out goes through WorkerThreads, so that how threads are
// had (and what happens when the system refuses one) is decided here alone.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <thread>

namespace korvandel {

class WorkerThreads {
 public:
  WorkerThreads() = default;
  WorkerThreads(const WorkerThreads&) = delete;
  WorkerThreads& operator=(const WorkerThreads&) = delete;
  ~WorkerThreads() { join(); }

  // Starts up to `count` threads, thread i running a copy of task(i), and
  // returns how many started: when the system refuses a thread, neither it
  // nor any after it runs, and the caller's work must get done by those that
  // did (or by the calling thread when none did). Whatever `task` refers to
  // must outlive the threads.
  template <typename Task>
  uint32_t start(uint32_t count, const Task& task) {
    threads_.reset(new (std::nothrow) std::thread[count]);
    if (threads_ == nullptr) return 0;
    for (; started_ < count; ++started_) {
      try {
        threads_[started_] = std::thread(task, started_);
      } catch (...) {  // std::system_error, or std::bad_alloc for the thread's state
        break;
      }
    }
    return started_;
  }

  // Waits for every started thread to end.
  void join() {
    for (uint32_t i = 0; i < started_; ++i) threads_[i].join();
    started_ = 0;
  }

 private:
  std::unique_ptr<std::thread[]> threads_;
  uint32_t started_ = 0;
};

}  // namespace korvandel
