#include "output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <random>

#include "cleanup_signals.h"

namespace korvandel {

namespace {

// The longest base name kept in a temporary file's name; with the dot and the
// random suffix it stays within the 255 bytes a file name may have.
constexpr size_t TEMPORARY_BASE_MAX = 200;

// The folder part of `target` with its separator ("" for a bare name) and
// the name after it.
void split_path(const std::string& target, std::string& folder, std::string& base) {
  const size_t slash = target.rfind('/');
  if (slash == std::string::npos) {
    folder.clear();
    base = target;
  } else {
    folder = target.substr(0, slash + 1);
    base = target.substr(slash + 1);
  }
}

int read_error_or(int fallback) {
  return errno != 0 ? errno : fallback;
}

std::string temporary_pattern(const std::string& folder, std::string base) {
  if (base.size() > TEMPORARY_BASE_MAX) base.resize(TEMPORARY_BASE_MAX);
  return folder + "." + base + ".XXXXXX";
}

// A limit pathconf() tells for `folder`, or the usual one where it tells none.
size_t folder_limit(const std::string& folder, int which, size_t usual) {
  errno = 0;
  const long limit = pathconf(folder.empty() ? "." : folder.c_str(), which);
  return limit > 0 ? static_cast<size_t>(limit) : usual;
}

}  // namespace

OutputFile::~OutputFile() {
  discard_output_file(*this);
}

int check_output_name_fits(const std::string& target) {
  std::string folder;
  std::string base;
  split_path(target, folder, base);
  if (base.size() > folder_limit(folder, _PC_NAME_MAX, NAME_MAX)) return ENAMETOOLONG;
  // PATH_MAX counts the terminating null.
  const size_t path_max = folder_limit(folder, _PC_PATH_MAX, PATH_MAX);
  if (target.size() >= path_max || temporary_pattern(folder, base).size() >= path_max)
    return ENAMETOOLONG;
  return 0;
}

int create_output_file(const std::string& target, uint32_t mode, OutputFile& output,
                       const FileOwner* owner) {
  return create_output_file(target, mode, output, owner, Temporary::named);
}

namespace {

// The path that names an open descriptor, for linking an unnamed file: a
// link by the descriptor itself (AT_EMPTY_PATH) needs a privilege users lack.
std::string descriptor_path(int fd) {
  return "/proc/self/fd/" + std::to_string(fd);
}

// An unnamed file in `folder`, or -1 where the file system or the kernel has
// none, or no /proc to link it by.
int open_unnamed(const std::string& folder) {
#if defined(O_TMPFILE)
  if (::access("/proc/self/fd", X_OK) != 0) return -1;
  return ::open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
#else
  (void)folder;
  return -1;
#endif
}

// A hidden name beside `target` that no file has yet, for the moment
// between linking an unnamed file and renaming it over an old one.
std::string unused_hidden_name(const std::string& target) {
  std::string folder;
  std::string base;
  split_path(target, folder, base);
  const std::string pattern = temporary_pattern(folder, base);
  static constexpr char DIGITS[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::random_device random;
  std::string name = pattern;
  for (size_t k = name.size() - 6; k < name.size(); ++k) name[k] = DIGITS[random() % 36];
  return name;
}

// Flushes the output to the disk through the descriptor `fd`.
int flush_output(OutputFile& output, int fd) {
  if (::fsync(fd) != 0) return errno;
  output.flushed = true;
  return 0;
}

// Puts the unnamed file of `output` in place under its target.
int link_unnamed(OutputFile& output, Existing existing) {
  const std::string from = descriptor_path(output.handle.fd);
  const char* const to = output.target.c_str();
  if (existing == Existing::keep) {
    return ::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, to, AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
  }
  if (!output.flushed) {
    // A free name holds nothing a crash could lose, so the file goes there
    // as it is; only a file to be replaced waits for the flush.
    if (::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, to, AT_SYMLINK_FOLLOW) == 0) return 0;
    if (errno != EEXIST) return errno;
    if (const int error = flush_output(output, output.handle.fd); error != 0) return error;
  }
  // A link cannot replace a name: the complete file takes a hidden name
  // first, and a rename then replaces the old file in one step.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string hidden = unused_hidden_name(output.target);
    const SignalBlock block;
    if (::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, hidden.c_str(), AT_SYMLINK_FOLLOW) != 0) {
      if (errno == EEXIST) continue;
      return errno;
    }
    if (!arm_cleanup(hidden)) {
      ::unlink(hidden.c_str());
      return ENAMETOOLONG;
    }
    const int error = ::rename(hidden.c_str(), to) == 0 ? 0 : errno;
    if (error != 0) ::unlink(hidden.c_str());
    disarm_cleanup();
    return error;
  }
  return EEXIST;
}

}  // namespace

int create_output_file(const std::string& target, uint32_t mode, OutputFile& output,
                       const FileOwner* owner, Temporary kind) {
  if (kind == Temporary::unnamed_where_possible) {
    std::string folder;
    std::string base;
    split_path(target, folder, base);
    if (base.empty()) return ENOENT;
    if (const int error = check_output_name_fits(target); error != 0) return error;
    install_cleanup_handlers();
    const int fd = open_unnamed(folder);
    if (fd >= 0) {
      output.handle = FileHandle(fd);
      output.target = target;
      output.temporary = target;  // a mark only: nothing has this name yet
      output.unnamed = true;
      output.mode = mode & 0777;
      output.keeps_owner = owner != nullptr;
      if (owner != nullptr) output.owner = *owner;
      return 0;
    }
    // Any failure (a file system without unnamed files, a kernel without
    // them) leaves the named way to say what is wrong with the folder.
  }
  std::string folder;
  std::string base;
  split_path(target, folder, base);
  if (base.empty()) return ENOENT;
  if (const int error = check_output_name_fits(target); error != 0) return error;
  std::string name = temporary_pattern(folder, base);

  install_cleanup_handlers();
  const SignalBlock block;
  // mkostemp creates the file exclusively with mode 0600, so no other user
  // can open it before it is complete and has its final owner and bits.
  errno = 0;
  const int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return read_error_or(EIO);
  output.handle = FileHandle(fd);
  output.target = target;
  output.temporary = name;
  if (!arm_cleanup(name)) {
    discard_output_file(output);
    return ENAMETOOLONG;
  }
  output.mode = mode & 0777;
  output.keeps_owner = owner != nullptr;
  if (owner != nullptr) output.owner = *owner;
  return 0;
}

int link_without_replacing(const char* from, const char* to) {
  // link() fails with EEXIST on a taken name, whatever is there.
  if (::link(from, to) == 0) {
    ::unlink(from);
    return 0;
  }
  const int error = errno;
  if (error != EPERM && error != ENOTSUP && error != EOPNOTSUPP && error != ENOSYS) return error;
  // A file system without hard links (FAT, some FUSE ones): a name that
  // appears between this check and the rename is replaced, a window of a
  // moment rather than of the whole run.
  struct stat info {};
  if (lstat(to, &info) == 0) return EEXIST;
  if (errno != ENOENT) return errno;
  return ::rename(from, to) == 0 ? 0 : errno;
}

int rename_without_replacing(const char* from, const char* to) {
#if defined(RENAME_NOREPLACE)
  if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
  // EINVAL: a file system that does not know the flag (NFS, older ones);
  // ENOSYS: a kernel without the call.
  if (errno != EINVAL && errno != ENOSYS) return errno;
#endif
  return link_without_replacing(from, to);
}

namespace {

// The named temporary file, closed already, flushed through a descriptor of
// its own (fsync needs no write access, which its final bits may deny).
int flush_by_name(OutputFile& output) {
  FileHandle again(::open(output.temporary.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (again.fd < 0) return errno;
  if (const int error = flush_output(output, again.fd); error != 0) return error;
  return again.close_now();
}

}  // namespace

int commit_output_file(OutputFile& output, const FileTimes* times, Existing existing) {
  if (output.temporary.empty()) return EBADF;
  output.flushed = false;
  int error = give_owner_and_mode(output.handle.fd, output.mode,
                                  output.keeps_owner ? &output.owner : nullptr);
  if (error != 0) {
    discard_output_file(output);
    return error;
  }
  if (times != nullptr) give_modified_time(output.handle.fd, *times);
  // On the disk before the name points at it: a crash right after the rename
  // must not leave an empty file where the old one was. Where only that is
  // to be feared, the flush waits until a file is found at the name. An
  // unnamed file is linked by its descriptor, so it stays open until then.
  if (output.flush == Flush::always) error = flush_output(output, output.handle.fd);
  const int close_error = output.unnamed ? 0 : output.handle.close_now();
  if (error == 0) error = close_error;
  if (error != 0) {
    discard_output_file(output);
    return error;
  }
  if (output.unnamed) {
    error = link_unnamed(output, existing);
    output.handle.close_now();
    output.temporary.clear();
    return error;
  }
  const char* const from = output.temporary.c_str();
  const char* const to = output.target.c_str();
  if (existing == Existing::replace && !output.flushed) {
    {
      const SignalBlock block;
      error = rename_without_replacing(from, to);
      if (error == 0) {
        disarm_cleanup();
        output.temporary.clear();
        return 0;
      }
    }
    if (error == EEXIST) error = flush_by_name(output);
    if (error != 0) {
      discard_output_file(output);
      return error;
    }
  }
  const SignalBlock block;
  error = existing == Existing::replace ? (::rename(from, to) == 0 ? 0 : errno)
                                        : rename_without_replacing(from, to);
  if (error != 0) {
    discard_output_file(output);
    return error;
  }
  disarm_cleanup();
  output.temporary.clear();
  return 0;
}

void discard_output_file(OutputFile& output) {
  output.handle.close_now();
  if (output.temporary.empty()) return;
  if (output.unnamed) {
    // Closed, it is gone.
    output.temporary.clear();
    return;
  }
  const SignalBlock block;
  ::unlink(output.temporary.c_str());
  disarm_cleanup();
  output.temporary.clear();
}

int write_file_safely(const std::string& target, uint32_t mode, const FileOwner* owner,
                      const uint8_t* bytes, size_t count, Existing existing) {
  OutputFile output;
  int error = create_output_file(target, mode, output, owner);
  if (error != 0) return error;
  error = write_all(output.handle.fd, bytes, count);
  if (error != 0) return error;  // the destructor removes the temporary file
  return commit_output_file(output, nullptr, existing);
}

}  // namespace korvandel
