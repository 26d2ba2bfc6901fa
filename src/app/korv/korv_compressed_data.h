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
// middle and end, read with pread, the file's position untouched) grow by
// more than INCOMPRESSIBLE_GROWTH at the default level: data in which
// nothing repeats, compressed already or random. A file too short to judge,
// or one that cannot be read, is not judged compressed; its coding says
// what is wrong.
bool sample_is_incompressible(int fd, uint64_t size);

// The share by which the samples must grow. Where nothing repeats, the
// format's literal runs cost 1 byte in 8: a JPEG's data, a gzip file's or
// random bytes grow by some 14%. Ordinary data that barely compresses in
// pieces of 64 KiB (an X-ray image, packed measurements) grows by a few
// percent at most there, and may still compress as a whole: it is not
// left alone.
inline constexpr double INCOMPRESSIBLE_GROWTH = 1.0 / 16;

}  // namespace korvandel::korv
