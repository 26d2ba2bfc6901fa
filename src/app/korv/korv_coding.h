// The coding itself, from one open file descriptor to another, in bounded
// memory: block-wise compression, and incremental decoding that writes each
// piece as soon as it is known to be right.
#pragma once

#include <korvandel/korvandel.h>

#include <cstddef>
#include <cstdint>

#include "korv_progress.h"

namespace korvandel::korv {

enum class CodingStatus {
  ok,
  read_failed,     // error: errno of the failed read
  write_failed,    // error: errno of the failed write
  invalid_stream,  // a token breaks the format's rules (offset: where)
  cut_short,       // the stream ends inside a token (offset: where it starts)
  out_of_memory,
  library_fault,  // codec: what the library said, for outcomes no input can cause
};

struct CodingOutcome {
  CodingStatus status = CodingStatus::ok;
  int error = 0;
  CodecStatus codec = CodecStatus::ok;
  uint64_t offset = 0;
  uint64_t read_bytes = 0;     // taken from the input
  uint64_t written_bytes = 0;  // given to the output (or, when testing, decoded)
  uint64_t hole_bytes = 0;     // of those, left as holes of a sparse output
};

struct CodingSettings {
  unsigned threads = 0;     // 0: every CPU the process may use
  size_t block_size = 0;    // 0: the library's default
  size_t memory_limit = 0;  // workspace bytes at most, 0 for no limit
  int level = 0;            // CompressOptions::level
  bool sparse = false;      // out_fd is a new regular file of korv's own: zeros may stay holes
};

// Compresses everything `in_fd` gives until its end into `out_fd`.
CodingOutcome compress_descriptor(int in_fd, int out_fd, const CodingSettings& settings,
                                  ProgressLine& progress);

// Decodes the stream `in_fd` gives until its end into `out_fd`, or, with
// out_fd -1, only checks it.
CodingOutcome decompress_descriptor(int in_fd, int out_fd, ProgressLine& progress,
                                    bool sparse = false);

}  // namespace korvandel::korv
