/*
 * Measures the codec on one input and checks each result against a reference. The encoders and the
 * decoder run in this process; the command line tool runs as a child process on a stream written
 * to disk. Buffers and searcher workspaces are allocated and written to before a clock starts, so
 * the timed spans hold the coding work. Streams returned by the encoding functions are trimmed to
 * their real size, and the decoding functions copy them again with slack behind them. A mismatch
 * or failed run goes into a problem list as text and does not stop the suite.
 */
#include "suite_korvandel.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <thread>

#include "decoder.h"
#include "encoder.h"
#include "exhaustive_searcher.h"
#include "occurrence_searcher.h"
#include "parallel_encoder.h"
#include "stream_format.h"
#include "window_searcher.h"

namespace korvandel::suite {
namespace {

// Input bytes with spare bytes behind them, as the tool loads a file.
std::vector<uint8_t> with_slack(const uint8_t* bytes, size_t count) {
  // The zeroed slack lies beyond `count`. Callers hand on `count` and not the buffer's size, so
  // the slack never counts as input.
  std::vector<uint8_t> buffer(count + DECODE_READ_SLACK, 0);
  // An empty input may come with a null pointer, which memcpy must not be given even for zero
  // bytes.
  if (count > 0) std::memcpy(buffer.data(), bytes, count);
  return buffer;
}

// What a searcher keeps. The fast searcher's workspace is allocated and
// touched before the clock starts, as the tool does: the first-touch page
// faults of a fresh block stay out of the timing (lz4's and zstd's benchmark
// modes set up their state once, outside theirs), while the searcher's own
// clearing of its tables, which every encoding does, counts.
struct SearchContext {
  ExhaustiveSearchState exhaustive;
  // Stays null for the exhaustive searcher. The fast one is handed the raw pointer, so the context
  // has to outlive the searcher made from it.
  std::unique_ptr<uint8_t[]> workspace;
};

// The untimed half of setting up a search; make_searcher is the timed half. Both must get the same
// input, size and `fast`, since the workspace is sized from `input_size` and exists only when
// `fast` is set.
void prepare_search(SearchContext& context, const uint8_t* input, uint32_t input_size, bool fast) {
  context.exhaustive.input = input;
  if (fast) {
    const size_t size = occurrence_searcher_workspace_size(input_size);
    // A plain new[] leaves the bytes unwritten, so the pages may not be mapped yet. The memset
    // writes them all here, before the caller reads the clock.
    context.workspace.reset(new uint8_t[size]);
    std::memset(context.workspace.get(), 0, size);
  }
}

// Called after the clock starts, so whatever the searcher does to set itself up is part of the
// measured time. `seed` matters only to the fast searcher.
WindowSearcher make_searcher(SearchContext& context, const uint8_t* input, uint32_t input_size,
                             bool fast, uint64_t seed) {
  if (fast) return make_occurrence_searcher(input, input_size, context.workspace.get(), seed);
  return make_exhaustive_searcher(context.exhaustive);
}

// Memory from std::aligned_alloc has to go back through std::free; the default deleter would call
// delete[] on it.
struct FreeDeleter {
  void operator()(uint8_t* pointer) const { std::free(pointer); }
};
using AlignedBuffer = std::unique_ptr<uint8_t[], FreeDeleter>;

// A 64-byte aligned copy of `count` bytes followed by `slack` zero bytes.
// The timed buffers are aligned alike because memcpy's speed here depends on
// how source and destination sit against each other: with rep movsb, a
// destination a few bytes off the source's alignment copies up to 15 times
// slower between 100 KB and 1 MB, which would make the yardstick a lottery of
// heap placement.
AlignedBuffer aligned_copy(const uint8_t* bytes, size_t count, size_t slack) {
  // Rounds up to a multiple of 64, as aligned_alloc expects, and adds one more block so that the
  // size is never zero. For 100 bytes and no slack: 163 / 64 = 2, so 128 + 64 = 192 bytes.
  const size_t size = (count + slack + 63) / 64 * 64 + 64;
  AlignedBuffer buffer(static_cast<uint8_t*>(std::aligned_alloc(64, size)));
  if (!buffer) {
    std::fprintf(stderr, "korvandel_corpus_suite: out of memory\n");
    std::exit(2);
  }
  // `bytes` is null when a caller wants only a zeroed buffer, which it asks for with a `count` of
  // 0 and the length as slack.
  if (count > 0) std::memcpy(buffer.get(), bytes, count);
  // Clears the slack and the rounding together, which also touches those pages before any timing.
  std::memset(buffer.get() + count, 0, size - count);
  return buffer;
}

}  // namespace

// Each run builds a new context outside the clock, then times making the searcher and encoding as
// one span. The first stream is the reference for the later runs, so with `runs` at 1 nothing is
// compared.
std::vector<uint8_t> timed_encode(const uint8_t* bytes, uint32_t count, bool fast, int runs,
                                  Rate& rate, std::vector<std::string>& problems,
                                  const char* what) {
  const std::vector<uint8_t> input = with_slack(bytes, count);
  std::vector<uint8_t> stream(max_encoded_size(count) + DECODE_READ_SLACK, 0);
  std::vector<uint8_t> again(stream.size(), 0);
  std::vector<double> times;
  uint32_t stream_size = 0;
  for (int run = 0; run < runs; ++run) {
    SearchContext context;
    prepare_search(context, input.data(), count, fast);
    // random_device yields 32 bits a draw, so two draws fill the seed. As it changes with each
    // run, the comparison below also shows that the fast encoder's stream does not depend on it.
    const uint64_t seed = (uint64_t{std::random_device{}()} << 32) | std::random_device{}();
    // Later runs write to `again`, so the reference stream stays intact for the comparison and for
    // the caller.
    uint8_t* const target = run == 0 ? stream.data() : again.data();
    const Clock::time_point start = Clock::now();
    const WindowSearcher searcher = make_searcher(context, input.data(), count, fast, seed);
    const uint32_t written = encode_buffer_with(input.data(), count, target, searcher);
    times.push_back(seconds_since(start));
    if (run == 0) {
      // The sizes are compared first, so memcmp runs only over a length that both streams have.
      stream_size = written;
    } else if (written != stream_size || std::memcmp(target, stream.data(), written) != 0) {
      problems.push_back(std::string(what) + ": a repeated encoding wrote a different stream");
    }
  }
  rate = Rate{static_cast<double>(count), median_of(times)};
  stream.resize(stream_size);
  return stream;
}

// Contender 0 is the one-thread fast encoder, and contender i uses thread_counts[i - 1]. The
// rounds are the outer loop, so a slow spell on the machine is shared among the contenders instead
// of falling on one.
std::vector<uint8_t> time_encoders(const uint8_t* bytes, uint32_t count,
                                   const SuiteOptions& options, FileRow& row) {
  const std::vector<uint8_t> input = with_slack(bytes, count);
  std::vector<uint8_t> stream(max_encoded_size(count) + DECODE_READ_SLACK, 0);
  std::vector<uint8_t> again(stream.size(), 0);
  const size_t contenders = 1 + options.thread_counts.size();
  std::vector<std::vector<double>> times(contenders);
  uint32_t stream_size = 0;
  for (int run = 0; run < options.encode_runs; ++run) {
    for (size_t contender = 0; contender < contenders; ++contender) {
      const uint64_t seed = (uint64_t{std::random_device{}()} << 32) | std::random_device{}();
      // Just the very first encoding of all goes to `stream`; everything after it, parallel
      // streams included, is compared with that one.
      uint8_t* const target = run == 0 && contender == 0 ? stream.data() : again.data();
      uint32_t written;
      if (contender == 0) {
        SearchContext context;
        prepare_search(context, input.data(), count, true);
        const Clock::time_point start = Clock::now();
        const WindowSearcher searcher = make_searcher(context, input.data(), count, true, seed);
        written = encode_buffer_with(input.data(), count, target, searcher);
        times[contender].push_back(seconds_since(start));
      } else {
        const unsigned asked = options.thread_counts[contender - 1];
        // A count of 0 asks for all cores. hardware_concurrency may return 0 when it cannot tell,
        // hence the lower bound of 1. Planning and workspace setup stay outside the clock, as for
        // contender 0.
        const ParallelPlan plan = plan_parallel_encoding(
            count, asked != 0 ? asked : std::max(1u, std::thread::hardware_concurrency()), 0);
        const std::unique_ptr<uint8_t[]> workspace(new uint8_t[plan.workspace_size]);
        std::memset(workspace.get(), 0, plan.workspace_size);
        const Clock::time_point start = Clock::now();
        written = encode_parallel(input.data(), count, target, plan, workspace.get(), seed);
        times[contender].push_back(seconds_since(start));
      }
      if (run == 0 && contender == 0) {
        stream_size = written;
      } else if (written != stream_size || std::memcmp(target, stream.data(), written) != 0) {
        row.problems.push_back(
            contender == 0
                ? std::string("fast encoder: a repeated encoding wrote a different stream")
                : "STREAM MISMATCH: the parallel encoder on " +
                      std::to_string(options.thread_counts[contender - 1]) +
                      " threads (0: all) differs from the one-thread stream");
      }
    }
  }
  row.encode = Rate{static_cast<double>(count), median_of(times[0])};
  // Entry t must belong to thread_counts[t], because the table reads the speeds by that index; old
  // entries would shift them.
  row.threaded.clear();
  for (size_t contender = 1; contender < contenders; ++contender) {
    row.threaded.push_back(Rate{static_cast<double>(count), median_of(times[contender])});
  }
  stream.resize(stream_size);
  return stream;
}

// The decoder is told the stream's true size but the output's full capacity, write slack included.
// The produced size must equal `count` before the bytes are compared, so a short or long result
// fails even if its beginning matches.
bool round_trips(const std::vector<uint8_t>& stream, const uint8_t* original, size_t count) {
  std::vector<uint8_t> padded = stream;
  padded.resize(stream.size() + DECODE_READ_SLACK, 0);
  std::vector<uint8_t> output(count + DECODE_WRITE_SLACK, 0);
  const DecodeResult result = decode_buffer(padded.data(), static_cast<uint32_t>(stream.size()),
                                            output.data(), output.size());
  return result.status == DecodeStatus::ok && result.produced == count &&
         (count == 0 || std::memcmp(output.data(), original, count) == 0);
}

void time_decode_and_copy(const std::vector<uint8_t>& stream, const uint8_t* original, size_t count,
                          const SuiteOptions& options, FileRow& row) {
  const AlignedBuffer padded = aligned_copy(stream.data(), stream.size(), DECODE_READ_SLACK);
  const AlignedBuffer output = aligned_copy(nullptr, 0, count + DECODE_WRITE_SLACK);
  const size_t output_capacity = count + DECODE_WRITE_SLACK;
  const AlignedBuffer copy_source = aligned_copy(original, count, 0);
  const AlignedBuffer copy_target = aligned_copy(nullptr, 0, count);
  const auto stream_size = static_cast<uint32_t>(stream.size());
  // Once a pass fails this stays false, warm-up passes included. The passes check only status and
  // size, which keeps a byte comparison out of the timing.
  bool decode_ok = true;

  const auto decode_passes = [&](int passes) {
    const Clock::time_point start = Clock::now();
    for (int pass = 0; pass < passes; ++pass) {
      const DecodeResult result =
          decode_buffer(padded.get(), stream_size, output.get(), output_capacity);
      decode_ok &= result.status == DecodeStatus::ok && result.produced == count;
      keep_alive(output.get());
    }
    return seconds_since(start);
  };
  const auto copy_passes = [&](int passes) {
    const Clock::time_point start = Clock::now();
    for (int pass = 0; pass < passes; ++pass) {
      // Nothing here reads the copy afterwards, so a compiler could drop it as dead; keep_alive is
      // given the target after each pass for that reason.
      std::memcpy(copy_target.get(), copy_source.get(), count);
      keep_alive(copy_target.get());
    }
    return seconds_since(start);
  };
  // One warm-up pass each touches every page; it also tells how many passes
  // fill a sample.
  const auto passes_for = [&](double one_pass) {
    // With 0.1 s per sample and 0.004 s per pass this gives 25 passes. The floor of 1e-9 avoids a
    // division by zero when the clock saw no time pass, and the clamp keeps at least one pass and
    // a count that fits an int.
    return static_cast<int>(
        std::clamp(options.sample_seconds / std::max(one_pass, 1e-9), 1.0, 1e7));
  };
  // The first pass of each kind pays for cold pages and caches and its time is thrown away; the
  // second one sets the number of passes.
  decode_passes(1);
  copy_passes(1);
  const int decode_count = passes_for(decode_passes(1));
  const int copy_count = passes_for(copy_passes(1));

  std::vector<double> decode_times;
  std::vector<double> copy_times;
  for (int sample = 0; sample < options.decode_samples; ++sample) {
    // Divided by the number of passes, so a sample is the time of one pass and can be paired with
    // `count` bytes below.
    decode_times.push_back(decode_passes(decode_count) / decode_count);
    copy_times.push_back(copy_passes(copy_count) / copy_count);
  }
  row.decode = Rate{static_cast<double>(count), median_of(decode_times)};
  row.copy = Rate{static_cast<double>(count), median_of(copy_times)};
  // The output holds what the last pass wrote, so the bytes are compared once, after all timing is
  // over.
  if (!decode_ok || (count > 0 && std::memcmp(output.get(), original, count) != 0)) {
    row.problems.push_back("decode_buffer did not give back the input in the timed passes");
  }
}

// The tool is given tool-input.Korvandel and its result is looked for under the same name without
// the extension. The speed is read from its printed output, the correctness from the file it
// leaves.
void run_tool_benchmark(const std::vector<uint8_t>& stream, const uint8_t* original, size_t count,
                        const fs::path& scratch, const SuiteOptions& options, FileRow& row) {
  const fs::path decoded = scratch / "tool-input";
  const fs::path compressed = scratch / "tool-input.Korvandel";
  // A file left by an earlier run could otherwise pass for this run's result if the tool wrote
  // none.
  fs::remove(decoded);
  if (!write_file(compressed, stream.data(), stream.size())) {
    row.problems.push_back("could not write " + compressed.string());
    return;
  }
  int status;
  const std::string output =
      run_command(shell_quoted(options.tool_path) + " " + shell_quoted(compressed) + " x", status);
  const std::string marker = "RAM-to-RAM performance: ";
  const size_t at = output.find(marker);
  if (status != 0 || at == std::string::npos) {
    row.problems.push_back("the tool's benchmark run failed (exit status " +
                           std::to_string(status) + ")");
    return;
  }
  // strtod reads the number right behind the marker and stops at the first character that cannot
  // belong to it.
  row.tool_mibs = std::strtod(output.c_str() + at + marker.size(), nullptr);
  std::vector<uint8_t> written;
  if (!read_file(decoded, written) || written.size() != count ||
      (count > 0 && std::memcmp(written.data(), original, count) != 0)) {
    row.problems.push_back("the tool's decompressed file differs from the input");
  }
  fs::remove(decoded);
  fs::remove(compressed);
}

}  // namespace korvandel::suite
