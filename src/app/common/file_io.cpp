#include "file_io.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <random>

namespace korvandel {

namespace {

// Reads and writes go in pieces of at most this much: Linux moves at most
// about 2 GiB per call anyway, and a bounded piece keeps a signal's wait short.
constexpr size_t IO_PIECE = size_t{1} << 30;

// The longest base name kept in a temporary file's name; with the dot and the
// random suffix it stays within the 255 bytes a file name may have.
constexpr size_t TEMPORARY_BASE_MAX = 200;

// ---------------------------------------------------------------------------
// Removing the temporary file when a signal ends the process. A handler may
// only make async-signal-safe calls, so the path lives in static storage and
// is armed only once it is complete.

// Every signal whose default action ends the process and that a user, a
// shell or the system sends to a working program: an interrupt, a hang-up, a
// closed pipe, a file size or CPU time limit (ulimit -f, ulimit -t), a quit,
// the user signals. The ones that report a fault of the program itself
// (SIGSEGV, SIGBUS, ...) leave it in no state to trust.
constexpr int CLEANUP_SIGNALS[] = {SIGINT,  SIGTERM, SIGHUP,  SIGPIPE, SIGXFSZ,
                                   SIGXCPU, SIGQUIT, SIGUSR1, SIGUSR2};
constexpr size_t CLEANUP_PATH_CAPACITY = 4096 + TEMPORARY_BASE_MAX + 16;
char cleanup_path[CLEANUP_PATH_CAPACITY];
volatile sig_atomic_t cleanup_armed = 0;
bool handlers_installed = false;

extern "C" void remove_temporary_and_end(int signal_number) {
  const int saved_errno = errno;
  if (cleanup_armed != 0) {
    unlink(cleanup_path);
    cleanup_armed = 0;
  }
  // End the way the signal would have without a handler, so that the parent
  // sees the usual status: default action, then the signal again, unblocked.
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  sigaction(signal_number, &default_action, nullptr);
  raise(signal_number);
  sigset_t just_this;
  sigemptyset(&just_this);
  sigaddset(&just_this, signal_number);
  sigprocmask(SIG_UNBLOCK, &just_this, nullptr);
  errno = saved_errno;
}

sigset_t cleanup_signal_set() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal_number : CLEANUP_SIGNALS) sigaddset(&set, signal_number);
  return set;
}

void install_cleanup_handlers() {
  if (handlers_installed) return;
  handlers_installed = true;
  for (const int signal_number : CLEANUP_SIGNALS) {
    struct sigaction current {};
    sigaction(signal_number, nullptr, &current);
    // A signal the caller chose to ignore (nohup) stays ignored.
    if (current.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = remove_temporary_and_end;
    action.sa_mask = cleanup_signal_set();
    sigaction(signal_number, &action, nullptr);
  }
}

// Blocks the cleanup signals for the life of the guard, so that creating or
// renaming a temporary file and arming or disarming its removal happen as one
// step as far as a signal can tell.
struct SignalBlock {
  sigset_t previous;
  SignalBlock() {
    const sigset_t set = cleanup_signal_set();
    sigprocmask(SIG_BLOCK, &set, &previous);
  }
  ~SignalBlock() { sigprocmask(SIG_SETMASK, &previous, nullptr); }
  SignalBlock(const SignalBlock&) = delete;
  SignalBlock& operator=(const SignalBlock&) = delete;
};

bool arm_cleanup(const std::string& path) {
  if (path.size() + 1 > CLEANUP_PATH_CAPACITY) return false;
  std::memcpy(cleanup_path, path.c_str(), path.size() + 1);
  cleanup_armed = 1;
  return true;
}

void disarm_cleanup() {
  cleanup_armed = 0;
}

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

}  // namespace

// ---------------------------------------------------------------------------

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

OpenOutcome open_input_file(const char* name, InputFile& file, bool follow_link) {
  // Non-blocking, so that a FIFO without a writer or a device cannot hang the
  // open; it is turned off again for a regular file, where it means nothing.
  const int fd =
      ::open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (follow_link ? 0 : O_NOFOLLOW));
  if (fd < 0) {
    const int error = errno;
    // ELOOP also comes from a loop of links in the folders on the way; only
    // a link at the name itself is the one not followed.
    struct stat info {};
    if (!follow_link && error == ELOOP && lstat(name, &info) == 0 && S_ISLNK(info.st_mode))
      return {OpenStatus::symbolic_link, 0};
    return {OpenStatus::cannot_open, error};
  }
  FileHandle handle(fd);
  struct stat info {};
  if (fstat(fd, &info) != 0) return {OpenStatus::cannot_open, errno};
  if (S_ISDIR(info.st_mode)) return {OpenStatus::directory, 0};
  if (!S_ISREG(info.st_mode)) return {OpenStatus::not_regular, 0};
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
    return {OpenStatus::cannot_open, errno};
  file.handle = std::move(handle);
  file.size = static_cast<uint64_t>(info.st_size);
  file.mode = static_cast<uint32_t>(info.st_mode & 0777);
  file.owner = FileOwner{static_cast<uint32_t>(info.st_uid), static_cast<uint32_t>(info.st_gid)};
  file.regular = true;
  file.device = static_cast<uint64_t>(info.st_dev);
  file.inode = static_cast<uint64_t>(info.st_ino);
  file.modified_seconds = static_cast<int64_t>(info.st_mtim.tv_sec);
  file.modified_nanoseconds = static_cast<int64_t>(info.st_mtim.tv_nsec);
  return {OpenStatus::ok, 0};
}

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

int64_t read_up_to(int fd, uint8_t* buffer, size_t count, int& error) {
  size_t got = 0;
  while (got < count) {
    const size_t piece = count - got < IO_PIECE ? count - got : IO_PIECE;
    const ssize_t n = ::read(fd, buffer + got, piece);
    if (n > 0) {
      got += static_cast<size_t>(n);
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      error = errno;
      return -1;
    }
  }
  return static_cast<int64_t>(got);
}

ReadOutcome read_whole_file(InputFile& file, uint8_t* buffer) {
  int error = 0;
  const int64_t got = read_up_to(file.handle.fd, buffer, file.size, error);
  if (got < 0) return {ReadStatus::failed, error};
  if (static_cast<uint64_t>(got) != file.size) return {ReadStatus::changed, 0};
  uint8_t beyond = 0;
  const int64_t more = read_up_to(file.handle.fd, &beyond, 1, error);
  if (more < 0) return {ReadStatus::failed, error};
  if (more != 0) return {ReadStatus::changed, 0};
  return {ReadStatus::ok, 0};
}

int write_all(int fd, const uint8_t* bytes, size_t count) {
  size_t done = 0;
  while (done < count) {
    const size_t piece = count - done < IO_PIECE ? count - done : IO_PIECE;
    const ssize_t n = ::write(fd, bytes + done, piece);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno != EINTR) {
      return errno;
    } else if (n == 0) {
      return EIO;
    }
  }
  return 0;
}

int read_all_at(int fd, uint8_t* buffer, size_t count, uint64_t offset) {
  size_t done = 0;
  while (done < count) {
    const ssize_t n = ::pread(fd, buffer + done, count - done, static_cast<off_t>(offset + done));
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n == 0) {
      return EIO;  // the file ends sooner than it told
    } else if (errno != EINTR) {
      return errno;
    }
  }
  return 0;
}

int write_all_at(int fd, const uint8_t* bytes, size_t count, uint64_t offset) {
  size_t done = 0;
  while (done < count) {
    const ssize_t n = ::pwrite(fd, bytes + done, count - done, static_cast<off_t>(offset + done));
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n == 0) {
      return EIO;
    } else if (errno != EINTR) {
      return errno;
    }
  }
  return 0;
}

OutputFile::~OutputFile() {
  discard_output_file(*this);
}

namespace {

// The name of the temporary file for `target`, with its random part to come.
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

// The owner first, then the bits: a change of owner may clear bits, and the
// group's bits depend on whether the group could be given.
int settle_owner_and_mode(const OutputFile& output) {
  auto mode = static_cast<mode_t>(output.mode);
  if (output.keeps_owner) {
    // Only root may give a file away; anyone may give one to a group they
    // are in, and nobody else to any other.
    const uid_t user = geteuid() == 0 ? static_cast<uid_t>(output.owner.user) : uid_t(-1);
    if (fchown(output.handle.fd, user, static_cast<gid_t>(output.owner.group)) != 0) mode &= ~070;
  }
  return fchmod(output.handle.fd, mode) == 0 ? 0 : errno;
}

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
  int error = settle_owner_and_mode(output);
  if (error != 0) {
    discard_output_file(output);
    return error;
  }
  if (times != nullptr) {
    struct timespec both[2];
    both[0].tv_sec = 0;
    both[0].tv_nsec = UTIME_OMIT;
    both[1].tv_sec = static_cast<time_t>(times->modified_seconds);
    both[1].tv_nsec = static_cast<long>(times->modified_nanoseconds);
    // A time that cannot be set loses no data; the output is kept.
    futimens(output.handle.fd, both);
  }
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

bool is_same_file(const InputFile& file, const char* name) {
  struct stat info {};
  if (stat(name, &info) != 0) return false;
  return static_cast<uint64_t>(info.st_dev) == file.device &&
         static_cast<uint64_t>(info.st_ino) == file.inode;
}

}  // namespace korvandel
