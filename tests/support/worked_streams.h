// The streams of the format's worked examples (docs/FORMAT.md, sections 7
// and 9.6),
// written out byte for byte, for the tests of the encoder, which must write
// them, and of every decoder, which must read them: one copy, so that a typo
// cannot make two tests disagree about the format. The tool's end-to-end
// tests keep theirs in tests/cli/cli_harness.h, a program of its own.
#pragma once

#include <cstdint>
#include <vector>

#include "support/byte_test_support.h"

namespace korvandel::testing_support {

// Example 1: "abcdefgh" twelve times, 96 bytes.
inline Bytes letters_input() {
  return repeated(bytes_of("abcdefgh"), 12);
}

// Its stream, 54 bytes: literals up to the first repeat, 8-byte matches in
// the tiny window up to the tail guard, then the tail's 32 literals.
inline Bytes letters_stream() {
  return concat({{0x38},
                 bytes_of("abcdefg"),
                 {0x08},
                 bytes_of("h"),
                 {0x43, 0x83, 0xC3, 0xC3, 0xC3, 0xC3, 0xC3},
                 {0x38},
                 bytes_of("abcdefg"),
                 {0x38},
                 bytes_of("habcdef"),
                 {0x38},
                 bytes_of("ghabcde"),
                 {0x38},
                 bytes_of("fghabcd"),
                 {0x20},
                 bytes_of("efgh")});
}

// Example 2: 100 zero bytes make 46: a run of 4, a 4-byte match at distance
// 4, 8-byte matches at 8, 16 and 24 and then five at 31, the farthest the
// tiny window reaches; the tail is literals.
inline Bytes zeros_100_stream() {
  return concat({{0x20, 0, 0, 0, 0, 0x27, 0x43, 0x83, 0xC3},
                 Bytes(5, 0xFB),
                 repeated(concat({{0x38}, Bytes(7, 0)}), 4)});
}

// 38 zero bytes, where the tail guard stops matching right after the 4-byte
// match: a run of 4, the match, then 30 literals in runs of 7, 7, 7, 7 and 2.
inline Bytes zeros_38_stream() {
  return concat(
      {{0x20, 0, 0, 0, 0, 0x27}, repeated(concat({{0x38}, Bytes(7, 0)}), 4), {0x10, 0, 0}});
}

// A field of a checked stream's framing (docs/FORMAT.md, section 9): `bits`
// bit tokens, 0x00 for 0 and 0x04 for 1, least significant bit first.
inline Bytes bit_field(uint64_t value, unsigned bits) {
  Bytes field;
  for (unsigned i = 0; i < bits; ++i) field.push_back(((value >> i) & 1) != 0 ? 0x04 : 0x00);
  return field;
}

// The signature: the magic 0xB5A3 and the version 1.
inline Bytes checked_signature() {
  return concat({bit_field(0xB5A3, 16), bit_field(1, 4)});
}

// The header of a frame of 16 MiB blocks, whose header check is 0xBF56.
inline Bytes checked_header_16m() {
  return concat(
      {checked_signature(), bit_field(1, 4), bit_field(16777216, 32), bit_field(0xBF56, 16)});
}

// Section 9.6: example 1's stream as the one block of a checked stream of
// 16 MiB blocks, 410 bytes; the check of its 96 bytes is 0xB5FF6933.
inline Bytes checked_letters_stream() {
  return concat({checked_header_16m(), letters_stream(), bit_field(0x5, 4), bit_field(96, 32),
                 bit_field(0xB5FF6933, 32), bit_field(0xA, 4), bit_field(54, 32), bit_field(96, 32),
                 bit_field(1, 32), bit_field(96, 64), bit_field(0x4468A6F7, 32),
                 checked_signature()});
}

// And the checked stream of an empty input: a frame of no blocks, 224 bytes.
inline Bytes checked_empty_stream() {
  return concat({checked_header_16m(), bit_field(0xA, 4), bit_field(0, 32), bit_field(0, 64),
                 bit_field(0x10C17FF2, 32), checked_signature()});
}

// The same in the framing's second version, which the library writes: the
// signature of version 2 and the block exponent 24 (blocks of up to 16 MiB).
inline Bytes checked_v2_header_16m() {
  return concat({bit_field(0xB5A3, 16), bit_field(2, 4), bit_field(24, 5)});
}

// Section 9.7: example 1's stream as the one block of a checked stream of
// version 2, 140 bytes: the header, the block, its check (0xB5FF6933, of a
// first block at offset 0, seed 0), the count 1, the end check 0x7F80 and
// the end mark.
inline Bytes checked_v2_letters_stream() {
  return concat({checked_v2_header_16m(), letters_stream(), bit_field(0xB5FF6933, 32),
                 bit_field(1, 5), bit_field(0x7F80, 16), bit_field(0x5A, 8)});
}

// And of an empty input: a header and an end of no blocks, 54 bytes.
inline Bytes checked_v2_empty_stream() {
  return concat(
      {checked_v2_header_16m(), bit_field(0, 5), bit_field(0x38D6, 16), bit_field(0x5A, 8)});
}

// A stream and what it decodes to.
struct WorkedStream {
  const char* what;
  Bytes stream;
  Bytes decoded;
};

// The worked examples and the 38 zeros.
inline std::vector<WorkedStream> worked_streams() {
  return {
      {"abcdefgh twelve times", letters_stream(), letters_input()},
      {"100 zero bytes", zeros_100_stream(), Bytes(100, 0)},
      {"38 zero bytes", zeros_38_stream(), Bytes(38, 0)},
  };
}

// The small valid streams of the format's reader tests: odd but legal
// tokens, and tokens that yield nothing.
inline std::vector<WorkedStream> small_valid_streams() {
  return {
      {"empty stream", {}, {}},
      {"one literal", {0x08, 0x41}, bytes_of("A")},
      {"4-byte match at distance 5 overlapping its own block",
       {0x38, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x2F, 0x08, 0x5A},
       bytes_of("ABCDEFGCDEFZ")},
      {"count-0 header yields nothing",
       {0x10, 0x41, 0x42, 0x00, 0x10, 0x43, 0x44},
       bytes_of("ABCD")},
      {"bit 2 of a literal header is disregarded", {0x0C, 0x41}, bytes_of("A")},
      {"a run of 8, the most a reader takes",
       {0x40, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38},
       bytes_of("12345678")},
      {"only count-0 headers", {0x00, 0x00, 0x04}, {}},
  };
}

}  // namespace korvandel::testing_support
