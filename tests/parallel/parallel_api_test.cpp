// compress_with_options() on several threads, through the public header: the
// stream, counters and progress of compress(), whatever the thread count, and
// the workspace and memory limit as the header states them.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "korvandel/korvandel.hpp"
#include "parallel_encoder.h"
#include "support/generated_inputs.h"

namespace korvandel {
namespace {

using Bytes = std::vector<uint8_t>;

// Past the far window, with literal stretches, long enough for many threads.
Bytes mixed_input() {
  // The three stretches add up to 2,600,000 bytes, with the noise between two wordy parts, so
  // matches and literal runs meet on both sides of it.
  Bytes input = testing_support::wordy_bytes(1500000, 1);
  const Bytes noise = testing_support::random_bytes(200000, 256, 2);
  input.insert(input.end(), noise.begin(), noise.end());
  const Bytes more = testing_support::wordy_bytes(900000, 3);
  input.insert(input.end(), more.begin(), more.end());
  return input;
}

// All that one call yields, kept together so that two runs can be compared field by field. The
// stream is empty unless the status is ok.
struct Outcome {
  CodecResult result;
  Bytes stream;
  EncodeStats stats;
  std::vector<size_t> progress;
  bool reports_off_the_calling_thread = false;
};

// The context behind log_progress(). It owns nothing: the outcome it points to must outlive the
// compress call.
struct ProgressLog {
  Outcome* outcome;
  std::thread::id caller;
};

void log_progress(void* context, size_t position, size_t) {
  ProgressLog& log = *static_cast<ProgressLog*>(context);
  log.outcome->progress.push_back(position);
  // The flag is only ever set, so one report from another thread marks the whole run.
  if (std::this_thread::get_id() != log.caller) log.outcome->reports_off_the_calling_thread = true;
}

// Options come by value because progress and stats are overwritten here to point into the local
// outcome; whatever the caller set for those two is lost, and the rest is passed on.
Outcome compress_on(const Bytes& input, CompressOptions options, size_t capacity) {
  Outcome o;
  o.stream.resize(capacity);
  ProgressLog log{&o, std::this_thread::get_id()};
  options.progress = ProgressSink{&log, log_progress};
  options.stats = &o.stats;
  o.result = compress_with_options(input.data(), input.size(), o.stream.data(), capacity, options);
  // A failed call's size is not a count of bytes written: the tests below expect the room that was
  // needed. Hence the stream is emptied instead of cut to it.
  o.stream.resize(o.result.status == CodecStatus::ok ? o.result.size : 0);
  return o;
}

CompressOptions on_threads(unsigned threads) {
  CompressOptions options;
  options.threads = threads;
  return options;
}

// The ASSERT leaves only this helper, so the calling test goes on to its next case.
void expect_same_outcome(const Outcome& got, const Outcome& want) {
  ASSERT_EQ(got.result.status, CodecStatus::ok);
  EXPECT_EQ(got.result.size, want.result.size);
  // Compared as a bool, so that a mismatch does not print megabytes of bytes.
  EXPECT_TRUE(got.stream == want.stream);
  EXPECT_EQ(got.stats.full_literal_runs, want.stats.full_literal_runs);
  EXPECT_EQ(got.stats.tiny_window_tiny_matches, want.stats.tiny_window_tiny_matches);
  EXPECT_EQ(got.stats.tiny_window_short_matches, want.stats.tiny_window_short_matches);
  EXPECT_EQ(got.progress, want.progress);
  EXPECT_FALSE(got.reports_off_the_calling_thread);
}

TEST(CompressOptionsTest, EveryThreadCountGivesTheStreamOfCompress) {
  const Bytes input = mixed_input();
  Bytes plain(compress_bound(input.size()));
  const CodecResult r = compress(input.data(), input.size(), plain.data(), plain.size());
  ASSERT_EQ(r.status, CodecStatus::ok);
  plain.resize(r.size);
  const Outcome want = compress_on(input, on_threads(1), compress_bound(input.size()));
  ASSERT_TRUE(want.stream == plain);
  // One report for each full stride; the division drops a last partial stride.
  EXPECT_EQ(want.progress.size(), input.size() / PROGRESS_STRIDE);
  for (const unsigned threads : {0u, 2u, 3u, 7u, 15u, 32u}) {
    SCOPED_TRACE(threads);
    expect_same_outcome(compress_on(input, on_threads(threads), compress_bound(input.size())),
                        want);
  }
  // An output with less room than the bound: through a scratch buffer when
  // the stream fits, refused with its size when it does not.
  expect_same_outcome(compress_on(input, on_threads(4), want.stream.size()), want);
  // One byte short of the stream: the size must still come back whole, so that a caller can retry
  // with it.
  const Outcome refused = compress_on(input, on_threads(4), want.stream.size() - 1);
  EXPECT_EQ(refused.result.status, CodecStatus::output_too_small);
  EXPECT_EQ(refused.result.size, want.stream.size());
}

TEST(CompressOptionsTest, MemoryLimitLowersTheThreadCountThenRefuses) {
  const Bytes input = mixed_input();
  const size_t one = compress_options_workspace_size(input.size(), 1);
  const size_t four = compress_options_workspace_size(input.size(), 4);
  EXPECT_EQ(one, compress_workspace_size(input.size()));
  // Without this gap the limits below would not run from four threads' needs down to one's.
  ASSERT_LT(one, four);
  const Outcome want = compress_on(input, on_threads(1), compress_bound(input.size()));
  // From just enough for four threads, through one byte too little for them, down to the least
  // that is accepted. Only the outcome is compared, not the thread count used.
  for (const size_t limit : {four, four - 1, one + 1, one}) {
    SCOPED_TRACE(limit);
    CompressOptions options = on_threads(4);
    options.memory_limit = limit;
    expect_same_outcome(compress_on(input, options, compress_bound(input.size())), want);
  }
  CompressOptions options = on_threads(4);
  options.memory_limit = one - 1;
  const Outcome refused = compress_on(input, options, compress_bound(input.size()));
  EXPECT_EQ(refused.result.status, CodecStatus::workspace_too_small);
  // The size names the smallest limit that would have worked, not the needs of the four threads
  // asked for.
  EXPECT_EQ(refused.result.size, one);
}

TEST(CompressOptionsTest, CallerWorkspaceServesTheThreadsItWasSizedFor) {
  const Bytes input = mixed_input();
  const Outcome want = compress_on(input, on_threads(1), compress_bound(input.size()));
  const size_t needed = compress_options_workspace_size(input.size(), 3);
  const std::unique_ptr<uint8_t[]> workspace(new uint8_t[needed]);
  // Filled with a nonzero pattern so that code counting on zeroed memory would show up.
  std::memset(workspace.get(), 0xC3, needed);
  // Used again and again, also by fewer threads: nothing hangs over.
  for (const unsigned threads : {3u, 3u, 2u, 1u}) {
    SCOPED_TRACE(threads);
    CompressOptions options = on_threads(threads);
    options.workspace = workspace.get();
    options.workspace_size = needed;
    expect_same_outcome(compress_on(input, options, compress_bound(input.size())), want);
  }
  CompressOptions options = on_threads(3);
  options.workspace = workspace.get();
  // Unlike a memory limit, a workspace one byte short does not lower the thread count: the call
  // refuses and names the three threads' needs.
  options.workspace_size = needed - 1;
  const Outcome refused = compress_on(input, options, compress_bound(input.size()));
  EXPECT_EQ(refused.result.status, CodecStatus::workspace_too_small);
  EXPECT_EQ(refused.result.size, needed);
}

TEST(CompressOptionsTest, WorkspaceSizeByThreadCount) {
  for (const size_t size :
       {size_t{0}, size_t{1000}, size_t{3} << 20, size_t{100} << 20, MAX_BUFFER_SIZE}) {
    SCOPED_TRACE(size);
    // 0 counts the CPUs this process may run on, not the machine's.
    const unsigned cores = usable_cpu_count();
    // A CPU count of 0 is sized as one thread.
    EXPECT_EQ(compress_options_workspace_size(size, 0),
              compress_options_workspace_size(size, cores == 0 ? 1 : cores));
    EXPECT_EQ(compress_options_workspace_size(size, 1), compress_workspace_size(size));
    // Starts over for each input size. The thread counts must stay in ascending order, as each
    // size is compared with the one before; equal sizes pass.
    size_t previous = 0;
    for (const unsigned threads : {1u, 2u, 4u, 8u, 15u, 64u}) {
      const size_t bytes = compress_options_workspace_size(size, threads);
      EXPECT_GE(bytes, previous) << threads;
      // The bound takes only the thread count, so it has to hold for every input size here, up to
      // MAX_BUFFER_SIZE.
      EXPECT_LE(bytes, parallel_workspace_bound(threads)) << threads;
      previous = bytes;
    }
  }
  // Small inputs are not worth a thread: one searcher's workspace.
  EXPECT_EQ(compress_options_workspace_size(1000, 15), compress_workspace_size(1000));
}

}  // namespace
}  // namespace korvandel
