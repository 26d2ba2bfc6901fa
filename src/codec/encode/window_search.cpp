#include "window_search.h"

#include <cstring>

#include "byte_io.h"

namespace korvandel {
namespace {

// The pair-table scan needs the second probe at candidate offset n - 4 to lie
// inside the candidate; the upper bound is the longest needle it is tuned and
// tested for.
constexpr uint32_t MIN_TABLE_NEEDLE = 4;
constexpr uint32_t MAX_TABLE_NEEDLE = 19;

// One flag byte per 16-bit pair value; whole bytes keep the probe a plain load.
constexpr uint32_t PAIR_TABLE_SIZE = 65536;

const uint8_t* scan_every_offset(const uint8_t* haystack, const uint8_t* needle,
                                 uint32_t haystack_length, uint32_t needle_length) {
  const uint32_t last = haystack_length - needle_length;
  for (uint32_t off = 0; off <= last; ++off) {
    if (std::memcmp(haystack + off, needle, needle_length) == 0) return haystack + off;
  }
  return nullptr;
}

}  // namespace

const uint8_t* find_in_window(const uint8_t* haystack, const uint8_t* needle,
                              uint32_t haystack_length, uint32_t needle_length) {
  if (needle_length > haystack_length) return nullptr;
  const uint32_t n = needle_length;
  // The empty needle occurs at offset 0; answered here so that no byte
  // comparison is made with a possibly null pointer.
  if (n == 0) return haystack;
  if (n < MIN_TABLE_NEEDLE || n > MAX_TABLE_NEEDLE) {
    return scan_every_offset(haystack, needle, haystack_length, n);
  }

  // pair_table[v] is 1 exactly when v is one of the needle's n - 1 pair values
  // (byte j in the low half, byte j + 1 in the high half).
  uint8_t pair_table[PAIR_TABLE_SIZE];
  std::memset(pair_table, 0, sizeof pair_table);
  for (uint32_t j = 0; j + 1 < n; ++j) pair_table[load_le16(needle + j)] = 1;
  const uint32_t first_word = load_le32(needle);

  // Every offset the scan passes over is ruled out: all adjacent pairs inside
  // an occurrence are needle pairs, so an unmarked pair at candidate offset
  // n - 2 excludes the n - 1 starts that would contain it, and one at n - 4 the
  // n - 3 starts that would. Candidates are thus met left to right, and the
  // first full equality is the leftmost occurrence. No read leaves the
  // candidate haystack[off, off + n), and off + n <= haystack_length.
  const uint32_t last = haystack_length - n;
  uint32_t off = 0;
  while (off <= last) {
    const uint8_t* const candidate = haystack + off;
    if (pair_table[load_le16(candidate + n - 2)] == 0) {
      off += n - 1;
      continue;
    }
    if (pair_table[load_le16(candidate + n - 4)] == 0) {
      off += n - 3;
      continue;
    }
    if (load_le32(candidate) != first_word) {
      off += 1;
      continue;
    }
    // The rest, a word at a time from the needle's end backwards; the last
    // word compared starts at needle byte 0 to 3, so together with the first
    // word every byte is covered.
    bool equal = true;
    for (uint32_t k = n - 3; k > 0; k = k > 4 ? k - 4 : 0) {
      if (load_le32(candidate + k - 1) != load_le32(needle + k - 1)) {
        equal = false;
        break;
      }
    }
    if (equal) return candidate;
    off += 1;
  }
  return nullptr;
}

}  // namespace korvandel
