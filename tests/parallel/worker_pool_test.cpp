// The worker pool on its own, with more workers than the machine has cores,
// and the parallel encoder on a pool kept from one input to the next, as a
// compressor object keeps it. Run under ThreadSanitizer by the test command.
#include "worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "support/generated_inputs.h"
#include "support/parallel_test_support.h"

namespace korvandel {
namespace {

// More workers than cores, whatever the machine.
uint32_t many_workers() {
  return 2 * std::max(1u, std::thread::hardware_concurrency()) + 3;
}

struct Tally {
  std::vector<std::atomic<uint32_t>> runs;  // by worker number
  explicit Tally(uint32_t workers) : runs(workers) {}
};

void count_run(void* context, uint32_t worker) {
  static_cast<Tally*>(context)->runs.at(worker).fetch_add(1);
}

TEST(WorkerPoolTest, EachBatchRunsOnceOnEachOfItsWorkers) {
  WorkerPool pool;
  const uint32_t workers = many_workers();
  ASSERT_EQ(pool.reserve(workers), workers);
  EXPECT_EQ(pool.size(), workers);
  Tally tally(workers);
  // Batches of every width, the whole pool, one worker and none among them.
  for (uint32_t round = 0; round < 50; ++round) {
    for (const uint32_t count : {workers, 1u, round % workers, 0u}) {
      for (auto& runs : tally.runs) runs.store(0);
      pool.start(count, count_run, &tally);
      pool.wait();
      for (uint32_t w = 0; w < workers; ++w) {
        ASSERT_EQ(tally.runs[w].load(), w < count ? 1u : 0u)
            << "worker " << w << " of a batch of " << count << " in round " << round;
      }
    }
  }
}

struct Counter {
  std::atomic<uint64_t> total{0};
};

void add_worker(void* context, uint32_t worker) {
  static_cast<Counter*>(context)->total.fetch_add(worker + 1);
}

TEST(WorkerPoolTest, GrowsBetweenBatchesAndNewWorkersJoinTheNextOne) {
  WorkerPool pool;
  EXPECT_EQ(pool.size(), 0u);
  EXPECT_EQ(pool.reserve(0), 0u);
  Counter counter;
  uint64_t expected = 0;
  for (uint32_t grown = 1; grown <= many_workers(); grown += 3) {
    ASSERT_EQ(pool.reserve(grown), grown);
    // Right after the threads start: a worker must not miss the batch.
    pool.start(grown, add_worker, &counter);
    pool.wait();
    expected += uint64_t{grown} * (grown + 1) / 2;
    EXPECT_EQ(counter.total.load(), expected);
  }
  // Asking for fewer keeps the ones it has.
  const uint32_t held = pool.size();
  EXPECT_EQ(pool.reserve(1), held);
}

TEST(WorkerPoolTest, IdleAndFreshPoolsEndCleanly) {
  { WorkerPool never_used; }
  {
    WorkerPool idle;
    idle.reserve(many_workers());
  }
  WorkerPool used;
  used.reserve(4);
  Counter counter;
  used.start(4, add_worker, &counter);
  used.wait();
  EXPECT_EQ(counter.total.load(), 10u);
}

// One pool across many encodings of other inputs and thread counts, more
// threads than cores among them: every stream, counter and progress report
// that of the one-thread encoder.
TEST(WorkerPoolTest, ParallelEncoderOnAKeptPool) {
  using testing_support::capture_encoding;
  WorkerPool pool;
  const std::vector<std::vector<uint8_t>> inputs = {
      testing_support::wordy_bytes(300000, 1), testing_support::random_bytes(200000, 4, 2),
      std::vector<uint8_t>(150000, 0), testing_support::periodic_bytes(250000, 8192, 3)};
  const uint32_t thread_counts[] = {many_workers(), 2, 5, many_workers() / 2 + 1};
  for (size_t i = 0; i < inputs.size() * 2; ++i) {
    const std::vector<uint8_t>& input = inputs[i % inputs.size()];
    const uint32_t threads = thread_counts[i % 4];
    const auto size = static_cast<uint32_t>(input.size());
    // Short segments, so that every worker has some.
    const ParallelPlan plan = plan_parallel_encoding(size, threads, 4096);
    ASSERT_EQ(plan.threads, threads);
    std::vector<uint8_t> workspace(plan.workspace_size);
    SCOPED_TRACE("input " + std::to_string(i % inputs.size()) + " on " + std::to_string(threads) +
                 " threads");
    const testing_support::Encoding got = capture_encoding(
        input.size(), [&](uint8_t* output, const ProgressSink& progress, EncodeStats* stats) {
          return encode_parallel(input.data(), size, output, plan, workspace.data(), i, progress,
                                 stats, nullptr, &pool);
        });
    testing_support::expect_same_encoding(got, testing_support::encode_on_one_thread(input));
    EXPECT_GE(pool.size(), threads);
  }
}

}  // namespace
}  // namespace korvandel
