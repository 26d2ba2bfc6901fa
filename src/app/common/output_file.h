// Writing a user's file so that nothing is ever lost.
//
// An output is written to a temporary file created exclusively beside it
// (mode 0600 until it gets the input's permission bits), flushed to the disk
// (always, or only where it replaces a file: see Flush), closed, and only
// then put in place under the output name. Where a file
// there may be replaced, a rename replaces the name itself: a symbolic link
// there is replaced, never followed, and other hard links of a file there
// keep their content, so an input can never be the file written. Where it
// may not, the output is put in place only if the name is still free at that
// very moment, so that a file that appeared there while the output was being
// written (another run's, say) is kept. A failure, or a signal that ends the
// process (SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ, SIGXCPU, SIGQUIT,
// SIGUSR1, SIGUSR2) while the temporary file exists, removes it and leaves
// whatever had the output name before; the signal then takes its usual
// course, and one the process was started ignoring stays ignored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "descriptor_io.h"
#include "file_attributes.h"

namespace korvandel {

// When an output is flushed to the disk before it takes its name. After a
// crash, a file written but not yet flushed may be empty or partial: that
// loses data only where the name held a file before (the rename has
// replaced it) or where the input is to be removed. A new name beside a
// kept input loses nothing, and the flush of a large output costs a good
// share of a fast compression's time.
enum class Flush {
  always,                    // every output (the Korvandel tool's way)
  where_data_could_be_lost,  // only an output that replaces a file; the
                             // caller asks for `always` when it removes the input
};

// A temporary file beside its target, removed unless committed.
struct OutputFile {
  FileHandle handle;
  std::string target;
  std::string temporary;  // empty once committed or removed
  // An unnamed file (O_TMPFILE): no name to remove, since the file system
  // frees it when it is closed, however the process ends; `temporary` then
  // holds no path, only a mark that the file is still to be committed.
  bool unnamed = false;
  uint32_t mode = 0600;  // the permission bits it gets when committed
  bool keeps_owner = false;
  FileOwner owner;  // when keeps_owner: whose it becomes when committed
  Flush flush = Flush::always;
  bool flushed = false;  // set by commit_output_file when it flushed the file

  OutputFile() = default;
  OutputFile(OutputFile&&) = delete;
  ~OutputFile();
};

// 0, or ENAMETOOLONG when the file system cannot hold `target` (its last
// part longer than the folder's NAME_MAX, the whole longer than its
// PATH_MAX) or the name of its temporary file: a check to make before any
// work, since otherwise only the final rename would tell.
int check_output_name_fits(const std::string& target);

// Creates the temporary file for `target` in the target's folder, with mode
// 0600 while it is written. When committed it gets the permission bits `mode`
// (masked to 0777) and, with `owner`, that owner's group and, when the
// process runs as root, the owner too. Where the group cannot be given (a
// user who is not in it), the file keeps the process's group and gets no
// group permission bits, so that no other group can read what the owner's
// group could. Returns 0 or the errno value (ENAMETOOLONG when
// check_output_name_fits fails).
int create_output_file(const std::string& target, uint32_t mode, OutputFile& output,
                       const FileOwner* owner = nullptr);

// How an output's temporary file is made.
enum class Temporary {
  named,  // a hidden file beside the target, removed on failure or on a
          // signal that ends the process
  // Where the file system has them (Linux's O_TMPFILE, with /proc to link
  // it by), an unnamed file in the target's folder, which even SIGKILL or a
  // crash cannot leave behind; elsewhere named.
  unnamed_where_possible,
};

// create_output_file with the kind of temporary file asked for. An unnamed
// one is committed by a link to its target (Existing::keep: only while the
// name is free); one that replaces a file is first linked under a hidden
// name beside it, removed on a signal as a named one, then renamed over the
// file, which stays as it was until the new one is complete.
int create_output_file(const std::string& target, uint32_t mode, OutputFile& output,
                       const FileOwner* owner, Temporary kind);

// What becomes of a file that has the output's name when the output is put
// in place.
enum class Existing {
  replace,  // it is replaced
  keep,     // it is kept, and the output is not put in place (EEXIST)
};

// Gives the temporary file its owner, group and permission bits, flushes it
// to the disk (as `output.flush` says: with `where_data_could_be_lost`, only
// once a file is found at the name that it is to replace), closes it and puts
// it in place under the target (with the modification time `times`, when not
// null), replacing or keeping a file there as `existing` says. Returns 0, or
// the errno value after removing the temporary file: EEXIST when a file that
// is to be kept has the name.
int commit_output_file(OutputFile& output, const FileTimes* times, Existing existing);

// Gives `from` the name `to` only if no file has that name, atomically
// (renameat2 with RENAME_NOREPLACE). On a file system without that, the same
// by a hard link and the removal of `from`; on one without hard links
// either, by a rename right after a check that the name is free, the one way
// left. Returns 0 or the errno value (EEXIST when the name is taken); `from`
// is left as it was on failure.
int rename_without_replacing(const char* from, const char* to);

// The last two ways of rename_without_replacing, for tests: a hard link and
// the removal of `from`, or else the check and the rename.
int link_without_replacing(const char* from, const char* to);

// Removes the temporary file, if it still exists.
void discard_output_file(OutputFile& output);

// Writes `count` bytes of `bytes` to `target` through a temporary file, as
// above, with the permission bits `mode` and the owner `owner` (when not
// null), replacing or keeping a file of that name as `existing` says.
// Returns 0 or the errno value; on failure nothing is left behind and the
// target is as it was.
int write_file_safely(const std::string& target, uint32_t mode, const FileOwner* owner,
                      const uint8_t* bytes, size_t count, Existing existing);

}  // namespace korvandel
