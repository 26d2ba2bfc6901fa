// A checked file whose header, trailers and index claim blocks of nearly
// 2 GiB while its tokens give a few bytes: korv refuses it as damaged on
// every way of decoding it, without taking memory for the claim. The
// witness is an address-space limit far below the claim times the threads:
// a reader that allocates what the file claims runs out of memory there
// and says so instead.
#include <gtest/gtest.h>
#include <korvandel/korvandel.hpp>

#include <filesystem>
#include <string>
#include <vector>

#include "cli_harness.h"
#include "framing.h"
#include "stream_format.h"

namespace korvandel_cli {
namespace {

using Bytes = std::vector<uint8_t>;

// Sanitizers reserve terabytes of address space, which no limit allows.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool SANITIZED = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool SANITIZED = true;
#else
constexpr bool SANITIZED = false;
#endif
#else
constexpr bool SANITIZED = false;
#endif

// One frame of `blocks` blocks, each the tokens of "abc" with a trailer and
// an index entry claiming `claimed` decoded bytes, the header allowing them.
Bytes claiming_frame(uint32_t claimed, size_t blocks) {
  using namespace korvandel;
  const Bytes tokens = {literal_header(3), 'a', 'b', 'c'};
  Bytes out(HEADER_SIZE + blocks * (tokens.size() + TRAILER_SIZE) + index_size(blocks));
  uint8_t* at = write_frame_header(out.data(), claimed);
  std::vector<BlockSizes> sizes;
  for (size_t k = 0; k < blocks; ++k) {
    at = std::copy(tokens.begin(), tokens.end(), at);
    at = write_block_trailer(at, claimed, block_check(tokens.data() + 1, 3));
    sizes.push_back(BlockSizes{static_cast<uint32_t>(tokens.size()), claimed});
  }
  at = write_index(at, sizes.data(), sizes.size(), uint64_t{claimed} * blocks);
  out.resize(static_cast<size_t>(at - out.data()));
  return out;
}

TEST(KorvHostileBlocksTest, HugeClaimedBlocksAreRefusedWithoutTakingTheirMemory) {
  if (SANITIZED)
    GTEST_SKIP() << "a sanitizer's shadow memory needs more address space than the limit";
  ScratchFolder folder;
  const uint32_t claimed = 0x7FFFFFF0;
  write_file(folder.path / "f.Korvandel", claiming_frame(claimed, 4));
  // 1 GiB of address space: room for korv and its threads' stacks, not for
  // one claimed block, let alone four.
  for (const std::string args :
       {"-t -T4", "-t -T1", "-dc -T4", "-dc -T1", "-d -T4 -o out", "-d -T1 -o out"}) {
    const ProgramRun run = run_program(
        "/bin/sh", folder.path,
        {"-c", "ulimit -v 1048576 && exec \"$0\" " + args + " f.Korvandel", korv_binary()});
    EXPECT_EQ(run.exit_code, 1) << args << ": " << run.err;
    EXPECT_EQ(run.err.find("memory"), std::string::npos) << args << ": " << run.err;
    EXPECT_NE(run.err.find("block 1"), std::string::npos) << args << ": " << run.err;
    EXPECT_TRUE(run.out.empty()) << args;
    EXPECT_EQ(folder_entries(folder.path), std::vector<std::string>{"f.Korvandel"}) << args;
  }
}

}  // namespace
}  // namespace korvandel_cli
