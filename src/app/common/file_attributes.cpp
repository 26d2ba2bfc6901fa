#include "file_attributes.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace korvandel {

// The owner first, then the bits: a change of owner may clear bits, and the
// group's bits depend on whether the group could be given.
int give_owner_and_mode(int fd, uint32_t mode, const FileOwner* owner) {
  auto bits = static_cast<mode_t>(mode);
  if (owner != nullptr) {
    // Only root may give a file away; anyone may give one to a group they
    // are in, and nobody else to any other.
    const uid_t user = geteuid() == 0 ? static_cast<uid_t>(owner->user) : uid_t(-1);
    if (fchown(fd, user, static_cast<gid_t>(owner->group)) != 0) bits &= ~070;
  }
  return fchmod(fd, bits) == 0 ? 0 : errno;
}

void give_modified_time(int fd, const FileTimes& times) {
  struct timespec both[2];
  both[0].tv_sec = 0;
  both[0].tv_nsec = UTIME_OMIT;
  both[1].tv_sec = static_cast<time_t>(times.modified_seconds);
  both[1].tv_nsec = static_cast<long>(times.modified_nanoseconds);
  futimens(fd, both);
}

}  // namespace korvandel
