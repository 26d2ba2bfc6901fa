// What lies at an output's name, and writing into a device, a FIFO or a
// socket there as it is, where no file is to be made.
#pragma once

#include "descriptor_io.h"

namespace korvandel {

// What lies at a name. A symbolic link there counts as what it leads to
// when that is a device, a FIFO or a socket (as /dev/stdout does), and
// otherwise as a file to replace, whatever it leads to.
enum class PathKind {
  missing,
  directory,
  other,    // a regular file, or a symbolic link a rename replaces
  special,  // a device, a FIFO or a socket, or a link to one: no file to replace
};
PathKind path_kind(const char* name);

enum class SpecialOpen {
  opened,       // handle is open for writing
  not_special,  // a regular file or a folder has the name now: nothing opened
  failed,       // error holds the errno value
};

struct SpecialOutcome {
  SpecialOpen status;
  int error;
};

// Opens the device, FIFO or socket at `name` (following a symbolic link) for
// writing into it as it is: nothing is created, truncated or replaced. A FIFO
// waits for a reader.
SpecialOutcome open_special_output(const char* name, FileHandle& handle);

}  // namespace korvandel
