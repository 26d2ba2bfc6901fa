// What the tests of the incremental decoder and of block-wise compression
// share: a plain decoder that also tells where a stream first goes wrong, a
// generator of valid streams that uses every token form, the hostile streams
// of the decoder's tests, and the run of a stream through the incremental
// decoder in pieces of chosen sizes, with the promises of every call checked
// on the way.
#pragma once

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "byte_test_support.h"
#include "korvandel/korvandel.h"
#include "stream_format.h"

namespace korvandel::testing_support {

// ---------------------------------------------------------------------------
// The token rules applied one byte at a time.

struct PlainDecode {
  bool valid;
  Bytes output;         // the output of the tokens before the first faulty or cut one
  size_t fault_offset;  // where that token starts; the stream's size when valid
};

inline PlainDecode plain_decode(const Bytes& stream) {
  PlainDecode d{true, {}, stream.size()};
  size_t pos = 0;
  while (pos < stream.size()) {
    const uint8_t first = stream[pos];
    const auto fault = [&] {
      d.valid = false;
      d.fault_offset = pos;
      return d;
    };
    if ((first & 3) == 0) {
      const size_t count = first >> 3;
      if (count > 8 || pos + 1 + count > stream.size()) return fault();
      d.output.insert(d.output.end(), stream.begin() + pos + 1, stream.begin() + pos + 1 + count);
      pos += 1 + count;
      continue;
    }
    const size_t width = 4 - (first & 3);
    if (pos + width > stream.size()) return fault();
    uint32_t value = 0;
    for (size_t i = 0; i < width; ++i) value |= uint32_t{stream[pos + i]} << (8 * i);
    const size_t distance = value >> 3;
    const size_t length = (value & 4) != 0 ? 4 : 8;
    if (distance < length || distance > d.output.size()) return fault();
    for (size_t i = 0; i < length; ++i) d.output.push_back(d.output[d.output.size() - distance]);
    pos += width;
  }
  return d;
}

// ---------------------------------------------------------------------------
// Valid streams: literal runs of 0 to 8 (now and then with the disregarded
// bit 2 set) and matches in every form that holds their distance.

inline void append_match(Bytes& stream, uint32_t distance, uint32_t length, uint32_t size_code) {
  const uint32_t value = match_token_value(distance, length, size_code);
  for (uint32_t i = 0; i < token_width_for_size_code(size_code); ++i)
    stream.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// Literal runs of 7 that produce exactly `count` pseudo-random bytes.
inline Bytes literal_stream(size_t count, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes s;
  while (count > 0) {
    const size_t run = std::min<size_t>(count, MAX_LITERAL_RUN);
    s.push_back(literal_header(static_cast<uint32_t>(run)));
    for (size_t i = 0; i < run; ++i) s.push_back(static_cast<uint8_t>(rng()));
    count -= run;
  }
  return s;
}

struct StreamShape {
  int literal_percent;  // chance that the next token is a literal run
  int far_percent;      // chance that a match reaches anywhere in the far window
};

// Text-like streams stay mostly near; binary-like ones reach far.
inline constexpr StreamShape NEAR_SHAPE{30, 10};
inline constexpr StreamShape FAR_SHAPE{40, 70};

inline Bytes make_valid_stream(uint32_t seed, size_t min_output, StreamShape shape) {
  std::mt19937 rng(seed);
  const auto pick = [&rng](uint32_t low, uint32_t high) {
    return std::uniform_int_distribution<uint32_t>(low, high)(rng);
  };
  Bytes stream;
  size_t produced = 0;
  while (produced < min_output) {
    if (produced < 8 || static_cast<int>(pick(0, 99)) < shape.literal_percent) {
      const uint32_t count = pick(0, 19) == 0 ? pick(0, 8) : pick(1, MAX_LITERAL_RUN);
      const uint8_t bit2 = pick(0, 15) == 0 ? 4 : 0;
      stream.push_back(static_cast<uint8_t>(literal_header(count) | bit2));
      for (uint32_t i = 0; i < count; ++i) stream.push_back(static_cast<uint8_t>(pick(0, 255)));
      produced += count;
      continue;
    }
    const uint32_t length = pick(0, 1) != 0 ? TINY_MATCH_LENGTH : SHORT_MATCH_LENGTH;
    const auto reach = static_cast<uint32_t>(std::min<size_t>(produced, FAR_WINDOW_SPAN));
    // Far matches favour the window's very end now and then.
    uint32_t distance = pick(length, std::min(reach, TINY_WINDOW_SPAN));
    if (static_cast<int>(pick(0, 99)) < shape.far_percent)
      distance = pick(0, 7) == 0 ? reach - pick(0, std::min<uint32_t>(reach - length, 64))
                                 : pick(length, reach);
    uint32_t size_code = SIZE_CODE_3_BYTES;
    if (distance <= TINY_WINDOW_SPAN && pick(0, 7) != 0) {
      size_code = SIZE_CODE_1_BYTE;
    } else if (distance <= NEAR_WINDOW_SPAN && pick(0, 7) != 0) {
      size_code = SIZE_CODE_2_BYTES;
    }
    append_match(stream, distance, length, size_code);
    produced += length;
  }
  return stream;
}

// ---------------------------------------------------------------------------
// Hostile streams: each breaks one rule. The short ones are those of the
// decoder's and the library's tests; the deep ones put a fault behind a long
// valid stream, where decoders run their fast loops.

struct HostileStream {
  const char* what;
  Bytes stream;
};

inline Bytes eight_literals() {
  return {0x40, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68};
}

inline std::vector<HostileStream> short_hostile_streams() {
  const Bytes eight = eight_literals();
  const Bytes abcd = {0x20, 'A', 'B', 'C', 'D'};
  Bytes count_31 = {0xF8};
  for (uint8_t i = 1; i <= 31; ++i) count_31.push_back(i);
  return {
      {"a stream that begins with a match", {0x43}},
      {"a 4-byte match at distance 4 with nothing produced", {0x27}},
      {"distance above the produced count", {0x38, 1, 2, 3, 4, 5, 6, 7, 0x43}},
      {"2-byte match reaching before the output", concat({eight, {0x4A, 0x00}})},
      {"3-byte match reaching before the output", concat({eight, {0x49, 0x00, 0x00}})},
      {"8-byte match at distance 7", concat({eight, {0x3B}})},
      {"4-byte match at distance 3", concat({eight, {0x1F}})},
      {"match at distance 0", concat({eight, {0x03}})},
      {"4-byte match at distance 0, 3-byte form", concat({eight, {0x05, 0x00, 0x00}})},
      {"8-byte match at distance 5, 2-byte form", concat({eight, {0x2A, 0x00}})},
      {"literal count 9", {0x48, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {"literal count 9 with bit 2 set", {0x4C, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {"literal count 31", count_31},
      {"literal header alone", {0x08}},
      {"literal run missing its last literal", {0x38, 1, 2, 3, 4, 5, 6}},
      {"run of 8 missing its last literal", concat({eight, {0x40, 1, 2, 3, 4, 5, 6, 7}})},
      {"2-byte match cut after its first byte", concat({eight, {0x42}})},
      {"3-byte match cut after two bytes", concat({eight, {0x41, 0x00}})},
      {"3-byte match cut after one byte", concat({eight, {0x41}})},
      {"valid stream, then a count of 9", concat({eight, {0x43, 0x48, 1, 2, 3, 4, 5, 6, 7, 8, 9}})},
      {"4-byte match at distance 2", concat({abcd, {0x17}})},
      {"4-byte match at distance 5 after 4 bytes", concat({abcd, {0x2F}})},
      {"2-byte token cut off", concat({abcd, {0x02}})},
      {"3-byte token cut off", concat({abcd, {0x01, 0x00}})},
      {"8-byte match at distance 5", concat({{0x38}, bytes_of("ABCDEFG"), {0x08, 'H', 0x2B}})},
      {"count 9 cut off", {0x48, 1, 2}},
  };
}

struct DeepFault {
  const char* what;
  Bytes tail;
  bool last;  // the fault is the stream's end, else a valid token follows
};

inline std::vector<DeepFault> deep_faults() {
  return {
      {"literal count 9", {0x48, 1, 2, 3, 4, 5, 6, 7, 8, 9}, false},
      {"literal count 31", concat({{0xF8}, Bytes(31, 0x33)}), false},
      {"8-byte match at distance 7", {0x3B}, false},
      {"match at distance 0", {0x03}, false},
      {"4-byte match at distance 3, 3-byte form", {0x1D, 0x00, 0x00}, false},
      {"literal run cut off", {0x38, 1, 2, 3}, true},
      {"3-byte match cut off", {0x41, 0x00}, true},
      {"2-byte match cut off", {0x42}, true},
      {"literal header alone at the end", {0x08}, true},
  };
}

// `body` with the fault after it, and a valid token after that unless the
// fault is the end.
inline Bytes with_deep_fault(const Bytes& body, const DeepFault& fault) {
  Bytes stream = concat({body, fault.tail});
  if (!fault.last) stream.insert(stream.end(), {0x08, 0x00});
  return stream;
}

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
