// The check of checked streams: XXH3's 64-bit hash (seed 0) from the xxHash
// library, of which a block trailer keeps the low 32 bits and the records of
// the framing their own low bits. The hash comes from the system's xxHash
// headers, compiled into the codec so that users of the library link nothing
// more; on x86-64 the AVX2 form is chosen at run time where the processor has
// it, since the SSE2 form alone would cost a decoder some 10% of its speed.
//
// Internal to the codec: nothing outside it sees xxHash.
#pragma once

#include <cstddef>
#include <cstdint>

namespace korvandel {

// Room for xxHash's XXH3_state_t, which check_hash.cpp tests it against: a
// plain block of bytes, so that a StreamDecoder holding one stays trivially
// copyable and needs no xxHash header to be declared.
inline constexpr size_t CHECK_HASH_STATE_SIZE = 640;

struct alignas(64) CheckHashState {
  unsigned char bytes[CHECK_HASH_STATE_SIZE];
};

// Starts a new hash in `state`.
void check_hash_reset(CheckHashState& state);

// Starts a new hash in `state` with XXH3's `seed` (XXH3_64bits_withSeed):
// seed 0 is check_hash_reset().
void check_hash_reset_seeded(CheckHashState& state, uint64_t seed);

// Adds `size` bytes to the hash; `bytes` may be null when size is 0.
void check_hash_update(CheckHashState& state, const void* bytes, size_t size);

// The hash of everything added since the reset; the state stays usable.
uint64_t check_hash_digest(const CheckHashState& state);

// The hash of `size` bytes at once: check_hash_digest after one update.
uint64_t check_hash(const void* bytes, size_t size);

// The hash of `size` bytes with XXH3's `seed`.
uint64_t check_hash_seeded(const void* bytes, size_t size, uint64_t seed);

}  // namespace korvandel
