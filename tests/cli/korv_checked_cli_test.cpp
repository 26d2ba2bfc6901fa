// korv with checked files: damage refused by -t and -d with what failed and
// where, no output file and no unverified byte on standard output; bare
// streams with zeroed bytes refused unless --no-check; -l from the index;
// decompression on threads; and the Korvandel tool expanding what korv
// writes.
#include <gtest/gtest.h>
#include <korvandel/korvandel.hpp>

#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "cli_harness.h"
#include "support/checked_streams.h"
#include "support/generated_inputs.h"

namespace korvandel_cli {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using korvandel::testing_support::checked_stream;

// The same size and seed must give the same bytes on each call, because a test may build its input
// twice: the one for framing version 1 codes words(50000, 6) and later compares what korv puts out
// with a fresh words(50000, 6).
Bytes words(size_t size, uint32_t seed) {
  return korvandel::testing_support::wordy_bytes(size, seed);
}

// Runs korv in `folder`. `input` is what it gets on standard input: runs that name files leave it
// empty, and piped runs pass a whole stream through it.
ProgramRun korv(const fs::path& folder, const std::vector<std::string>& args,
                const Bytes& input = {}) {
  return run_program(korv_binary(), folder, args, input);
}

// Blocks are indexed from 0 here while korv's messages and listings count from 1, so
// blocks_of(s)[1] is what korv calls block 2. stream_offset indexes straight into the stream's
// bytes, which lets a test aim a changed byte at a chosen block.
std::vector<korvandel::IndexedBlock> blocks_of(const Bytes& stream) {
  return korvandel::testing_support::frame_blocks_of(stream).blocks;
}

// Tests that compress through the command line spell this number out as --block-size=40000, so
// both have to change together.
constexpr size_t BLOCK = 40000;

// Three blocks: 40,000, 40,000 and 20,000 bytes.
const Bytes& input() {
  // Built once and handed out by reference. Callers take input().begin() and input().end() from
  // separate calls, and those iterators form a range only because both calls return the same
  // vector.
  static const Bytes bytes = words(100000, 1);
  return bytes;
}

// `damage` is a plain function pointer, so the lambdas stored in it can capture nothing: each
// finds the block offsets again from the stream it is given.
struct Refusal {
  const char* name;
  Bytes (*damage)(const Bytes& stream);
  std::string message;  // after "korv: f.Korvandel: "; empty: any
};

// A block's trailer starts right where its stream ends, so offset plus size of the block at index
// 1 is the byte that korv names for block 2.
uint64_t trailer_2(const Bytes& stream) {
  const auto blocks = blocks_of(stream);
  return blocks[1].stream_offset + blocks[1].stream_size;
}

// The messages hold offsets worked out from `stream`, so the damage functions must later be
// applied to that same stream, or the expected positions are wrong.
std::vector<Refusal> refusals(const Bytes& stream) {
  const uint64_t trailer = trailer_2(stream);
  return {
      {"literal_in_block_2",
       [](const Bytes& s) {
         Bytes d = s;
         // The flip leaves the tokens readable: the block still decodes to its full size, and only
         // the check over its decoded bytes can tell that one of them is wrong.
         d[blocks_of(s)[1].stream_offset + 1] ^= 0x01;
         return d;
       },
       "damaged: block 2, its decoded bytes fail its check (trailer at byte " +
           std::to_string(trailer) + ")"},
      {"cut_inside_block_2",
       [](const Bytes& s) {
         // Keeps 500 bytes of block 2, which therefore needs a stream longer than that. If the
         // block started at byte 15,000, the file would end at byte 15,500, and that is the
         // position the message gives.
         return Bytes(s.begin(),
                      s.begin() + static_cast<ptrdiff_t>(blocks_of(s)[1].stream_offset + 500));
       },
       "stream cut short (it ends at byte " +
           std::to_string(blocks_of(stream)[1].stream_offset + 500) +
           ", inside block 2, before its check)"},
      {"cut_after_the_last_trailer",
       [](const Bytes& s) {
         // All three blocks and their trailers stay whole here; just what follows them is gone. A
         // reader that stopped after checking the blocks would accept this file, so the missing
         // end has to count as damage by itself.
         const auto b = blocks_of(s);
         return Bytes(s.begin(),
                      s.begin() + static_cast<ptrdiff_t>(b[2].stream_offset + b[2].stream_size +
                                                         korvandel::V2_TRAILER_SIZE));
       },
       ""},
      {"zeroed_tail",
       [](const Bytes& s) {
         Bytes d = s;
         // The file keeps its length, so its size gives nothing away. The stream must have at
         // least 4096 bytes, or the range to fill would run backwards.
         std::fill(d.begin() + 4096, d.end(), 0);
         return d;
       },
       ""},
      {"zeroed_sector",
       [](const Bytes& s) {
         Bytes d = s;
         // Zeroes 4096 bytes in the middle, from 8192 up to but not including 12288, and leaves
         // the data on both sides as it was. The stream must reach at least byte 12288.
         std::fill(d.begin() + 8192, d.begin() + 12288, 0);
         return d;
       },
       ""},
      {"end_check",
       [](const Bytes& s) {
         Bytes d = s;
         // One flipped bit close to the end of the file, with the length unchanged: damage there
         // has to be refused as firmly as damage to the blocks.
         d[d.size() - 12] ^= 0x04;
         return d;
       },
       ""},
  };
}

TEST(KorvCheckedTest, DamageIsRefusedByTestAndDecompressionWithNoOutputFile) {
  ScratchFolder folder;
  const Bytes stream = checked_stream(input(), BLOCK);
  // The damage functions index blocks 1 and 2 without looking at the count, so fewer than three
  // blocks must stop the test here.
  ASSERT_EQ(blocks_of(stream).size(), 3u);
  for (const Refusal& refusal : refusals(stream)) {
    write_file(folder.path / "f.Korvandel", refusal.damage(stream));
    // Testing and decompressing are each tried with the default threads and with one, and
    // decompressing with three as well. The message may not depend on the thread count, since the
    // same text is expected from all of them.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"-t"}, {"-t", "-T1"}, {"-d"}, {"-d", "-T1"}, {"-d", "-T3"}}) {
      std::vector<std::string> full = args;
      full.push_back("f.Korvandel");
      const ProgramRun run = korv(folder.path, full);
      EXPECT_EQ(run.exit_code, 1) << refusal.name << " " << args.back();
      // rfind with position 0 can match only at the very start, so this asks whether the message
      // begins with the prefix.
      EXPECT_EQ(run.err.rfind("korv: f.Korvandel: ", 0), 0u) << run.err;
      if (!refusal.message.empty()) {
        EXPECT_EQ(run.err, "korv: f.Korvandel: " + refusal.message + "\n")
            << refusal.name << " " << args.back();
      }
      // The folder is shared by all cases. An output named "f" or a temporary file left by one run
      // would show up here at once, before the next damage is written.
      EXPECT_EQ(folder_entries(folder.path), std::vector<std::string>{"f.Korvandel"})
          << refusal.name << " " << args.back();
    }
  }
}

// Blocks whose streams are of one size, swapped, repeated, dropped or moved
// in a file korv wrote: each block's check binds it to its place, so that
// every way korv reads refuses the file, writes no output file, and puts
// out on standard output only blocks in their own places.
TEST(KorvCheckedTest, BlocksOutOfTheirPlacesAreRefusedEveryWay) {
  ScratchFolder folder;
  const Bytes three = korvandel::testing_support::same_size_blocks_input(BLOCK, 3);
  write_file(folder.path / "o", three);
  // The exact ladder, whose tokens follow from which bytes repeat where, and
  // so are alike in blocks that differ in their letters' case alone.
  ASSERT_EQ(korv(folder.path, {"--exact", "--block-size=40000", "--rm", "o"}).exit_code, 0);
  const Bytes stream = read_file(folder.path / "o.Korvandel");
  const std::vector<korvandel::IndexedBlock> blocks = blocks_of(stream);
  ASSERT_EQ(blocks.size(), 3u);
  // Equal sizes give the test its point: with blocks of different sizes, an exchange could be
  // noticed from sizes and offsets alone, without a check that knows a block's place.
  ASSERT_EQ(blocks[0].stream_size, blocks[1].stream_size);
  ASSERT_EQ(blocks[1].stream_size, blocks[2].stream_size);
  // `blocks` lists indices from 0 into the original blocks, in the order they are written. {1, 0,
  // 2} puts the second block first, and {0, 1, 2, 2} adds the last one again.
  struct Order {
    const char* name;
    std::vector<size_t> blocks;
  };
  for (const Order& order :
       {Order{"swapped", {1, 0, 2}}, Order{"repeated", {0, 0, 2}}, Order{"moved", {1, 2, 0}},
        Order{"dropped", {0, 2}}, Order{"last_dropped", {0, 1}}, Order{"added", {0, 1, 2, 2}}}) {
    write_file(folder.path / "f.Korvandel",
               korvandel::testing_support::blocks_in_order(stream, blocks, order.blocks));
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"-t"}, {"-t", "-T0"}, {"-d", "-T1"}, {"-d", "-T0"}}) {
      std::vector<std::string> full = args;
      full.push_back("f.Korvandel");
      const ProgramRun run = korv(folder.path, full);
      EXPECT_EQ(run.exit_code, 1) << order.name << " " << args.back();
      EXPECT_EQ(run.err.rfind("korv: f.Korvandel: ", 0), 0u) << run.err;
      // --rm has removed "o" and its stream stays for the whole test, so these two names are the
      // complete folder. A decompressed "f" would be a third.
      EXPECT_EQ(folder_entries(folder.path),
                (std::vector<std::string>{"f.Korvandel", "o.Korvandel"}))
          << order.name << " " << args.back();
    }
    for (const char* threads : {"-T1", "-T0"}) {
      const ProgramRun run = korv(folder.path, {"-dc", threads, "f.Korvandel"});
      EXPECT_EQ(run.exit_code, 1) << order.name << " " << threads;
      // Must be an ASSERT: the next comparison builds an iterator run.out.size() bytes into
      // `three`, which would be invalid if korv had put out more than that.
      ASSERT_LE(run.out.size(), three.size()) << order.name;
      // What came out must be a prefix of the true input, however long. For "repeated" that allows
      // the first 40,000 bytes and then nothing more, as the second place holds the first block
      // again; empty output passes too.
      EXPECT_EQ(run.out,
                Bytes(three.begin(), three.begin() + static_cast<ptrdiff_t>(run.out.size())))
          << order.name << " " << threads;
    }
    // The same bytes once more through standard input, where korv has no file name to open.
    const ProgramRun piped = korv(folder.path, {"-dc"}, read_file(folder.path / "f.Korvandel"));
    EXPECT_EQ(piped.exit_code, 1) << order.name;
  }
}

TEST(KorvCheckedTest, StandardOutputGetsOnlyVerifiedBlocks) {
  ScratchFolder folder;
  const Bytes stream = checked_stream(input(), BLOCK);
  Bytes damaged = stream;
  damaged[blocks_of(stream)[1].stream_offset + 1] ^= 0x01;
  write_file(folder.path / "f.Korvandel", damaged);
  // Block 3 is undamaged, but it follows the failed block 2, so the right output is exactly these
  // 40,000 bytes and not blocks 1 and 3.
  const Bytes first_block(input().begin(), input().begin() + BLOCK);
  // With several threads a later block may be decoded before block 2 is found bad. The output must
  // stop at the same byte all the same.
  for (const char* threads : {"-T1", "-T2", "-T8"}) {
    const ProgramRun run = korv(folder.path, {"-dc", threads, "f.Korvandel"});
    EXPECT_EQ(run.exit_code, 1) << threads;
    EXPECT_EQ(run.out, first_block) << threads;
  }
  const ProgramRun piped = korv(folder.path, {"-d"}, damaged);
  EXPECT_EQ(piped.exit_code, 1);
  EXPECT_EQ(piped.out, first_block);
  // Unverified, the damaged block comes out as its tokens say.
  const ProgramRun unverified = korv(folder.path, {"-dc", "--no-check", "f.Korvandel"});
  EXPECT_EQ(unverified.exit_code, 0);
  // The changed byte is a literal, so the length stays at 100,000 bytes and the content alone
  // differs. This also shows that the flip really reaches the decoded data.
  EXPECT_EQ(unverified.out.size(), input().size());
  EXPECT_NE(unverified.out, input());
}

TEST(KorvCheckedTest, ZeroedBytesInABareStreamAreRefusedUnlessNoCheck) {
  ScratchFolder folder;
  Bytes bare(korvandel::compress_bound(input().size()));
  // compress writes into the buffer sized by compress_bound and returns the real size. The call is
  // evaluated before resize runs, so the shrinking keeps the bytes just written.
  bare.resize(korvandel::compress(input().data(), input().size(), bare.data(), bare.size()).size);
  Bytes zeroed = bare;
  zeroed.resize(bare.size() + 8192, 0);  // a tail of zeros, as a crash leaves one
  write_file(folder.path / "z.Korvandel", zeroed);
  const ProgramRun refused = korv(folder.path, {"-d", "z.Korvandel"});
  EXPECT_EQ(refused.exit_code, 1);
  // The zeros begin right after the bare stream, so the byte named is bare.size(), the index of
  // the first one.
  EXPECT_EQ(refused.err,
            "korv: z.Korvandel: damaged: no-op bytes outside a checked stream's "
            "framing (at byte " +
                std::to_string(bare.size()) +
                "), such as zeroed data (--no-check decodes it anyway)\n");
  EXPECT_EQ(folder_entries(folder.path), std::vector<std::string>{"z.Korvandel"});
  const ProgramRun taken = korv(folder.path, {"-d", "--no-check", "z.Korvandel"});
  EXPECT_EQ(taken.exit_code, 0) << taken.err;
  // The zeros decode to nothing, so the output is the input exactly, with no bytes added for the
  // 8192 in the tail.
  EXPECT_EQ(read_file(folder.path / "z"), input());
  // Nothing but zeros: damage, not an empty file.
  write_file(folder.path / "zeros.Korvandel", Bytes(1 << 20, 0));
  EXPECT_EQ(korv(folder.path, {"-t", "zeros.Korvandel"}).exit_code, 1);
}

TEST(KorvCheckedTest, DecompressionOnThreadsGivesTheInputToFilesAndPipes) {
  ScratchFolder folder;
  // 200,123 bytes: five full blocks and a sixth of 123 bytes. -T2 has fewer threads than blocks
  // and -T6 has one for each.
  const Bytes big = words(5 * BLOCK + 123, 2);
  write_file(folder.path / "b", big);
  ASSERT_EQ(korv(folder.path, {"--block-size=40000", "b"}).exit_code, 0);
  // Without the original, the "b" compared below can only come from korv. From the second round on
  // it exists again, which is why the runs use -df.
  fs::remove(folder.path / "b");
  for (const char* threads : {"-T1", "-T2", "-T6", "-T0"}) {
    const ProgramRun file = korv(folder.path, {"-df", threads, "b.Korvandel"});
    EXPECT_EQ(file.exit_code, 0) << file.err;
    EXPECT_EQ(read_file(folder.path / "b"), big) << threads;
    const ProgramRun out = korv(folder.path, {"-dc", threads, "b.Korvandel"});
    EXPECT_EQ(out.out, big) << threads;
    EXPECT_EQ(korv(folder.path, {"-t", threads, "b.Korvandel"}).exit_code, 0) << threads;
  }
  // Concatenated checked files, through their frames.
  const Bytes twice = [&] {
    Bytes b = read_file(folder.path / "b.Korvandel");
    // A copy is needed because insert must not be given iterators into the vector it is changing.
    const Bytes again = b;
    b.insert(b.end(), again.begin(), again.end());
    return b;
  }();
  write_file(folder.path / "bb.Korvandel", twice);
  const ProgramRun both = korv(folder.path, {"-dc", "-T4", "bb.Korvandel"});
  EXPECT_EQ(both.exit_code, 0) << both.err;
  Bytes expected = big;
  expected.insert(expected.end(), big.begin(), big.end());
  EXPECT_EQ(both.out, expected);
  // Into a file, each frame's blocks in place after the frames before.
  EXPECT_EQ(korv(folder.path, {"-d", "-T4", "bb.Korvandel"}).exit_code, 0);
  // The second frame's first block belongs at byte 200,123 of the output. Placing it by its offset
  // within its own frame would write it over the first copy.
  EXPECT_EQ(read_file(folder.path / "bb"), expected);
}

TEST(KorvCheckedTest, ListTellsSizesBlocksAndCheckFromTheIndex) {
  ScratchFolder folder;
  const Bytes stream = checked_stream(input(), BLOCK);
  write_file(folder.path / "c.Korvandel", stream);
  Bytes bare(korvandel::compress_bound(input().size()));
  bare.resize(korvandel::compress(input().data(), input().size(), bare.data(), bare.size()).size);
  write_file(folder.path / "b.Korvandel", bare);

  const ProgramRun list = korv(folder.path, {"-l", "c.Korvandel", "b.Korvandel"});
  EXPECT_EQ(list.exit_code, 0) << list.err;
  const std::string out(list.out.begin(), list.out.end());
  std::string why;
  // Compressed sizes and ratios are left open, while the decoded sizes are fixed: 100,000 / 1024
  // rounds to 97.7 KiB, and both files together to 195.3 KiB. The bare stream shows dashes for
  // frames and blocks, so the totals count just the checked file's 1 and 3.
  EXPECT_TRUE(matches_transcript(
      out,
      "Frames  Blocks  Compressed  Uncompressed   Ratio  Check    Filename\n"
      "     1       3    " +
          ANY_NUMBER + "." + ANY_NUMBER + " KiB      97.7 KiB   " + ANY_NUMBER + "." + ANY_NUMBER +
          "  XXH3-32  c.Korvandel\n"
          "     -       -    " +
          ANY_NUMBER + "." + ANY_NUMBER + " KiB      97.7 KiB   " + ANY_NUMBER + "." + ANY_NUMBER +
          "  none     b.Korvandel\n"
          "     1       3    " +
          ANY_NUMBER + "." + ANY_NUMBER + " KiB     195.3 KiB   " + ANY_NUMBER + "." + ANY_NUMBER +
          "           2 files\n",
      why))
      << why << "\n"
      << out;

  const ProgramRun verbose = korv(folder.path, {"-lv", "c.Korvandel"});
  EXPECT_EQ(verbose.exit_code, 0);
  std::string expected =
      "c.Korvandel: checked stream, 1 frame, 3 blocks of at most 40000 bytes, check XXH3-32, "
      "framing version 2\n"
      "     block    stream offset   stream size   decoded offset  decoded size\n";
  // A row is 73 characters wide with its line end, so 128 leaves room. The casts make the 64-bit
  // offsets fit %llu whatever type the platform uses for them.
  char line[128];
  const std::vector<korvandel::IndexedBlock> blocks = blocks_of(stream);
  for (size_t i = 0; i < blocks.size(); ++i) {
    std::snprintf(line, sizeof line, "  %8zu  %15llu  %12u  %15llu  %12u\n", i + 1,
                  static_cast<unsigned long long>(blocks[i].stream_offset), blocks[i].stream_size,
                  static_cast<unsigned long long>(blocks[i].decoded_offset),
                  blocks[i].decoded_size);
    expected += line;
  }
  // The ratio is decoded size over stream size, so larger is better: a stream of 40,000 bytes
  // would show 2.500.
  std::snprintf(line, sizeof line, "  %zu stream bytes, 100000 decoded bytes, ratio %.3f\n",
                stream.size(), 100000.0 / static_cast<double>(stream.size()));
  expected += line;
  EXPECT_EQ(std::string(verbose.out.begin(), verbose.out.end()), expected);

  // A cut file has no index, and says how it is cut; standard input is no file.
  write_file(folder.path / "cut.Korvandel", Bytes(stream.begin(), stream.end() - 1));
  const ProgramRun cut = korv(folder.path, {"-l", "cut.Korvandel"});
  EXPECT_EQ(cut.exit_code, 1);
  EXPECT_EQ(cut.err.rfind("korv: cut.Korvandel: stream cut short", 0), 0u) << cut.err;
  const ProgramRun from_stdin = korv(folder.path, {"-l"}, stream);
  EXPECT_EQ(from_stdin.exit_code, 1);
  EXPECT_EQ(from_stdin.err, "korv: (stdin): --list needs a file, not standard input\n");
}

TEST(KorvCheckedTest, TheToolExpandsWhatKorvWrites) {
  ScratchFolder folder;
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {}, {"--block-size=40000"}, {"--block-size=1K"}, {"--block-size=64K"}}) {
    write_file(folder.path / "t", input());
    std::vector<std::string> full = args;
    // --rm takes "t" away, so the file read back afterwards was written by the tool and is not the
    // old input.
    full.insert(full.end(), {"--rm", "t"});
    ASSERT_EQ(korv(folder.path, full).exit_code, 0);
    const ToolRun tool = run_tool(folder.path, {"t.Korvandel"});
    EXPECT_EQ(tool.exit_code, 0) << tool.out;
    EXPECT_EQ(read_file(folder.path / "t"), input()) << (args.empty() ? "" : args[0]);
    // korv is run without -f and would refuse an existing t.Korvandel in the next round.
    fs::remove(folder.path / "t.Korvandel");
  }
  // An empty input is a checked stream of no blocks, which expands to nothing:
  // a header and an end, 54 bytes.
  write_file(folder.path / "e", {});
  ASSERT_EQ(korv(folder.path, {"--rm", "e"}).exit_code, 0);
  EXPECT_EQ(fs::file_size(folder.path / "e.Korvandel"), 54u);
  EXPECT_EQ(run_tool(folder.path, {"e.Korvandel"}).exit_code, 0);
  EXPECT_TRUE(read_file(folder.path / "e").empty());
  // Needed for the same reason: the next run decompresses without -f, and the tool has just
  // written "e".
  fs::remove(folder.path / "e");
  EXPECT_EQ(korv(folder.path, {"-d", "e.Korvandel"}).exit_code, 0);
  EXPECT_TRUE(read_file(folder.path / "e").empty());

  // Blocks of one byte in two frames (a frame ends after 65,536 blocks),
  // and frames of both framing versions one after the other.
  const Bytes small = words(70000, 4);
  // 70,000 blocks of one byte fill a frame of 65,536 and leave 4,464 for a second one.
  write_file(folder.path / "s", small);
  ASSERT_EQ(korv(folder.path, {"--block-size=1", "--rm", "s"}).exit_code, 0);
  EXPECT_EQ(run_tool(folder.path, {"s.Korvandel"}).exit_code, 0);
  EXPECT_EQ(read_file(folder.path / "s"), small);
  fs::remove(folder.path / "s");
  const Bytes both = [&] {
    Bytes b = korvandel::testing_support::checked_stream_v1(small, 30000);
    const Bytes v2 = korvandel::testing_support::checked_stream(small, 30000);
    b.insert(b.end(), v2.begin(), v2.end());
    return b;
  }();
  write_file(folder.path / "m.Korvandel", both);
  EXPECT_EQ(run_tool(folder.path, {"m.Korvandel"}).exit_code, 0);
  Bytes twice = small;
  twice.insert(twice.end(), small.begin(), small.end());
  EXPECT_EQ(read_file(folder.path / "m"), twice);
  EXPECT_EQ(korv(folder.path, {"-t", "m.Korvandel"}).exit_code, 0);
}

// A small file costs little more checked than bare: a one-block file at most
// 96 bytes more, each further block at most 120 bytes; -l -v tells the
// framing's version.
TEST(KorvCheckedTest, SmallFilesStaySmallAndListingTellsTheVersion) {
  ScratchFolder folder;
  for (const size_t size : {size_t{0}, size_t{1}, size_t{292}, size_t{100000}}) {
    write_file(folder.path / "f", words(size, 5));
    // -f overwrites the f.Korvandel of the round before, and -k keeps "f" for the runs that
    // follow.
    ASSERT_EQ(korv(folder.path, {"-kf", "f"}).exit_code, 0);
    const uintmax_t checked = fs::file_size(folder.path / "f.Korvandel");
    ASSERT_EQ(korv(folder.path, {"-kf", "--no-check", "f"}).exit_code, 0);
    const uintmax_t bare = fs::file_size(folder.path / "f.Korvandel");
    EXPECT_LE(checked, bare + 96) << size;
    ASSERT_EQ(korv(folder.path, {"-kf", "--block-size=10K", "f"}).exit_code, 0);
    // Rounds up: 100,000 bytes make 10 blocks, which allows 96 + 120 * 9 = 1176 bytes over the
    // bare file. Size 0 makes 0 blocks, and the test for more than one block below keeps the
    // unsigned subtraction from wrapping.
    const uintmax_t blocks = (size + 10239) / 10240;
    ASSERT_EQ(korv(folder.path, {"-kf", "--no-check", "--block-size=10K", "f"}).exit_code, 0);
    const uintmax_t bare_blocks = fs::file_size(folder.path / "f.Korvandel");
    // The checked run comes last, so that after the loop f.Korvandel is the checked file of
    // 100,000 bytes, which the -lv below lists.
    ASSERT_EQ(korv(folder.path, {"-kf", "--block-size=10K", "f"}).exit_code, 0);
    EXPECT_LE(fs::file_size(folder.path / "f.Korvandel"),
              bare_blocks + 96 + 120 * (blocks > 1 ? blocks - 1 : 0))
        << size;
  }
  const ProgramRun one = korv(folder.path, {"-lv", "f.Korvandel"});
  EXPECT_EQ(one.exit_code, 0);
  EXPECT_NE(one.out.size(), 0u);
  const std::string listed(one.out.begin(), one.out.end());
  EXPECT_NE(listed.find("check XXH3-32, framing version 2"), std::string::npos) << listed;
  // A file of the first version says so.
  write_file(folder.path / "v1.Korvandel",
             korvandel::testing_support::checked_stream_v1(words(50000, 6), 20000));
  const ProgramRun v1 = korv(folder.path, {"-lv", "v1.Korvandel"});
  EXPECT_EQ(v1.exit_code, 0);
  const std::string old(v1.out.begin(), v1.out.end());
  EXPECT_NE(old.find("framing version 1"), std::string::npos) << old;
  // It is verified and decoded as before, on one thread and on all.
  for (const char* threads : {"-T1", "-T0"}) {
    EXPECT_EQ(korv(folder.path, {"-t", threads, "v1.Korvandel"}).exit_code, 0) << threads;
    const ProgramRun out = korv(folder.path, {"-dc", threads, "v1.Korvandel"});
    EXPECT_EQ(out.exit_code, 0) << threads;
    EXPECT_EQ(out.out, words(50000, 6)) << threads;
  }
  Bytes damaged = read_file(folder.path / "v1.Korvandel");
  // 50,000 bytes in blocks of 20,000 make three, so index 1 exists; the offsets are found in this
  // older framing just as in the newer one.
  damaged[blocks_of(damaged)[1].stream_offset + 2] ^= 0x01;
  write_file(folder.path / "v1.Korvandel", damaged);
  EXPECT_EQ(korv(folder.path, {"-t", "v1.Korvandel"}).exit_code, 1);
  // And a one-block file, which has no index, is measured by decoding it.
  write_file(folder.path / "small", words(2000, 7));
  ASSERT_EQ(korv(folder.path, {"-kf", "small"}).exit_code, 0);
  const ProgramRun small = korv(folder.path, {"-lv", "small.Korvandel"});
  const std::string small_listed(small.out.begin(), small.out.end());
  EXPECT_NE(small_listed.find("1 frame, 1 block"), std::string::npos) << small_listed;
  EXPECT_NE(small_listed.find("framing version 2"), std::string::npos) << small_listed;
}

}  // namespace
}  // namespace korvandel_cli
