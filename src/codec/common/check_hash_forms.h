// The forms of the hash that check_hash.cpp chooses from: each a copy of
// xxHash's XXH3 compiled for one instruction set, behind the same three
// functions over an XXH3_state_t passed as a plain pointer.
#pragma once

#include <cstddef>
#include <cstdint>

namespace korvandel {

struct CheckHashForm {
  void (*update)(void* state, const void* bytes, size_t size);
  uint64_t (*digest)(const void* state);
  uint64_t (*once)(const void* bytes, size_t size);
};

#if defined(KORVANDEL_HASH_AVX2)
namespace check_hash_avx2 {
void update(void* state, const void* bytes, size_t size);
uint64_t digest(const void* state);
uint64_t once(const void* bytes, size_t size);
}  // namespace check_hash_avx2
#endif

}  // namespace korvandel
