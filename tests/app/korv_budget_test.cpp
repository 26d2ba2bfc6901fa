// The memory korv gives a compression by default, and so its threads: it
// grows with the input from 256 MiB up to the cap, a pipe gets the least,
// -T and KORV_NBTHREADS leave the cap alone to bound them, and -M is a
// hard cap.
#include "korv_budget.h"

#include <gtest/gtest.h>
#include <korvandel/korvandel.hpp>

namespace korvandel::korv {
namespace {

constexpr size_t MiB = size_t{1} << 20;
constexpr size_t CAP = size_t{1} << 30;

TEST(KorvBudgetTest, DefaultMemoryGrowsWithTheInputWithinTheCap) {
  KorvOptions options;
  const struct {
    uint64_t size;
    bool known;
    size_t memory;
  } cases[] = {
      {30000000, true, SMALLEST_DEFAULT_BUDGET},
      {0, true, SMALLEST_DEFAULT_BUDGET},
      {600 * MiB, true, 600 * MiB},
      {size_t{4} << 30, true, CAP},
      {0, false, SMALLEST_DEFAULT_BUDGET},
  };
  for (const auto& c : cases) {
    const CompressionBudget budget = budget_for(options, c.size, c.known, 16 * MiB, CAP);
    EXPECT_EQ(budget.memory, c.memory) << c.size;
    EXPECT_FALSE(budget.hard);
    // What the library may take leaves room for the block and its stream.
    const CompressPlan plan = plan_of(budget, budget.block);
    EXPECT_LE(memory_of(budget.block, plan), budget.memory) << c.size;
  }
  // A regular file's block is no larger than the file; a pipe's is the
  // block size, whose length nobody knows yet.
  EXPECT_EQ(budget_for(options, 100000, true, 16 * MiB, CAP).block, 100000u);
  EXPECT_EQ(budget_for(options, 0, false, 16 * MiB, CAP).block, 16 * MiB);
  // A cap below 256 MiB is the budget.
  EXPECT_EQ(budget_for(options, 30000000, true, 16 * MiB, 200 * MiB).memory, 200 * MiB);
}

TEST(KorvBudgetTest, AThirtyMegabyteInputGetsThreadsWithin256MiB) {
  KorvOptions options;
  options.threads = 15;
  const CompressionBudget budget = budget_for(options, 30000000, true, 16 * MiB, CAP);
  const CompressPlan plan = plan_of(budget, budget.block);
  EXPECT_GT(plan.threads, 1u) << "the default leaves room for more than one thread";
  EXPECT_LE(memory_of(budget.block, plan), 256 * MiB);
}

TEST(KorvBudgetTest, ThreadsAskedForAreBoundByTheCapAlone) {
  KorvOptions options;
  options.exact = true;  // the exact ladder, whose tables are the largest
  options.threads = 15;
  options.threads_given = true;
  const CompressionBudget budget = budget_for(options, 30000000, true, 16 * MiB, CAP);
  EXPECT_EQ(budget.memory, CAP);
  const CompressPlan plan = plan_of(budget, budget.block);
  EXPECT_EQ(plan.threads, 15u);
  EXPECT_LE(memory_of(budget.block, plan), CAP);
}

TEST(KorvBudgetTest, ALargerBlockGetsTheThreadsOfADefaultOne) {
  KorvOptions options;
  options.exact = true;  // the exact ladder, whose tables are the largest
  options.threads = 15;
  const CompressionBudget reference = budget_for(options, 30000000, true, REFERENCE_BLOCK, CAP);
  const unsigned threads = plan_of(reference, reference.block).threads;
  // A bare stream's whole file of 38 MB, and one of 1.5 GiB, beyond the cap.
  for (const uint64_t size : {uint64_t{38000000}, uint64_t{3} << 29}) {
    const CompressionBudget budget = budget_for(options, size, true, MAX_BUFFER_SIZE, CAP);
    const CompressPlan plan = plan_of(budget, budget.block);
    EXPECT_EQ(plan.threads, threads) << size;
    EXPECT_EQ(memory_of(budget.block, plan), budget.memory) << size;
  }
  // A 38 MB file in default blocks gets them within 256 MiB.
  const CompressionBudget blocks = budget_for(options, 38000000, true, REFERENCE_BLOCK, CAP);
  EXPECT_EQ(blocks.memory, SMALLEST_DEFAULT_BUDGET);
  EXPECT_EQ(plan_of(blocks, blocks.block).threads, threads);
}

TEST(KorvBudgetTest, MemoryAskedForIsAHardCap) {
  KorvOptions options;
  options.exact = true;  // the exact ladder, whose tables are the largest
  options.memory_limit = 64 * MiB;
  CompressionBudget budget = budget_for(options, size_t{1} << 30, true, 16 * MiB, CAP);
  EXPECT_TRUE(budget.hard);
  EXPECT_EQ(budget.memory, 64 * MiB);
  // 16 MiB, its stream and one thread's 96 MiB of tables do not fit: the
  // library refuses the block, as korv then says.
  const CompressPlan plan = plan_of(budget, budget.block);
  EXPECT_GT(plan.workspace_size, budget.memory_limit);
  options.memory_limit = 4 * CAP;
  budget = budget_for(options, 30000000, true, 16 * MiB, CAP);
  EXPECT_EQ(budget.memory, 4 * CAP) << "-M above the default cap raises it";
}

TEST(KorvBudgetTest, TheDefaultCapIsAQuarterOfTheRamAtMostAndAGibibyte) {
  const size_t cap = default_memory_cap();
  EXPECT_LE(cap, LARGEST_DEFAULT_CAP);
  EXPECT_GT(cap, 0u);
}

}  // namespace
}  // namespace korvandel::korv
