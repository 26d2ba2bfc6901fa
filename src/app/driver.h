// The command-line driver: arguments, banner, loading, mode choice, output
// naming and writing, exit codes. Both runs (decompression here, compression
// in compression_run.h) share its loading and write path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "tool_constants.h"

namespace korvandel {

inline constexpr char BANNER[] =
    "Korvandel 'Falkreth', written by Ostrel, based on Vandemir's LZSS source, babealicious "
    "suggestion by Quillby enforced, muffinesque suggestion by Harlowen enforced.";

// The buffers a successful run leaves to the driver, and its speed figure.
// The driver frees them, output first.
struct RunOutcome {
  uint8_t* input;
  uint8_t* output;
  size_t output_size;     // bytes allocated at `output`
  uint64_t speed_figure;  // MB/s after a decompression, KB/s after a compression
};

// True when `name` ends in ".Korvandel", byte for byte.
bool has_compressed_suffix(const char* name);

// Builds the output name of a decompression (the name without its suffix) or
// of a compression (the name plus the suffix) in `out`. False, with `out`
// untouched, when the name carrying the suffix does not fit NAME_BUFFER_SIZE.
bool make_decompressed_name(const char* input_name, char (&out)[NAME_BUFFER_SIZE]);
bool make_compressed_name(const char* input_name, char (&out)[NAME_BUFFER_SIZE]);

// Allocates input_size + INPUT_SLACK bytes and reads the open file into them in
// one read, then closes the file. Prints a message and returns nullptr on a
// failed allocation or a short read (the file is closed either way).
uint8_t* load_input(FILE* file, int32_t input_size, const char* input_name);

// Writes count bytes of buffer to a file of that name, replacing any file of
// the name. On failure prints "Korvandel: Can't write '%s' file.", removes
// what it wrote and returns false.
bool write_output_file(const char* output_name, const uint8_t* buffer, size_t count);

// Loads, decodes `passes` times, prints the speed and writes the result. On
// success fills `outcome` and returns true; on failure the message is printed,
// everything it allocated is freed and it returns false.
bool run_decompression(FILE* input_file, int32_t input_size, const char* input_name, int passes,
                       RunOutcome& outcome);

// Runs the tool for one command line and returns the process exit code.
int run_tool(int argc, char** argv);

}  // namespace korvandel
