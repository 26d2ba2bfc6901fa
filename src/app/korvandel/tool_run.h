// What a successful run of the tool leaves for its last stage: the buffers,
// which the benchmark mode's copy comparison still uses, and the speed figure.
#pragma once

#include <cstdint>

#include "byte_buffer.h"

namespace korvandel {

struct RunOutcome {
  // Declared in this order so that the output buffer is released first.
  ByteBuffer input;
  ByteBuffer output;
  uint64_t speed_figure = 0;  // MB/s after a decompression, KB/s after a compression
};

}  // namespace korvandel
