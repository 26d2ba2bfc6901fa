#include "korv_budget.h"

#include <unistd.h>

#include <algorithm>

namespace korvandel::korv {

size_t block_size_of(const KorvOptions& options) {
  if (options.block_size != 0) return options.block_size;
  return options.check ? DEFAULT_CHECKED_BLOCK_SIZE : DEFAULT_BLOCK_SIZE;
}

size_t default_memory_cap() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page_size = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page_size <= 0) return LARGEST_DEFAULT_CAP;
  const uint64_t ram = static_cast<uint64_t>(pages) * static_cast<uint64_t>(page_size);
  return static_cast<size_t>(std::min<uint64_t>(ram / RAM_SHARE, LARGEST_DEFAULT_CAP));
}

namespace {

// What a block of `block` bytes takes apart from the match search's tables.
size_t block_memory(size_t block) {
  return block + compress_bound(block) + KORV_OWN_MEMORY;
}

// The threads the smallest default budget (or a smaller cap) gives a block
// of REFERENCE_BLOCK bytes (or a shorter one): what no block is given fewer
// of.
unsigned reference_threads(const KorvOptions& options, size_t block, size_t cap) {
  const size_t reference = std::min(block, REFERENCE_BLOCK);
  const size_t budget = std::min(SMALLEST_DEFAULT_BUDGET, cap);
  const size_t fixed = block_memory(reference);
  CompressOptions within;
  within.threads = options.threads;
  within.level = library_level(options);
  within.memory_limit = budget > fixed ? budget - fixed : 1;
  return compress_plan(reference, within).threads;
}

}  // namespace

CompressionBudget budget_for(const KorvOptions& options, uint64_t input_size, bool size_known,
                             size_t block_size, size_t cap) {
  CompressionBudget budget;
  budget.level = library_level(options);
  budget.threads = options.threads;
  budget.hard = options.memory_limit != 0;
  budget.block =
      size_known ? static_cast<size_t>(std::min<uint64_t>(input_size, block_size)) : block_size;
  const size_t fixed = block_memory(budget.block);
  if (budget.hard) {
    // -M: korv's memory in all, the threads within it; below one thread's
    // needs the library refuses, and korv says so.
    budget.memory = options.memory_limit;
    budget.memory_limit = budget.memory > fixed ? budget.memory - fixed : 1;
    return budget;
  }
  if (options.threads_given) {
    // Threads asked for: the cap alone bounds them.
    budget.memory = cap;
  } else {
    // A small job takes little of a shared machine, a large one may take
    // up to its own size to go faster; a pipe, whose size nobody knows, the
    // smallest budget.
    const uint64_t grown = size_known ? std::max<uint64_t>(SMALLEST_DEFAULT_BUDGET, input_size)
                                      : SMALLEST_DEFAULT_BUDGET;
    budget.memory = static_cast<size_t>(std::min<uint64_t>(cap, grown));
  }
  // A block larger than the default one (a bare stream's whole file, a
  // --block-size) needs more for itself and its stream, which its stream
  // asks for; it is given that and still the threads a default block gets,
  // the cap or not, rather than be coded on one thread.
  const size_t floor =
      fixed + compress_options_workspace_size(
                  budget.block, reference_threads(options, budget.block, cap), budget.level);
  budget.memory = std::max(budget.memory, floor);
  budget.memory_limit = budget.memory - fixed;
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
