// Writing a decompressed file with its runs of zeros left as holes, as cp
// --sparse and zstd do: a hole reads as zeros and takes no disk blocks.
// Only for a new regular file of korv's own, which is all holes until
// written: skipping bytes of any other output (standard output, a file
// opened without truncation, a device) would leave whatever it held there.
#pragma once

#include <cstddef>
#include <cstdint>

namespace korvandel::korv {

// Holes are made of whole aligned pieces of this many bytes, the block size
// of common file systems.
inline constexpr size_t HOLE_UNIT = 4096;

// Writes bytes[0, size) at `offset` of `fd` in full, leaving each aligned
// HOLE_UNIT of zeros unwritten; adds the bytes left out to `holes`. Returns
// 0 or the errno of the failed write.
int write_sparse_at(int fd, const uint8_t* bytes, size_t size, uint64_t offset, uint64_t& holes);

// Gives `fd` its full `size`, which a hole at the end leaves short. 0 or
// an errno.
int finish_sparse(int fd, uint64_t size);

// A sequential writer over write_sparse_at, or over plain writes when not
// sparse (any descriptor, a pipe included).
struct OutputWriter {
  int fd = -1;
  bool sparse = false;
  uint64_t offset = 0;  // bytes written (or left as holes) so far
  uint64_t holes = 0;
};

int write_output(OutputWriter& writer, const uint8_t* bytes, size_t size);

// Ends the output: a sparse one gets its full size. 0 or an errno.
int finish_output(OutputWriter& writer);

}  // namespace korvandel::korv
