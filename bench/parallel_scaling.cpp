// How the parallel encoder scales with threads, and where its time goes.
//
// Usage: korvandel_parallel_scaling [--size=MIB] [--threads=LIST] [--runs=N] [FILE...]
//
// The input is the files given, one after another, or else every corpus file;
// with --size it is that input repeated (or cut) to MIB MiB, so that long
// inputs can be had from the corpus. Each run encodes once per thread count,
// in turn (the one-thread encoder for 1, the parallel one otherwise), so that
// a burst of load from elsewhere hits every count alike; each stream must
// equal the one-thread stream. Per thread count it prints the median MB/s,
// its ratio to one thread, and, summed over the threads of the median run,
// the seconds spent filling look-backs, answering the ladder, waiting for a
// segment to take, and in the calling thread the walk and its waits.

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "encoder.h"
#include "occurrence_searcher.h"
#include "parallel_encoder.h"
#include "stream_format.h"

#ifndef KORVANDEL_CORPUS_DIR
#define KORVANDEL_CORPUS_DIR ""
#endif

namespace korvandel {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double seconds_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

double median_of(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Where one encoding's time went, from the encoder's events: each task's
// start is kept until its end comes, and the seconds in between are summed
// per kind of task: sorting, linking, answering, waiting for answers and
// walking them.
enum Kind : uint32_t { SORTING, LINKING, PUBLISHING, ANSWERING, WAITING, WALKING, KINDS };

struct Timeline {
  std::mutex mutex;
  std::vector<Clock::time_point> started[KINDS];
  double seconds[KINDS] = {};
};

void record_event(void* context, ParallelEvent event, uint32_t task) {
  Timeline& t = *static_cast<Timeline*>(context);
  const Clock::time_point now = Clock::now();
  const std::lock_guard<std::mutex> lock(t.mutex);
  // Which kind each event starts and ends, in ParallelEvent's order; WALKING
  // ends the wait and starts the walk.
  static constexpr Kind STARTS[] = {SORTING,   KINDS, LINKING, KINDS,   PUBLISHING, KINDS,
                                    ANSWERING, KINDS, WAITING, WALKING, KINDS};
  static constexpr Kind ENDS[] = {KINDS, SORTING,   KINDS, LINKING, KINDS,  PUBLISHING,
                                  KINDS, ANSWERING, KINDS, WAITING, WALKING};
  const Kind starts = STARTS[static_cast<uint32_t>(event)];
  const Kind ends = ENDS[static_cast<uint32_t>(event)];
  if (ends != KINDS && task < t.started[ends].size()) {
    t.seconds[ends] += seconds_between(t.started[ends][task], now);
  }
  if (starts != KINDS) {
    std::vector<Clock::time_point>& column = t.started[starts];
    if (column.size() <= task) column.resize(task + 1);
    column[task] = now;
  }
}

struct Breakdown {
  double wall = 0;
  double seconds[KINDS] = {};
};

Breakdown breakdown_of(const Timeline& t, double wall) {
  Breakdown b;
  b.wall = wall;
  for (uint32_t kind = 0; kind < KINDS; ++kind) b.seconds[kind] = t.seconds[kind];
  return b;
}

struct Options {
  size_t size_mib = 0;
  std::vector<unsigned> threads = {1, 2, 4, 8, 0};
  int runs = 5;
  std::vector<std::string> files;
};

bool parse(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument.rfind("--size=", 0) == 0) {
      options.size_mib = std::strtoull(argument.c_str() + 7, nullptr, 10);
    } else if (argument.rfind("--runs=", 0) == 0) {
      options.runs = std::max(1, std::atoi(argument.c_str() + 7));
    } else if (argument.rfind("--threads=", 0) == 0) {
      options.threads.clear();
      std::stringstream list(argument.substr(10));
      std::string item;
      while (std::getline(list, item, ',')) options.threads.push_back(std::stoul(item));
    } else if (argument == "--help" || argument.rfind("--", 0) == 0) {
      std::printf(
          "Usage: korvandel_parallel_scaling [--size=MIB] [--threads=LIST] [--runs=N] "
          "[FILE...]\n"
          "  --size=MIB      the input repeated or cut to MIB MiB (default: as it is)\n"
          "  --threads=LIST  thread counts, comma-separated, 0 for every core\n"
          "                  (default 1,2,4,8,0)\n"
          "  --runs=N        encodings per thread count, median (default 5)\n"
          "Without FILE, the files of %s one after another.\n",
          KORVANDEL_CORPUS_DIR);
      return false;
    } else {
      options.files.push_back(argument);
    }
  }
  return !options.threads.empty();
}

std::vector<uint8_t> load_input(const Options& options) {
  std::vector<std::string> files = options.files;
  if (files.empty()) {
    std::error_code error;
    for (const auto& entry : fs::recursive_directory_iterator(KORVANDEL_CORPUS_DIR, error)) {
      const std::string name = entry.path().filename().string();
      if (entry.is_regular_file() && name != "README.md" && name != "SHA256SUMS" &&
          name != "COPYING") {
        files.push_back(entry.path().string());
      }
    }
    std::sort(files.begin(), files.end());
  }
  std::vector<uint8_t> input;
  for (const std::string& file : files) {
    std::ifstream in(file, std::ios::binary);
    input.insert(input.end(), std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  if (options.size_mib != 0 && !input.empty()) {
    const size_t wanted = std::min<size_t>(options.size_mib << 20, 0x7FFFFFFF);
    const size_t unit = input.size();
    input.resize(wanted);
    for (size_t at = unit; at < wanted; ++at) input[at] = input[at - unit];
  }
  return input;
}

int run(int argc, char** argv) {
  Options options;
  if (!parse(argc, argv, options)) return 2;
  const std::vector<uint8_t> input = load_input(options);
  if (input.empty()) {
    std::fprintf(stderr, "korvandel_parallel_scaling: no input\n");
    return 2;
  }
  const auto size = static_cast<uint32_t>(input.size());
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  std::vector<uint8_t> reference;
  std::vector<uint8_t> output(max_encoded_size(size));
  const size_t counts = options.threads.size();
  std::vector<std::vector<double>> times(counts);
  std::vector<std::vector<Breakdown>> breakdowns(counts);
  std::vector<ParallelPlan> plans(counts);
  bool failed = false;

  for (int run_index = 0; run_index < options.runs; ++run_index) {
    for (size_t c = 0; c < counts; ++c) {
      const unsigned threads = options.threads[c] != 0 ? options.threads[c] : cores;
      plans[c] = plan_parallel_encoding(size, threads, 0);
      const ParallelPlan& plan = plans[c];
      // Allocated and touched before the clock, as the tool's workspace is.
      const std::unique_ptr<uint8_t[]> workspace(new uint8_t[plan.workspace_size]);
      std::memset(workspace.get(), 0, plan.workspace_size);
      const uint64_t seed = (uint64_t{std::random_device{}()} << 32) | std::random_device{}();
      Timeline timeline;
      const ParallelObserver observer{&timeline, record_event};
      const Clock::time_point start = Clock::now();
      uint32_t written;
      if (threads == 1) {
        const WindowSearcher searcher =
            make_occurrence_searcher(input.data(), size, workspace.get(), seed);
        written = encode_buffer_with(input.data(), size, output.data(), searcher);
      } else {
        written = encode_parallel(input.data(), size, output.data(), plan, workspace.get(), seed,
                                  {nullptr, nullptr}, nullptr, &observer);
      }
      const double wall = seconds_between(start, Clock::now());
      times[c].push_back(wall);
      breakdowns[c].push_back(breakdown_of(timeline, wall));
      if (reference.empty()) {
        reference.assign(output.begin(), output.begin() + written);
      } else if (written != reference.size() ||
                 std::memcmp(output.data(), reference.data(), written) != 0) {
        std::fprintf(stderr, "*** %u threads: the stream differs from the first one\n", threads);
        failed = true;
      }
      std::fprintf(stderr, "run %d, %u threads: %.3f s\n", run_index + 1, threads, wall);
    }
  }

  std::printf(
      "input %u bytes, ratio %.3f, %u logical CPUs, medians of %d runs, thread counts "
      "taking turns\n\n",
      size, static_cast<double>(size) / static_cast<double>(reference.size()), cores, options.runs);
  std::printf("%7s %8s %8s %7s %9s | %8s %8s %8s %8s %8s | %8s %8s\n", "threads", "segment", "MB/s",
              "x1T", "wall s", "sort s", "link s", "publish", "answer s", "idle s", "walk s",
              "wait s");
  const double one = median_of(times[0]);
  for (size_t c = 0; c < counts; ++c) {
    const double median = median_of(times[c]);
    // The breakdown of the run whose time is the median.
    const Breakdown* chosen = &breakdowns[c][0];
    for (const Breakdown& b : breakdowns[c]) {
      if (std::abs(b.wall - median) < std::abs(chosen->wall - median)) chosen = &b;
    }
    const ParallelPlan& plan = plans[c];
    const double* const seconds = chosen->seconds;
    double busy = 0;
    for (const Kind kind : {SORTING, LINKING, PUBLISHING, ANSWERING}) busy += seconds[kind];
    const double idle = plan.threads > 1 ? plan.threads * chosen->wall - busy : 0;
    std::printf("%7u %8u %8.1f %7.2f %9.3f | %8.3f %8.3f %8.3f %8.3f %8.3f | %8.3f %8.3f\n",
                plan.threads, plan.segment_size, size / median / 1e6, one / median, median,
                seconds[SORTING], seconds[LINKING], seconds[PUBLISHING], seconds[ANSWERING], idle,
                seconds[WALKING], seconds[WAITING]);
  }
  rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  std::printf("\npeak resident set %.0f MiB; workspace of the last plan %.0f MiB\n",
              static_cast<double>(usage.ru_maxrss) / 1024,
              static_cast<double>(plans.back().workspace_size) / (1 << 20));
  return failed ? 1 : 0;
}

}  // namespace
}  // namespace korvandel

int main(int argc, char** argv) {
  return korvandel::run(argc, argv);
}
