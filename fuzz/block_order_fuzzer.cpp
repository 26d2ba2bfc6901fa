// Moves whole blocks of checked streams (the framing's second version) and
// holds every verifying reader to what each block's check binds it to: a
// stream whose plain decoding differs from the bytes compressed (a byte
// changed, blocks in another order, more or fewer of them) is refused by
// the incremental decoder (StreamChecks::strict, in pieces the input picks),
// by decompress_checked() on one thread and on three, and by
// decompress_indexed() from a source, in any order and in order; no byte
// that differs from the input is ever made final; and a stream left as it
// was written is taken by all.
//
// The input picks a block size, the bytes to compress (text-like, with runs
// of repeated blocks so that blocks of equal streams occur) and up to six
// edits of whole blocks, each with its trailer: two swapped, one repeated at
// another place, one dropped, one moved, one taken from a second stream of
// other bytes into another place, and a byte of one changed.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

#include "framing.h"
#include "korvandel/korvandel.hpp"
#include "support/checked_streams.h"
#include "support/decode_checks.h"
#include "support/fuzz_bytes.h"

namespace {

using Bytes = std::vector<uint8_t>;
using korvandel_fuzz::fail;

using Reader = korvandel_fuzz::FuzzBytes;

// Text-like bytes, whole blocks of them now and then a copy of the block
// before (so that some blocks are alike, or alike but for a letter's case).
Bytes original_of(Reader& r, size_t size, size_t block) {
  static const char* const WORDS[] = {"frame ", "block ", "check ", "place ", "order\n",
                                      "seed ",  "swap ",  "trail ", "count ", "korv "};
  Bytes out;
  while (out.size() < size) {
    const uint32_t pick = r.next(1);
    if (pick >= 240 && out.size() >= block && out.size() % block == 0) {
      const size_t from = out.size() - block;
      for (size_t i = 0; i < block; ++i) {
        const uint8_t c = out[from + i];
        out.push_back(pick >= 248 && c >= 'a' && c <= 'z' ? static_cast<uint8_t>(c - 32) : c);
      }
      continue;
    }
    const char* word = WORDS[pick % 10];
    out.insert(out.end(), word, word + std::strlen(word));
  }
  out.resize(size);
  return out;
}

// A frame's parts: its header, each block with its trailer, its end.
struct Parts {
  Bytes header;
  std::vector<Bytes> units;
  Bytes end;
};

Parts parts_of(const Bytes& stream, const std::vector<korvandel::IndexedBlock>& blocks) {
  Parts p;
  p.header.assign(stream.begin(), stream.begin() + static_cast<ptrdiff_t>(blocks[0].stream_offset));
  for (const korvandel::IndexedBlock& b : blocks) {
    const auto from = stream.begin() + static_cast<ptrdiff_t>(b.stream_offset);
    p.units.emplace_back(from, from + b.stream_size + korvandel::V2_TRAILER_SIZE);
  }
  const korvandel::IndexedBlock& last = blocks.back();
  p.end.assign(stream.begin() + static_cast<ptrdiff_t>(last.stream_offset + last.stream_size +
                                                       korvandel::V2_TRAILER_SIZE),
               stream.end());
  return p;
}

Bytes joined(const Parts& p) {
  Bytes out = p.header;
  for (const Bytes& u : p.units) out.insert(out.end(), u.begin(), u.end());
  out.insert(out.end(), p.end.begin(), p.end.end());
  return out;
}

// What a reader that knows nothing of the checks decodes; empty when the
// stream is no valid stream at all.
bool plainly(const Bytes& stream, Bytes& out) {
  using namespace korvandel;
  const CodecResult size = decompressed_size(stream.data(), stream.size());
  if (size.status != CodecStatus::ok) return false;
  out.resize(size.size);
  return decompress(stream.data(), stream.size(), out.data(), out.size()).status == CodecStatus::ok;
}

// decompress_indexed() over the stream's frames: ok only when every frame
// was found and every block passed.
bool taken_through_index(const Bytes& stream, korvandel::SinkOrder order, unsigned threads,
                         Bytes& output) {
  using namespace korvandel;
  using namespace korvandel::testing_support;
  MemoryStream memory{&stream};
  const StreamSource source = memory_source(memory);
  StreamIndex whole{};
  if (read_stream_index(source, stream.size(), &whole).status != CodecStatus::ok ||
      whole.frames != 1 || whole.checked_offset != 0)
    return false;
  FrameIndex frame{};
  std::vector<IndexedBlock> blocks(static_cast<size_t>(whole.blocks));
  if (read_frame_index(source, stream.size(), &frame, blocks.data(), blocks.size()).status !=
      CodecStatus::ok)
    return false;
  struct Out {
    std::mutex mutex;
    Bytes* bytes;
  } out{{}, &output};
  output.assign(static_cast<size_t>(frame.decoded_size), 0);
  const StreamSink sink{&out, [](void* context, uint64_t offset, const void* bytes, size_t size) {
                          auto& o = *static_cast<Out*>(context);
                          const std::lock_guard<std::mutex> lock(o.mutex);
                          if (offset + size > o.bytes->size()) return false;
                          std::memcpy(o.bytes->data() + offset, bytes, size);
                          return true;
                        }};
  return decompress_indexed(source, frame, blocks.data(), sink, order, threads).status ==
         CodecStatus::ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvandel;
  using namespace korvandel::testing_support;
  Reader r{data, size};
  const size_t block = 1 + r.next(2) % 2000;
  const size_t length = 1 + r.next(2) % 10000;
  const uint32_t edits = r.next(1) % 7;
  const size_t piece = r.next(1);
  struct Edit {
    uint32_t kind, a, b, value;
  };
  std::vector<Edit> planned;
  for (uint32_t i = 0; i < edits; ++i)
    planned.push_back(Edit{r.next(1), r.next(2), r.next(2), r.next(1)});
  const Bytes original = original_of(r, length, block);
  const Bytes intact = checked_stream(original, block);
  if (intact.empty()) fail("compress_blocks", block);
  const std::vector<IndexedBlock> blocks = frame_blocks_of(intact).blocks;
  if (blocks.size() != (length + block - 1) / block) fail("the index of a written stream", 0);

  // A second stream of other bytes and the same sizes, for blocks from
  // elsewhere: its letters' case changed.
  Bytes other = original;
  for (uint8_t& c : other) {
    if (c >= 'a' && c <= 'z') c = static_cast<uint8_t>(c - 32);
  }
  const Bytes other_stream = checked_stream(other, block);
  const std::vector<IndexedBlock> other_blocks = frame_blocks_of(other_stream).blocks;

  Parts parts = parts_of(intact, blocks);
  const Parts elsewhere = parts_of(other_stream, other_blocks);
  // Where each unit came from, kept beside the units through the edits.
  struct Origin {
    bool other;    // a block of the second stream
    size_t index;  // its ordinal there
  };
  std::vector<Origin> origins;
  for (size_t k = 0; k < parts.units.size(); ++k) origins.push_back({false, k});
  for (const Edit& e : planned) {
    const size_t n = parts.units.size();
    if (n == 0) break;
    const size_t i = e.a % n;
    const size_t j = e.b % n;
    switch (e.kind % 6) {
      case 0:
        std::swap(parts.units[i], parts.units[j]);
        std::swap(origins[i], origins[j]);
        break;
      case 1:
        parts.units.insert(parts.units.begin() + static_cast<ptrdiff_t>(j), parts.units[i]);
        origins.insert(origins.begin() + static_cast<ptrdiff_t>(j), origins[i]);
        break;
      case 2:
        if (n > 1) {
          parts.units.erase(parts.units.begin() + static_cast<ptrdiff_t>(i));
          origins.erase(origins.begin() + static_cast<ptrdiff_t>(i));
        }
        break;
      case 3: {
        const Bytes moved = parts.units[i];
        const Origin moved_origin = origins[i];
        parts.units.erase(parts.units.begin() + static_cast<ptrdiff_t>(i));
        origins.erase(origins.begin() + static_cast<ptrdiff_t>(i));
        parts.units.insert(parts.units.begin() + static_cast<ptrdiff_t>(j % n), moved);
        origins.insert(origins.begin() + static_cast<ptrdiff_t>(j % n), moved_origin);
        break;
      }
      case 4:
        // A block of the other stream at another place than its own. (At its
        // own place, the same ordinal and offset, its check passes: only
        // the end check, of 16 bits, refuses it, which a fuzzer would meet.)
        if (i != j && i < elsewhere.units.size()) {
          parts.units[j] = elsewhere.units[i];
          origins[j] = Origin{true, i};
        }
        break;
      default: {
        Bytes& unit = parts.units[i];
        unit[e.b % unit.size()] ^= static_cast<uint8_t>(e.value | 1);
        break;
      }
    }
  }
  const Bytes stream = joined(parts);
  // A block of the second stream that other edits (a drop, a move) have
  // brought to its own ordinal and decoded offset passes its own check:
  // only the frame's end refuses the stream, so an incremental reader may
  // already have made its bytes final, as any reader that streams a
  // whole-content check's data does. The stream must still be refused.
  bool other_at_its_place = false;
  uint64_t decoded_offset = 0;
  for (size_t k = 0; k < origins.size(); ++k) {
    const IndexedBlock& from =
        origins[k].other ? other_blocks[origins[k].index] : blocks[origins[k].index];
    if (origins[k].other && origins[k].index == k && from.decoded_offset == decoded_offset)
      other_at_its_place = true;
    decoded_offset += from.decoded_size;
  }
  Bytes plain;
  // Blocks that decode to the input, as an unverified reader reads them:
  // the checks need not refuse these (two blocks alike exchanged, a block
  // for itself); any other decoding must be refused.
  const bool same = plainly(stream, plain) && plain == original;
  const bool as_written = stream == intact;

  const CheckedVerdict verdict = decode_checked(stream, StreamChecks::strict, piece, block);
  if (!other_at_its_place &&
      (verdict.final.size() > original.size() ||
       !std::equal(verdict.final.begin(), verdict.final.end(), original.begin())))
    fail("a wrong byte was made final", verdict.final.size());
  const bool taken = verdict.status == CodecStatus::ok;
  if (taken && !same) fail("blocks out of their places were taken", stream.size());
  if (taken && verdict.output != original) fail("taken, and decoded to other bytes", 0);
  if (as_written && !taken) fail("the stream as written was refused", 0);

  for (const unsigned threads : {1u, 3u}) {
    Bytes out(original.size() + 64);
    const CodecResult whole =
        decompress_checked(stream.data(), stream.size(), out.data(), out.size(), threads);
    const bool ok = whole.status == CodecStatus::ok;
    if (ok && !same) fail("decompress_checked took blocks out of their places", threads);
    if (ok && (whole.size != original.size() ||
               !std::equal(original.begin(), original.end(), out.begin())))
      fail("decompress_checked decoded other bytes", whole.size);
    if (as_written && !ok) fail("decompress_checked refused the stream as written", threads);
  }
  for (const SinkOrder order : {SinkOrder::any, SinkOrder::in_order}) {
    Bytes out;
    const bool ok = taken_through_index(stream, order, 2, out);
    if (ok && !same) fail("decompress_indexed took blocks out of their places", 0);
    if (ok && out != original) fail("decompress_indexed decoded other bytes", out.size());
    // A one-block frame found from the end; more are always found.
    if (as_written && !ok) fail("decompress_indexed refused the stream as written", 0);
  }
  return 0;
}
