#include "token_writer.h"

#include <array>
#include <atomic>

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
    store_le64(output + out, literal_run_word(load_le64(literals), MAX_LITERAL_RUN));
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

// Eight runs per step: 56 literals, loaded under a mask so that nothing past
// them is read, are spread by one byte permutation into 64 stream bytes,
// each eighth byte a header.
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) uint32_t put_full_runs_avx512(
    uint8_t* output, uint32_t out, const uint8_t* literals, uint32_t runs) {
  // Stream byte j takes literal j / 8 * 7 + j % 8 - 1; the headers' bytes
  // are zeroed by the mask and then set.
  alignas(64) static constexpr auto SPREAD = [] {
    std::array<uint8_t, 64> spread{};
    for (uint32_t j = 0; j < 64; ++j) {
      spread[j] = j % 8 == 0 ? 0 : static_cast<uint8_t>(j / 8 * 7 + j % 8 - 1);
    }
    return spread;
  }();
  const __m512i spread = _mm512_load_si512(SPREAD.data());
  const __m512i headers = _mm512_set1_epi64(literal_header(MAX_LITERAL_RUN));
  constexpr __mmask64 LITERALS = (__mmask64{1} << 56) - 1;
  constexpr __mmask64 NOT_HEADERS = ~__mmask64{0x0101010101010101};
  for (; runs >= 8; runs -= 8) {
    const __m512i block = _mm512_maskz_loadu_epi8(LITERALS, literals);
    const __m512i stream =
        _mm512_or_si512(_mm512_maskz_permutexvar_epi8(NOT_HEADERS, spread, block), headers);
    _mm512_storeu_si512(output + out, stream);
    out += 8 * (1 + MAX_LITERAL_RUN);
    literals += 8 * MAX_LITERAL_RUN;
  }
  return put_full_runs_by_word(output, out, literals, runs);
}

#endif

LiteralRunForm widest_available_form() {
  if (literal_run_form_available(LiteralRunForm::AVX512_VBMI)) return LiteralRunForm::AVX512_VBMI;
  if (literal_run_form_available(LiteralRunForm::AVX2)) return LiteralRunForm::AVX2;
  return LiteralRunForm::WORDS;
}

// The chosen form, taken from the processor on first use. Atomic, so that a
// choice made by hand races with no encoding thread.
std::atomic<LiteralRunForm>& chosen_form() {
  static std::atomic<LiteralRunForm> chosen{widest_available_form()};
  return chosen;
}

}  // namespace

bool literal_run_form_available(LiteralRunForm form) {
  switch (form) {
    case LiteralRunForm::WORDS:
      return true;
#ifdef KORVANDEL_WIDE_LITERALS
    case LiteralRunForm::AVX2:
      return __builtin_cpu_supports("avx2");
    case LiteralRunForm::AVX512_VBMI:
      return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
             __builtin_cpu_supports("avx512vbmi");
#endif
    default:
      return false;
  }
}

LiteralRunForm literal_run_form() {
  return chosen_form().load(std::memory_order_relaxed);
}

bool choose_literal_run_form(LiteralRunForm form) {
  if (!literal_run_form_available(form)) return false;
  chosen_form().store(form, std::memory_order_relaxed);
  return true;
}

uint32_t put_full_literal_runs(uint8_t* output, uint32_t out, const uint8_t* literals,
                               uint32_t runs) {
  switch (literal_run_form()) {
#ifdef KORVANDEL_WIDE_LITERALS
    case LiteralRunForm::AVX512_VBMI:
      return put_full_runs_avx512(output, out, literals, runs);
    case LiteralRunForm::AVX2:
      return put_full_runs_avx2(output, out, literals, runs);
#endif
    default:
      return put_full_runs_by_word(output, out, literals, runs);
  }
}

}  // namespace korvandel
