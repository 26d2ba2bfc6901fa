// How the codec lays out a caller's workspace: every table starts on a cache
// line, whatever the alignment of the memory handed over, so sizes count one
// cache line of room for the start.
#pragma once

#include <cstddef>
#include <cstdint>

namespace korvandel {

inline constexpr size_t WORKSPACE_ALIGNMENT = 64;

constexpr size_t align_up(size_t size) {
  return (size + WORKSPACE_ALIGNMENT - 1) & ~(WORKSPACE_ALIGNMENT - 1);
}

// The first WORKSPACE_ALIGNMENT-aligned byte of a workspace.
inline uint8_t* aligned_start(void* workspace) {
  const uintptr_t address = reinterpret_cast<uintptr_t>(workspace);
  return static_cast<uint8_t*>(workspace) +
         (WORKSPACE_ALIGNMENT - address % WORKSPACE_ALIGNMENT) % WORKSPACE_ALIGNMENT;
}

// The smallest power of two from 64 up that is at least `count`, but at most `cap`.
inline uint32_t power_of_two_at_least(uint64_t count, uint32_t cap) {
  uint32_t size = 64;
  while (size < count && size < cap) size *= 2;
  return size;
}

}  // namespace korvandel
