#include "check_hash.h"

#define XXH_INLINE_ALL
#include <xxhash.h>

#include "check_hash_forms.h"

namespace korvandel {
namespace {

static_assert(sizeof(XXH3_state_t) <= CHECK_HASH_STATE_SIZE);
static_assert(alignof(XXH3_state_t) <= alignof(CheckHashState));

XXH3_state_t* as_state(CheckHashState& state) {
  return reinterpret_cast<XXH3_state_t*>(state.bytes);
}

const XXH3_state_t* as_state(const CheckHashState& state) {
  return reinterpret_cast<const XXH3_state_t*>(state.bytes);
}

// The form this file's compiler flags give (SSE2 on any x86-64).
void update_here(void* state, const void* bytes, size_t size) {
  XXH3_64bits_update(static_cast<XXH3_state_t*>(state), bytes, size);
}

uint64_t digest_here(const void* state) {
  return XXH3_64bits_digest(static_cast<const XXH3_state_t*>(state));
}

uint64_t once_here(const void* bytes, size_t size) {
  return XXH3_64bits(bytes, size);
}

// Every form gives the same hash; the state's layout does not depend on the
// form either, so the choice is made once, for the whole process.
CheckHashForm choose_form() {
#if defined(KORVANDEL_HASH_AVX2)
  if (__builtin_cpu_supports("avx2")) {
    return {check_hash_avx2::update, check_hash_avx2::digest, check_hash_avx2::once};
  }
#endif
  return {update_here, digest_here, once_here};
}

const CheckHashForm& form() {
  static const CheckHashForm chosen = choose_form();
  return chosen;
}

}  // namespace

void check_hash_reset(CheckHashState& state) {
  XXH3_64bits_reset(as_state(state));
}

void check_hash_reset_seeded(CheckHashState& state, uint64_t seed) {
  // XXH3 keeps the secret it derived for the state's last seed and derives
  // it again only for another seed: a state that never had one must not
  // pass for one that had this seed.
  XXH3_state_t* const s = as_state(state);
  s->extSecret = nullptr;
  s->seed = ~seed;
  XXH3_64bits_reset_withSeed(s, seed);
}

void check_hash_update(CheckHashState& state, const void* bytes, size_t size) {
  if (size != 0) form().update(as_state(state), bytes, size);
}

uint64_t check_hash_digest(const CheckHashState& state) {
  return form().digest(as_state(state));
}

uint64_t check_hash(const void* bytes, size_t size) {
  return form().once(size != 0 ? bytes : "", size);
}

uint64_t check_hash_seeded(const void* bytes, size_t size, uint64_t seed) {
  if (seed == 0) return check_hash(bytes, size);
  CheckHashState state;
  check_hash_reset_seeded(state, seed);
  check_hash_update(state, bytes, size);
  return check_hash_digest(state);
}

}  // namespace korvandel
