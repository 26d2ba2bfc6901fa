#include "korv_compressed_data.h"

#include <korvandel/korvandel.hpp>

#include <cctype>

#include "byte_buffer.h"
#include "file_io.h"

namespace korvandel::korv {

namespace {

// Formats whose data is compressed: compressors' and archives', images,
// sound and video, and documents that are zip archives.
constexpr const char* COMPRESSED_SUFFIXES[] = {
    ".7z",   ".aac",  ".apk",  ".arj",  ".avi",  ".avif",     ".br",   ".bz2",  ".cab",  ".cbz",
    ".deb",  ".dmg",  ".docx", ".epub", ".flac", ".flv",      ".gif",  ".gz",   ".heic", ".heif",
    ".jar",  ".jpeg", ".jpg",  ".jxl",  ".lz",   ".lz4",      ".lzma", ".lzo",  ".m4a",  ".m4v",
    ".mkv",  ".mov",  ".mp3",  ".mp4",  ".mpeg", ".mpg",      ".odp",  ".ods",  ".odt",  ".ogg",
    ".opus", ".png",  ".pptx", ".rar",  ".rpm",  ".squashfs", ".tbz",  ".tbz2", ".tgz",  ".tlz",
    ".tlz4", ".txz",  ".tzst", ".webm", ".webp", ".wma",      ".wmv",  ".xlsx", ".xz",   ".z",
    ".zip",  ".zipx", ".zpaq", ".zst",
};

// Three samples of up to 64 KiB: enough to find what repeats in ordinary
// data, little enough to cost next to nothing beside the file.
constexpr size_t SAMPLE = size_t{64} << 10;
constexpr unsigned SAMPLES = 3;
// Below this a file is not judged: its stream's fixed costs would weigh more
// than its data.
constexpr uint64_t SMALLEST_JUDGED = 512;

}  // namespace

std::string compressed_format_suffix(std::string_view name) {
  const size_t slash = name.rfind('/');
  const std::string_view base = slash == std::string_view::npos ? name : name.substr(slash + 1);
  const size_t dot = base.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  std::string suffix(base.substr(dot));
  for (char& c : suffix) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const char* known : COMPRESSED_SUFFIXES)
    if (suffix == known) return suffix;
  return {};
}

bool sample_is_incompressible(int fd, uint64_t size) {
  if (size < SMALLEST_JUDGED) return false;
  const size_t piece = size < SAMPLE * SAMPLES ? static_cast<size_t>(size / SAMPLES) : SAMPLE;
  ByteBuffer sample = allocate_buffer(piece);
  ByteBuffer stream = allocate_buffer(compress_bound(piece));
  if (!sample || !stream) return false;
  // The default level: what korv would make of the data, which for some
  // ordinary data (images of noise, packed measurements) is growth as well.
  CompressOptions options;
  options.threads = 1;
  uint64_t sampled = 0, compressed = 0;
  for (unsigned k = 0; k < SAMPLES; ++k) {
    // The start, the middle and the end.
    const uint64_t offset = (size - piece) / (SAMPLES - 1) * k;
    if (read_all_at(fd, sample.data(), piece, offset) != 0) return false;
    const CodecResult result =
        compress_with_options(sample.data(), piece, stream.data(), stream.size, options);
    if (result.status != CodecStatus::ok) return false;
    sampled += piece;
    compressed += result.size;
  }
  return static_cast<double>(compressed) >
         (1.0 + INCOMPRESSIBLE_GROWTH) * static_cast<double>(sampled);
}

}  // namespace korvandel::korv
