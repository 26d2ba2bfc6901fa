#include "compression_run.h"

#include <korvandel/korvandel.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "progress_report.h"
#include "stdout_sink.h"
#include "timing.h"

namespace korvandel {

size_t compression_output_size(int32_t input_size) {
  const auto size = static_cast<uint64_t>(input_size);
  return static_cast<size_t>(
      std::max<uint64_t>(size + ENCODE_OUTPUT_SLACK, compress_bound(size) + INPUT_SLACK));
}

bool run_compression(FILE* input_file, int32_t input_size, const char* input_name,
                     RunOutcome& outcome) {
  uint8_t* input = load_input(input_file, input_size, input_name);
  if (input == nullptr) return false;
  const size_t output_size = compression_output_size(input_size);
  auto* output = static_cast<uint8_t*>(std::malloc(output_size));
  if (output == nullptr) {
    std::free(input);
    std::printf("Korvandel: Not enough memory to compress '%s' file.\n", input_name);
    return false;
  }

  // The match search's tables, at most some 96 MiB whatever the input, are
  // set up before the timed interval like the buffers. A fresh block's pages
  // are mapped on first touch; touching all of it here keeps that cost out of
  // the interval, which then measures encoding alone, as the decompression
  // run's does.
  const auto size = static_cast<size_t>(input_size);
  const size_t workspace_size = compress_workspace_size(size);
  void* workspace = std::malloc(workspace_size);
  if (workspace == nullptr) {
    std::free(output);
    std::free(input);
    std::printf("Korvandel: Not enough memory to compress '%s' file.\n", input_name);
    return false;
  }
  std::memset(workspace, 0, workspace_size);

  std::printf("Compressing %d bytes ...\n", input_size);
  // The timed interval holds the encoding and all of the encoder's printing.
  const int32_t start = wait_for_clock_tick();
  ProgressPrinter printer = start_progress_lines(stdout_sink(), static_cast<uint32_t>(size));
  EncodeStats stats{};
  CompressOptions options;
  options.workspace = workspace;
  options.workspace_size = workspace_size;
  options.progress = progress_sink_of(printer);
  options.stats = &stats;
  const CodecResult packed = compress_with_options(input, size, output, output_size, options);
  finish_progress_lines(printer, stats);
  const int32_t end = read_clock_ms();
  std::free(workspace);
  // The buffers and the workspace are sized for every input, so nothing but
  // a fault of the library itself could make the call fail.
  if (packed.status != CodecStatus::ok) {
    std::free(output);
    std::free(input);
    std::printf("Korvandel: Can't compress '%s' file: %s.\n", input_name,
                status_name(packed.status));
    return false;
  }
  const auto compressed = packed.size;

  const uint64_t speed = bytes_per_second(input_size, start, end) >> 10;
  std::printf("RAM-to-RAM performance: %d KB/s.\n", static_cast<int>(speed));

  char output_name[NAME_BUFFER_SIZE];
  make_compressed_name(input_name, output_name);  // the length was checked before loading
  if (!write_output_file(output_name, output, compressed)) {
    std::free(output);
    std::free(input);
    return false;
  }
  outcome = RunOutcome{input, output, output_size, speed};
  return true;
}

}  // namespace korvandel
