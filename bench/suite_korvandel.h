// Korvandel's own columns: the encoders timed on one thread and on several,
// the exhaustive reference, the decoder beside memcpy, the tool's benchmark
// mode; every stream checked against its input.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "suite_common.h"

namespace korvandel::suite {

// Encodes `count` bytes `runs` times, with the fast searcher or (fast false)
// the exhaustive one, on one thread; returns the stream of the first run and
// sets `rate` to the median time. A later run that writes a different stream
// is a problem, named after `what`.
std::vector<uint8_t> timed_encode(const uint8_t* bytes, uint32_t count, bool fast, int runs,
                                  Rate& rate, std::vector<std::string>& problems, const char* what);

// Times the one-thread encoder and the parallel one at each of
// options.thread_counts, in options.encode_runs rounds in which every
// contender encodes once in turn, into row.encode and row.threaded. Each
// workspace is allocated and touched before its clock starts. Returns the
// one-thread stream; a parallel stream that differs from it is a problem.
std::vector<uint8_t> time_encoders(const uint8_t* bytes, uint32_t count,
                                   const SuiteOptions& options, FileRow& row);

// Decodes the stream once and checks that it gives back `original`.
bool round_trips(const std::vector<uint8_t>& stream, const uint8_t* original, size_t count);

// Times decode_buffer on the stream and memcpy of the decoded size, sample by
// sample in turn, so that a burst of load from elsewhere hits both, into
// row.decode and row.copy.
void time_decode_and_copy(const std::vector<uint8_t>& stream, const uint8_t* original, size_t count,
                          const SuiteOptions& options, FileRow& row);

// Runs the tool's benchmark mode on the stream (written as NAME.Korvandel in
// `scratch`) into row.tool_mibs, and checks the file it decompressed.
void run_tool_benchmark(const std::vector<uint8_t>& stream, const uint8_t* original, size_t count,
                        const fs::path& scratch, const SuiteOptions& options, FileRow& row);

}  // namespace korvandel::suite
