// What the tests of the incremental decoder and of block-wise compression
// share: the reference decoder's verdict with where a stream first goes
// wrong, the shapes of their generated streams, and the run of a stream
// through the incremental decoder in pieces of chosen sizes, with the
// promises of every call checked on the way. The generator and the hostile
// streams themselves are those of every decoder's tests, in tests/support.
#pragma once

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "korvandel/korvandel.hpp"
#include "support/byte_test_support.h"
#include "support/hostile_streams.h"
#include "support/random_streams.h"
#include "support/reference_decoder.h"

namespace korvandel::testing_support {

// ---------------------------------------------------------------------------
// The reference decoder's verdict, as the incremental decoder reports it.

struct PlainDecode {
  bool valid;
  Bytes output;         // the output of the tokens before the first faulty or cut one
  size_t fault_offset;  // where that token starts; the stream's size when valid
};

inline PlainDecode plain_decode(const Bytes& stream) {
  PlainDecode d{true, {}, stream.size()};
  d.valid = reference::decode_plainly(stream.data(), stream.size(), reference::UNBOUNDED, 0,
                                      d.output, &d.fault_offset) == DecodeStatus::ok;
  return d;
}

// Text-like streams stay mostly near; binary-like ones reach far.
inline constexpr StreamShape NEAR_SHAPE{30, 10, 256};
inline constexpr StreamShape FAR_SHAPE{40, 70, 256};

// ---------------------------------------------------------------------------
// Running a stream through the incremental decoder.

// Sizes drawn from [low, high] for each input piece or output room.
struct PieceSizes {
  size_t low;
  size_t high;
};

struct Feeding {
  const char* what;
  PieceSizes in;
  PieceSizes out;
};

constexpr size_t MIB = size_t{1} << 20;

// Fixed pieces of 1, 2, 3, 7, 8, 9 and 4,096 bytes against rooms of other
// sizes, random ones of both kinds, and large ones that let the decoder
// write straight into the output, alone and mixed with small ones.
inline const std::vector<Feeding>& feedings() {
  static const std::vector<Feeding> all = {
      {"1 in, 64 MiB out", {1, 1}, {64 * MIB, 64 * MIB}},
      {"2 in, 3 out", {2, 2}, {3, 3}},
      {"3 in, 1 out", {3, 3}, {1, 1}},
      {"7 in, 4096 out", {7, 7}, {4096, 4096}},
      {"8 in, 9 out", {8, 8}, {9, 9}},
      {"9 in, 8 out", {9, 9}, {8, 8}},
      {"4096 in, 7 out", {4096, 4096}, {7, 7}},
      {"4096 in, 4096 out", {4096, 4096}, {4096, 4096}},
      {"random small", {1, 300}, {1, 300}},
      {"random up to 64 KiB", {1, 65536}, {1, 65536}},
      {"whole stream, 64 MiB out", {SIZE_MAX, SIZE_MAX}, {64 * MIB, 64 * MIB}},
      {"random large", {MIB, 8 * MIB}, {4 * MIB, 12 * MIB}},
      {"random from 1 byte to large", {1, 3 * MIB}, {1, 9 * MIB}},
  };
  return all;
}

struct StreamRun {
  CodecStatus verdict;  // invalid_stream from a call, else decompress_stream_end's
  Bytes output;         // every byte delivered, in order
  StreamDecoderTotals totals;
  std::string broken;  // the first broken promise of a call, empty when none
};

inline size_t draw(std::mt19937_64& rng, PieceSizes sizes) {
  if (sizes.low == sizes.high) return sizes.low;
  return std::uniform_int_distribution<size_t>(sizes.low, sizes.high)(rng);
}

// Feeds `stream` to `decoder` (reset first) piece by piece, drains it into
// rooms of the drawn sizes, and ends it. A piece also ends at each offset of
// `cuts` (in increasing order). Checks on the way that every call makes
// progress, holds at most 7 bytes, and that a call after a failure repeats it.
inline StreamRun decode_in_pieces(StreamDecoder* decoder, const Bytes& stream,
                                  const Feeding& feeding, uint64_t seed,
                                  const std::vector<size_t>& cuts = {}) {
  reset_stream_decoder(decoder);
  std::mt19937_64 rng(seed);
  StreamRun run{CodecStatus::ok, {}, {}, {}};
  Bytes room;
  size_t fed = 0;
  auto next_cut = cuts.begin();
  const auto take_room = [&](size_t size) {
    room.resize(std::max<size_t>(size, 1));
    return OutBuffer{room.data(), size, 0};
  };
  do {
    while (next_cut != cuts.end() && *next_cut <= fed) ++next_cut;
    const size_t until =
        next_cut != cuts.end() ? std::min(*next_cut, stream.size()) : stream.size();
    const size_t piece = std::min(draw(rng, feeding.in), until - fed);
    InBuffer in{stream.data() + fed, piece, 0};
    do {
      OutBuffer out = take_room(draw(rng, feeding.out));
      const size_t in_before = in.pos;
      const CodecResult r = decompress_stream(decoder, &in, &out);
      run.output.insert(run.output.end(), room.begin(), room.begin() + out.pos);
      if (r.status == CodecStatus::invalid_stream) {
        run.verdict = r.status;
        OutBuffer again = take_room(16);
        InBuffer more{stream.data(), std::min<size_t>(stream.size(), 4), 0};
        if (decompress_stream(decoder, &more, &again).status != CodecStatus::invalid_stream ||
            decompress_stream_end(decoder, &again).status != CodecStatus::invalid_stream ||
            again.pos != 0 || more.pos != 0)
          run.broken = "a failed decoder took bytes or forgot its failure";
        run.totals = stream_decoder_totals(decoder);
        return run;
      }
      if (r.status != CodecStatus::ok) {
        run.broken = std::string("decompress_stream said ") + status_name(r.status);
        return run;
      }
      if (r.size > 7) run.broken = "more than 7 bytes held";
      if (in.pos == in_before && out.pos == 0 && out.size > 0 && in.pos < in.size)
        run.broken = "a call with room and input did nothing";
      if (!run.broken.empty()) return run;
    } while (in.pos < in.size);
    fed += piece;
  } while (fed < stream.size());

  for (;;) {
    OutBuffer out = take_room(draw(rng, feeding.out));
    const CodecResult end = decompress_stream_end(decoder, &out);
    run.output.insert(run.output.end(), room.begin(), room.begin() + out.pos);
    if (end.status != CodecStatus::output_too_small) {
      run.verdict = end.status;
      break;
    }
    if (end.size == 0 || end.size > 7) {
      run.broken = "output_too_small without a count of held bytes";
      break;
    }
  }
  run.totals = stream_decoder_totals(decoder);
  if (run.totals.stream_bytes != stream.size())
    run.broken = "the count of stream bytes read is off";
  if (run.totals.decoded_bytes != run.output.size())
    run.broken = "the count of delivered bytes is off";
  return run;
}

// decompress()'s verdict on a stream and, when valid, its output.
struct OneShot {
  CodecStatus status;
  Bytes output;
};

inline OneShot decompress_whole(const Bytes& stream) {
  const CodecResult size = decompressed_size(stream.data(), stream.size());
  if (size.status != CodecStatus::ok) return {size.status, {}};
  Bytes output(size.size + DECOMPRESS_OUTPUT_SLACK);
  const CodecResult r = decompress(stream.data(), stream.size(), output.data(), output.size());
  output.resize(r.status == CodecStatus::ok ? r.size : 0);
  return {r.status, output};
}

}  // namespace korvandel::testing_support
