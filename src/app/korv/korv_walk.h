// -r: the files of a folder and of every folder in it, as zstd -r finds
// them. Symbolic links are never followed (a link to a folder above would
// walk for ever, one elsewhere would code files outside the tree), and
// entries that are neither files nor folders (FIFOs, sockets, devices) are
// skipped, each with a note: a tree is walked, not read as a stream.
#pragma once

#include <string>
#include <vector>

#include "korv_context.h"

namespace korvandel::korv {

enum class WalkKind {
  file,           // a regular file to code
  symbolic_link,  // skipped
  not_regular,    // a FIFO, socket or device: skipped
  failed,         // a folder that could not be read (error holds errno)
};

struct WalkEntry {
  std::string path;
  WalkKind kind;
  int error = 0;
};

// Every entry under `folder`, in name order, a folder's files before the
// folders in it, each of those in turn: regular files, and the entries
// skipped or failed, for the caller to tell.
std::vector<WalkEntry> walk_folder(const std::string& folder);

// The inputs of the command line and of --filelist and --files0-from (none:
// standard input), with -r's folders walked: the files found in them, in
// order, each marked in `walked`, and what was skipped said. False when a
// list or a folder could not be read (the rest is still coded).
bool expand_inputs(RunContext& run, std::vector<std::string>& files, std::vector<bool>& walked);

}  // namespace korvandel::korv
