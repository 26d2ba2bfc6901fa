// Verified bytes handed to a pipe by reference (vmsplice(2)) instead of
// copied into it with write(2): the reader then takes them straight from
// korv's memory, which halves the copies between korv and, say, `cat`.
#pragma once

#include <cstddef>
#include <cstdint>

namespace korvandel::korv {

// Whether `fd` is a pipe (or FIFO) that bytes may be spliced into.
bool is_pipe(int fd);

// Writes bytes[0, size) to the pipe `fd`: the whole pages among them by
// reference, the partial pages at either end by write(). A spliced page is
// still the pipe's after the call returns, and may be moved on by reference
// from there (a reader may splice it into another pipe or a socket), so no
// one can tell when it is no longer read: its address gets fresh memory
// instead (MADV_DONTNEED), and the pipe keeps the old page for itself.
// The bytes' memory is the caller's to give up: the whole pages read as
// zeros afterwards. Where the pipe refuses to splice, the bytes are written
// and *splicing turns false, so that later calls write. Returns 0 or errno.
int splice_to_pipe(int fd, uint8_t* bytes, size_t size, bool* splicing);

}  // namespace korvandel::korv
