#include "compression_run.h"

#include <korvandel/korvandel.hpp>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "progress_report.h"
#include "stdout_sink.h"
#include "timing.h"
#include "tool_constants.h"
#include "tool_files.h"

namespace korvandel {

size_t compression_output_size(int32_t input_size) {
  const auto size = static_cast<uint64_t>(input_size);
  return static_cast<size_t>(
      std::max<uint64_t>(size + ENCODE_OUTPUT_SLACK, compress_bound(size) + INPUT_SLACK));
}

bool run_compression(InputFile& input_file, const char* input_name, const ToolOutput& output_file,
                     RunOutcome& outcome) {
  const auto input_size = static_cast<int32_t>(input_file.size);
  const auto size = static_cast<size_t>(input_size);
  ByteBuffer input = load_input(input_file, input_name);
  if (!input) return false;
  ByteBuffer output = allocate_buffer(compression_output_size(input_size));
  // The match search's tables, at most some 96 MiB whatever the input, are
  // set up before the timed interval like the buffers. A fresh block's pages
  // are mapped on first touch; touching all of it here keeps that cost out of
  // the interval, which then measures encoding alone, as the decompression
  // run's does.
  ByteBuffer workspace = allocate_buffer(compress_workspace_size(size));
  if (!output || !workspace) {
    std::printf("Korvandel: Not enough memory to compress '%s' file.\n", input_name);
    return false;
  }
  std::memset(workspace.data(), 0, workspace.size);

  std::printf("Compressing %d bytes ...\n", input_size);
  // The timed interval holds the encoding and all of the encoder's printing.
  const int32_t start = wait_for_clock_tick();
  ProgressPrinter printer = start_progress_lines(stdout_sink(), static_cast<uint32_t>(size));
  EncodeStats stats{};
  CompressOptions options;
  options.workspace = workspace.data();
  options.workspace_size = workspace.size;
  options.progress = progress_sink_of(printer);
  options.stats = &stats;
  const CodecResult packed =
      compress_with_options(input.data(), size, output.data(), output.size, options);
  finish_progress_lines(printer, stats);
  const int32_t end = read_clock_ms();
  workspace = ByteBuffer{};
  // The buffers and the workspace are sized for every input, so only a fault
  // of the library itself could make the call fail; it must not pass unseen.
  if (packed.status != CodecStatus::ok) {
    std::printf("Korvandel: Can't compress '%s' file: %s.\n", input_name,
                status_name(packed.status));
    return false;
  }

  const uint64_t speed = bytes_per_second(input_size, start, end) >> 10;
  std::printf("RAM-to-RAM performance: %d KB/s.\n", static_cast<int>(speed));

  if (!write_output_file(output_file, output.data(), packed.size, input_file)) return false;
  outcome.input = std::move(input);
  outcome.output = std::move(output);
  outcome.speed_figure = speed;
  return true;
}

}  // namespace korvandel
