/*
 * Cuts each piece of output at file offsets divisible by HOLE_UNIT and skips whole units of zeros,
 * writing the data between them at explicit offsets. write_output carries the offset from piece to
 * piece; finish_output must follow the last one, since a skipped tail leaves the file short.
 */
#include "korv_sparse.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "file_io.h"

namespace korvandel::korv {

namespace {

// `size` must not exceed HOLE_UNIT, the length of the zero block compared against.
bool all_zeros(const uint8_t* bytes, size_t size) {
  static constexpr uint8_t ZEROS[HOLE_UNIT] = {};
  return std::memcmp(bytes, ZEROS, size) == 0;
}

}  // namespace

int write_sparse_at(int fd, const uint8_t* bytes, size_t size, uint64_t offset, uint64_t& holes) {
  // Runs of data are written in one call each; a unit of zeros ends a run.
  size_t run_start = 0;
  size_t at = 0;
  while (at < size) {
    const uint64_t position = offset + at;
    const size_t into_unit = static_cast<size_t>(position % HOLE_UNIT);
    // Up to the next unit boundary or the end of the piece: 10000 bytes at offset 1000 split into
    // 3096, 4096 and 2808.
    const size_t unit = HOLE_UNIT - into_unit < size - at ? HOLE_UNIT - into_unit : size - at;
    // Only a whole aligned unit can be a hole; the ends of a piece are data.
    if (into_unit == 0 && unit == HOLE_UNIT && all_zeros(bytes + at, unit)) {
      if (at > run_start) {
        const int error = write_all_at(fd, bytes + run_start, at - run_start, offset + run_start);
        if (error != 0) return error;
      }
      holes += unit;
      at += unit;
      run_start = at;
      continue;
    }
    at += unit;
  }
  if (at > run_start)
    return write_all_at(fd, bytes + run_start, at - run_start, offset + run_start);
  return 0;
}

int finish_sparse(int fd, uint64_t size) {
  struct stat status;
  if (::fstat(fd, &status) != 0) return errno;
  // A file that ends in written data is already long enough; only a trailing hole needs the
  // extension.
  if (static_cast<uint64_t>(status.st_size) >= size) return 0;
  return ::ftruncate(fd, static_cast<off_t>(size)) == 0 ? 0 : errno;
}

int write_output(OutputWriter& writer, const uint8_t* bytes, size_t size) {
  const int error = writer.sparse
                        ? write_sparse_at(writer.fd, bytes, size, writer.offset, writer.holes)
                        : write_all(writer.fd, bytes, size);
  if (error == 0) writer.offset += size;
  return error;
}

int finish_output(OutputWriter& writer) {
  return writer.sparse ? finish_sparse(writer.fd, writer.offset) : 0;
}

}  // namespace korvandel::korv
