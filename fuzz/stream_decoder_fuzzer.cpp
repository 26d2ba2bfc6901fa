// Feeds arbitrary bytes as a stream to the incremental decoder in pieces of
// sizes the input picks, and checks it against decompress() and the plain
// decoder: the same verdict, and the same bytes, which on an invalid stream
// are those of the tokens before the faulty one. Every input piece sits in a
// heap block of exactly its size, and every output room ends against an
// inaccessible page, so an access past either is caught.
//
// One input in eight follows a valid prefix of literal runs that decodes to
// more than a far window, fed in two large pieces, so that its matches reach
// back across a piece boundary into the ring, from runs straight into the
// output as well as from runs through the ring.
//
// The decoder keeps its default checks, which verify a checked stream: an
// input that holds a checked stream's signature may be refused by them
// (check_failed, incomplete_stream) where decompress() takes it, and is then
// not compared; checked_stream_fuzzer.cpp fuzzes those verdicts.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "korvandel/korvandel.hpp"
#include "support/decode_checks.h"

namespace {

using korvandel_fuzz::fail;

struct Prefix {
  std::vector<uint8_t> stream;
  std::vector<uint8_t> decoded;
};

// Literal runs of 7 that decode to a little more than a far window: over
// 1 MiB of stream in each of its two pieces, enough for a run straight into
// a large room.
const Prefix& literal_prefix() {
  static const Prefix prefix = [] {
    Prefix p;
    std::mt19937 rng(1);
    while (p.decoded.size() < korvandel::FAR_WINDOW_SPAN + korvandel::FAR_WINDOW_SPAN / 10) {
      p.stream.push_back(korvandel::literal_header(7));
      for (int i = 0; i < 7; ++i) {
        const auto b = static_cast<uint8_t>(rng());
        p.stream.push_back(b);
        p.decoded.push_back(b);
      }
    }
    return p;
  }();
  return prefix;
}

const Prefix& no_prefix() {
  static const Prefix prefix;
  return prefix;
}

korvandel::StreamDecoder* decoder() {
  static korvandel::StreamDecoder* const shared = korvandel::create_stream_decoder();
  return shared;
}

// Piece sizes, low to high, that an input picks from.
struct Sizes {
  size_t low;
  size_t high;
};

constexpr Sizes IN_SIZES[] = {{1, 1}, {1, 16}, {1, 4096}, {1, 1 << 20}};
constexpr Sizes OUT_SIZES[] = {{1, 1}, {1, 16}, {1, 4096}, {4 << 20, 8 << 20}};

struct Delivered {
  korvandel::CodecStatus verdict;
  std::vector<uint8_t> bytes;
};

// Decodes the stream in pieces and returns the verdict and every byte
// delivered. `first_cuts` are stream offsets where a piece must end.
Delivered decode_in_pieces(const korvandel_fuzz::FuzzStream& s, uint32_t hash,
                           const std::vector<size_t>& first_cuts) {
  korvandel::StreamDecoder* const d = decoder();
  korvandel::reset_stream_decoder(d);
  std::mt19937_64 rng(hash);
  const Sizes in_sizes = IN_SIZES[hash % 4];
  // Rooms of one or a few bytes would make millions of calls of a long prefix.
  const Sizes out_sizes = OUT_SIZES[first_cuts.empty() ? (hash >> 2) % 4 : 2 + (hash >> 2) % 2];
  const auto draw = [&rng](Sizes sizes) {
    return std::uniform_int_distribution<size_t>(sizes.low, sizes.high)(rng);
  };
  Delivered got{korvandel::CodecStatus::ok, {}};
  size_t fed = 0;
  auto cut = first_cuts.begin();
  do {
    size_t piece = std::min(draw(in_sizes), s.size - fed);
    if (cut != first_cuts.end()) piece = *cut++ - fed;
    // A block of exactly the piece's size, so that reading past it is caught.
    std::vector<uint8_t> bytes(s.bytes + fed, s.bytes + fed + piece);
    korvandel::InBuffer in{bytes.data(), piece, 0};
    do {
      const size_t room = draw(out_sizes);
      korvandel_fuzz::OutputBlock block(room);
      korvandel::OutBuffer out{block.bytes(), room, 0};
      const size_t in_before = in.pos;
      const korvandel::CodecResult r = korvandel::decompress_stream(d, &in, &out);
      got.bytes.insert(got.bytes.end(), block.bytes(), block.bytes() + out.pos);
      if (r.status == korvandel::CodecStatus::invalid_stream ||
          r.status == korvandel::CodecStatus::check_failed) {
        got.verdict = r.status;
        return got;
      }
      if (r.status != korvandel::CodecStatus::ok) fail("decompress_stream status", room);
      if (r.size > 7) fail("more than 7 bytes held", room);
      if (in.pos == in_before && out.pos == 0 && in.pos < in.size) fail("no progress", room);
    } while (in.pos < in.size);
    fed += piece;
  } while (fed < s.size);
  for (;;) {
    const size_t room = draw(out_sizes);
    korvandel_fuzz::OutputBlock block(room);
    korvandel::OutBuffer out{block.bytes(), room, 0};
    const korvandel::CodecResult end = korvandel::decompress_stream_end(d, &out);
    got.bytes.insert(got.bytes.end(), block.bytes(), block.bytes() + out.pos);
    if (end.status != korvandel::CodecStatus::output_too_small) {
      got.verdict = end.status;
      return got;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvandel_fuzz;
  if (decoder() == nullptr) return 0;
  const uint32_t hash = hash_input(data, size);
  const bool far = (hash >> 4) % 8 == 0;
  const Prefix& prefix = far ? literal_prefix() : no_prefix();
  FuzzStream s = make_fuzz_stream(prefix.stream, prefix.decoded, data, size);
  if (s.bytes == nullptr) return 0;

  // The plain decoder's verdict, and its bytes up to the first faulty token.
  std::vector<uint8_t>& want = plain_output();
  const bool valid = decode_stream_plainly(s, SIZE_MAX / 2, want) == DecodeStatus::ok;

  // decompress() of the whole stream agrees, bytes included.
  const korvandel::CodecResult one_shot_size = korvandel::decompressed_size(s.bytes, s.size);
  if ((one_shot_size.status == korvandel::CodecStatus::ok) != valid) fail("decompressed_size", 0);
  if (valid) {
    std::vector<uint8_t> whole(want.size() + 1);
    const korvandel::CodecResult r =
        korvandel::decompress(s.bytes, s.size, whole.data(), whole.size());
    if (r.status != korvandel::CodecStatus::ok || r.size != want.size() ||
        (!want.empty() && std::memcmp(whole.data(), want.data(), want.size()) != 0))
      fail("decompress", whole.size());
  }

  // The prefix in two large pieces, the second running into the input's bytes.
  std::vector<size_t> cuts;
  if (far) {
    cuts.push_back(prefix.stream.size() / 2 + (hash >> 8) % 4096);
    cuts.push_back(std::min<size_t>(s.size, prefix.stream.size() + (hash >> 20) % 64));
  }
  const Delivered got = decode_in_pieces(s, hash, cuts);
  if (got.verdict == korvandel::CodecStatus::check_failed ||
      got.verdict == korvandel::CodecStatus::incomplete_stream) {
    std::free(s.bytes);
    return 0;
  }
  const korvandel::CodecStatus expected =
      valid ? korvandel::CodecStatus::ok : korvandel::CodecStatus::invalid_stream;
  if (got.verdict != expected) fail("verdict differs from decompress", 0);
  if (got.bytes != want) fail("delivered bytes differ from the plain decoder's", 0);
  std::free(s.bytes);
  return 0;
}
