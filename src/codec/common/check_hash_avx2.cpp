// xxHash's XXH3 compiled for AVX2, chosen by check_hash.cpp on processors
// that have it. This file is built with -mavx2 and must hold nothing but the
// hash: any inline function it shared with the rest of the codec could be
// the copy the linker keeps, and run on a processor without AVX2. So it
// includes only xxHash's C header, whose functions XXH_INLINE_ALL makes
// static to this file.
#if defined(KORVANDEL_HASH_AVX2)

#define XXH_INLINE_ALL
#include <xxhash.h>

#include "check_hash_forms.h"

namespace korvandel::check_hash_avx2 {

static_assert(XXH_VECTOR == XXH_AVX2, "this file is compiled with -mavx2");

void update(void* state, const void* bytes, size_t size) {
  XXH3_64bits_update(static_cast<XXH3_state_t*>(state), bytes, size);
}

uint64_t digest(const void* state) {
  return XXH3_64bits_digest(static_cast<const XXH3_state_t*>(state));
}

uint64_t once(const void* bytes, size_t size) {
  return XXH3_64bits(bytes, size);
}

}  // namespace korvandel::check_hash_avx2

#endif
