// The decompression branch of the tool: every input whose name ends in
// ".Korvandel".
#pragma once

#include "file_io.h"
#include "tool_files.h"
#include "tool_run.h"

namespace korvandel {

// Loads the open input, decodes it `passes` times (printing the
// "Decompressing" and MB/s lines) and writes the result under `output.name`
// with the input's permission bits, group and (as root) owner. On success fills `outcome` and
// returns true; on failure the message is printed and it returns false.
bool run_decompression(InputFile& input_file, const char* input_name, const ToolOutput& output,
                       int passes, RunOutcome& outcome);

}  // namespace korvandel
