// Opening what is to be read: only regular files by name, without blocking
// on a FIFO or a device, and reading one whole, refusing a file that does
// not hold the size it tells.
#pragma once

#include <cstdint>

#include "descriptor_io.h"
#include "file_attributes.h"

namespace korvandel {

// What is known of an input once it is open.
struct InputFile {
  FileHandle handle;
  uint64_t size = 0;  // the size the file system tells
  uint32_t mode = 0;  // permission bits, 0777 at most
  FileOwner owner;
  bool regular = false;  // a regular file, so `size` is what it should give
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t modified_seconds = 0;
  int64_t modified_nanoseconds = 0;
};

enum class OpenStatus {
  ok,
  cannot_open,  // error holds the errno value
  directory,
  not_regular,    // a FIFO, device or socket: nothing it gives can be sized
  symbolic_link,  // the name is a symbolic link, which was not to be followed
};

struct OpenOutcome {
  OpenStatus status;
  int error;
};

// Opens `name` for reading if it is a regular file, without blocking on a
// FIFO or a device, and fills `file`. Without `follow_link`, a symbolic link
// at the name is refused rather than followed.
OpenOutcome open_input_file(const char* name, InputFile& file, bool follow_link = true);

// The same for an already open descriptor (standard input): fills `file` from
// it, taking it over. Any kind of file is accepted; `size` is 0 for all but
// regular files.
void adopt_input_descriptor(int fd, InputFile& file);

enum class ReadStatus {
  ok,
  failed,   // error holds the errno value
  changed,  // the file held more or fewer bytes than it told
};

struct ReadOutcome {
  ReadStatus status;
  int error;
};

// Reads exactly file.size bytes into `buffer` and checks that the file ends
// there, so that a file that grew, shrank or tells a size it does not have
// (as /proc files do) is refused rather than coded in part.
ReadOutcome read_whole_file(InputFile& file, uint8_t* buffer);

// True when `name` names the same file as `file` (following links).
bool is_same_file(const InputFile& file, const char* name);

}  // namespace korvandel
