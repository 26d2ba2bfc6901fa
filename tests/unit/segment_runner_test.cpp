// The workspace of the segmented encoders: output slots only for segments
// the input has, and the hash levels' tables advised for huge pages.
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "compression_levels.h"
#include "hash_encoder.h"
#include "segment_runner.h"
#include "support/generated_inputs.h"
#include "workspace_alignment.h"

namespace korvandel {
namespace {

constexpr uint32_t SEGMENT = MAX_LITERAL_RUN << 10;
constexpr size_t TABLE_BYTES = 4096;

size_t workspace_for(uint32_t segments, uint32_t threads) {
  return plan_segments(segments * SEGMENT, threads, SEGMENT, SEGMENT, TABLE_BYTES).workspace_size;
}

TEST(SegmentRunnerTest, WorkspaceHoldsAnOutputSlotOnlyForSegmentsTheInputHas) {
  // Four threads code up to eight segments ahead; an input of fewer is given
  // a slot a segment, each slot of the same size.
  const size_t slot = workspace_for(5, 4) - workspace_for(4, 4);
  EXPECT_GE(slot, max_encoded_size(SEGMENT));
  for (uint32_t segments = 5; segments < 8; ++segments) {
    EXPECT_EQ(workspace_for(segments + 1, 4) - workspace_for(segments, 4), slot) << segments;
  }
  EXPECT_EQ(workspace_for(9, 4), workspace_for(8, 4));
  EXPECT_EQ(workspace_for(100, 4), workspace_for(8, 4));
  // One thread codes straight into the output, whatever the input.
  EXPECT_EQ(workspace_for(1, 1), workspace_for(100, 1));
}

// The VmFlags line of the mapping of /proc/self/smaps that holds `address`.
std::string flags_of(const void* address) {
  std::ifstream smaps("/proc/self/smaps");
  const auto at = reinterpret_cast<uintptr_t>(address);
  std::string line;
  bool inside = false;
  while (std::getline(smaps, line)) {
    unsigned long from = 0;
    unsigned long to = 0;
    if (std::sscanf(line.c_str(), "%lx-%lx ", &from, &to) == 2 && line.find(':') > 8) {
      inside = from <= at && at < to;
    } else if (inside && line.rfind("VmFlags:", 0) == 0) {
      return line;
    }
  }
  return "";
}

bool advised(const void* address) {
  return flags_of(address).find(" hg") != std::string::npos;
}

struct MappedBytes {
  explicit MappedBytes(size_t bytes_wanted)
      : size(bytes_wanted),
        bytes(mmap(nullptr, bytes_wanted, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1,
                   0)) {}
  ~MappedBytes() {
    if (bytes != MAP_FAILED) munmap(bytes, size);
  }
  size_t size;
  void* bytes;
};

TEST(SegmentRunnerTest, HashTablesAreAdvisedForHugePagesAndNothingElse) {
  // Whether this kernel shows the advice at all: a mapping of the test's own.
  const MappedBytes probe(size_t{8} << 20);
  ASSERT_NE(probe.bytes, MAP_FAILED);
  auto* const probe_start = static_cast<uint8_t*>(probe.bytes);
  if (madvise(probe_start + (size_t{2} << 20), size_t{2} << 20, MADV_HUGEPAGE) != 0 ||
      !advised(probe_start + (size_t{2} << 20))) {
    GTEST_SKIP() << "this kernel takes no huge-page advice";
  }

  // Level 9 on 4 MiB: two tables of 2^21 slots, 16 MiB on one thread, in a
  // workspace of its own mapping, with 8 MiB of the test's after it.
  const std::vector<uint8_t> input = testing_support::wordy_bytes(size_t{4} << 20, 9);
  const auto size = static_cast<uint32_t>(input.size());
  const HashLevel& level = settings_for_level(DEFAULT_LEVEL).hash;
  const SegmentPlan plan = plan_hash_encoding(size, 1, 0, level);
  ASSERT_GE(plan.workspace_size, size_t{16} << 20);
  const size_t after = size_t{8} << 20;
  const MappedBytes workspace(plan.workspace_size + after);
  ASSERT_NE(workspace.bytes, MAP_FAILED);
  auto* const start = static_cast<uint8_t*>(workspace.bytes);
  EXPECT_FALSE(advised(start + (size_t{4} << 20)));
  std::vector<uint8_t> stream(max_encoded_size(size) + 16);
  const uint32_t written =
      encode_hash(input.data(), size, stream.data(), level, plan, workspace.bytes);
  ASSERT_GT(written, 0u);
  EXPECT_TRUE(advised(start + (size_t{4} << 20)));
  EXPECT_TRUE(advised(start + (size_t{12} << 20)));
  EXPECT_FALSE(advised(start + plan.workspace_size + (size_t{4} << 20)));
}

}  // namespace
}  // namespace korvandel
