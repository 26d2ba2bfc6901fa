// korv -b: each file compressed and expanded in memory, again and again, and
// its ratio and speeds printed as zstd -b and lz4 -b print theirs, so that
// speed claims can be checked on one's own data with a familiar tool.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "korv_options.h"

namespace korvandel::korv {

// The levels a benchmark runs, from the first to the last, the exact level
// (0) left out where the range crosses it: it lies off the levels' curve.
std::vector<int> benchmark_levels(const KorvOptions& options);

// One line of the benchmark, as zstd prints it:
// " 3#dickens           :  10192446 ->   4197881 (x2.428),   9.1 MB/s, 1606.4 MB/s".
std::string benchmark_line(int level, const std::string& name, uint64_t size, uint64_t compressed,
                           double compress_seconds, double decompress_seconds);

// Runs the benchmark over `files` at every level asked for, with the
// threads and the memory a compression would get (`memory_cap`: -M or the
// default cap), printing a line per file and level on standard output, and
// one for all the files at each level when there are several. False when a
// file could not be read or a round trip failed (said on standard error).
bool run_benchmark(const KorvOptions& options, const std::vector<std::string>& files,
                   size_t memory_cap);

}  // namespace korvandel::korv
