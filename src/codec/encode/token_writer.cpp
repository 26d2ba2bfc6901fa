#include "token_writer.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define KORVANDEL_WIDE_LITERALS 1
#endif

namespace korvandel {
namespace {

// Full runs one word at a time: the fallback, and the end of every stretch.
uint32_t put_full_runs_by_word(uint8_t* output, uint32_t out, const uint8_t* literals,
                               uint32_t runs) {
  for (uint32_t run = 0; run < runs; ++run) {
    store_le64(output + out, load_le64(literals) << 8 | literal_header(MAX_LITERAL_RUN));
    out += 1 + MAX_LITERAL_RUN;
    literals += MAX_LITERAL_RUN;
  }
  return out;
}

#ifdef KORVANDEL_WIDE_LITERALS
// Four runs per step: 28 literals, loaded as two overlapping 16-byte halves,
// are spread by one byte shuffle into 32 stream bytes, each eighth byte a
// header. Reads 2 bytes past the 28 literals of each step.
__attribute__((target("avx2"))) uint32_t put_full_runs_avx2(uint8_t* output, uint32_t out,
                                                            const uint8_t* literals,
                                                            uint32_t runs) {
  const __m256i spread = _mm256_setr_epi8(-1, 0, 1, 2, 3, 4, 5, 6, -1, 7, 8, 9, 10, 11, 12, 13,  //
                                          -1, 0, 1, 2, 3, 4, 5, 6, -1, 7, 8, 9, 10, 11, 12, 13);
  const __m256i headers = _mm256_set1_epi64x(literal_header(MAX_LITERAL_RUN));
  for (; runs >= 4; runs -= 4) {
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(literals));
    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(literals + 14));
    const __m256i both = _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
    const __m256i stream = _mm256_or_si256(_mm256_shuffle_epi8(both, spread), headers);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(output + out), stream);
    out += 4 * (1 + MAX_LITERAL_RUN);
    literals += 4 * MAX_LITERAL_RUN;
  }
  return put_full_runs_by_word(output, out, literals, runs);
}

bool has_avx2() {
  static const bool present = __builtin_cpu_supports("avx2");
  return present;
}
#endif

}  // namespace

uint32_t put_full_literal_runs(uint8_t* output, uint32_t out, const uint8_t* literals,
                               uint32_t runs) {
#ifdef KORVANDEL_WIDE_LITERALS
  if (has_avx2()) return put_full_runs_avx2(output, out, literals, runs);
#endif
  return put_full_runs_by_word(output, out, literals, runs);
}

}  // namespace korvandel
