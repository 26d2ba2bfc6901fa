#include "korv_walk.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

namespace korvandel::korv {

namespace {

std::string joined(const std::string& folder, const char* name) {
  return !folder.empty() && folder.back() == '/' ? folder + name : folder + "/" + name;
}

// The names in `folder` but . and .., sorted, so that a run's order (and
// its output with -c) does not hang on the file system's; false with errno
// when the folder cannot be read. The folder is closed before its entries
// are visited, so a deep tree holds no descriptors open.
bool names_in(const std::string& folder, std::vector<std::string>& names, int& error) {
  DIR* const dir = ::opendir(folder.c_str());
  if (dir == nullptr) {
    error = errno;
    return false;
  }
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) break;
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  error = errno;
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  return error == 0;
}

void walk_into(const std::string& folder, std::vector<WalkEntry>& entries) {
  std::vector<std::string> names;
  int error = 0;
  if (!names_in(folder, names, error)) {
    entries.push_back({folder, WalkKind::failed, error});
    return;
  }
  std::vector<std::string> folders;
  for (const std::string& name : names) {
    const std::string path = joined(folder, name.c_str());
    struct stat status;
    if (::lstat(path.c_str(), &status) != 0) {
      // Gone since it was listed: nothing to code.
      if (errno != ENOENT) entries.push_back({path, WalkKind::failed, errno});
      continue;
    }
    if (S_ISDIR(status.st_mode)) {
      folders.push_back(path);
    } else if (S_ISLNK(status.st_mode)) {
      entries.push_back({path, WalkKind::symbolic_link});
    } else if (S_ISREG(status.st_mode)) {
      entries.push_back({path, WalkKind::file});
    } else {
      entries.push_back({path, WalkKind::not_regular});
    }
  }
  for (const std::string& path : folders) walk_into(path, entries);
}

}  // namespace

std::vector<WalkEntry> walk_folder(const std::string& folder) {
  std::vector<WalkEntry> entries;
  walk_into(folder, entries);
  return entries;
}

}  // namespace korvandel::korv
