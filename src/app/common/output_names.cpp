/*
 * Tests for, appends and strips the suffix by plain string work, touching no file.
 */
#include "output_names.h"

namespace korvandel {

bool has_compressed_suffix(std::string_view name) {
  // The length is tested first: for a shorter name the subtraction would wrap and substr would
  // throw.
  return name.size() >= COMPRESSED_SUFFIX_LENGTH &&
         name.substr(name.size() - COMPRESSED_SUFFIX_LENGTH) == COMPRESSED_SUFFIX;
}

std::string compressed_name_of(std::string_view input_name) {
  std::string name(input_name);
  name += COMPRESSED_SUFFIX;
  return name;
}

std::string decompressed_name_of(std::string_view input_name) {
  if (!has_compressed_suffix(input_name)) return std::string();
  return std::string(input_name.substr(0, input_name.size() - COMPRESSED_SUFFIX_LENGTH));
}

}  // namespace korvandel
