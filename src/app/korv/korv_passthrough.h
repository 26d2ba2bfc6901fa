// -d -c -f as zcat -f and zstd -dcf do it: data that is not a Korvandel
// stream is copied to the output unchanged, so that a script reads "maybe
// compressed" files through one command.
//
// What is decoded: data that begins with a checked stream's header, as the
// library's own decoder reads it (korv writes checked streams unless told
// --no-check), and any input whose name ends in the suffix. Everything else,
// a bare stream on standard input included, is copied through: a plain file
// is never taken for a bare stream that happens to decode, since nearly any
// bytes begin as a valid one.
#pragma once

#include <cstddef>
#include <cstdint>

#include "byte_buffer.h"
#include "korv_coding.h"
#include "korv_progress.h"

namespace korvandel::korv {

enum class ProbeVerdict {
  checked,      // the data begins with a checked stream's header (perhaps a damaged one)
  not_checked,  // anything else, empty data included
  read_failed,  // error holds errno
};

// The first bytes of `in_fd`, read once: they stay in `prefix` for whoever
// codes or copies the input next, which reads on from where they end.
struct ProbedInput {
  ByteBuffer prefix;
  size_t size = 0;  // bytes of prefix read
  ProbeVerdict verdict = ProbeVerdict::not_checked;
  int error = 0;
};

// Reads as few bytes of `in_fd` as tell whether a checked stream begins
// there: each read is judged as it comes, so that a pipe's first line is not
// held back for more, and no more than a few KiB are ever needed.
ProbedInput probe_input(int in_fd);

// Writes `prefix` and then everything `in_fd` gives until its end to
// `out_fd`, unchanged. read_bytes and written_bytes of the outcome count the
// prefix too.
CodingOutcome copy_through(const uint8_t* prefix, size_t prefix_size, int in_fd, int out_fd,
                           ProgressLine& progress);

}  // namespace korvandel::korv
