// The coding itself, from one open file descriptor to another, in bounded
// memory: what both directions report, and incremental decoding that writes each piece as soon as
// it is known to be right: a checked block once its check has passed, a bare stream's bytes once
// their tokens are.
#pragma once

#include <korvandel/korvandel.hpp>

#include <cstddef>
#include <cstdint>

#include "korv_progress.h"

namespace korvandel::korv {

enum class CodingStatus {
  ok,
  read_failed,     // error: errno of the failed read
  write_failed,    // error: errno of the failed write
  invalid_stream,  // a token breaks the format's rules (offset: where; block: in which)
  cut_short,       // a bare stream ends inside a token (offset: where it starts)
  check_failed,    // a checked stream's checks refuse it (fault, block, offset)
  incomplete,      // the stream ends inside a checked stream (offset: its end; block)
  out_of_memory,
  memory_limit,   // decoding it takes more memory than -M gives, on one thread
  library_fault,  // codec: what the library said, for outcomes no input can cause
};

struct CodingOutcome {
  CodingStatus status = CodingStatus::ok;
  int error = 0;
  CodecStatus codec = CodecStatus::ok;
  uint64_t offset = 0;
  StreamFault fault = StreamFault::none;
  uint64_t block = 0;            // 1 for the stream's first; 0 outside every block
  uint64_t read_bytes = 0;       // taken from the input
  uint64_t written_bytes = 0;    // given to the output (or, when testing, decoded)
  uint64_t hole_bytes = 0;       // of those, left as holes of a sparse output
  uint64_t frames = 0;           // checked frames read
  uint64_t blocks = 0;           // checked blocks verified
  uint64_t unchecked_bytes = 0;  // decoded bytes that no check covered
};

struct CodingSettings {
  unsigned threads = 0;     // 0: every CPU the process may use
  size_t block_size = 0;    // 0: the default of the framing
  size_t memory_limit = 0;  // workspace bytes at most, 0 for no limit
  bool checked = true;      // a checked stream (compressing), verified (decoding)
  int level = 0;            // CompressOptions::level
  bool sparse = false;      // out_fd is a new regular file of korv's own: zeros may stay holes
  // Decoding: the stream's first bytes, already read from in_fd (by a look
  // at what the input is), decoded before what in_fd gives next.
  const uint8_t* prefix = nullptr;
  size_t prefix_size = 0;
  // Decoding: the bytes korv may take in all (-M), 0 for no limit; a checked
  // block held until verified is refused beyond it.
  size_t decode_memory_limit = 0;
  // Decoding into an output that is thrown away unless the whole stream
  // passes (korv's own temporary file; none when testing): bytes go out as
  // they are decoded, so memory does not grow with the block size.
  bool unverified_ok = false;
};

// Decodes the stream `in_fd` gives until its end into `out_fd`, or, with
// out_fd -1, only checks it; with settings.checked, verifying a checked
// stream's every check and refusing no-op tokens outside its framing, and
// holding each checked block back until its check has passed.
CodingOutcome decompress_descriptor(int in_fd, int out_fd, const CodingSettings& settings,
                                    ProgressLine& progress);

// The decoded bytes `outcome` reports as unchecked, and the rest, say what a
// run verified.
inline bool fully_checked(const CodingOutcome& outcome) {
  return outcome.frames != 0 && outcome.unchecked_bytes == 0;
}

}  // namespace korvandel::korv
