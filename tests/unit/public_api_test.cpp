// The library interface of <korvandel/korvandel.h>: the streams it writes,
// round trips, capacity outcomes, invalid streams and arguments. Buffers are
// placed against an unmapped page, so a read or write past the caller's bytes
// crashes the test even without AddressSanitizer: streams and outputs have
// exactly their size, with no spare bytes behind them.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "korvandel/korvandel.hpp"
#include "support/byte_test_support.h"
#include "support/guarded_buffer.h"
#include "support/hostile_streams.h"
#include "support/worked_streams.h"

namespace korvandel {
namespace {

using namespace testing_support;

// A test name from a description: its words run together, each capitalised.
std::string test_name(const char* what) {
  // GoogleTest accepts only letters, digits and underscores in a parameter's name and needs each
  // name to be unique within its suite. "empty" becomes "Empty" and "eight distinct bytes: a full
  // run" becomes "EightDistinctBytesAFullRun". Two descriptions that differ only in punctuation or
  // in the case of a word's first letter would collide.
  std::string name;
  bool word_start = true;
  for (const char* p = what; *p != '\0'; ++p) {
    // The character functions are undefined for negative values other than EOF, which a plain char
    // may hold for non-ASCII text, hence the unsigned type.
    const auto c = static_cast<unsigned char>(*p);
    if (!std::isalnum(c)) {
      word_start = true;
      continue;
    }
    name += static_cast<char>(word_start ? std::toupper(c) : c);
    word_start = false;
  }
  return name;
}

// Deterministic bytes with no structure to speak of.
Bytes noise(size_t size, uint32_t seed) {
  // The same seed gives the same bytes, whatever the size: a shorter result is a prefix of a
  // longer one. The repeat inputs below rely on this when they ask for one block twice.
  Bytes out(size);
  for (uint8_t& b : out) {
    seed = seed * 1664525u + 1013904223u;
    // The state steps modulo 2^32, where the low bits of such a generator repeat after short
    // periods. The top byte is taken because it varies best.
    b = static_cast<uint8_t>(seed >> 24);
  }
  return out;
}

// Text of exactly `size` bytes. The line number wraps after 22, so the whole text recurs every 23
// lines and even neighbouring lines differ in little but their number. The last line is cut
// wherever the size falls.
Bytes prose(size_t size) {
  std::string text;
  for (int line = 0; text.size() < size; ++line)
    text += "Line " + std::to_string(line % 23) + " of a text that repeats itself, more or less.\n";
  text.resize(size);
  return bytes_of(text);
}

// The stream of `input`, written into an output of the full bound so that capacity cannot be what
// fails. EXPECT is used because ASSERT needs a function returning void; after a failure the result
// is an empty stream, and callers go on with that.
Bytes compress_all(const Bytes& input) {
  Bytes stream(compress_bound(input.size()));
  const CodecResult result = compress(input.data(), input.size(), stream.data(), stream.size());
  EXPECT_EQ(result.status, CodecStatus::ok);
  stream.resize(result.status == CodecStatus::ok ? result.size : 0);
  return stream;
}

// The deprecated name is still part of the interface, and still tested.
CodecResult call_decompress_padded(const void* stream, size_t stream_size, void* output,
                                   size_t output_capacity) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  // The warning is silenced around this one call, so the tests use the old name through this
  // wrapper and need no suppression of their own.
  return decompress_padded(stream, stream_size, output, output_capacity);
#pragma GCC diagnostic pop
}

// An input together with the exact stream expected for it. `what` also becomes the test's name
// through test_name, so it must stay distinct from the others after punctuation is dropped.
struct KnownStream {
  const char* what;
  Bytes input;
  Bytes stream;
};

// GoogleTest finds this overload through the argument's namespace. Without it, a failing case
// would be reported as a dump of the struct's raw bytes.
void PrintTo(const KnownStream& c, std::ostream* os) {
  *os << c.what;
}

class KnownStreamTest : public ::testing::TestWithParam<KnownStream> {};

TEST_P(KnownStreamTest, CompressWritesItAndEveryDecoderGivesTheInputBack) {
  const KnownStream& c = GetParam();
  // This pins the encoder's choices byte for byte, not just that the stream decodes. A change that
  // finds a different but equally valid encoding fails here.
  EXPECT_EQ(compress_all(c.input), c.stream);

  // The rest of the test decodes the expected stream, not the one just written, so an encoder
  // failure does not hide what the decoder does.
  GuardedBuffer stream(c.stream);
  const CodecResult size = decompressed_size(stream.data(), stream.size());
  EXPECT_EQ(size.status, CodecStatus::ok);
  EXPECT_EQ(size.size, c.input.size());

  // The output has no spare byte, so a decoder that copies in wide steps past the end of its
  // result hits the unmapped page.
  GuardedBuffer exact(c.input.size());
  const CodecResult decoded = decompress(stream.data(), stream.size(), exact.data(), exact.size());
  ASSERT_EQ(decoded.status, CodecStatus::ok);
  EXPECT_EQ(decoded.size, c.input.size());
  EXPECT_EQ(exact.bytes(decoded.size), c.input);
}

// The format's worked streams, and two small ones of the encoder's.
std::vector<KnownStream> known_streams() {
  // In the second case the header byte is the run length times 8: 7 gives 0x38 and 1 gives 0x08. A
  // run holds at most 7 literals, so 8 bytes without a repeat take two headers and 10 bytes in
  // all.
  std::vector<KnownStream> all = {
      {"empty", {}, {}},
      {"eight distinct bytes: a full run, then a run of one",
       {0, 1, 2, 3, 4, 5, 6, 7},
       {0x38, 0, 1, 2, 3, 4, 5, 6, 0x08, 7}},
  };
  for (const WorkedStream& w : worked_streams()) all.push_back({w.what, w.decoded, w.stream});
  return all;
}

INSTANTIATE_TEST_SUITE_P(Streams, KnownStreamTest, ::testing::ValuesIn(known_streams()),
                         [](const ::testing::TestParamInfo<KnownStream>& known) {
                           return test_name(known.param.what);
                         });

// An input with no expected stream: just the way back is checked. `what` is used as the test name
// as it stands, without test_name, so it may hold no spaces or punctuation.
struct RoundTrip {
  const char* what;
  Bytes input;
};

void PrintTo(const RoundTrip& c, std::ostream* os) {
  *os << c.what;
}

class RoundTripTest : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(RoundTripTest, ExactBuffersEverywhere) {
  const Bytes& input = GetParam().input;
  // The output holds exactly the bound and no byte more.
  GuardedBuffer packed(compress_bound(input.size()));
  // The input is guarded too, so an encoder that looks ahead past its last byte crashes instead of
  // comparing against stray memory.
  GuardedBuffer source(input);
  const CodecResult compressed =
      compress(source.data(), input.size(), packed.data(), packed.size());
  ASSERT_EQ(compressed.status, CodecStatus::ok);
  ASSERT_LE(compressed.size, compress_bound(input.size()));

  // Copied into a buffer of its own exact size. Decoding straight from `packed` would leave
  // readable bytes behind a shorter stream and hide a read past its end.
  GuardedBuffer stream(packed.bytes(compressed.size));
  EXPECT_EQ(decompressed_size(stream.data(), stream.size()).size, input.size());
  // Different amounts of room may lead a decoder to finish its last bytes differently. The result
  // must be the same in each case, down to no spare room at all.
  for (const size_t spare : {size_t{0}, size_t{1}, DECOMPRESS_OUTPUT_SLACK, size_t{64}}) {
    GuardedBuffer restored(input.size() + spare);
    // A known fill makes stray writes visible: the check below looks for bytes that no longer hold
    // it.
    std::memset(restored.data(), 0xA5, restored.size());
    const CodecResult decoded =
        decompress(stream.data(), stream.size(), restored.data(), restored.size());
    ASSERT_EQ(decoded.status, CodecStatus::ok) << "spare " << spare;
    EXPECT_EQ(decoded.size, input.size());
    EXPECT_TRUE(restored.bytes(decoded.size) == input) << "spare " << spare;
    // Scratch reaches no further than DECOMPRESS_OUTPUT_SLACK behind the result.
    const Bytes behind = restored.bytes(restored.size());
    // The minimum keeps the range's start within the buffer. For a 5,000-byte input with spare 0
    // it is 5,000, the end itself, so the range is empty and the check passes trivially. It has
    // something to inspect once the spare room exceeds the slack.
    EXPECT_TRUE(
        std::all_of(behind.begin() + static_cast<ptrdiff_t>(std::min(
                                         restored.size(), input.size() + DECOMPRESS_OUTPUT_SLACK)),
                    behind.end(), [](uint8_t b) { return b == 0xA5; }))
        << "spare " << spare;
  }
  // Under its old name too, with no slack behind either buffer.
  GuardedBuffer restored(input.size());
  const CodecResult decoded =
      call_decompress_padded(stream.data(), stream.size(), restored.data(), restored.size());
  ASSERT_EQ(decoded.status, CodecStatus::ok);
  EXPECT_TRUE(restored.bytes(decoded.size) == input);
}

// Each repeat is the same noise call made twice with one seed, so its block recurs exactly, while
// the filler between uses another seed. The closing 100 bytes keep the repeated block from being
// the last thing in the input.
INSTANTIATE_TEST_SUITE_P(
    Inputs, RoundTripTest,
    ::testing::Values(RoundTrip{"OneByte", {0x5A}}, RoundTrip{"SevenBytes", noise(7, 1)},
                      RoundTrip{"ThirtySevenZeros", Bytes(37, 0)}, RoundTrip{"Prose", prose(5000)},
                      RoundTrip{"Noise", noise(3000, 7)},
                      // A block seen again 9,000 bytes later, from the mid window.
                      RoundTrip{"MidRepeat", concat({noise(500, 3), noise(8500, 4), noise(500, 3),
                                                     noise(100, 5)})},
                      // And 301,000 bytes later, from the far window.
                      RoundTrip{"FarRepeat", concat({noise(1000, 6), noise(300000, 7),
                                                     noise(1000, 6), noise(100, 8)})},
                      RoundTrip{"AllByteValues",
                                [] {
                                  Bytes all(256);
                                  // The counter is an int because a uint8_t would wrap from 255 to
                                  // 0 and the loop would never end.
                                  for (int i = 0; i < 256; ++i) all[i] = static_cast<uint8_t>(i);
                                  return repeated(all, 3);
                                }()}),
    [](const ::testing::TestParamInfo<RoundTrip>& trip) { return std::string(trip.param.what); });

TEST(CompressTest, SmallerOutputGetsTheStreamIfItFitsAndIsLeftAloneOtherwise) {
  const Bytes input = prose(2000);
  const Bytes stream = compress_all(input);
  // Without this the test would prove little: an output of the stream's size has to be smaller
  // than the bound for the tight-capacity case to be reached.
  ASSERT_LT(stream.size(), compress_bound(input.size()));

  GuardedBuffer exact(stream.size());
  const CodecResult fits = compress(input.data(), input.size(), exact.data(), exact.size());
  EXPECT_EQ(fits.status, CodecStatus::ok);
  EXPECT_EQ(fits.size, stream.size());
  EXPECT_EQ(exact.bytes(stream.size()), stream);

  // One byte short is the tightest refusal. The fill and the comparison below show that not even a
  // partial stream is left in the caller's buffer.
  GuardedBuffer short_by_one(stream.size() - 1);
  std::memset(short_by_one.data(), 0xA5, short_by_one.size());
  const CodecResult too_small =
      compress(input.data(), input.size(), short_by_one.data(), short_by_one.size());
  EXPECT_EQ(too_small.status, CodecStatus::output_too_small);
  EXPECT_EQ(too_small.size, stream.size()) << "tells the room the stream needs";
  EXPECT_EQ(short_by_one.bytes(short_by_one.size()), Bytes(short_by_one.size(), 0xA5));

  // A null output with capacity 0 is a valid way to ask for the stream's size: the answer is
  // output_too_small with the size needed, not invalid_argument.
  const CodecResult nowhere = compress(input.data(), input.size(), nullptr, 0);
  EXPECT_EQ(nowhere.status, CodecStatus::output_too_small);
  EXPECT_EQ(nowhere.size, stream.size());
}

TEST(CompressTest, CallerWorkspaceGivesTheSameStreamsAndIsChecked) {
  // The largest input comes first, so the smaller ones that follow meet a workspace full of its
  // leftovers.
  const Bytes inputs[] = {prose(20000), noise(3000, 9), Bytes(5000, 0x41), prose(100)};
  size_t largest = 0;
  for (const Bytes& input : inputs) largest = std::max(largest, input.size());
  // One workspace, exactly as large as the largest input needs, for every
  // input in turn: nothing may hang over from the call before.
  GuardedBuffer workspace(compress_workspace_size(largest));
  // Filled with a non-zero pattern so that an encoder relying on zeroed memory would go wrong on
  // the very first input.
  std::memset(workspace.data(), 0xC3, workspace.size());
  for (const Bytes& input : inputs) {
    Bytes stream(compress_bound(input.size()));
    const CodecResult r =
        compress_with_workspace(input.data(), input.size(), stream.data(), stream.size(),
                                workspace.data(), workspace.size());
    ASSERT_EQ(r.status, CodecStatus::ok);
    stream.resize(r.size);
    // compress_all passes no workspace, so equality shows that the stream does not depend on where
    // the working memory comes from.
    EXPECT_EQ(stream, compress_all(input)) << input.size() << " bytes";
  }

  const Bytes& input = inputs[0];
  const size_t needed = compress_workspace_size(input.size());
  // One byte under the requirement must be refused, and `size` then carries the workspace size
  // needed, not a stream size. The null workspace of size 0 below gets the same status and is not
  // treated as a bad argument.
  GuardedBuffer short_workspace(needed - 1);
  Bytes stream(compress_bound(input.size()));
  const CodecResult refused =
      compress_with_workspace(input.data(), input.size(), stream.data(), stream.size(),
                              short_workspace.data(), short_workspace.size());
  EXPECT_EQ(refused.status, CodecStatus::workspace_too_small);
  EXPECT_EQ(refused.size, needed);
  EXPECT_EQ(
      compress_with_workspace(input.data(), input.size(), stream.data(), stream.size(), nullptr, 0)
          .status,
      CodecStatus::workspace_too_small);
}

TEST(CompressTest, WorkspaceStopsGrowingWithTheInput) {
  // From 4 MiB up to the largest input the requirement is the same number, so a caller can
  // allocate once for inputs of any allowed size. The other checks cap it at 200 MiB and make sure
  // a small input does not need more.
  const size_t at_4_mib = compress_workspace_size(size_t{4} << 20);
  EXPECT_EQ(compress_workspace_size(MAX_BUFFER_SIZE), at_4_mib);
  EXPECT_LE(at_4_mib, size_t{200} << 20);
  EXPECT_LE(compress_workspace_size(1000), at_4_mib);
}

TEST(CompressTest, PrintsNothing) {
  // Past 65,536 bytes the encoder reports progress; the library keeps it quiet.
  const Bytes input = prose(70000);
  // The capture has to end with GetCapturedStdout before another can begin, so nothing between the
  // two may leave the test early.
  testing::internal::CaptureStdout();
  const Bytes stream = compress_all(input);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  // compress_all returns an empty stream on failure, so this rules out silence that comes from
  // having encoded nothing.
  EXPECT_FALSE(stream.empty());
}

TEST(CompressTest, BoundIsSizePlusOneHeaderPerSevenBytes) {
  // The bound is size + ceil(size / 7). For 14 bytes that is 14 + 2 = 16; for 15 a third header is
  // needed, giving 18.
  EXPECT_EQ(compress_bound(0), 0u);
  EXPECT_EQ(compress_bound(1), 2u);
  EXPECT_EQ(compress_bound(7), 8u);
  EXPECT_EQ(compress_bound(8), 10u);
  EXPECT_EQ(compress_bound(14), 16u);
  EXPECT_EQ(compress_bound(15), 18u);
  // 7 * 306,783,378 is one short of 2,147,483,647, so the header count rounds up to 306,783,379.
  // The sum does not fit in an int, hence the size_t.
  EXPECT_EQ(compress_bound(MAX_BUFFER_SIZE), size_t{2147483647} + 306783379);
  // An input without a single repeat needs all of it.
  const Bytes input = noise(4000, 11);
  // 4,000 literals take 571 full runs and one run of 3, so 572 headers and 4,572 bytes: the bound
  // is reached, not just respected.
  EXPECT_EQ(compress_all(input).size(), compress_bound(input.size()));
}

TEST(DecompressTest, OutputRoomOutcomes) {
  const Bytes input = prose(3000);
  const Bytes stream_bytes = compress_all(input);
  GuardedBuffer stream(stream_bytes);
  const size_t n = input.size();

  // No room, half the room and one byte too few (0, 1,500 and 2,999 of 3,000) must all report the
  // full decoded size, so that one retry with that much room is enough.
  for (const size_t room : {size_t{0}, n / 2, n - 1}) {
    GuardedBuffer out(room);
    const CodecResult r = decompress(stream.data(), stream.size(), out.data(), out.size());
    EXPECT_EQ(r.status, CodecStatus::output_too_small) << "room " << room;
    EXPECT_EQ(r.size, n) << "tells the decoded size";
  }
  const CodecResult nowhere = decompress(stream.data(), stream.size(), nullptr, 0);
  EXPECT_EQ(nowhere.status, CodecStatus::output_too_small);
  EXPECT_EQ(nowhere.size, n);
}

TEST(DecompressPaddedTest, IsDecompressUnderItsOldName) {
  // The slack it once asked for is neither read nor needed.
  const Bytes input = prose(3000);
  GuardedBuffer stream(compress_all(input));
  const size_t n = input.size();

  // A single missing byte must still be refused through the old name, with the decoded size
  // reported as decompress reports it.
  GuardedBuffer short_room(n - 1);
  const CodecResult refused =
      call_decompress_padded(stream.data(), stream.size(), short_room.data(), short_room.size());
  EXPECT_EQ(refused.status, CodecStatus::output_too_small);
  EXPECT_EQ(refused.size, n);

  GuardedBuffer room(n);
  const CodecResult decoded =
      call_decompress_padded(stream.data(), stream.size(), room.data(), room.size());
  ASSERT_EQ(decoded.status, CodecStatus::ok);
  EXPECT_EQ(room.bytes(decoded.size), input);
}

TEST(DecompressTest, ResultsAboveTheLimitAreTooLargeForEveryEntryPoint) {
  // 31 literals, then 1-byte matches of 8 bytes each: a 256 MiB stream that
  // decodes to exactly MAX_BUFFER_SIZE bytes, and with one token more to 8
  // bytes beyond it. Each call walks all of it, so there are few.
  constexpr size_t AT_LIMIT_MATCHES = (MAX_BUFFER_SIZE - 31) / 8;
  static_assert(31 + 8 * AT_LIMIT_MATCHES == MAX_BUFFER_SIZE);
  Bytes stream = concat({{0x38},
                         noise(7, 1),
                         {0x38},
                         noise(7, 2),
                         {0x38},
                         noise(7, 3),
                         {0x38},
                         noise(7, 4),
                         {0x18},
                         noise(3, 5)});
  // The prefix is 36 bytes: 31 literals behind five headers, four for runs of 7 and one for a run
  // of 3.
  const size_t prefix = stream.size();
  // One token more than the limit allows is stored. The first call below leaves it out by passing
  // a shorter size, so both cases share one large allocation.
  stream.resize(prefix + AT_LIMIT_MATCHES + 1, 0xFB);

  const CodecResult fits = decompressed_size(stream.data(), prefix + AT_LIMIT_MATCHES);
  EXPECT_EQ(fits.status, CodecStatus::ok);
  EXPECT_EQ(fits.size, MAX_BUFFER_SIZE);

  const CodecResult over = decompressed_size(stream.data(), stream.size());
  EXPECT_EQ(over.status, CodecStatus::too_large);
  EXPECT_EQ(over.size, 0u);
  // 4,096 bytes are far too few as well, but too_large has to win: output_too_small would invite a
  // retry with a buffer that can never be large enough.
  Bytes out(4096);
  EXPECT_EQ(decompress(stream.data(), stream.size(), out.data(), out.size()).status,
            CodecStatus::too_large);
}

// A stream that must be refused, with no expected output. `what` goes through test_name, as for
// KnownStream.
struct BadStream {
  const char* what;
  Bytes stream;
};

void PrintTo(const BadStream& c, std::ostream* os) {
  *os << c.what;
}

class InvalidStreamTest : public ::testing::TestWithParam<BadStream> {};

TEST_P(InvalidStreamTest, EveryEntryPointRefusesIt) {
  const Bytes& bytes = GetParam().stream;
  GuardedBuffer stream(bytes);
  EXPECT_EQ(decompressed_size(stream.data(), stream.size()).status, CodecStatus::invalid_stream);
  // The verdict must not depend on the room. The stream with a valid prefix decodes 3,000 bytes
  // before its bad token, which is more than 64 but less than 4,096, and both calls must say
  // invalid_stream, not output_too_small.
  for (const size_t room : {size_t{64}, size_t{4096}}) {
    GuardedBuffer out(room);
    EXPECT_EQ(decompress(stream.data(), stream.size(), out.data(), out.size()).status,
              CodecStatus::invalid_stream)
        << "room " << room;
  }
  GuardedBuffer out(4096);
  EXPECT_EQ(call_decompress_padded(stream.data(), stream.size(), out.data(), out.size()).status,
            CodecStatus::invalid_stream);
}

// Every decoder's hostile streams, and a far match after a valid stream of
// the encoder's.
std::vector<BadStream> bad_streams() {
  // The last case puts the bad token behind a good stretch, so a decoder has to keep checking
  // distances after it has already produced output.
  std::vector<BadStream> all;
  for (const HostileStream& h : short_hostile_streams()) all.push_back({h.what, h.stream});
  all.push_back({"far distance after a valid prefix",
                 concat({compress_all(prose(3000)), {0x05, 0x9F, 0x24}})});
  return all;
}

INSTANTIATE_TEST_SUITE_P(Streams, InvalidStreamTest, ::testing::ValuesIn(bad_streams()),
                         [](const ::testing::TestParamInfo<BadStream>& bad) {
                           return test_name(bad.param.what);
                         });

TEST(DecompressTest, OddButValidTokens) {
  for (const WorkedStream& c : small_valid_streams()) {
    // All streams share one test, so the trace is what tells which of them a failure belongs to.
    SCOPED_TRACE(c.what);
    GuardedBuffer stream(c.stream);
    EXPECT_EQ(decompressed_size(stream.data(), stream.size()).size, c.decoded.size());
    GuardedBuffer out(c.decoded.size());
    const CodecResult r = decompress(stream.data(), stream.size(), out.data(), out.size());
    ASSERT_EQ(r.status, CodecStatus::ok);
    EXPECT_EQ(out.bytes(r.size), c.decoded);
  }
}

TEST(ArgumentTest, NullPointersOnlyWithSizeZero) {
  // As a stream, 0x08 alone announces one literal that does not follow. The null output below must
  // still give invalid_argument, so the pointers are checked before the stream's contents are
  // judged.
  uint8_t byte = 0x08;
  uint8_t out[16];
  EXPECT_EQ(compress(nullptr, 1, out, sizeof out).status, CodecStatus::invalid_argument);
  EXPECT_EQ(compress(&byte, 1, nullptr, 16).status, CodecStatus::invalid_argument);
  EXPECT_EQ(decompress(nullptr, 1, out, sizeof out).status, CodecStatus::invalid_argument);
  EXPECT_EQ(decompress(&byte, 1, nullptr, 16).status, CodecStatus::invalid_argument);
  EXPECT_EQ(call_decompress_padded(nullptr, 1, out, sizeof out).status,
            CodecStatus::invalid_argument);
  EXPECT_EQ(decompressed_size(nullptr, 1).status, CodecStatus::invalid_argument);

  // With size 0 a null pointer is fine for both buffers at once. An empty input has an empty
  // stream, so no room is needed and the status is ok, not output_too_small.
  const CodecResult empty_compress = compress(nullptr, 0, nullptr, 0);
  EXPECT_EQ(empty_compress.status, CodecStatus::ok);
  EXPECT_EQ(empty_compress.size, 0u);
  EXPECT_EQ(decompress(nullptr, 0, nullptr, 0).status, CodecStatus::ok);
  EXPECT_EQ(decompressed_size(nullptr, 0).status, CodecStatus::ok);
}

TEST(ArgumentTest, OverlappingBuffersAreRefusedAndLeftAlone) {
  // One block holding the input, room for a stream and a workspace; each
  // call below is given two parts of it that share bytes.
  const Bytes input = letters_input();
  const Bytes stream = letters_stream();
  const size_t bound = compress_bound(input.size());
  const size_t workspace_size = compress_workspace_size(input.size());
  // The layout is `bound` bytes of room, then the input at `in`, then more room. An output can
  // thus be placed before the input, across either of its ends or directly behind it.
  Bytes block(2 * bound + workspace_size, 0);
  std::copy(input.begin(), input.end(), block.begin() + bound);
  uint8_t* const at = block.data();
  uint8_t* const in = at + bound;
  const Bytes before = block;
  // Set up before the calls because the options carry the workspace in a struct, a separate route
  // by which an overlapping workspace can come in.
  CompressOptions over_input;
  over_input.workspace = in + 10;
  over_input.workspace_size = workspace_size;

  struct Call {
    const char* what;
    CodecResult result;
  };
  // The calls run in this order while the array is being built, so all of them are over before
  // anything is checked. The second output starts at `in - bound + 1` and shares exactly one byte
  // with the input. The decompression calls find the input's bytes where a stream should be, which
  // must not matter.
  const Call calls[] = {
      {"output over the input", compress(in, input.size(), in, bound)},
      {"output ending inside the input", compress(in, input.size(), in - bound + 1, bound)},
      {"input ending inside the output", compress(at, input.size(), at + 50, bound)},
      {"workspace over the input",
       compress_with_workspace(in, input.size(), at, bound, in + 10, workspace_size)},
      {"workspace over the output",
       compress_with_workspace(in, input.size(), at + bound + input.size(), bound, at,
                               workspace_size)},
      {"options' workspace over the input",
       compress_with_options(in, input.size(), at, bound, over_input)},
      {"decompression into its stream", decompress(in, stream.size(), in + 20, input.size())},
      {"decompression over its stream's start", decompress(in + 20, stream.size(), in, 96)},
      {"the former name too", call_decompress_padded(in, stream.size(), in, 96)},
  };
  for (const Call& call : calls) {
    EXPECT_EQ(call.result.status, CodecStatus::invalid_argument) << call.what;
  }
  // One comparison covers all the calls above. It has to come before the touching call, which does
  // write into the block.
  EXPECT_EQ(block, before) << "a refused call wrote";

  // Buffers that only touch do not overlap.
  const CodecResult touching = compress(in, input.size(), in + input.size(), bound);
  ASSERT_EQ(touching.status, CodecStatus::ok);
  EXPECT_EQ(Bytes(in + input.size(), in + input.size() + touching.size), stream);
}

TEST(ArgumentTest, SizesBeyondTheLimitsAreRefusedBeforeAnyRead) {
  // Only the sizes are looked at; the one real byte is never read past.
  uint8_t byte = 0;
  uint8_t out[16];
  EXPECT_EQ(compress(&byte, MAX_BUFFER_SIZE + 1, out, sizeof out).status, CodecStatus::too_large);
  // Widened before adding: in 32 bits the sum would wrap to 0. Streams have a higher limit than
  // inputs because the bound for the largest input, 2,454,267,026 bytes, is itself above
  // MAX_BUFFER_SIZE.
  const size_t huge_stream = size_t{UINT32_MAX} + 1;
  EXPECT_EQ(decompress(&byte, huge_stream, out, sizeof out).status, CodecStatus::too_large);
  EXPECT_EQ(call_decompress_padded(&byte, huge_stream, out, sizeof out).status,
            CodecStatus::too_large);
  EXPECT_EQ(decompressed_size(&byte, huge_stream).status, CodecStatus::too_large);
}

TEST(UsableCpuCountTest, IsTheCountOfTheAffinityMask) {
  cpu_set_t mask;
  ASSERT_EQ(sched_getaffinity(0, sizeof mask, &mask), 0);
  EXPECT_EQ(usable_cpu_count(), static_cast<unsigned>(CPU_COUNT(&mask)));
  // The search needs no upper limit, since a running thread has at least one CPU in its mask.
  int first = 0;
  while (!CPU_ISSET(first, &mask)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  // The count has to follow the mask at the time of the call. A value remembered from the first
  // call above would fail here on a machine with several CPUs.
  const unsigned pinned = usable_cpu_count();
  // The old mask is restored before the result is checked, so a wrong count cannot leave later
  // tests in this process pinned to one CPU.
  ASSERT_EQ(sched_setaffinity(0, sizeof mask, &mask), 0);
  EXPECT_EQ(pinned, 1u) << "as taskset -c " << first << " leaves it";
}

TEST(StatusNameTest, EveryStatusHasItsOwnName) {
  // A set drops duplicates, so two statuses sharing a name would leave fewer than 8 entries. A new
  // status has to be added to the list and to the count by hand.
  std::set<std::string> names;
  for (const CodecStatus s :
       {CodecStatus::ok, CodecStatus::invalid_stream, CodecStatus::output_too_small,
        CodecStatus::too_large, CodecStatus::out_of_memory, CodecStatus::invalid_argument,
        CodecStatus::workspace_too_small, CodecStatus::callback_failed})
    names.insert(status_name(s));
  EXPECT_EQ(names.size(), 8u);
  EXPECT_EQ(std::string(status_name(CodecStatus::invalid_stream)), "invalid stream");
}

}  // namespace
}  // namespace korvandel
