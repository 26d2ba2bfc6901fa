// The Korvandel tool's side of its files: opening and loading an input, and
// writing an output, each printing the tool's message when it fails.
#pragma once

#include <cstddef>
#include <cstdint>

#include "byte_buffer.h"
#include "file_io.h"

namespace korvandel {

// The largest compressed file the tool reads: the stream of the largest
// input it compresses, one without a single match.
inline constexpr uint64_t MAX_STREAM_FILE_SIZE = 2454267026;  // compress_bound(INT32_MAX)

// Opens `name` for reading and checks that it is a regular file of at most
// `largest` bytes. Prints the reason and returns false otherwise.
bool open_tool_input(const char* name, uint64_t largest, InputFile& file);

// Allocates file.size + INPUT_SLACK bytes and reads the whole file into
// them, checking that it held exactly the size it told; then closes it.
// Prints a message and returns an empty buffer on a failed allocation, a
// failed read or a file that changed while it was read.
ByteBuffer load_input(InputFile& file, const char* name);

// The tool's output as checked before any work: its name, and what becomes
// of a file of that name. The tool replaces a file that has the name when it
// starts, as it always has; a name that was free then is taken only if it is
// still free when the output is complete, so that a file another program
// put there meanwhile is kept.
struct ToolOutput {
  const char* name = "";
  Existing existing = Existing::keep;
};

// Checks, before any work, that an output can go under `output_name`: the
// name is not empty, its file system can hold it, and neither a folder nor a
// device, FIFO or socket has it. Prints the reason
// and returns false otherwise; fills `output` when it can.
bool check_output_name(const char* output_name, ToolOutput& output);

// Writes count bytes of buffer under `output.name`, through a temporary file
// put in place when complete, with the permission bits, the group and (as
// root) the owner of `input`. On failure prints "Korvandel: Can't write '%s'
// file.", leaves no partial file and returns false; a file that had the name
// before is kept.
bool write_output_file(const ToolOutput& output, const uint8_t* buffer, size_t count,
                       const InputFile& input);

}  // namespace korvandel
