// Exact search for a short needle in a look-back window.
#pragma once

#include <cstdint>

namespace korvandel {

// Returns the first byte of the leftmost occurrence of the needle's
// `needle_length` bytes lying wholly inside haystack[0, haystack_length), or
// nullptr when there is none. Reads only haystack[0, haystack_length) and
// needle[0, needle_length). Exact for needle lengths 4 to 19; see the
// implementation for other lengths. Uses a 64 KiB table on the stack.
const uint8_t* find_in_window(const uint8_t* haystack, const uint8_t* needle,
                              uint32_t haystack_length, uint32_t needle_length);

}  // namespace korvandel
