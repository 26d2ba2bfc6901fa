// What every input of one run of korv shares, from the first file to the
// last: the options, the progress line, the mode for new files, the memory
// cap, and what -vv reports of the last coding. The run, the listing and the
// messages each take it, so that a message clears the progress line it would
// otherwise be drawn over.
#pragma once

#include <korvandel/korvandel.hpp>

#include <cstddef>
#include <cstdint>

#include "korv_budget.h"
#include "korv_options.h"
#include "korv_passthrough.h"
#include "korv_progress.h"

namespace korvandel::korv {

struct RunContext {
  const KorvOptions& options;
  ProgressLine progress;
  uint32_t new_file_mode;  // for outputs of standard input: 0666 less the umask
  size_t memory_cap = 0;   // -M, or the default cap
  // The last compression's budget and its block's plan, for -vv.
  CompressionBudget budget;
  BlockPlan pipeline{};  // how the library shares out its blocks
  CompressPlan plan{};
  // The threads the last decoding through an index was offered, for -vv; 0
  // when it decoded as the stream came.
  unsigned indexed_threads = 0;
  // The input's first bytes, when -dcf has read them to see what it is: the
  // decoding starts with them.
  const ProbedInput* probed = nullptr;
};

}  // namespace korvandel::korv
