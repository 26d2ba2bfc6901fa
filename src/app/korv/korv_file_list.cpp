/*
 * Reads a whole list into memory, from a file or from standard input for "-", then cuts it into
 * names at newlines or NUL bytes.
 */
#include "korv_file_list.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "file_io.h"

namespace korvandel::korv {

ListedNames read_file_list(const FileList& list) {
  ListedNames listed;
  const bool from_stdin = list.path == "-";
  FileHandle handle(from_stdin ? -1 : ::open(list.path.c_str(), O_RDONLY | O_CLOEXEC));
  const int fd = from_stdin ? STDIN_FILENO : handle.fd;
  if (fd < 0) {
    listed.error = errno;
    return listed;
  }
  std::string text;
  char piece[65536];
  for (;;) {
    const ssize_t got = read_once(fd, reinterpret_cast<uint8_t*>(piece), sizeof piece);
    if (got < 0) {
      // No name has been cut yet, so the names stay empty even if earlier reads succeeded.
      listed.error = errno;
      return listed;
    }
    if (got == 0) break;
    text.append(piece, static_cast<size_t>(got));
  }
  const char end = list.nul_separated ? '\0' : '\n';
  size_t at = 0;
  while (at < text.size()) {
    size_t stop = text.find(end, at);
    if (stop == std::string::npos) stop = text.size();
    if (stop == at) {
      if (list.nul_separated) ++listed.empty_entries;
    } else {
      listed.names.push_back(text.substr(at, stop - at));
    }
    // After a last name without its end this passes text.size(), which ends the loop.
    at = stop + 1;
  }
  return listed;
}

}  // namespace korvandel::korv
