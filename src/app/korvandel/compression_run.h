// The compression branch of the tool: every input whose name does not end
// in ".Korvandel".
#pragma once

#include <cstddef>
#include <cstdint>

#include "file_io.h"
#include "tool_files.h"
#include "tool_run.h"

namespace korvandel {

// Bytes of the compression output buffer for an input: the customary
// input size + ENCODE_OUTPUT_SLACK, or the worst-case stream plus slack where
// that is larger, so no input can make the encoder write past it.
size_t compression_output_size(int32_t input_size);

// Loads the open input, encodes it once (printing the encoder's lines and the
// KB/s line) and writes it under `output.name` with the input's permission
// bits, group and (as root) owner. On success fills `outcome` and returns true; on failure the
// message is printed and it returns false.
bool run_compression(InputFile& input_file, const char* input_name, const ToolOutput& output,
                     RunOutcome& outcome);

}  // namespace korvandel
