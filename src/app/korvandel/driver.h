// The command-line driver of the Korvandel tool: arguments, banner, output
// naming, the choice of run, and exit codes. The runs themselves live in
// decompression_run.h and compression_run.h, the files they share in
// tool_files.h.
#pragma once

#include "output_names.h"
#include "tool_constants.h"

namespace korvandel {

inline constexpr char BANNER[] =
    "Korvandel 'Falkreth', written by Ostrel, based on Vandemir's LZSS source, babealicious "
    "suggestion by Quillby enforced, muffinesque suggestion by Harlowen enforced.";

// Builds the output name of a decompression (the name without its suffix) or
// of a compression (the name plus the suffix) in `out`. False, with `out`
// untouched, when the name carrying the suffix does not fit NAME_BUFFER_SIZE.
bool make_decompressed_name(const char* input_name, char (&out)[NAME_BUFFER_SIZE]);
bool make_compressed_name(const char* input_name, char (&out)[NAME_BUFFER_SIZE]);

// Runs the tool for one command line and returns the process exit code.
int run_tool(int argc, char** argv);

}  // namespace korvandel
