#include "driver.h"

#include <korvandel/korvandel.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "compression_run.h"
#include "copy_benchmark.h"
#include "timing.h"

namespace korvandel {

bool has_compressed_suffix(const char* name) {
  const size_t length = std::strlen(name);
  return length >= COMPRESSED_SUFFIX_LENGTH &&
         std::memcmp(name + length - COMPRESSED_SUFFIX_LENGTH, COMPRESSED_SUFFIX,
                     COMPRESSED_SUFFIX_LENGTH) == 0;
}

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

uint8_t* load_input(FILE* file, int32_t input_size, const char* input_name) {
  auto* input = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(input_size) + INPUT_SLACK));
  if (input == nullptr) {
    std::fclose(file);
    std::printf("Korvandel: Not enough memory to load '%s' file.\n", input_name);
    return nullptr;
  }
  const size_t got = std::fread(input, 1, static_cast<size_t>(input_size), file);
  std::fclose(file);
  if (got != static_cast<size_t>(input_size)) {
    std::free(input);
    std::printf("Korvandel: Can't read '%s' file.\n", input_name);
    return nullptr;
  }
  return input;
}

bool write_output_file(const char* output_name, const uint8_t* buffer, size_t count) {
  FILE* file = std::fopen(output_name, "wb");
  if (file == nullptr) {
    std::printf("Korvandel: Can't write '%s' file.\n", output_name);
    return false;
  }
  const size_t written = std::fwrite(buffer, 1, count, file);
  // fclose flushes, so its result decides whether the last bytes landed.
  const bool closed = std::fclose(file) == 0;
  if (written != count || !closed) {
    std::remove(output_name);
    std::printf("Korvandel: Can't write '%s' file.\n", output_name);
    return false;
  }
  return true;
}

namespace {

struct TimedDecode {
  CodecResult result;
  int32_t start;
  int32_t end;
};

// The timed interval holds the decode passes and nothing else. Every pass
// decodes the whole stream again from the start of the output buffer; a pass
// that fails stops the loop, since every later one would fail the same way.
// The loaded input keeps INPUT_SLACK spare bytes behind the stream, so the
// padded decoder reads it in place.
TimedDecode time_decode_passes(const uint8_t* input, int32_t input_size, uint8_t* output,
                               size_t output_size, int passes) {
  TimedDecode timed{};
  timed.start = wait_for_clock_tick();
  for (int pass = 0; pass < passes; ++pass) {
    timed.result = decompress(input, static_cast<size_t>(input_size), output, output_size);
    if (timed.result.status != CodecStatus::ok) break;
  }
  timed.end = read_clock_ms();
  return timed;
}

// A fresh buffer's pages are mapped on first touch. Touching the part a
// stream can reach before the clock starts keeps that cost out of the timed
// passes, which then measure decoding alone. No token yields more than 8
// bytes per stream byte, so 8 per stream byte (plus the write slack) bounds it.
void prefault_output(uint8_t* output, size_t output_size, int32_t input_size) {
  const uint64_t reach = static_cast<uint64_t>(input_size) * 8 + DECOMPRESS_OUTPUT_SLACK;
  std::memset(output, 0, static_cast<size_t>(std::min<uint64_t>(reach, output_size)));
}

}  // namespace

bool run_decompression(FILE* input_file, int32_t input_size, const char* input_name, int passes,
                       RunOutcome& outcome) {
  uint8_t* input = load_input(input_file, input_size, input_name);
  if (input == nullptr) return false;
  size_t output_size = DECODE_OUTPUT_CAPACITY;
  auto* output = static_cast<uint8_t*>(std::malloc(output_size));
  if (output == nullptr) {
    std::free(input);
    std::printf("Korvandel: Not enough memory to decompress '%s' file.\n", input_name);
    return false;
  }

  prefault_output(output, output_size, input_size);

  std::printf("Decompressing %d bytes ...\n", input_size);
  TimedDecode timed = time_decode_passes(input, input_size, output, output_size, passes);

  if (timed.result.status == CodecStatus::output_too_small) {
    // A valid stream bigger than the default buffer, such as the compression of
    // a file above 1.1 GB: size it exactly and decode again, rather than lose a
    // file the tool compressed itself.
    std::free(output);
    output_size = timed.result.size;
    output = static_cast<uint8_t*>(std::malloc(output_size));
    if (output == nullptr) {
      std::free(input);
      std::printf("Korvandel: Not enough memory to decompress '%s' file.\n", input_name);
      return false;
    }
    prefault_output(output, output_size, input_size);
    timed = time_decode_passes(input, input_size, output, output_size, passes);
  }
  if (timed.result.status == CodecStatus::too_large) {
    std::free(output);
    std::free(input);
    std::printf("Korvandel: '%s' file decodes to more than %lld bytes.\n", input_name,
                static_cast<long long>(MAX_FILE_SIZE));
    return false;
  }
  if (timed.result.status != CodecStatus::ok) {
    std::free(output);
    std::free(input);
    std::printf("Korvandel: Can't decode '%s' file.\n", input_name);
    return false;
  }

  const auto produced = static_cast<int32_t>(timed.result.size);
  // The shift comes before the multiplication, so a benchmark figure is always
  // a multiple of the pass count.
  const uint64_t speed =
      (bytes_per_second(produced, timed.start, timed.end) >> 20) * static_cast<uint64_t>(passes);
  std::printf("RAM-to-RAM performance: %d MB/s.\n", static_cast<int>(speed));

  char output_name[NAME_BUFFER_SIZE];
  make_decompressed_name(input_name, output_name);  // the length was checked before loading
  if (!write_output_file(output_name, output, static_cast<size_t>(produced))) {
    std::free(output);
    std::free(input);
    return false;
  }
  outcome = RunOutcome{input, output, output_size, speed};
  return true;
}

namespace {

// Opens and sizes the input. Returns nullptr after printing why not.
FILE* open_input(const char* input_name, int32_t& input_size) {
  FILE* file = std::fopen(input_name, "rb");
  if (file == nullptr) {
    std::printf("Korvandel: Can't open '%s' file.\n", input_name);
    return nullptr;
  }
  // A folder opens for reading on some systems but has no bytes to give.
  std::error_code error;
  if (std::filesystem::is_directory(input_name, error)) {
    std::fclose(file);
    std::printf("Korvandel: '%s' is a directory, not a file.\n", input_name);
    return nullptr;
  }
  long size = -1;
  if (std::fseek(file, 0, SEEK_END) == 0) size = std::ftell(file);
  if (size < 0 || std::fseek(file, 0, SEEK_SET) != 0) {
    std::fclose(file);
    std::printf("Korvandel: Can't tell the size of '%s' file.\n", input_name);
    return nullptr;
  }
  if (size > MAX_FILE_SIZE) {
    std::fclose(file);
    std::printf("Korvandel: '%s' file is too large: %lld bytes at most.\n", input_name,
                static_cast<long long>(MAX_FILE_SIZE));
    return nullptr;
  }
  input_size = static_cast<int32_t>(size);
  return file;
}

}  // namespace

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

  int32_t input_size = 0;
  FILE* input_file = open_input(input_name, input_size);
  if (input_file == nullptr) return EXIT_TROUBLE;

  RunOutcome outcome{};
  const bool ok = decompress ? run_decompression(input_file, input_size, input_name,
                                                 benchmark ? BENCH_REPEATS : 1, outcome)
                             : run_compression(input_file, input_size, input_name, outcome);
  if (!ok) return EXIT_TROUBLE;

  if (benchmark && !run_copy_benchmark(outcome.output, outcome.output_size, outcome.speed_figure)) {
    std::free(outcome.output);
    std::free(outcome.input);
    return EXIT_TROUBLE;
  }
  std::free(outcome.output);
  std::free(outcome.input);
  return 0;
}

}  // namespace korvandel
