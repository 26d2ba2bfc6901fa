#include "korv_splice.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>

#include "file_io.h"

namespace korvandel::korv {

namespace {

uintptr_t page_size() {
  static const uintptr_t size = [] {
    const long got = ::sysconf(_SC_PAGESIZE);
    return got > 0 ? static_cast<uintptr_t>(got) : uintptr_t{4096};
  }();
  return size;
}

// Splices [bytes, bytes + size), whole pages, into the pipe: the bytes it
// took, all of them or fewer when the pipe refused the rest. A refusal of
// any kind (EINVAL where the pipe or the system does not splice, ENOMEM,
// EPIPE) leaves the rest to write(), which takes them or reports the
// failure as korv reports any write's.
size_t splice_pages(int fd, uint8_t* bytes, size_t size) {
  size_t done = 0;
  while (done < size) {
    iovec piece{bytes + done, size - done};
    const ssize_t n = ::vmsplice(fd, &piece, 1, 0);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  return done;
}

}  // namespace

bool is_pipe(int fd) {
  struct stat status {};
  return fd >= 0 && ::fstat(fd, &status) == 0 && S_ISFIFO(status.st_mode);
}

int splice_to_pipe(int fd, uint8_t* bytes, size_t size, bool* splicing) {
#if defined(__linux__)
  const uintptr_t page = page_size();
  const auto start = reinterpret_cast<uintptr_t>(bytes);
  const uintptr_t first_page = (start + page - 1) & ~(page - 1);
  const uintptr_t end_page = (start + size) & ~(page - 1);
  if (*splicing && end_page > first_page) {
    const auto head = static_cast<size_t>(first_page - start);
    if (const int error = write_all(fd, bytes, head); error != 0) return error;
    auto* pages = reinterpret_cast<uint8_t*>(first_page);
    const auto whole = static_cast<size_t>(end_page - first_page);
    const size_t spliced = splice_pages(fd, pages, whole);
    if (spliced < whole) *splicing = false;
    // The rest first, copied while every page still holds its bytes: a
    // splice cut short may have taken part of a page.
    const size_t done = head + spliced;
    const int error = write_all(fd, bytes + done, size - done);
    // The pages the pipe took now belong to it alone: these addresses get
    // new ones, zeroed when next touched.
    const size_t taken = (spliced + page - 1) & ~(page - 1);
    if (taken != 0 && ::madvise(pages, taken, MADV_DONTNEED) != 0) {
      // The pages are still shared with the pipe, and the caller's next use
      // of its memory would write to them: the run stops here.
      return errno != 0 ? errno : EIO;
    }
    return error;
  }
#endif
  (void)splicing;
  return write_all(fd, bytes, size);
}

}  // namespace korvandel::korv
