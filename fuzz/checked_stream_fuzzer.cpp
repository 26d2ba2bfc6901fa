// Damages checked streams and holds the verifying readers to their promise:
// a damaged checked stream is refused, or decodes to exactly the bytes
// compressed; no byte that differs from them is ever made final; and the
// incremental decoder (StreamChecks::strict, in pieces the input picks) and
// the threads through the index (decompress_checked()) take and refuse the
// same streams.
//
// The input picks a block size, the bytes to compress (text-like, so that
// blocks hold matches of every width) and up to eight damages: a byte set or
// flipped, a bit token flipped, bytes inserted or removed, a range zeroed,
// the stream cut. A checked stream of one frame, as these are, cut anywhere
// short of its end is cut, not shorter, unless it is cut to nothing.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "korvandel/korvandel.hpp"
#include "support/checked_streams.h"
#include "support/decode_checks.h"
#include "support/fuzz_bytes.h"

namespace {

using Bytes = std::vector<uint8_t>;
using korvandel_fuzz::fail;

using Reader = korvandel_fuzz::FuzzBytes;

// Text-like bytes from the input's own: words picked by its bytes.
Bytes original_of(Reader& r, size_t size) {
  static const char* const WORDS[] = {"frame ", "block ", "check ", "index ", "token\n",
                                      "bit ",   "sign ",  "trail ", "zero ",  "korv "};
  Bytes out;
  while (out.size() < size) {
    const uint32_t pick = r.next(1);
    if (pick >= 250) {
      out.push_back(static_cast<uint8_t>(pick * 37));
      continue;
    }
    const char* word = WORDS[pick % 10];
    out.insert(out.end(), word, word + std::strlen(word));
  }
  out.resize(size);
  return out;
}

struct Damage {
  uint32_t kind;
  uint32_t at;  // scaled to the stream's size
  uint32_t value;
};

void damage(Bytes& stream, const Damage& d) {
  if (stream.empty()) return;
  const uint32_t kind = d.kind % 7;
  const size_t at = d.at % stream.size();
  const uint32_t value = d.value;
  switch (kind) {
    case 0:
      stream[at] = static_cast<uint8_t>(value);
      break;
    case 1:
      stream[at] ^= static_cast<uint8_t>(value | 1);
      break;
    case 2:  // where a bit token is, its other value
      if (stream[at] == 0x00 || stream[at] == 0x04) stream[at] ^= 0x04;
      break;
    case 3:
      stream.insert(stream.begin() + static_cast<ptrdiff_t>(at), value % 4,
                    static_cast<uint8_t>(value & 0x04));
      break;
    case 4:
      stream.erase(
          stream.begin() + static_cast<ptrdiff_t>(at),
          stream.begin() + static_cast<ptrdiff_t>(std::min(stream.size(), at + 1 + value % 8)));
      break;
    case 5:
      std::fill(
          stream.begin() + static_cast<ptrdiff_t>(at),
          stream.begin() + static_cast<ptrdiff_t>(std::min(stream.size(), at + 1 + value * 16)), 0);
      break;
    default:
      stream.resize(at);
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvandel;
  using namespace korvandel::testing_support;
  Reader r{data, size};
  const size_t block = 1 + r.next(2) % 3000;
  const size_t length = r.next(2) % 12000;
  const uint32_t damages = r.next(1) % 9;
  const size_t piece = r.next(1);
  std::vector<Damage> planned;
  for (uint32_t i = 0; i < damages; ++i) planned.push_back(Damage{r.next(1), r.next(3), r.next(1)});
  const Bytes original = original_of(r, length);
  const Bytes intact = checked_stream(original, block);
  if (intact.empty()) fail("compress_blocks", block);
  Bytes stream = intact;
  for (const Damage& d : planned) damage(stream, d);
  // Cut to nothing, it is the bare stream of an empty input, which it must
  // decode to: no check can come with no bytes.
  if (stream.empty()) {
    if (decode_checked(stream, StreamChecks::strict).status != CodecStatus::ok)
      fail("the empty stream was refused", 0);
    return 0;
  }

  const CheckedVerdict verdict = decode_checked(stream, StreamChecks::strict, piece, block);
  // Whatever the verdict, no wrong byte was made final.
  if (verdict.final.size() > original.size() ||
      !std::equal(verdict.final.begin(), verdict.final.end(), original.begin()))
    fail("a wrong byte was made final", verdict.final.size());
  const bool taken = verdict.status == CodecStatus::ok;
  if (taken && (verdict.output != original || verdict.checks.unchecked_bytes != 0))
    fail("a damaged checked stream decoded to other bytes", verdict.output.size());
  if (!taken && stream == intact) fail("an intact checked stream was refused", 0);

  Bytes out(original.size());
  const CodecResult whole =
      decompress_checked(stream.data(), stream.size(), out.data(), out.size(), 1);
  if ((whole.status == CodecStatus::ok) != taken)
    fail("decompress_checked and the incremental decoder disagree", stream.size());
  if (whole.status == CodecStatus::ok && (whole.size != original.size() || out != original))
    fail("decompress_checked decoded other bytes", whole.size);
  return 0;
}
