// Reading and writing open descriptors: the owning handle, and whole
// transfers that go on after a signal breaks a call off (EINTR) and after
// a short count, so that no caller writes that loop again.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace korvandel {

// An open file descriptor, closed when it goes out of scope.
struct FileHandle {
  int fd = -1;

  FileHandle() = default;
  explicit FileHandle(int descriptor) : fd(descriptor) {}
  FileHandle(FileHandle&& other) noexcept : fd(other.fd) { other.fd = -1; }
  FileHandle& operator=(FileHandle&& other) noexcept;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle();

  // Closes now and returns 0, or the errno value of a failed close.
  int close_now();
};

// One read(2), whatever it gives (a pipe's line as soon as it is written),
// retried only when a signal broke it off: the bytes read, 0 at the end,
// or -1 with errno set.
ssize_t read_once(int fd, uint8_t* buffer, size_t count);

// Reads up to `count` bytes, fewer only at the end of the file; returns the
// bytes read (0 at the end) or -1 with `error` set.
int64_t read_up_to(int fd, uint8_t* buffer, size_t count, int& error);

// Writes all `count` bytes to `fd`; returns 0 or the errno value.
int write_all(int fd, const uint8_t* bytes, size_t count);

// The same at `offset` of the file, leaving its position as it is (pread,
// pwrite), so that several threads may read or write one descriptor at
// once. Returns 0 or the errno value; reading past the file's end is EIO.
int read_all_at(int fd, uint8_t* buffer, size_t count, uint64_t offset);
int write_all_at(int fd, const uint8_t* bytes, size_t count, uint64_t offset);

// Has the file system take the space of `count` bytes at `offset` of a
// regular file that is about to be written there, in one piece, where it
// can (Linux's fallocate): on ext4 that spares the page cache the finding
// of each page's space as it is dirtied, a good part of a large write's
// cost. A hint only: whatever it fails on, the write then tells.
void allocate_for_write(int fd, uint64_t offset, size_t count);

// Reads up to `count` bytes at `offset`, fewer only where the file ends;
// returns the bytes read or -1 with `error` set.
int64_t read_up_to_at(int fd, uint8_t* buffer, size_t count, uint64_t offset, int& error);

}  // namespace korvandel
