// The tool's fixed numbers: exit code, name buffer, buffer sizes and pass
// counts (the suffix is output_names.h's, shared with korv).
#pragma once

#include <cstddef>
#include <cstdint>

namespace korvandel {

inline constexpr int EXIT_TROUBLE = 13;
inline constexpr size_t NAME_BUFFER_SIZE = 256;
inline constexpr int BENCH_REPEATS = 64;

// Spare bytes behind every loaded input. The library reads nothing past the
// end of a stream; the tool keeps the 512 spare bytes it has always had.
inline constexpr uint32_t INPUT_SLACK = 512;
// Size of the fixed decompression output buffer: 1111 MiB + 512.
inline constexpr size_t DECODE_OUTPUT_CAPACITY = 0x45700200;
// Added to the input size for the compression output buffer: 32 MiB + 512.
inline constexpr size_t ENCODE_OUTPUT_SLACK = 0x2000200;

// The largest input to compress, and the largest decoded result: sizes are
// 32-bit signed.
inline constexpr int64_t MAX_FILE_SIZE = INT32_MAX;

}  // namespace korvandel
