#include "device_output.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <utility>

namespace korvandel {

namespace {

bool is_special(mode_t mode) {
  return !S_ISREG(mode) && !S_ISDIR(mode) && !S_ISLNK(mode);
}

}  // namespace

PathKind path_kind(const char* name) {
  struct stat info {};
  if (lstat(name, &info) != 0) return PathKind::missing;
  if (S_ISDIR(info.st_mode)) return PathKind::directory;
  if (is_special(info.st_mode)) return PathKind::special;
  struct stat target {};
  if (S_ISLNK(info.st_mode) && stat(name, &target) == 0 && is_special(target.st_mode))
    return PathKind::special;
  return PathKind::other;
}

SpecialOutcome open_special_output(const char* name, FileHandle& handle) {
  FileHandle opened(::open(name, O_WRONLY | O_NOCTTY | O_CLOEXEC));
  if (opened.fd < 0) return {SpecialOpen::failed, errno};
  struct stat info {};
  if (fstat(opened.fd, &info) != 0) return {SpecialOpen::failed, errno};
  // A regular file that took the name since it was looked at is not written
  // into: that would leave its old bytes behind the new ones.
  if (!is_special(info.st_mode)) return {SpecialOpen::not_special, 0};
  handle = std::move(opened);
  return {SpecialOpen::opened, 0};
}

}  // namespace korvandel
