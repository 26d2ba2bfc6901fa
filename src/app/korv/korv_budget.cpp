#include "korv_budget.h"

#include <unistd.h>

#include <algorithm>

namespace korvandel::korv {

size_t default_memory_cap() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page_size = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page_size <= 0) return LARGEST_DEFAULT_CAP;
  const uint64_t ram = static_cast<uint64_t>(pages) * static_cast<uint64_t>(page_size);
  return static_cast<size_t>(std::min<uint64_t>(ram / RAM_SHARE, LARGEST_DEFAULT_CAP));
}

CompressionBudget budget_for(const KorvOptions& options, uint64_t input_size, bool size_known,
                             size_t block_size, size_t cap) {
  CompressionBudget budget;
  budget.level = options.level;
  budget.threads = options.threads;
  budget.hard = options.memory_limit != 0;
  budget.block =
      size_known ? static_cast<size_t>(std::min<uint64_t>(input_size, block_size)) : block_size;
  const size_t ceiling = budget.hard ? options.memory_limit : cap;
  if (budget.hard || options.threads_given) {
    // Threads or memory asked for: the cap alone bounds them.
    budget.memory = ceiling;
  } else {
    // A small job takes little of a shared machine, a large one may take
    // up to its own size to go faster; a pipe, whose size nobody knows, the
    // smallest budget.
    const uint64_t grown = size_known ? std::max<uint64_t>(SMALLEST_DEFAULT_BUDGET, input_size)
                                      : SMALLEST_DEFAULT_BUDGET;
    budget.memory = static_cast<size_t>(std::min<uint64_t>(ceiling, grown));
  }
  const size_t fixed = budget.block + compress_bound(budget.block) + KORV_OWN_MEMORY;
  const size_t workspace = budget.memory > fixed ? budget.memory - fixed : 1;
  if (budget.hard) {
    // Below one thread's needs the library refuses, and korv says so.
    budget.memory_limit = workspace;
    return budget;
  }
  const size_t one_thread = compress_options_workspace_size(budget.block, 1, options.level);
  if (workspace < one_thread) {
    // The block and its stream alone need more than the default cap: the
    // stream asks for that block, so it is coded all the same, with the
    // cap bounding the match search's tables alone.
    budget.memory_limit = std::max(ceiling, one_thread);
  } else {
    budget.memory_limit = workspace;
  }
  return budget;
}

CompressPlan plan_of(const CompressionBudget& budget, size_t block) {
  CompressOptions options;
  options.threads = budget.threads;
  options.memory_limit = budget.memory_limit;
  options.level = budget.level;
  return compress_plan(block, options);
}

size_t memory_of(size_t block, const CompressPlan& plan) {
  return block + compress_bound(block) + plan.workspace_size + KORV_OWN_MEMORY;
}

}  // namespace korvandel::korv
