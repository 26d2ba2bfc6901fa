#include "korv_walk.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "korv_file_list.h"
#include "korv_messages.h"
#include "korv_output_dir.h"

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

// The inputs of the command line, with -r's folders walked: the files found
// in them, in order, and what was skipped said. False when a folder could
// not be read (the rest is still coded).
bool expand_inputs(RunContext& run, std::vector<std::string>& files, std::vector<bool>& walked) {
  const KorvOptions& options = run.options;
  std::vector<std::string> named = options.files;
  bool all_read = true;
  for (const FileList& list : options.file_lists) {
    const ListedNames listed = read_file_list(list);
    const std::string label = list.path == "-" ? std::string("(stdin)") : list.path;
    if (listed.error != 0) {
      report_errno(run, label, listed.error);
      all_read = false;
    }
    if (listed.empty_entries != 0) {
      report(run, label,
             "holds " + std::to_string(listed.empty_entries) +
                 (listed.empty_entries == 1 ? " empty name" : " empty names") +
                 ", which name no file");
      all_read = false;
    }
    named.insert(named.end(), listed.names.begin(), listed.names.end());
  }
  // No name at all is standard input; lists that named nothing are nothing.
  if (named.empty() && options.file_lists.empty()) named.push_back("-");
  if (!options.recursive) {
    files = named;
    walked.assign(files.size(), false);
    return all_read;
  }
  for (const std::string& name : named) {
    // A folder named, not a link to one (which -f follows as a FILE would be).
    struct stat status;
    const bool folder =
        name != "-" &&
        (options.force ? ::stat(name.c_str(), &status) : ::lstat(name.c_str(), &status)) == 0 &&
        S_ISDIR(status.st_mode);
    if (!folder) {
      files.push_back(name);
      walked.push_back(false);
      continue;
    }
    for (const WalkEntry& entry : walk_folder(name)) {
      switch (entry.kind) {
        case WalkKind::file: {
          // What the mode does not take is no fault in a tree: a compressed
          // file beside the ones to compress, a plain one among the
          // compressed.
          const bool compressed = has_korv_suffix(options, entry.path);
          if (compressed == (options.mode == Mode::compress)) {
            note(run, entry.path + (compressed ? ": already compressed -- skipped"
                                               : ": no " + options.suffix + " suffix -- skipped"));
            break;
          }
          files.push_back(entry.path);
          walked.push_back(true);
          break;
        }
        case WalkKind::symbolic_link:
          warn(options, entry.path + ": is a symbolic link -- skipped");
          break;
        case WalkKind::not_regular:
          warn(options, entry.path + ": not a regular file -- skipped");
          break;
        case WalkKind::failed:
          report_errno(run, entry.path, entry.error);
          all_read = false;
          break;
      }
    }
  }
  return all_read;
}

}  // namespace korvandel::korv
