// decode_buffer and measure_stream: the worked streams, every token form, the
// rules that make a stream invalid, the capacity boundary, and buffers placed
// against unmapped pages so that a stray access crashes even without a
// sanitizer. Valid streams of any length come from a small generator and are
// checked against the tests' byte-at-a-time reference decoder.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "decoder.h"
#include "stream_format.h"
#include "support/byte_test_support.h"
#include "support/guarded_buffer.h"
#include "support/hostile_streams.h"
#include "support/random_streams.h"
#include "support/reference_decoder.h"
#include "support/worked_streams.h"

namespace korvandel {
namespace {

using namespace testing_support;

const char* status_name(DecodeStatus status) {
  switch (status) {
    case DecodeStatus::ok:
      return "ok";
    case DecodeStatus::invalid_stream:
      return "invalid_stream";
    case DecodeStatus::output_full:
      return "output_full";
  }
  return "?";
}

// The reference: the token rules one byte at a time, each token's own
// validity tested before the room it needs.
using Reference = reference::PlainDecoding;

Reference reference_decode(const Bytes& stream, size_t capacity = reference::UNBOUNDED) {
  return reference::decode_plainly(stream, capacity);
}

// Text-like streams reach mostly near, over a small alphabet; binary-like
// ones reach far more often.
constexpr StreamShape TEXT_LIKE{25, 20, 26};
constexpr StreamShape BINARY_LIKE{50, 60, 256};

// ---------------------------------------------------------------------------
// Decoding with chosen fills for the bytes behind the stream and the output
// buffer.

enum class Fill { zeros, ones, varied };
constexpr Fill ALL_FILLS[] = {Fill::zeros, Fill::ones, Fill::varied};

uint8_t fill_byte(Fill fill, size_t i) {
  switch (fill) {
    case Fill::zeros:
      return 0x00;
    case Fill::ones:
      return 0xFF;
    case Fill::varied:
      return static_cast<uint8_t>(i * 151 + 89);
  }
  return 0;
}

// Bytes placed behind the stream in its buffer, which must never reach the
// output.
constexpr size_t BYTES_BEHIND = 8;

struct Decoded {
  DecodeResult result;
  Bytes output;      // the whole output buffer after the call
  Bytes input_copy;  // the input buffer after the call, the bytes behind included
};

Decoded decode_filled(const Bytes& stream, size_t capacity, Fill slack_fill, Fill output_fill) {
  Decoded d{};
  d.input_copy.resize(stream.size() + BYTES_BEHIND);
  for (size_t i = 0; i < d.input_copy.size(); ++i) d.input_copy[i] = fill_byte(slack_fill, i);
  std::copy(stream.begin(), stream.end(), d.input_copy.begin());
  d.output.resize(capacity);
  for (size_t i = 0; i < capacity; ++i) d.output[i] = fill_byte(output_fill, i);
  d.result = decode_buffer(d.input_copy.data(), static_cast<uint32_t>(stream.size()),
                           d.output.data(), capacity);
  return d;
}

Bytes produced_bytes(const Decoded& d) {
  return Bytes(d.output.begin(), d.output.begin() + d.result.produced);
}

// The bytes from produced + 8 onward must still hold the fill.
void expect_untouched_beyond_slack(const Decoded& d, Fill output_fill) {
  for (size_t i = d.result.produced + DECODE_WRITE_SLACK; i < d.output.size(); ++i) {
    ASSERT_EQ(d.output[i], fill_byte(output_fill, i)) << "byte " << i << " was written";
  }
}

// ---------------------------------------------------------------------------
// Worked streams: decoded with every combination of fills.

// The format's worked examples and its small streams for a reader.
std::vector<WorkedStream> worked_cases() {
  std::vector<WorkedStream> all = worked_streams();
  const std::vector<WorkedStream> small = small_valid_streams();
  all.insert(all.end(), small.begin(), small.end());
  return all;
}

TEST(DecoderWorkedStreamsTest, DecodeTheSameWhateverTheBuffersHeld) {
  for (const WorkedStream& c : worked_cases()) {
    for (Fill slack_fill : ALL_FILLS) {
      for (Fill output_fill : ALL_FILLS) {
        SCOPED_TRACE(::testing::Message() << c.what << ", slack fill " << int(slack_fill)
                                          << ", output fill " << int(output_fill));
        const Decoded d = decode_filled(c.stream, 4096, slack_fill, output_fill);
        ASSERT_EQ(d.result.status, DecodeStatus::ok) << status_name(d.result.status);
        EXPECT_EQ(produced_bytes(d), c.decoded);
        expect_untouched_beyond_slack(d, output_fill);
        // The input buffer is only read.
        EXPECT_TRUE(std::equal(c.stream.begin(), c.stream.end(), d.input_copy.begin()));
        const StreamMeasure m = measure_stream(d.input_copy.data(), c.stream.size());
        EXPECT_TRUE(m.valid);
        EXPECT_EQ(m.decoded_size, c.decoded.size());
      }
    }
  }
}

TEST(DecoderWorkedStreamsTest, OneLiteralFitsOneByteOfRoom) {
  for (const size_t capacity : {size_t{1}, size_t{2}, size_t{64}}) {
    SCOPED_TRACE(capacity);
    const Decoded d = decode_filled({0x08, 0x41}, capacity, Fill::varied, Fill::ones);
    ASSERT_EQ(d.result.status, DecodeStatus::ok);
    EXPECT_EQ(d.result.produced, 1u);
    EXPECT_EQ(d.output[0], 0x41);
    expect_untouched_beyond_slack(d, Fill::ones);
  }
}

TEST(DecoderWorkedStreamsTest, FinalOneByteMatchIgnoresTheBytesAfterTheStream) {
  // 8 literals, then FB-like tokens whose first byte alone holds the distance.
  const Bytes head = {0x40, 1, 2, 3, 4, 5, 6, 7, 8};
  for (uint8_t last : {uint8_t{0x43}, uint8_t{0x27}, uint8_t{0x47}}) {
    Bytes stream = head;
    stream.push_back(last);
    const Reference want = reference_decode(stream);
    ASSERT_EQ(want.status, DecodeStatus::ok);
    for (uint32_t after : {0x000000u, 0xFFFFFFu, 0x123456u, 0xFFFFF8u}) {
      SCOPED_TRACE(::testing::Message() << "token " << int(last) << ", after " << after);
      Bytes input = stream;
      for (int i = 0; i < 3; ++i) input.push_back(static_cast<uint8_t>(after >> (8 * i)));
      input.resize(stream.size() + BYTES_BEHIND, 0xEE);
      Bytes output(256, 0);
      const DecodeResult r =
          decode_buffer(input.data(), static_cast<uint32_t>(stream.size()), output.data(), 256);
      ASSERT_EQ(r.status, DecodeStatus::ok);
      EXPECT_EQ(Bytes(output.begin(), output.begin() + r.produced), want.output);
    }
  }
}

TEST(DecoderWorkedStreamsTest, DecodingTwiceGivesTheSameBytesAndCount) {
  std::mt19937 rng(7);
  const Bytes stream = make_valid_stream(rng, 300000, TEXT_LIKE);
  Bytes output(stream.size() * 8 + 16, 0);
  const DecodeResult first = decode_buffer(stream.data(), static_cast<uint32_t>(stream.size()),
                                           output.data(), output.size());
  ASSERT_EQ(first.status, DecodeStatus::ok);
  const Bytes first_bytes(output.begin(), output.begin() + first.produced);
  const DecodeResult second = decode_buffer(stream.data(), static_cast<uint32_t>(stream.size()),
                                            output.data(), output.size());
  ASSERT_EQ(second.status, DecodeStatus::ok);
  EXPECT_EQ(second.produced, first.produced);
  EXPECT_EQ(Bytes(output.begin(), output.begin() + second.produced), first_bytes);
  EXPECT_EQ(first_bytes, reference_decode(stream).output);
}

// ---------------------------------------------------------------------------
// Every match form, at the smallest produced count that allows its distance
// and at one byte less.

struct SingleTokenCase {
  Bytes token;
  uint32_t distance;
  uint32_t length;
};

const SingleTokenCase SINGLE_TOKENS[] = {
    {{0xFB}, 31, 8},
    {{0xFF}, 31, 4},
    {{0x43}, 8, 8},
    {{0x27}, 4, 4},
    {{0x42, 0x1F}, 1000, 8},
    {{0xFA, 0xFF}, 8191, 8},
    {{0xFE, 0xFF}, 8191, 4},
    {{0x05, 0x9F, 0x24}, 300000, 4},
    {{0xF9, 0xFF, 0xFF}, 2097151, 8},
    {{0xFD, 0xFF, 0xFF}, 2097151, 4},
};

TEST(DecoderSingleTokensTest, EachFormCopiesFromItsDistance) {
  for (const SingleTokenCase& c : SINGLE_TOKENS) {
    SCOPED_TRACE(::testing::Message() << "distance " << c.distance << ", length " << c.length);
    const Bytes prefix = literal_stream(c.distance, c.distance);
    Bytes stream = prefix;
    stream.insert(stream.end(), c.token.begin(), c.token.end());
    // A literal after the match overwrites its scratch, as in a real stream.
    stream.push_back(0x08);
    stream.push_back(0x7E);

    const Reference plain = reference_decode(prefix);
    Bytes expected = plain.output;
    for (uint32_t i = 0; i < c.length; ++i) expected.push_back(plain.output[i]);
    expected.push_back(0x7E);

    for (Fill fill : ALL_FILLS) {
      const Decoded d = decode_filled(stream, expected.size() + 64, fill, fill);
      ASSERT_EQ(d.result.status, DecodeStatus::ok) << status_name(d.result.status);
      ASSERT_EQ(d.result.produced, expected.size());
      EXPECT_TRUE(produced_bytes(d) == expected);
    }
    EXPECT_EQ(measure_stream(decode_filled(stream, 0, Fill::zeros, Fill::zeros).input_copy.data(),
                             static_cast<uint32_t>(stream.size()))
                  .decoded_size,
              expected.size());
  }
}

TEST(DecoderSingleTokensTest, DistanceOneAboveTheProducedCountIsInvalid) {
  for (const SingleTokenCase& c : SINGLE_TOKENS) {
    SCOPED_TRACE(::testing::Message() << "distance " << c.distance << ", length " << c.length);
    Bytes stream = literal_stream(c.distance - 1, 3);
    stream.insert(stream.end(), c.token.begin(), c.token.end());
    const Decoded d = decode_filled(stream, stream.size() * 8 + 64, Fill::varied, Fill::zeros);
    EXPECT_EQ(d.result.status, DecodeStatus::invalid_stream) << status_name(d.result.status);
    EXPECT_FALSE(measure_stream(d.input_copy.data(), static_cast<uint32_t>(stream.size())).valid);
  }
}

// ---------------------------------------------------------------------------
// Streams that break a rule, each one on its own.

TEST(DecoderInvalidStreamsTest, EachBrokenRuleIsReported) {
  for (const HostileStream& c : short_hostile_streams()) {
    for (Fill fill : ALL_FILLS) {
      SCOPED_TRACE(::testing::Message() << c.what << ", fill " << int(fill));
      ASSERT_EQ(reference_decode(c.stream).status, DecodeStatus::invalid_stream);
      const Decoded d = decode_filled(c.stream, 4096, fill, fill);
      EXPECT_EQ(d.result.status, DecodeStatus::invalid_stream) << status_name(d.result.status);
      EXPECT_FALSE(
          measure_stream(d.input_copy.data(), static_cast<uint32_t>(c.stream.size())).valid);
    }
  }
}

// Faults placed deep inside long valid streams, where the decoder runs its
// fast loop rather than the exact one: once while a distance can still reach
// before the output (under 2,097,151 bytes out), once past that.
TEST(DecoderInvalidStreamsTest, FaultsDeepInsideLongStreams) {
  std::mt19937 rng(11);
  for (size_t body_output : {size_t{100000}, size_t{2200000}}) {
    const Bytes body = make_valid_stream(rng, body_output, BINARY_LIKE);
    std::vector<DeepFault> faults = deep_faults();
    const size_t produced = reference_decode(body).output.size();
    if (produced < FAR_WINDOW_SPAN) faults.push_back(beyond_output_fault(produced));
    for (const DeepFault& c : faults) {
      for (const AfterFault after : ALL_AFTER_FAULTS) {
        if (c.last && after != AfterFault::short_tail) continue;  // nothing follows it
        SCOPED_TRACE(::testing::Message()
                     << c.what << " after " << body_output << ", then " << after_fault_name(after));
        const Bytes stream = with_deep_fault(body, c, after);
        ASSERT_EQ(reference_decode(stream).status, DecodeStatus::invalid_stream);
        const Decoded d = decode_filled(stream, stream.size() * 8 + 16, Fill::varied, Fill::zeros);
        EXPECT_EQ(d.result.status, DecodeStatus::invalid_stream) << status_name(d.result.status);
        EXPECT_FALSE(
            measure_stream(d.input_copy.data(), static_cast<uint32_t>(stream.size())).valid);
      }
    }
  }
  // The largest distance, one byte before the output holds that many.
  const Bytes body = literal_stream(FAR_WINDOW_SPAN - 1, 13);
  const Bytes far_match = {0xF9, 0xFF, 0xFF};
  EXPECT_EQ(decode_filled(concat({body, far_match}), body.size() * 8, Fill::zeros, Fill::zeros)
                .result.status,
            DecodeStatus::invalid_stream);
  const Bytes longer = concat({body, {0x08, 0x00, 0xF9, 0xFF, 0xFF}});
  EXPECT_EQ(decode_filled(longer, longer.size() * 8, Fill::zeros, Fill::zeros).result.status,
            DecodeStatus::ok);
}

// ---------------------------------------------------------------------------
// Agreement with the reference on generated streams, whole, cut short and
// with bytes changed, for large and tight capacities.

void expect_agrees_with_reference(const Bytes& stream, size_t capacity) {
  const Reference want = reference_decode(stream, capacity);
  const Decoded d = decode_filled(stream, capacity, Fill::varied, Fill::varied);
  ASSERT_EQ(d.result.status, want.status)
      << status_name(d.result.status) << " vs " << status_name(want.status) << ", capacity "
      << capacity << ", stream size " << stream.size();
  if (want.status == DecodeStatus::ok) {
    ASSERT_EQ(d.result.produced, want.output.size());
    ASSERT_TRUE(produced_bytes(d) == want.output);
    expect_untouched_beyond_slack(d, Fill::varied);
  }
  const StreamMeasure m = measure_stream(d.input_copy.data(), static_cast<uint32_t>(stream.size()));
  const Reference unbounded = reference_decode(stream);
  ASSERT_EQ(m.valid, unbounded.status == DecodeStatus::ok);
  if (m.valid) {
    ASSERT_EQ(m.decoded_size, unbounded.output.size());
  }
}

TEST(DecoderAgreementTest, GeneratedStreams) {
  std::mt19937 rng(1);
  for (StreamShape shape : {TEXT_LIKE, BINARY_LIKE}) {
    for (size_t size : {1u, 10u, 100u, 1000u, 30000u, 200000u}) {
      SCOPED_TRACE(::testing::Message() << "output of " << size);
      const Bytes stream = make_valid_stream(rng, size, shape);
      expect_agrees_with_reference(stream, stream.size() * 8 + 16);
    }
  }
}

TEST(DecoderAgreementTest, StreamsCutShort) {
  std::mt19937 rng(2);
  const Bytes stream = make_valid_stream(rng, 50000, TEXT_LIKE);
  for (size_t cut = 1; cut <= 40; ++cut) {
    const Bytes shorter(stream.begin(), stream.end() - cut);
    expect_agrees_with_reference(shorter, shorter.size() * 8 + 16);
  }
}

TEST(DecoderAgreementTest, StreamsWithChangedBytes) {
  std::mt19937 rng(3);
  for (int round = 0; round < 300; ++round) {
    Bytes stream = make_valid_stream(rng, 1 + rng() % 20000, round % 2 ? TEXT_LIKE : BINARY_LIKE);
    const int changes = 1 + static_cast<int>(rng() % 3);
    for (int i = 0; i < changes; ++i) stream[rng() % stream.size()] = static_cast<uint8_t>(rng());
    const size_t capacity =
        round % 3 == 0 ? rng() % (stream.size() * 4 + 16) : stream.size() * 8 + 16;
    expect_agrees_with_reference(stream, capacity);
  }
}

TEST(DecoderAgreementTest, RandomBytes) {
  std::mt19937 rng(4);
  for (int round = 0; round < 2000; ++round) {
    Bytes stream(1 + rng() % 64);
    for (uint8_t& b : stream) b = static_cast<uint8_t>(rng());
    expect_agrees_with_reference(stream, round % 2 ? 64 : 4096);
  }
}

// ---------------------------------------------------------------------------
// The capacity boundary: a stream fits when its decoded size is at most the
// capacity.

TEST(DecoderCapacityTest, ExactlyTheDecodedSizeFitsOneByteLessDoesNot) {
  std::mt19937 rng(5);
  for (size_t size : {1u, 7u, 8u, 9u, 63u, 64u, 65u, 600u, 5000u, 100000u, 2500000u}) {
    for (StreamShape shape : {TEXT_LIKE, BINARY_LIKE}) {
      const Bytes stream = make_valid_stream(rng, size, shape);
      const size_t decoded = reference_decode(stream).output.size();
      SCOPED_TRACE(::testing::Message() << "decoded size " << decoded);
      for (const size_t capacity : {decoded, decoded + 1, decoded + 8}) {
        const Decoded fits = decode_filled(stream, capacity, Fill::varied, Fill::varied);
        ASSERT_EQ(fits.result.status, DecodeStatus::ok)
            << status_name(fits.result.status) << ", capacity " << capacity;
        EXPECT_EQ(fits.result.produced, decoded);
        EXPECT_TRUE(produced_bytes(fits) == reference_decode(stream).output);
      }
      const Decoded full = decode_filled(stream, decoded - 1, Fill::varied, Fill::varied);
      EXPECT_EQ(full.result.status, DecodeStatus::output_full) << status_name(full.result.status);
    }
  }
}

TEST(DecoderCapacityTest, TinyCapacities) {
  // Tokens that yield nothing need no room at all, whatever their stream.
  const Bytes nine_literals = {0x40, 1, 2, 3, 4, 5, 6, 7, 8, 0x08, 9};
  for (size_t capacity = 0; capacity < 12; ++capacity) {
    SCOPED_TRACE(capacity);
    EXPECT_EQ(decode_filled({0x08, 0x41}, capacity, Fill::zeros, Fill::zeros).result.status,
              capacity < 1 ? DecodeStatus::output_full : DecodeStatus::ok);
    EXPECT_EQ(decode_filled(nine_literals, capacity, Fill::zeros, Fill::zeros).result.status,
              capacity < 9 ? DecodeStatus::output_full : DecodeStatus::ok);
    EXPECT_EQ(decode_filled({0x00, 0x04}, capacity, Fill::zeros, Fill::zeros).result.status,
              DecodeStatus::ok);
    EXPECT_EQ(decode_filled({}, capacity, Fill::zeros, Fill::zeros).result.status,
              DecodeStatus::ok);
  }
  // Nor any output buffer.
  const Bytes no_ops = {0x00, 0x00};
  EXPECT_EQ(decode_buffer(no_ops.data(), 2, nullptr, 0).status, DecodeStatus::ok);
  EXPECT_EQ(decode_buffer(nine_literals.data(), 11, nullptr, 0).status, DecodeStatus::output_full);
}

TEST(DecoderCapacityTest, TheFirstFaultDecides) {
  // A stream that outgrows the buffer before it turns invalid is output_full;
  // one that turns invalid first is invalid_stream.
  std::mt19937 rng(6);
  const Bytes body = make_valid_stream(rng, 10000, TEXT_LIKE);
  const size_t decoded = reference_decode(body).output.size();
  const Bytes broken = concat({body, {0x48, 1, 2, 3, 4, 5, 6, 7, 8, 9}});
  EXPECT_EQ(decode_filled(broken, decoded - 1, Fill::zeros, Fill::zeros).result.status,
            DecodeStatus::output_full);
  // The run of 9 would not fit either, but it breaks a rule first.
  EXPECT_EQ(decode_filled(broken, decoded, Fill::zeros, Fill::zeros).result.status,
            DecodeStatus::invalid_stream);
  EXPECT_EQ(decode_filled(broken, decoded + 100, Fill::zeros, Fill::zeros).result.status,
            DecodeStatus::invalid_stream);

  // A token cut off by the end of the stream is invalid even where it would
  // not fit either; with zeros after the stream, each would decode as a
  // legal token if the decoder read on past the end.
  const Bytes cut_literal_run = {0x08, 0x41, 0x10, 0x42};
  const Bytes cut_match = concat({eight_literals(), {0x42}});
  const Bytes cut_far_match = concat({eight_literals(), {0x41, 0x00}});
  for (const Bytes& stream : {cut_literal_run, cut_match, cut_far_match}) {
    for (size_t capacity : {size_t{0}, size_t{1}, size_t{8}, size_t{9}, size_t{10}, size_t{16},
                            size_t{17}, size_t{64}}) {
      SCOPED_TRACE(::testing::Message()
                   << "stream of " << stream.size() << ", capacity " << capacity);
      EXPECT_EQ(reference_decode(stream, capacity).status == DecodeStatus::invalid_stream,
                decode_filled(stream, capacity, Fill::zeros, Fill::zeros).result.status ==
                    DecodeStatus::invalid_stream);
    }
    EXPECT_EQ(decode_filled(stream, 16, Fill::zeros, Fill::zeros).result.status,
              DecodeStatus::invalid_stream);
  }
}

TEST(DecoderMeasureTest, CountsMoreThanTheBufferHolds) {
  // 31 literals, then 1-byte tokens of 8 bytes each: 8 bytes out per byte in.
  Bytes stream = literal_stream(31, 9);
  stream.insert(stream.end(), 200000, 0xFB);
  const StreamMeasure m = measure_stream(stream.data(), static_cast<uint32_t>(stream.size()));
  EXPECT_TRUE(m.valid);
  EXPECT_EQ(m.decoded_size, 31u + 200000u * 8u);
  Bytes small(100000);
  EXPECT_EQ(
      decode_buffer(stream.data(), static_cast<uint32_t>(stream.size()), small.data(), small.size())
          .status,
      DecodeStatus::output_full);
  Bytes exact(m.decoded_size);
  const DecodeResult r = decode_buffer(stream.data(), static_cast<uint32_t>(stream.size()),
                                       exact.data(), exact.size());
  EXPECT_EQ(r.status, DecodeStatus::ok);
  EXPECT_EQ(r.produced, m.decoded_size);
}

// ---------------------------------------------------------------------------
// Guard pages: the stream's last byte and the output's last byte sit right
// before an unmapped page, so any access past them faults.

// Decodes with the stream and the output's capacity both ending at a guard
// page, and returns the result (a stray access kills the test).
Reference decode_guarded(const Bytes& stream, size_t capacity) {
  const GuardedBuffer input(stream);
  const GuardedBuffer output(capacity);
  EXPECT_TRUE(input.ok() && output.ok());
  const DecodeResult r =
      decode_buffer(input.data(), static_cast<uint32_t>(stream.size()), output.data(), capacity);
  Reference got{r.status, {}};
  if (r.status == DecodeStatus::ok) got.output.assign(output.data(), output.data() + r.produced);
  EXPECT_EQ(measure_stream(input.data(), static_cast<uint32_t>(stream.size())).valid,
            reference_decode(stream).status == DecodeStatus::ok);
  return got;
}

TEST(DecoderGuardPageTest, EmptyStreamTouchesNeitherBuffer) {
  GuardedBuffer inaccessible(0);
  ASSERT_TRUE(inaccessible.ok());
  // Both pointers point into the unmapped page itself.
  const DecodeResult r = decode_buffer(inaccessible.end(), 0, inaccessible.end(), 0);
  EXPECT_EQ(r.status, DecodeStatus::ok);
  EXPECT_EQ(r.produced, 0u);
  const StreamMeasure m = measure_stream(inaccessible.end(), 0);
  EXPECT_TRUE(m.valid);
  EXPECT_EQ(m.decoded_size, 0u);
}

TEST(DecoderGuardPageTest, ValidStreamsAtTheirExactCapacity) {
  std::mt19937 rng(8);
  std::vector<Bytes> streams;
  for (const WorkedStream& c : worked_cases()) streams.push_back(c.stream);
  for (size_t size : {1u, 5u, 40u, 3000u, 100000u}) {
    streams.push_back(make_valid_stream(rng, size, TEXT_LIKE));
    streams.push_back(make_valid_stream(rng, size, BINARY_LIKE));
  }
  for (const Bytes& stream : streams) {
    const Reference want = reference_decode(stream);
    ASSERT_EQ(want.status, DecodeStatus::ok);
    const Reference got = decode_guarded(stream, want.output.size());
    EXPECT_EQ(got.status, DecodeStatus::ok);
    EXPECT_TRUE(got.output == want.output);
  }
}

TEST(DecoderGuardPageTest, EveryLengthAcrossTheHandOverToExactSteps) {
  // Near the end of the stream and of the output the decoder leaves its fast
  // loop for exact steps; streams of every length up to a few hundred bytes,
  // at their exact capacity and one byte short, put that hand-over at every
  // kind of token.
  std::mt19937 rng(14);
  for (size_t size = 1; size <= 700; size += 1 + size / 64) {
    for (StreamShape shape : {TEXT_LIKE, BINARY_LIKE}) {
      const Bytes stream = make_valid_stream(rng, size, shape);
      const Reference want = reference_decode(stream);
      SCOPED_TRACE(::testing::Message() << "decoded size " << want.output.size());
      const Reference exact = decode_guarded(stream, want.output.size());
      ASSERT_EQ(exact.status, DecodeStatus::ok) << status_name(exact.status);
      ASSERT_TRUE(exact.output == want.output);
      EXPECT_EQ(decode_guarded(stream, want.output.size() - 1).status, DecodeStatus::output_full);
    }
  }
  // A 4-byte match at distance 5 as the very last token: its 4 bytes, and no
  // more, land in the last 4 bytes of the buffer.
  const Reference overlapping =
      decode_guarded({0x38, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x2F}, 11);
  EXPECT_EQ(overlapping.status, DecodeStatus::ok);
  EXPECT_EQ(overlapping.output, bytes_of("ABCDEFGCDEF"));
}

TEST(DecoderGuardPageTest, HostileStreams) {
  std::mt19937 rng(10);
  for (const HostileStream& c : short_hostile_streams()) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(decode_guarded(c.stream, 64).status, DecodeStatus::invalid_stream);
  }
  for (int round = 0; round < 400; ++round) {
    Bytes stream;
    if (round % 2 == 0) {
      stream.resize(1 + rng() % 300);
      for (uint8_t& b : stream) b = static_cast<uint8_t>(rng());
    } else {
      stream = make_valid_stream(rng, 1 + rng() % 3000, round % 4 == 1 ? TEXT_LIKE : BINARY_LIKE);
      stream[rng() % stream.size()] = static_cast<uint8_t>(rng());
    }
    const size_t capacity = rng() % 2 ? rng() % 200 : stream.size() * 8 + 8;
    const Reference want = reference_decode(stream, capacity);
    const Reference got = decode_guarded(stream, capacity);
    ASSERT_EQ(got.status, want.status) << "round " << round;
    if (want.status == DecodeStatus::ok) {
      ASSERT_TRUE(got.output == want.output);
    }
  }
}

TEST(DecoderGuardPageTest, LongRunsOfLargestTokensAtTheBufferEnds) {
  // Streams whose every token reads or writes as far as a token can: runs of
  // 8 literals (9 stream bytes each, which the fast loop hands to the exact
  // step) and 1-byte matches (8 bytes out per stream byte), ending in every
  // possible way.
  Bytes runs_of_eight;
  for (int i = 0; i < 2000; ++i)
    runs_of_eight.insert(runs_of_eight.end(), {0x40, 1, 2, 3, 4, 5, 6, 7, 8});
  Bytes one_byte_matches = literal_stream(31, 12);
  one_byte_matches.insert(one_byte_matches.end(), 20000, 0xFB);
  for (const Bytes& stream : {runs_of_eight, one_byte_matches}) {
    const size_t decoded = reference_decode(stream).output.size();
    for (size_t capacity :
         {decoded + 8, decoded + 1, decoded, decoded - 1, decoded / 2, size_t{100}}) {
      SCOPED_TRACE(capacity);
      const Reference want = reference_decode(stream, capacity);
      const Reference got = decode_guarded(stream, capacity);
      EXPECT_EQ(got.status, want.status);
      if (want.status == DecodeStatus::ok) {
        EXPECT_TRUE(got.output == want.output);
      }
    }
  }
}

}  // namespace
}  // namespace korvandel
