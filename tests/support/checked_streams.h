// What the tests of checked streams share with their fuzzer: writing a
// checked stream through the library's compress_blocks() (of either framing
// version), and the verdict
// of the incremental decoder on a stream fed in pieces, with its report.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "checked_writer.h"
#include "framing.h"
#include "korvandel/korvandel.hpp"
#include "support/byte_test_support.h"
#include "support/generated_inputs.h"

namespace korvandel::testing_support {

// compress_blocks() from memory to memory, at `level`; checked framing of
// `version` (the library writes 2; 1 for the streams of the first version).
inline Bytes block_stream(const Bytes& input, size_t block_size, StreamFraming framing,
                          unsigned threads = 1, uint32_t version = FRAMING_VERSION_2,
                          int level = EXACT_LEVEL) {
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
  const BlockCompressResult r =
      compress_blocks_framed(from, to, block_size, options, framing, version);
  if (r.status != CodecStatus::ok) return {};
  return stream;
}

inline Bytes checked_stream(const Bytes& input, size_t block_size = DEFAULT_CHECKED_BLOCK_SIZE,
                            int level = EXACT_LEVEL) {
  return block_stream(input, block_size, StreamFraming::checked, 1, FRAMING_VERSION_2, level);
}

// A checked stream of the framing's first version, which readers still take.
inline Bytes checked_stream_v1(const Bytes& input, size_t block_size = DEFAULT_CHECKED_BLOCK_SIZE) {
  return block_stream(input, block_size, StreamFraming::checked, 1, FRAMING_VERSION);
}

// Three blocks of `block` bytes whose streams are of one size: the same
// text, its letters' case changed in the second and the third. A block bound
// to no place in its stream would pass in any order among them.
inline Bytes same_size_blocks_input(size_t block, uint32_t seed) {
  const Bytes text = wordy_bytes(block, seed);
  Bytes all = text;
  for (const uint8_t last : {uint8_t{'z'}, uint8_t{'m'}}) {
    for (const uint8_t c : text) {
      const bool upper = c >= 'a' && c <= last;
      all.push_back(static_cast<uint8_t>(upper ? c - 32 : c));
    }
  }
  return all;
}

// A checked stream of the second version with its blocks (as its index
// tells them, every one of them) each with its trailer in `order`, from 0;
// its header and end as they were.
inline Bytes blocks_in_order(const Bytes& stream, const std::vector<IndexedBlock>& blocks,
                             const std::vector<size_t>& order) {
  const IndexedBlock& last = blocks.back();
  const auto end = static_cast<ptrdiff_t>(last.stream_offset + last.stream_size + V2_TRAILER_SIZE);
  Bytes out(stream.begin(), stream.begin() + static_cast<ptrdiff_t>(blocks[0].stream_offset));
  for (const size_t i : order) {
    const auto from = stream.begin() + static_cast<ptrdiff_t>(blocks[i].stream_offset);
    out.insert(out.end(), from, from + blocks[i].stream_size + V2_TRAILER_SIZE);
  }
  out.insert(out.end(), stream.begin() + end, stream.end());
  return out;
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
