// The C++ face of korvandel.hpp over the C calls: its owning compressor and
// decoder, its bool-answering callbacks and its refusals, each against what
// the C interface or the one-shot calls give for the same input.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "korvandel/korvandel.hpp"

namespace {

using korvandel::CodecStatus;

// Repeats one line with a changing number after it, so the text has long matches but is not one
// plain period. The same size gives the same bytes on every call, which lets tests compare
// streams.
std::vector<unsigned char> sample_text(size_t size) {
  std::vector<unsigned char> text;
  const std::string line = "the face hands every call to the C interface, record by record; ";
  unsigned counter = 0;
  while (text.size() < size) {
    text.insert(text.end(), line.begin(), line.end());
    // The numbers go 0, 7919, 15838 and so on, and wrap at 100,003: counter 13 gives 102,947 and
    // so 2,944.
    const std::string number = std::to_string(counter++ * 7919 % 100003);
    text.insert(text.end(), number.begin(), number.end());
  }
  // The loop stops at the end of a whole line and number, usually past the size, so the surplus is
  // cut off here.
  text.resize(size);
  return text;
}

// The reference stream for these tests, from the call that takes no options and keeps no object.
std::vector<unsigned char> one_shot(const std::vector<unsigned char>& input) {
  std::vector<unsigned char> stream(korvandel::compress_bound(input.size()));
  const korvandel::CodecResult r =
      korvandel::compress(input.data(), input.size(), stream.data(), stream.size());
  EXPECT_EQ(r.status, CodecStatus::ok);
  stream.resize(r.size);
  return stream;
}

TEST(CxxFaceTest, CompressorWritesTheOneShotStreamAndKeepsItsMemory) {
  const std::vector<unsigned char> input = sample_text(300000);
  const std::vector<unsigned char> want = one_shot(input);
  korvandel::Compressor compressor;
  ASSERT_TRUE(compressor.valid());
  std::vector<unsigned char> stream(korvandel::compress_bound(input.size()));
  // The second round uses the same object without a reset, so anything the first call left behind
  // that altered the output would show.
  for (int call = 0; call < 2; ++call) {
    const korvandel::CodecResult r =
        compressor.compress(input.data(), input.size(), stream.data(), stream.size());
    ASSERT_EQ(r.status, CodecStatus::ok) << korvandel::status_name(r.status);
    // The buffer has worst-case room, so only the first r.size bytes are the stream. The rest has
    // to stay out of the comparison.
    EXPECT_EQ(std::vector<unsigned char>(stream.begin(), stream.begin() + r.size), want);
  }
  EXPECT_GT(compressor.memory(), input.size());
}

TEST(CxxFaceTest, CompressorStreamInPiecesIsTheOneShotStream) {
  const std::vector<unsigned char> input = sample_text(100000);
  const std::vector<unsigned char> want = one_shot(input);
  korvandel::Compressor compressor;
  ASSERT_TRUE(compressor.valid());
  std::vector<unsigned char> got;
  unsigned char room[1000];
  // The pointer covers the whole input, but size starts at 0 and says how much of it the
  // compressor may see so far. pos is the compressor's to move.
  korvandel::InBuffer in{input.data(), 0, 0};
  korvandel::CodecResult r{CodecStatus::ok, 0};
  // The input in pieces of 7,000 bytes, the stream out through 1,000 bytes
  // of room at a time.
  while (in.size < input.size()) {
    // Shows 7,000 bytes more without moving the pointer or pos. For 100,000 bytes that makes 15
    // rounds, the last one with 2,000.
    in.size = std::min(input.size(), in.size + 7000);
    korvandel::OutBuffer out{room, sizeof room, 0};
    r = compressor.compress_stream(in, out, korvandel::EndDirective::next);
    ASSERT_EQ(r.status, CodecStatus::ok);
    // Each call has to take all the input it was shown, even when the stream does not fit in 1,000
    // bytes of room. The loop relies on this, as it offers more input without first asking for the
    // pending output.
    EXPECT_EQ(in.pos, in.size);
    got.insert(got.end(), room, room + out.pos);
  }
  // The end directive has to be given at least once, and then again with fresh room for as long as
  // r.size is not 0, which means that output is still waiting.
  do {
    korvandel::OutBuffer out{room, sizeof room, 0};
    r = compressor.compress_stream(in, out, korvandel::EndDirective::end);
    ASSERT_EQ(r.status, CodecStatus::ok);
    got.insert(got.end(), room, room + out.pos);
  } while (r.size != 0);
  EXPECT_EQ(got, want);
}

TEST(CxxFaceTest, CheckedCompressorFramesItsBlocks) {
  const std::vector<unsigned char> input = sample_text(50000);
  korvandel::Compressor compressor(korvandel::CompressOptions{}, 16384,
                                   korvandel::StreamFraming::checked);
  ASSERT_TRUE(compressor.valid());
  // Framing adds bytes for each block, so the bound has to be the checked one and be given the
  // compressor's own block size. Here 50,000 bytes make three blocks of 16,384 and one of 848.
  std::vector<unsigned char> stream(korvandel_checked_compress_bound(input.size(), 16384));
  const korvandel::CodecResult packed =
      compressor.compress(input.data(), input.size(), stream.data(), stream.size());
  ASSERT_EQ(packed.status, CodecStatus::ok);
  EXPECT_EQ(korvandel::checked_stream_version(stream.data(), packed.size), 2u);
  std::vector<unsigned char> back(input.size());
  // Read only for the failure message, where it names what the decoder found wrong.
  korvandel::CheckReport report{};
  const korvandel::CodecResult unpacked = korvandel::decompress_checked(
      stream.data(), packed.size, back.data(), back.size(), 2, &report);
  ASSERT_EQ(unpacked.status, CodecStatus::ok) << korvandel::stream_fault_name(report.fault);
  EXPECT_EQ(back, input);
}

TEST(CxxFaceTest, CompressorWithUnfitOptionsRefusesEveryCallAndMovesItsObject) {
  unsigned char workspace[64];
  korvandel::CompressOptions with_workspace;
  // A workspace of the caller's is what makes these options unfit for an object that keeps its own
  // memory. The constructor still returns, so valid() is how a caller finds out.
  with_workspace.workspace = workspace;
  with_workspace.workspace_size = sizeof workspace;
  korvandel::Compressor unfit(with_workspace);
  EXPECT_FALSE(unfit.valid());
  unsigned char input[10] = {1, 2, 3}, out[32];
  EXPECT_EQ(unfit.compress(input, sizeof input, out, sizeof out).status,
            CodecStatus::invalid_argument);
  EXPECT_EQ(unfit.memory(), 0u);
  unfit.reset();  // a compressor that is none ignores it

  korvandel::Compressor first;
  ASSERT_TRUE(first.valid());
  // The bare pointer is kept only to compare identities. Ownership stays with the Compressor, so
  // it must not be freed here.
  korvandel_compressor* const object = first.get();
  korvandel::Compressor second(std::move(first));
  EXPECT_FALSE(first.valid());
  EXPECT_EQ(second.get(), object);
  // Assigns over a Compressor that holds no object. It takes over the same C object, and the calls
  // it refused above now succeed.
  unfit = std::move(second);
  EXPECT_EQ(unfit.get(), object);
  const korvandel::CodecResult r = unfit.compress(input, sizeof input, out, sizeof out);
  EXPECT_EQ(r.status, CodecStatus::ok);
}

TEST(CxxFaceTest, OwnedStreamDecoderDecodesAndStaysFailedUntilReset) {
  const std::vector<unsigned char> input = sample_text(20000);
  const std::vector<unsigned char> stream = one_shot(input);
  const korvandel::StreamDecoderPtr decoder = korvandel::make_stream_decoder();
  ASSERT_NE(decoder, nullptr);
  // The 16 spare bytes let the output run past the input's size if the decoder wrote too much, so
  // the check of room.pos means something.
  std::vector<unsigned char> out(input.size() + 16);
  korvandel::InBuffer in{stream.data(), stream.size(), 0};
  korvandel::OutBuffer room{out.data(), out.size(), 0};
  ASSERT_EQ(korvandel::decompress_stream(decoder.get(), &in, &room).status, CodecStatus::ok);
  // Decoding is complete only once the end call has succeeded, so the sizes and bytes are compared
  // after it.
  ASSERT_EQ(korvandel::decompress_stream_end(decoder.get(), &room).status, CodecStatus::ok);
  EXPECT_EQ(in.pos, stream.size());
  ASSERT_EQ(room.pos, input.size());
  EXPECT_EQ(std::memcmp(out.data(), input.data(), input.size()), 0);
  EXPECT_EQ(korvandel::stream_decoder_totals(decoder.get()).decoded_bytes, input.size());

  // A stream that begins with a match: refused, and refused again until reset.
  const unsigned char bad[] = {0x43};
  korvandel::reset_stream_decoder(decoder.get());
  korvandel::InBuffer bad_in{bad, sizeof bad, 0};
  // Gives the decoder the whole room again, so the refusal cannot come from a full output.
  room.pos = 0;
  EXPECT_EQ(korvandel::decompress_stream(decoder.get(), &bad_in, &room).status,
            CodecStatus::invalid_stream);
  // This stream decoded without trouble above. It is refused now only because the decoder
  // remembers the failure.
  korvandel::InBuffer again{stream.data(), stream.size(), 0};
  EXPECT_EQ(korvandel::decompress_stream(decoder.get(), &again, &room).status,
            CodecStatus::invalid_stream);
  // A null input is answered as a bad argument even on a failed decoder, so the arguments are
  // checked before the remembered failure is.
  EXPECT_EQ(korvandel::decompress_stream(decoder.get(), nullptr, &room).status,
            CodecStatus::invalid_argument);
}

// calls_left is the number of writes to accept before refusing, which lets a test stop the call at
// a chosen write.
struct Collected {
  std::vector<unsigned char> bytes;
  size_t calls_left;
};

bool collect(void* context, const void* bytes, size_t size) {
  auto* collected = static_cast<Collected*>(context);
  // Tested before the decrement, because a size_t taken below 0 would wrap and the writer would
  // then accept nearly without end.
  if (collected->calls_left == 0) return false;
  --collected->calls_left;
  const auto* b = static_cast<const unsigned char*>(bytes);
  collected->bytes.insert(collected->bytes.end(), b, b + size);
  return true;
}

struct Feed {
  const std::vector<unsigned char>* input;
  size_t at;
};

size_t feed(void* context, void* buffer, size_t capacity) {
  auto* f = static_cast<Feed*>(context);
  // Fills the whole capacity while the input lasts and then returns 0. The input is borrowed
  // through a pointer and has to outlive the Feed.
  const size_t n = std::min(capacity, f->input->size() - f->at);
  std::memcpy(buffer, f->input->data() + f->at, n);
  f->at += n;
  return n;
}

TEST(CxxFaceTest, BlockWiseCallbacksAnswerBoolThroughTheCInterface) {
  const std::vector<unsigned char> input = sample_text(40000);
  struct Case {
    size_t block_size;
    size_t writes_allowed;
    CodecStatus want;
  };
  const Case cases[] = {
      {korvandel::DEFAULT_BLOCK_SIZE, 100, CodecStatus::ok},
      {10000, 100, CodecStatus::ok},
      // The writer's false stops the call, as it always did.
      {10000, 1, CodecStatus::callback_failed},
      // 0 is no block size in C++; the C call's 0 stands for the default.
      {0, 100, CodecStatus::invalid_argument},
  };
  for (const Case& c : cases) {
    Feed f{&input, 0};
    Collected out{{}, c.writes_allowed};
    const korvandel::BlockCompressResult r =
        korvandel::compress_blocks({&f, feed}, {&out, collect}, c.block_size);
    EXPECT_EQ(r.status, c.want) << c.block_size << " " << c.writes_allowed;
    // Holds for the failing cases too: the size counts only bytes the writer accepted, so it is
    // the first write's for the stopped call and 0 for the refused block size.
    EXPECT_EQ(r.stream_size, out.bytes.size());
    // Only here does the whole input fall into a single block, so only here is the output one
    // stream equal to the one-shot call's. Blocks of 10,000 give four streams.
    if (c.want == CodecStatus::ok && c.block_size == korvandel::DEFAULT_BLOCK_SIZE) {
      EXPECT_EQ(out.bytes, one_shot(input));
    }
  }
}

}  // namespace
