// What the tests of checked streams share with their fuzzer: writing a
// checked stream through the library's compress_blocks(), and the verdict
// of the incremental decoder on a stream fed in pieces, with its report.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "korvandel/korvandel.h"
#include "support/byte_test_support.h"

namespace korvandel::testing_support {

// compress_blocks() from memory to memory, at `level`.
inline Bytes block_stream(const Bytes& input, size_t block_size, StreamFraming framing,
                          unsigned threads = 1, int level = EXACT_LEVEL) {
  struct Reader {
    const Bytes* in;
    size_t at;
  } reader{&input, 0};
  const StreamReader from{&reader, [](void* context, void* buffer, size_t capacity) {
                            auto& r = *static_cast<Reader*>(context);
                            const size_t n = std::min(capacity, r.in->size() - r.at);
                            std::copy_n(r.in->data() + r.at, n, static_cast<uint8_t*>(buffer));
                            r.at += n;
                            return n;
                          }};
  Bytes stream;
  const StreamWriter to{&stream, [](void* context, const void* bytes, size_t size) {
                          const auto* b = static_cast<const uint8_t*>(bytes);
                          static_cast<Bytes*>(context)->insert(static_cast<Bytes*>(context)->end(),
                                                               b, b + size);
                          return true;
                        }};
  CompressOptions options;
  options.threads = threads;
  options.level = level;
  const BlockCompressResult r = compress_blocks(from, to, block_size, options, framing);
  if (r.status != CodecStatus::ok) return {};
  return stream;
}

inline Bytes checked_stream(const Bytes& input, size_t block_size = DEFAULT_CHECKED_BLOCK_SIZE,
                            int level = EXACT_LEVEL) {
  return block_stream(input, block_size, StreamFraming::checked, 1, level);
}

// A stream held in memory as the random-access source of the index's and
// the threads' calls: a source refuses reads past the stream's end.
struct MemoryStream {
  const Bytes* bytes;
};

inline bool read_memory_stream(void* context, uint64_t offset, void* buffer, size_t size) {
  const Bytes& bytes = *static_cast<MemoryStream*>(context)->bytes;
  if (offset > bytes.size() || size > bytes.size() - offset) return false;
  std::copy_n(bytes.data() + offset, size, static_cast<uint8_t*>(buffer));
  return true;
}

inline StreamSource memory_source(MemoryStream& memory) {
  return StreamSource{&memory, read_memory_stream};
}

// The frames of a whole stream in memory, as read_stream_index() finds them.
inline StreamIndex stream_index_of(const Bytes& stream) {
  MemoryStream memory{&stream};
  StreamIndex index{};
  if (read_stream_index(memory_source(memory), stream.size(), &index).status != CodecStatus::ok)
    return StreamIndex{};
  return index;
}

// The last frame of a stream in memory and its blocks, as
// read_frame_index() tells them; no blocks when it fails.
struct FrameBlocks {
  FrameIndex frame;
  std::vector<IndexedBlock> blocks;
};

inline FrameBlocks frame_blocks_of(const Bytes& stream) {
  MemoryStream memory{&stream};
  const StreamSource source = memory_source(memory);
  FrameBlocks found{};
  const CodecResult count = read_frame_index(source, stream.size(), &found.frame, nullptr, 0);
  found.blocks.resize(count.size);
  if (read_frame_index(source, stream.size(), &found.frame, found.blocks.data(),
                       found.blocks.size())
          .status != CodecStatus::ok) {
    found.blocks.clear();
  }
  return found;
}

// What the incremental decoder says of a whole stream.
struct CheckedVerdict {
  CodecStatus status;
  CheckReport report;
  Bytes output;  // every byte delivered
  Bytes final;   // the delivered bytes the checks made final
  StreamCheckState checks;
};

struct FreeDecoder {
  void operator()(StreamDecoder* decoder) const { free_stream_decoder(decoder); }
};

// Sizes drawn from [low, high] for each input piece or output room.
struct SizeRange {
  size_t low;
  size_t high;
};

// Feeds `stream` to a decoder with `checks`, in input pieces and output rooms
// of sizes drawn from `in` and `out` with `seed`, and ends it. Stops at the
// first call that fails.
inline CheckedVerdict decode_checked(const Bytes& stream, StreamChecks checks, SizeRange in,
                                     SizeRange out, uint32_t seed) {
  const std::unique_ptr<StreamDecoder, FreeDecoder> decoder(create_stream_decoder());
  set_stream_checks(decoder.get(), checks);
  std::mt19937 random(seed);
  auto draw = [&](SizeRange range, size_t most) {
    const size_t high = std::min(range.high, most);
    const size_t low = std::min(range.low, high);
    return low + random() % (high - low + 1);
  };
  CheckedVerdict verdict{CodecStatus::ok, {}, {}, {}, {}};
  Bytes room(out.high);
  auto take = [&](const OutBuffer& buffer) {
    verdict.output.insert(verdict.output.end(), room.begin(), room.begin() + buffer.pos);
    const StreamCheckState state = stream_decoder_checks(decoder.get());
    verdict.final.assign(verdict.output.begin(), verdict.output.begin() + state.final_bytes);
  };
  size_t at = 0;
  while (verdict.status == CodecStatus::ok && at < stream.size()) {
    InBuffer piece{stream.data() + at, draw(in, stream.size() - at), 0};
    while (verdict.status == CodecStatus::ok && piece.pos < piece.size) {
      OutBuffer buffer{room.data(), draw(out, room.size()), 0};
      verdict.status = decompress_stream(decoder.get(), &piece, &buffer).status;
      take(buffer);
    }
    at += piece.size;
  }
  while (verdict.status == CodecStatus::ok) {
    OutBuffer buffer{room.data(), draw(out, room.size()), 0};
    const CodecResult end = decompress_stream_end(decoder.get(), &buffer);
    take(buffer);
    if (end.status != CodecStatus::output_too_small) verdict.status = end.status;
    if (end.status == CodecStatus::ok) break;
  }
  verdict.checks = stream_decoder_checks(decoder.get());
  verdict.report = verdict.checks.report;
  return verdict;
}

// The same with pieces and rooms of 1 to `piece` bytes (the whole stream, and
// rooms of 8 MiB, when piece is 0).
inline CheckedVerdict decode_checked(const Bytes& stream, StreamChecks checks, size_t piece = 0,
                                     uint32_t seed = 1) {
  if (piece == 0) {
    const size_t whole = std::max<size_t>(stream.size(), 1);
    return decode_checked(stream, checks, SizeRange{whole, whole},
                          SizeRange{size_t{8} << 20, size_t{8} << 20}, seed);
  }
  return decode_checked(stream, checks, SizeRange{1, piece}, SizeRange{1, piece}, seed);
}

}  // namespace korvandel::testing_support
