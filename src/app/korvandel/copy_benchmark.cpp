#include "copy_benchmark.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "byte_buffer.h"
#include "timing.h"

namespace korvandel {

namespace {

constexpr int COPY_BLOCK_MB = 512;
constexpr int COPIED_MB = 524288;  // COPY_ROUNDS blocks of 512 MB
constexpr float COPIED_MB_F = 524288.0f;
constexpr float COPIED_MB_TIMES_MS_F = 524288000.0f;  // MB copied times 1000 ms per second
constexpr float INT32_LIMIT_F = 2147483648.0f;

int32_t truncate_to_int32(float value) {
  // Truncation is defined only inside the int32 range; a figure beyond it
  // shows the largest value instead.
  if (!(value < INT32_LIMIT_F)) return INT32_MAX;
  return static_cast<int32_t>(value);
}

}  // namespace

uint8_t* copy_pool_start(uint8_t* buffer) {
  const uintptr_t start = reinterpret_cast<uintptr_t>(buffer);
  return buffer + ((start & ~(POOL_ALIGNMENT - 1)) + POOL_ALIGNMENT - start);
}

CopyFigures copy_figures(int32_t clocks, uint64_t speed_figure) {
  CopyFigures figures{};
  figures.clocks = clocks < 1 ? 1 : clocks;
  const float clocks_f = static_cast<float>(figures.clocks);
  figures.mb_per_clock = COPIED_MB_F / clocks_f;
  figures.copy_rate = truncate_to_int32(COPIED_MB_TIMES_MS_F / clocks_f);
  if (figures.copy_rate == 0) return figures;  // no rate to compare with
  float ratio = static_cast<float>(static_cast<int64_t>(speed_figure)) * 100.0f;
  ratio = ratio / static_cast<float>(figures.copy_rate);
  figures.ratio = truncate_to_int32(ratio);
  return figures;
}

bool run_copy_benchmark(uint8_t* buffer, size_t buffer_size, uint64_t speed_figure) {
  ByteBuffer own_area;
  if (buffer_size < COPY_POOL_MIN_BYTES) {
    own_area = allocate_buffer(COPY_POOL_MIN_BYTES);
    if (!own_area) {
      std::printf("Korvandel: Not enough memory for the copy comparison.\n");
      return false;
    }
    buffer = own_area.data();
  }
  uint8_t* const pool = copy_pool_start(buffer);
  std::printf("Memory pool starting address: %p ... ", static_cast<void*>(pool));
  std::puts("64 byte aligned, OK");
  // Much of the pool was never written: reading such pages gives the
  // kernel's shared zero page and writing them first faults them in, so the
  // copies would time that instead of memory. Written once here, both blocks
  // are real, resident memory before the clock starts. The output file is
  // written already, and nothing reads the pool afterwards.
  std::memset(pool, 0x5A, 2 * COPY_BLOCK_BYTES);

  const int32_t start = wait_for_clock_tick();
  std::printf("Copying a %dMB block 1024 times i.e. %dGB READ + %dGB WRITTEN ...\n", COPY_BLOCK_MB,
              COPY_BLOCK_MB, COPY_BLOCK_MB);
  for (int round = 0; round < COPY_ROUNDS; ++round) {
    std::memcpy(pool + COPY_BLOCK_BYTES, pool, COPY_BLOCK_BYTES);
    // Nothing reads the copies: keep the compiler from dropping them.
    asm volatile("" : : "r"(pool) : "memory");
  }
  const int32_t end = read_clock_ms();

  const CopyFigures figures = copy_figures(clock_ticks(start, end), speed_figure);
  std::printf("memcpy(): (%dMB block); %dMB copied in %d clocks or %.3fMB per clock\n",
              COPY_BLOCK_MB, COPIED_MB, figures.clocks, static_cast<double>(figures.mb_per_clock));
  std::printf("RAM-to-RAM performance vs memcpy() ratio (bigger-the-better): %d%%\n",
              figures.ratio);
  return true;
}

}  // namespace korvandel
