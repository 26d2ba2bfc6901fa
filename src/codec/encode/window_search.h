// Exact search for a short needle in a look-back window.
#pragma once

#include <cstdint>

namespace korvandel {

// Returns the first byte of the leftmost occurrence of needle[0, needle_length)
// lying wholly inside haystack[0, haystack_length), or nullptr when there is
// none. Reads only haystack[0, haystack_length) and needle[0, needle_length),
// also when the needle sits right behind the haystack in memory: an occurrence
// that would run past the haystack's last byte is never reported. Keeps no
// state between calls; each call that gets past the length test clears a
// 64 KiB table of its own on the stack, so the calling thread needs that much
// stack room.
//
// Needle lengths 4 to 19 (the encoder asks for 4 and 8) take the pair-table
// scan, which may skip several offsets at a time. Other lengths are answered
// exactly as well, by a plain comparison at every offset from left to right:
// 1 to 3, because the scan's second probe would fall before the candidate, and
// above 19, which nothing asks for. A needle of length 0 occurs at offset 0 of
// every haystack, so the result is `haystack` itself. A needle longer than the
// haystack gives nullptr without reading either.
const uint8_t* find_in_window(const uint8_t* haystack, const uint8_t* needle,
                              uint32_t haystack_length, uint32_t needle_length);

}  // namespace korvandel
