// What an output takes over from its input besides the bytes: the owner,
// the group, the permission bits and the modification time.
#pragma once

#include <cstdint>

namespace korvandel {

// Who owns a file.
struct FileOwner {
  uint32_t user = 0;
  uint32_t group = 0;
};

// Times to give the output before it is renamed into place.
struct FileTimes {
  int64_t modified_seconds;
  int64_t modified_nanoseconds;
};

// Gives the open file `fd`, when `owner` is not null, that owner's group and,
// when the process runs as root, the owner too; then the permission bits
// `mode`, without the group's bits where the group could not be given (a
// user who is not in it), so that no other group can read what the owner's
// group could. Returns 0 or the errno value of the change of bits.
int give_owner_and_mode(int fd, uint32_t mode, const FileOwner* owner);

// Gives the open file `fd` the modification time `times`, its access time
// left as it is. A time that cannot be set loses no data, so a failure is
// let be.
void give_modified_time(int fd, const FileTimes& times);

}  // namespace korvandel
