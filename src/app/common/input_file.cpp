/*
 * Opens an input by name or takes over a descriptor already open, and records in an InputFile the
 * size, mode, owner, times and device/inode pair that fstat reports. Because the facts come from
 * the descriptor, they describe the file actually opened even if its name is reused meanwhile. The
 * recorded size then drives the whole read, and the device/inode pair the comparison with another
 * name.
 */
#include "input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace korvandel {

OpenOutcome open_input_file(const char* name, InputFile& file, bool follow_link) {
  // Non-blocking, so that a FIFO without a writer or a device cannot hang the
  // open; it is turned off again for a regular file, where it means nothing.
  const int fd =
      ::open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (follow_link ? 0 : O_NOFOLLOW));
  if (fd < 0) {
    // Saved first, since the lstat below may overwrite errno.
    const int error = errno;
    // ELOOP also comes from a loop of links in the folders on the way; only
    // a link at the name itself is the one not followed.
    struct stat info {};
    if (!follow_link && error == ELOOP && lstat(name, &info) == 0 && S_ISLNK(info.st_mode))
      return {OpenStatus::symbolic_link, 0};
    return {OpenStatus::cannot_open, error};
  }
  // From here each early return closes the descriptor through this handle.
  FileHandle handle(fd);
  struct stat info {};
  if (fstat(fd, &info) != 0) return {OpenStatus::cannot_open, errno};
  if (S_ISDIR(info.st_mode)) return {OpenStatus::directory, 0};
  if (!S_ISREG(info.st_mode)) return {OpenStatus::not_regular, 0};
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
    return {OpenStatus::cannot_open, errno};
  // Filled only after the last check, so a failed open leaves the caller's InputFile untouched.
  file.handle = std::move(handle);
  file.size = static_cast<uint64_t>(info.st_size);
  // Drops the file type and the setuid, setgid and sticky bits: 0104755 becomes 0755.
  file.mode = static_cast<uint32_t>(info.st_mode & 0777);
  file.owner = FileOwner{static_cast<uint32_t>(info.st_uid), static_cast<uint32_t>(info.st_gid)};
  file.regular = true;
  file.device = static_cast<uint64_t>(info.st_dev);
  file.inode = static_cast<uint64_t>(info.st_ino);
  file.modified_seconds = static_cast<int64_t>(info.st_mtim.tv_sec);
  file.modified_nanoseconds = static_cast<int64_t>(info.st_mtim.tv_nsec);
  return {OpenStatus::ok, 0};
}

// Takes ownership of `fd` and accepts any file type; if fstat fails, the other fields keep their
// earlier values.
void adopt_input_descriptor(int fd, InputFile& file) {
  file.handle = FileHandle(fd);
  struct stat info {};
  if (fstat(fd, &info) == 0) {
    file.size = S_ISREG(info.st_mode) ? static_cast<uint64_t>(info.st_size) : 0;
    file.mode = static_cast<uint32_t>(info.st_mode & 0777);
    file.owner = FileOwner{static_cast<uint32_t>(info.st_uid), static_cast<uint32_t>(info.st_gid)};
    file.regular = S_ISREG(info.st_mode);
    file.device = static_cast<uint64_t>(info.st_dev);
    file.inode = static_cast<uint64_t>(info.st_ino);
    file.modified_seconds = static_cast<int64_t>(info.st_mtim.tv_sec);
    file.modified_nanoseconds = static_cast<int64_t>(info.st_mtim.tv_nsec);
  }
}

// Reads from the current offset, so `buffer` must hold file.size bytes. With size 100, 99 bytes or
// a 101st both give `changed`.
ReadOutcome read_whole_file(InputFile& file, uint8_t* buffer) {
  int error = 0;
  const int64_t got = read_up_to(file.handle.fd, buffer, file.size, error);
  if (got < 0) return {ReadStatus::failed, error};
  if (static_cast<uint64_t>(got) != file.size) return {ReadStatus::changed, 0};
  // One byte past the recorded size reveals a file that has grown.
  uint8_t beyond = 0;
  const int64_t more = read_up_to(file.handle.fd, &beyond, 1, error);
  if (more < 0) return {ReadStatus::failed, error};
  if (more != 0) return {ReadStatus::changed, 0};
  return {ReadStatus::ok, 0};
}

bool is_same_file(const InputFile& file, const char* name) {
  struct stat info {};
  // stat follows links, so a link to the input counts as the same file.
  if (stat(name, &info) != 0) return false;
  return static_cast<uint64_t>(info.st_dev) == file.device &&
         static_cast<uint64_t>(info.st_ino) == file.inode;
}

}  // namespace korvandel
