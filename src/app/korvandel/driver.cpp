#include "driver.h"

#include <korvandel/korvandel.hpp>

#include <cstdio>
#include <cstring>

#include "compression_run.h"
#include "copy_benchmark.h"
#include "decompression_run.h"
#include "file_io.h"
#include "tool_files.h"
#include "tool_run.h"

namespace korvandel {

bool make_decompressed_name(const char* input_name, char (&out)[NAME_BUFFER_SIZE]) {
  const size_t length = std::strlen(input_name);
  if (length >= NAME_BUFFER_SIZE || length < COMPRESSED_SUFFIX_LENGTH) return false;
  std::memcpy(out, input_name, length - COMPRESSED_SUFFIX_LENGTH);
  out[length - COMPRESSED_SUFFIX_LENGTH] = '\0';
  return true;
}

bool make_compressed_name(const char* input_name, char (&out)[NAME_BUFFER_SIZE]) {
  const size_t length = std::strlen(input_name);
  if (length + COMPRESSED_SUFFIX_LENGTH >= NAME_BUFFER_SIZE) return false;
  std::memcpy(out, input_name, length);
  std::memcpy(out + length, COMPRESSED_SUFFIX, COMPRESSED_SUFFIX_LENGTH + 1);
  return true;
}

int run_tool(int argc, char** argv) {
  std::puts(BANNER);
  if (argc < 2) {
    std::puts("Usage: Korvandel filename");
    return EXIT_TROUBLE;
  }
  const bool benchmark = argc == 3;
  const char* input_name = argv[1];
  const bool decompress = has_compressed_suffix(input_name);

  // A name whose output name cannot be built is refused before any work.
  char output_name[NAME_BUFFER_SIZE];
  if (!(decompress ? make_decompressed_name(input_name, output_name)
                   : make_compressed_name(input_name, output_name))) {
    std::printf(
        "Korvandel: Name of '%s' file is too long: %zu characters at most.\n", input_name,
        decompress ? NAME_BUFFER_SIZE - 1 : NAME_BUFFER_SIZE - 1 - COMPRESSED_SUFFIX_LENGTH);
    return EXIT_TROUBLE;
  }

  // A compressed file may be longer than the largest input: an input without
  // a single match grows by one byte in seven.
  InputFile input_file;
  if (!open_tool_input(input_name, decompress ? MAX_STREAM_FILE_SIZE : MAX_FILE_SIZE, input_file))
    return EXIT_TROUBLE;
  // An output that could never be written is refused before the input is
  // loaded and coded, not after.
  ToolOutput output;
  if (!check_output_name(output_name, output)) return EXIT_TROUBLE;

  RunOutcome outcome;
  const bool ok = decompress ? run_decompression(input_file, input_name, output,
                                                 benchmark ? BENCH_REPEATS : 1, outcome)
                             : run_compression(input_file, input_name, output, outcome);
  if (!ok) return EXIT_TROUBLE;

  if (benchmark &&
      !run_copy_benchmark(outcome.output.data(), outcome.output.size, outcome.speed_figure))
    return EXIT_TROUBLE;
  return 0;
}

}  // namespace korvandel
