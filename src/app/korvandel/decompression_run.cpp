#include "decompression_run.h"

#include <korvandel/korvandel.hpp>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "timing.h"
#include "tool_constants.h"
#include "tool_files.h"

namespace korvandel {

namespace {

struct TimedDecode {
  CodecResult result;
  int32_t start;
  int32_t end;
};

// The timed interval holds the decode passes and nothing else. Every pass
// decodes the whole stream again from the start of the output buffer; a pass
// that fails stops the loop, since every later one would fail the same way.
// The decoder reads the loaded stream in place and writes only inside the
// output buffer.
TimedDecode time_decode_passes(const ByteBuffer& input, size_t stream_size,
                               const ByteBuffer& output, int passes) {
  TimedDecode timed{};
  timed.start = wait_for_clock_tick();
  for (int pass = 0; pass < passes; ++pass) {
    timed.result = decompress(input.data(), stream_size, output.data(), output.size);
    if (timed.result.status != CodecStatus::ok) break;
  }
  timed.end = read_clock_ms();
  return timed;
}

// A fresh buffer's pages are mapped on first touch. Touching the part a
// stream can reach before the clock starts keeps that cost out of the timed
// passes, which then measure decoding alone. No token yields more than 8
// bytes per stream byte, so 8 per stream byte bounds it.
void prefault_output(const ByteBuffer& output, size_t stream_size) {
  const uint64_t reach = static_cast<uint64_t>(stream_size) * 8;
  std::memset(output.data(), 0, static_cast<size_t>(std::min<uint64_t>(reach, output.size)));
}

}  // namespace

bool run_decompression(InputFile& input_file, const char* input_name, const ToolOutput& output_file,
                       int passes, RunOutcome& outcome) {
  const auto stream_size = static_cast<size_t>(input_file.size);
  ByteBuffer input = load_input(input_file, input_name);
  if (!input) return false;
  ByteBuffer output = allocate_buffer(DECODE_OUTPUT_CAPACITY);
  if (!output) {
    std::printf("Korvandel: Not enough memory to decompress '%s' file.\n", input_name);
    return false;
  }
  prefault_output(output, stream_size);

  // Compressed files of incompressible inputs near the largest size are
  // longer than 2^31 - 1 bytes, so the count is printed unsigned.
  std::printf("Decompressing %llu bytes ...\n", static_cast<unsigned long long>(stream_size));
  TimedDecode timed = time_decode_passes(input, stream_size, output, passes);

  if (timed.result.status == CodecStatus::output_too_small) {
    // A valid stream bigger than the default buffer, such as the compression of
    // a file above 1.1 GB: size it exactly and decode again, rather than lose a
    // file the tool compressed itself.
    output = allocate_buffer(timed.result.size);
    if (!output) {
      std::printf("Korvandel: Not enough memory to decompress '%s' file.\n", input_name);
      return false;
    }
    prefault_output(output, stream_size);
    timed = time_decode_passes(input, stream_size, output, passes);
  }
  if (timed.result.status == CodecStatus::too_large) {
    std::printf("Korvandel: '%s' file decodes to more than %lld bytes.\n", input_name,
                static_cast<long long>(MAX_FILE_SIZE));
    return false;
  }
  if (timed.result.status != CodecStatus::ok) {
    std::printf("Korvandel: Can't decode '%s' file.\n", input_name);
    return false;
  }

  const auto produced = static_cast<int32_t>(timed.result.size);
  // The shift comes before the multiplication, so a benchmark figure is always
  // a multiple of the pass count.
  const uint64_t speed =
      (bytes_per_second(produced, timed.start, timed.end) >> 20) * static_cast<uint64_t>(passes);
  std::printf("RAM-to-RAM performance: %d MB/s.\n", static_cast<int>(speed));

  if (!write_output_file(output_file, output.data(), static_cast<size_t>(produced), input_file))
    return false;
  outcome.input = std::move(input);
  outcome.output = std::move(output);
  outcome.speed_figure = speed;
  return true;
}

}  // namespace korvandel
