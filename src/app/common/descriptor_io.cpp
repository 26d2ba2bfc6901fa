#include "descriptor_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace korvandel {

namespace {

// Reads and writes go in pieces of at most this much: Linux moves at most
// about 2 GiB per call anyway, and a bounded piece keeps a signal's wait short.
constexpr size_t IO_PIECE = size_t{1} << 30;

// How a transfer ended: `done` bytes moved, and 0 when it was whole or the
// call gave 0 (the end of a file, or a write that took nothing), else the
// errno value of the call that failed.
struct Transfer {
  size_t done;
  int error;
};

// The one retry of the file handling: `call()` makes one read(2) or
// write(2)-like call, made again as long as a signal breaks it off.
template <typename Call>
ssize_t retrying(Call call) {
  for (;;) {
    const ssize_t n = call();
    if (n >= 0 || errno != EINTR) return n;
  }
}

// Every whole transfer: `call(done, piece)` makes one call for the `piece`
// bytes after the first `done`; a short one is followed by another for the
// rest.
template <typename Call>
Transfer transfer(size_t count, Call call) {
  size_t done = 0;
  while (done < count) {
    const size_t piece = count - done < IO_PIECE ? count - done : IO_PIECE;
    const ssize_t n = retrying([&] { return call(done, piece); });
    if (n < 0) return {done, errno};
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return {done, 0};
}

}  // namespace

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  if (this != &other) {
    close_now();
    fd = other.fd;
    other.fd = -1;
  }
  return *this;
}

FileHandle::~FileHandle() {
  close_now();
}

int FileHandle::close_now() {
  if (fd < 0) return 0;
  const int result = ::close(fd);
  fd = -1;
  // After EINTR the descriptor is gone on Linux; retrying could close another.
  return result == 0 || errno == EINTR ? 0 : errno;
}

ssize_t read_once(int fd, uint8_t* buffer, size_t count) {
  return retrying([&] { return ::read(fd, buffer, count); });
}

int64_t read_up_to(int fd, uint8_t* buffer, size_t count, int& error) {
  const Transfer read =
      transfer(count, [&](size_t done, size_t piece) { return ::read(fd, buffer + done, piece); });
  if (read.error != 0) {
    error = read.error;
    return -1;
  }
  return static_cast<int64_t>(read.done);
}

int write_all(int fd, const uint8_t* bytes, size_t count) {
  const Transfer written =
      transfer(count, [&](size_t done, size_t piece) { return ::write(fd, bytes + done, piece); });
  if (written.error != 0) return written.error;
  return written.done == count ? 0 : EIO;
}

int64_t read_up_to_at(int fd, uint8_t* buffer, size_t count, uint64_t offset, int& error) {
  const Transfer read = transfer(count, [&](size_t done, size_t piece) {
    return ::pread(fd, buffer + done, piece, static_cast<off_t>(offset + done));
  });
  if (read.error != 0) {
    error = read.error;
    return -1;
  }
  return static_cast<int64_t>(read.done);
}

int read_all_at(int fd, uint8_t* buffer, size_t count, uint64_t offset) {
  int error = 0;
  const int64_t got = read_up_to_at(fd, buffer, count, offset, error);
  if (got < 0) return error;
  return static_cast<size_t>(got) == count ? 0 : EIO;  // the file ends sooner than it told
}

int write_all_at(int fd, const uint8_t* bytes, size_t count, uint64_t offset) {
  const Transfer written = transfer(count, [&](size_t done, size_t piece) {
    return ::pwrite(fd, bytes + done, piece, static_cast<off_t>(offset + done));
  });
  if (written.error != 0) return written.error;
  return written.done == count ? 0 : EIO;
}

void allocate_for_write(int fd, uint64_t offset, size_t count) {
#if defined(__linux__)
  // Not posix_fallocate, which writes zeros where the file system has no
  // such call: that would double the write it was to speed up.
  if (count != 0) (void)::fallocate(fd, 0, static_cast<off_t>(offset), static_cast<off_t>(count));
#else
  (void)fd;
  (void)offset;
  (void)count;
#endif
}

}  // namespace korvandel
