/*
 * Checks, loads and writes the tool's files, turning each failure status from the file layer into
 * one printed message and a false or empty result. The driver calls open_tool_input and then
 * check_output_name, so a bad name on either side stops the run before the input is loaded. The
 * InputFile filled at opening is needed until the end, because write_output_file takes the mode
 * and owner from it.
 */
#include "tool_files.h"

#include <korvandel/korvandel.hpp>

#include <cstdio>

#include "tool_constants.h"

namespace korvandel {

// The header spells this bound as a plain number, so a change to compress_bound or MAX_FILE_SIZE
// stops the build here.
static_assert(MAX_STREAM_FILE_SIZE == compress_bound(MAX_FILE_SIZE));

bool open_tool_input(const char* name, uint64_t largest, InputFile& file) {
  const OpenOutcome opened = open_input_file(name, file);
  switch (opened.status) {
    case OpenStatus::ok:
      break;
    case OpenStatus::cannot_open:
    case OpenStatus::symbolic_link:  // the tool follows links, so never
      std::printf("Korvandel: Can't open '%s' file.\n", name);
      return false;
    case OpenStatus::directory:
      std::printf("Korvandel: '%s' is a directory, not a file.\n", name);
      return false;
    case OpenStatus::not_regular:
      // A FIFO, device or socket tells no size, and reading one may never end.
      std::printf("Korvandel: '%s' is not a regular file.\n", name);
      return false;
  }
  // A file of exactly `largest` bytes passes.
  if (file.size > largest) {
    std::printf("Korvandel: '%s' file is too large: %llu bytes at most.\n", name,
                static_cast<unsigned long long>(largest));
    return false;
  }
  return true;
}

ByteBuffer load_input(InputFile& file, const char* name) {
  // The slack makes even an empty file ask for 512 bytes.
  ByteBuffer input = allocate_buffer(static_cast<size_t>(file.size) + INPUT_SLACK);
  if (!input) {
    std::printf("Korvandel: Not enough memory to load '%s' file.\n", name);
    return input;
  }
  const ReadOutcome read = read_whole_file(file, input.data());
  // Closed before the status is looked at, so both failure returns below leave the handle closed
  // too.
  file.handle.close_now();
  if (read.status == ReadStatus::failed) {
    std::printf("Korvandel: Can't read '%s' file.\n", name);
    return ByteBuffer{};
  }
  if (read.status == ReadStatus::changed) {
    std::printf("Korvandel: '%s' file changed while it was read.\n", name);
    return ByteBuffer{};
  }
  return input;
}

bool check_output_name(const char* output_name, ToolOutput& output) {
  // An input named just ".Korvandel" gets here with an empty output name.
  if (output_name[0] == '\0') {
    std::printf("Korvandel: Can't write '' file: the name is empty.\n");
    return false;
  }
  const PathKind kind = path_kind(output_name);
  if (kind == PathKind::directory) {
    std::printf("Korvandel: Can't write '%s' file: it is a directory.\n", output_name);
    return false;
  }
  // A device, a FIFO or a socket is no file to replace, and writing into one
  // is not what the tool is for.
  if (kind == PathKind::special) {
    std::printf("Korvandel: Can't write '%s' file: it is not a regular file.\n", output_name);
    return false;
  }
  if (check_output_name_fits(output_name) != 0) {
    std::printf("Korvandel: Can't write '%s' file: the name is too long for its file system.\n",
                output_name);
    return false;
  }
  // Only the pointer is kept, so the caller's name buffer must outlive `output`.
  output.name = output_name;
  output.existing = kind == PathKind::missing ? Existing::keep : Existing::replace;
  return true;
}

bool write_output_file(const ToolOutput& output, const uint8_t* buffer, size_t count,
                       const InputFile& input) {
  if (write_file_safely(output.name, input.mode, &input.owner, buffer, count, output.existing) !=
      0) {
    std::printf("Korvandel: Can't write '%s' file.\n", output.name);
    return false;
  }
  return true;
}

}  // namespace korvandel
