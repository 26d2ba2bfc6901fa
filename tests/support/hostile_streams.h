// Hostile streams for every decoder's tests: each breaks one rule of the
// format. The short ones are whole streams, the small streams of the
// format's reader tests among them; the deep faults are tails to put behind
// a long valid stream, where decoders run their fast loops rather than their
// exact steps.
#pragma once

#include <cstdint>
#include <vector>

#include "support/byte_test_support.h"

namespace korvandel::testing_support {

struct HostileStream {
  const char* what;
  Bytes stream;
};

// A run of 8 literals, "abcdefgh": a body that a match of any form at a
// distance of at most 8 may follow.
inline Bytes eight_literals() {
  return {0x40, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68};
}

// Short streams that break one rule each: matches with nothing or too
// little behind them, distances below the match length, literal counts above
// 8, and tokens cut off by the end of the stream.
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
      {"literal run of 7 cut after two literals", {0x38, 'A', 'B'}},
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

// A fault to put behind a long valid stream.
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

// An 8-byte match one byte further back than the `produced` bytes before it
// (at most a far window): the reach rule broken, which a decoder tests until
// a far window is out, and which no tail of its own can show, since it
// depends on the body. The 3-byte form: V = distance * 8, the 8-byte flag 0
// and size code 1.
inline DeepFault beyond_output_fault(size_t produced) {
  const auto value = static_cast<uint32_t>(produced + 1) * 8 + 1;
  return {"8-byte match one byte beyond the output",
          {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
           static_cast<uint8_t>(value >> 16)},
          false};
}

// What follows a fault that is not the stream's end: one short literal run,
// which leaves the fault to the decoders' exact tail, or a long run of valid
// tokens, which puts it where the fast loops (four tokens a test, no bound
// checks between them) must catch it themselves.
enum class AfterFault { short_tail, long_tail };
inline constexpr AfterFault ALL_AFTER_FAULTS[] = {AfterFault::short_tail, AfterFault::long_tail};

inline const char* after_fault_name(AfterFault after) {
  return after == AfterFault::short_tail ? "a 2-byte tail" : "850 bytes of tokens";
}

// `body`, a valid stream, with the fault after it, and valid tokens after
// that unless the fault is the end.
inline Bytes with_deep_fault(const Bytes& body, const DeepFault& fault,
                             AfterFault after = AfterFault::short_tail) {
  Bytes stream = concat({body, fault.tail});
  if (fault.last) return stream;
  if (after == AfterFault::short_tail) {
    stream.insert(stream.end(), {0x08, 0x00});
  } else {
    // 700 literal bytes in runs of 7 (800 stream bytes), then 25 4-byte
    // matches at distance 4 in the 2-byte form (4 * 8 + the 4-byte flag +
    // size code 2).
    for (int run = 0; run < 100; ++run) {
      stream.push_back(0x38);
      for (int i = 0; i < 7; ++i) stream.push_back(static_cast<uint8_t>(0x41 + (run + i) % 26));
    }
    for (int match = 0; match < 25; ++match) stream.insert(stream.end(), {0x26, 0x00});
  }
  return stream;
}

}  // namespace korvandel::testing_support
