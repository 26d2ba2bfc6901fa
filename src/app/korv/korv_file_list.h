// --filelist and --files0-from: input names read from a file, for lists too
// long for a command line or names no shell quoting survives.
#pragma once

#include <string>
#include <vector>

#include "korv_options.h"

namespace korvandel::korv {

struct ListedNames {
  std::vector<std::string> names;
  int error = 0;             // errno when the list could not be read; names is then empty
  size_t empty_entries = 0;  // --files0-from: names of no byte, which name no file
};

// The names of `list` in their order. One a line for --filelist, whose
// empty lines are skipped; each ended by a NUL byte for --files0-from, where
// a name may hold a newline. A last name without its end is taken as well.
ListedNames read_file_list(const FileList& list);

}  // namespace korvandel::korv
