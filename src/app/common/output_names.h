// The ".Korvandel" suffix and the output names both front ends give: a
// compression's output is its input's name with the suffix, a
// decompression's the name without it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace korvandel {

inline constexpr char COMPRESSED_SUFFIX[] = ".Korvandel";
inline constexpr size_t COMPRESSED_SUFFIX_LENGTH = sizeof COMPRESSED_SUFFIX - 1;

// True when `name` ends in ".Korvandel", byte for byte (".Korvandel" alone
// included).
bool has_compressed_suffix(std::string_view name);

// The name of a compression's output: `input_name` and the suffix.
std::string compressed_name_of(std::string_view input_name);

// The name of a decompression's output: `input_name` without its suffix;
// empty when it has none or is nothing else.
std::string decompressed_name_of(std::string_view input_name);

}  // namespace korvandel
