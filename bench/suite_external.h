// lz4 and zstd beside Korvandel: their benchmark modes run on the same file,
// and their result lines read back.
#pragma once

#include <string>

#include "suite_common.h"

namespace korvandel::suite {

// Reads one result line such as
//   " =-dickens           :  10192446 ->   6428742 (1.585), 363.1 MB/s ,2880.3 MB/s"
//   " |-dickens           :  10192446 ->   2850277 (x3.576),   0.99 MB/s,  662.2 MB/s"
// Returns false when the line holds no size pair.
bool parse_result_line(const std::string& line, ExternalFigures& figures);

// The final figures of a benchmark run's whole output: the last line with
// both speeds, else the last with any.
ExternalFigures parse_external_output(const std::string& output);

// Runs the benchmark mode of every codec marked in `available` on `path`,
// whose size is `expected_size`, into row.external.
void run_external_codecs(const fs::path& path, uint64_t expected_size, const SuiteOptions& options,
                         const bool* available, FileRow& row);

}  // namespace korvandel::suite
