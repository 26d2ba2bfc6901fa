// --exclude-compressed: inputs whose data is compressed already, which korv
// would only make larger (the format has no stored form), told by their
// names' suffixes, as zstd's list tells them, and by a sample of their data.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace korvandel::korv {

// The suffix of `name` (".jpg", ".gz", ...) when it is one of the formats
// whose data is compressed, in either case; empty otherwise.
std::string compressed_format_suffix(std::string_view name);

// True when samples of the regular file at `fd` of `size` bytes (its start,
// middle and end, read with pread, the file's position untouched) do not
// compress by as much as MIN_SAVING at the fastest level: data already
// compressed or random. A file too short to judge, or one that cannot be
// read, is not judged compressed; its coding says what is wrong.
bool sample_is_incompressible(int fd, uint64_t size);

// A sample that saves less than this share of its bytes is compressed
// data: random bytes grow, a JPEG's save a fraction of a percent, while the
// least compressible ordinary files (images of noise, executables) save
// more than a tenth.
inline constexpr double MIN_SAVING = 0.03;

}  // namespace korvandel::korv
