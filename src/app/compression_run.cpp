#include "compression_run.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "encoder.h"
#include "occurrence_searcher.h"
#include "stdout_sink.h"
#include "stream_format.h"
#include "timing.h"

namespace korvandel {

namespace {
// Its address, randomised with the program's, goes into the hash seed.
const int seed_marker = 0;
}  // namespace

size_t compression_output_size(int32_t input_size) {
  const auto size = static_cast<uint64_t>(input_size);
  return static_cast<size_t>(
      std::max<uint64_t>(size + ENCODE_OUTPUT_SLACK, max_encoded_size(size) + INPUT_SLACK));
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

  // The searcher's tables, at most some 96 MiB whatever the input, are set up
  // before the timed interval like the buffers. A fresh block's pages are
  // mapped on first touch; touching all of it here keeps that cost out of the
  // interval, which then measures encoding alone, as the decompression run's
  // does.
  const auto size = static_cast<uint32_t>(input_size);
  const size_t workspace_size = occurrence_searcher_workspace_size(size);
  void* workspace = std::malloc(workspace_size);
  if (workspace == nullptr) {
    std::free(output);
    std::free(input);
    std::printf("Korvandel: Not enough memory to compress '%s' file.\n", input_name);
    return false;
  }
  std::memset(workspace, 0, workspace_size);
  // A seed the input cannot know keeps engineered hash collisions out; the
  // stream does not depend on it. The clock and the randomised addresses of
  // this process serve, and unlike std::random_device they cannot fail.
  const uint64_t seed =
      static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) *
          0x9E3779B97F4A7C15ull ^
      reinterpret_cast<uintptr_t>(workspace) ^ (reinterpret_cast<uintptr_t>(&seed_marker) << 17);
  const WindowSearcher searcher = make_occurrence_searcher(input, size, workspace, seed);

  std::printf("Compressing %d bytes ...\n", input_size);
  // The timed interval holds the encoding and all of the encoder's printing.
  const int32_t start = wait_for_clock_tick();
  const uint32_t compressed = encode_buffer_with(input, size, output, searcher, stdout_sink());
  const int32_t end = read_clock_ms();
  std::free(workspace);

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
