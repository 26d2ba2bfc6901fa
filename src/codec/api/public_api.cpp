// The library interface of include/korvandel/korvandel.h, over the codec's
// own entry points. The decoder takes the caller's buffers as they are; the
// encoder writes without a capacity test, so a compression into less than the
// worst case goes through a scratch stream, and its match search needs a
// workspace.
#include "korvandel/korvandel_types.hpp"
#include "library_calls.h"

#if defined(__linux__)
#include <sched.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

#include "argument_checks.h"
#include "compression_levels.h"
#include "decoder.h"
#include "encoder.h"
#include "fast_encoder.h"
#include "heap_bytes.h"
#include "occurrence_searcher.h"
#include "parallel_encoder.h"
#include "planned_encoding.h"
#include "seed_mixing.h"
#include "small_input_encoder.h"
#include "stream_format.h"

namespace korvandel {
namespace {

static_assert(DECOMPRESS_OUTPUT_SLACK == DECODE_WRITE_SLACK);
static_assert(compress_bound(0) == max_encoded_size(0) &&
              compress_bound(1) == max_encoded_size(1) &&
              compress_bound(7) == max_encoded_size(7) &&
              compress_bound(8) == max_encoded_size(8) &&
              compress_bound(MAX_BUFFER_SIZE) == max_encoded_size(MAX_BUFFER_SIZE));

// The header states the per-thread bound in figures.
static_assert(PARALLEL_MAX_WORKSPACE_PER_THREAD == 33752016 &&
              PARALLEL_MAX_SHARED_WORKSPACE == 252707072);
static_assert(OCCURRENCE_SEARCHER_MAX_WORKSPACE < (size_t{97} << 20));

// The searcher's hash seed only has to be unknown to whoever chose the input,
// so that no input can be built to collide; the stream never depends on it.
// Addresses of the call's buffers and stack differ from process to process
// under address-space randomisation, and the counter makes every call differ.
uint64_t unguessable_seed(const void* input, const void* workspace) {
  static std::atomic<uint64_t> calls{0};
  const int on_stack = 0;
  uint64_t seed = splitmix64(reinterpret_cast<uintptr_t>(&on_stack));
  seed = splitmix64(seed ^ reinterpret_cast<uintptr_t>(input));
  seed = splitmix64(seed ^ reinterpret_cast<uintptr_t>(workspace));
  seed = splitmix64(seed ^ reinterpret_cast<uintptr_t>(&calls));
  return splitmix64(seed ^ calls.fetch_add(1, std::memory_order_relaxed));
}

// The plan of a level on `threads` threads, as its encoder plans it.
EncodingPlan plan_encoding(uint32_t input_size, uint32_t threads, const LevelSettings& level) {
  EncodingPlan plan{level, ParallelPlan{1, 0, 0, 0}, FastPlan{1, 0, 0}, SegmentPlan{1, 0, 0}, 1, 0};
  if (level.encoder == LevelEncoder::FAST) {
    plan.fast = plan_fast_encoding(input_size, threads, 0);
    plan.threads = plan.fast.threads;
    plan.workspace_size = plan.fast.workspace_size;
  } else if (level.encoder == LevelEncoder::HASH) {
    plan.hash = plan_hash_encoding(input_size, threads, 0, level.hash);
    plan.threads = plan.hash.threads;
    plan.workspace_size = plan.hash.workspace_size;
  } else {
    plan.parallel = level.encoder == LevelEncoder::OPTIMAL
                        ? plan_optimal_encoding(input_size, threads, 0, level.penalty)
                        : plan_parallel_encoding(input_size, threads, 0);
    plan.threads = plan.parallel.threads;
    plan.workspace_size = plan.parallel.workspace_size;
  }
  return plan;
}

}  // namespace

uint32_t encode_with_workspace(const uint8_t* input, uint32_t input_size, uint8_t* output,
                               void* workspace, const EncodingPlan& plan,
                               const CompressOptions& options, const EncodeResources& resources) {
  const bool small_greedy = plan.level.encoder == LevelEncoder::GREEDY && plan.threads <= 1 &&
                            input_size <= SMALL_INPUT_MAX;
  // Any other encoding overwrites whatever small-input tables the workspace
  // held.
  if (!small_greedy && resources.small_tables != nullptr)
    *resources.small_tables = SmallTablesState{0, 0};
  if (plan.level.encoder == LevelEncoder::FAST) {
    return encode_fast(input, input_size, output, plan.level.fast, plan.fast, workspace,
                       options.progress, options.stats, resources.pool);
  }
  if (plan.level.encoder == LevelEncoder::HASH) {
    return encode_hash(input, input_size, output, plan.level.hash, plan.hash, workspace,
                       options.progress, options.stats, resources.pool);
  }
  const uint64_t seed = unguessable_seed(input, workspace);
  if (small_greedy) {
    SmallTablesState fresh{0, 0};
    const bool kept = resources.small_tables != nullptr;
    return encode_small_input(input, input_size, output, workspace,
                              kept ? *resources.small_tables : fresh, seed, options.stats,
                              kept ? resources.small_slots_per_position : SLOTS_FOR_ONE_CALL);
  }
  // A one-thread plan runs on the calling thread alone, as the tool does.
  return encode_parallel(input, input_size, output, plan.parallel, workspace, seed,
                         options.progress, options.stats, nullptr, resources.pool);
}

uint32_t threads_asked(unsigned threads) {
  return threads != 0 ? threads : detail::usable_cpu_count();
}

EncodingPlan plan_within(size_t input_size, unsigned threads, size_t memory_limit, int level) {
  const auto size = static_cast<uint32_t>(std::min(input_size, MAX_BUFFER_SIZE));
  const LevelSettings settings = settings_for_level(level);
  // An input too short to share goes to one thread whatever the count, which
  // is then not worth asking the system for (a system call on every call).
  const uint32_t asked = size < 2 * MIN_INPUT_PER_THREAD ? 1 : threads_asked(threads);
  EncodingPlan plan = plan_encoding(size, asked, settings);
  while (memory_limit != 0 && plan.workspace_size > memory_limit && plan.threads > 1) {
    plan = plan_encoding(size, plan.threads - 1, settings);
  }
  // A small input on one thread goes to the small-input encoder at the
  // default level, whose tables take more room than the searcher's for some
  // sizes.
  if (settings.encoder == LevelEncoder::GREEDY && plan.threads <= 1 && size <= SMALL_INPUT_MAX)
    plan.workspace_size =
        std::max(plan.workspace_size, small_input_workspace_size(size, SLOTS_FOR_ONE_CALL));
  return plan;
}

namespace {

// The decoder's capacity, capped so that no result above MAX_BUFFER_SIZE can
// come out of it as a success.
size_t decode_limit(size_t output_capacity) {
  return std::min(output_capacity, MAX_BUFFER_SIZE);
}

// Tells a stream the decoder found valid so far but too big for its output
// apart: broken further on, beyond what the library hands out, or simply
// bigger than the caller's room, which then needs its decoded size.
CodecResult classify_overflow(const StreamMeasure& measure) {
  if (!measure.valid) return {CodecStatus::invalid_stream, 0};
  if (measure.decoded_size > MAX_BUFFER_SIZE) return {CodecStatus::too_large, 0};
  return {CodecStatus::output_too_small, static_cast<size_t>(measure.decoded_size)};
}

}  // namespace

unsigned detail::version_number() {
  return KORVANDEL_VERSION_NUMBER;
}

const char* detail::version_string() {
  return KORVANDEL_VERSION_STRING;
}

unsigned detail::usable_cpu_count() {
#if defined(__linux__)
  // The affinity mask, which taskset, cpusets and containers narrow; a mask
  // for more than the 1024 CPUs of a cpu_set_t needs a larger set.
  for (int cpus = 1024; cpus <= (1 << 22); cpus *= 2) {
    cpu_set_t* const set = CPU_ALLOC(cpus);
    if (set == nullptr) break;
    const size_t bytes = CPU_ALLOC_SIZE(cpus);
    CPU_ZERO_S(bytes, set);
    const bool told = sched_getaffinity(0, bytes, set) == 0;
    const int error = errno;
    const int count = told ? CPU_COUNT_S(bytes, set) : 0;
    CPU_FREE(set);
    if (count > 0) return static_cast<unsigned>(count);
    if (told || error != EINVAL) break;
  }
#endif
  const unsigned cores = std::thread::hardware_concurrency();
  return cores == 0 ? 1 : cores;
}

const char* detail::status_name(CodecStatus status) {
  switch (status) {
    case CodecStatus::ok:
      return "ok";
    case CodecStatus::invalid_stream:
      return "invalid stream";
    case CodecStatus::output_too_small:
      return "output too small";
    case CodecStatus::too_large:
      return "too large";
    case CodecStatus::out_of_memory:
      return "out of memory";
    case CodecStatus::invalid_argument:
      return "invalid argument";
    case CodecStatus::workspace_too_small:
      return "workspace too small";
    case CodecStatus::callback_failed:
      return "callback failed";
    case CodecStatus::check_failed:
      return "check failed";
    case CodecStatus::incomplete_stream:
      return "incomplete stream";
  }
  return "unknown status";
}

size_t detail::compress_workspace_size(size_t input_size) {
  return plan_within(input_size, 1, 0, EXACT_LEVEL).workspace_size;
}

size_t detail::compress_options_workspace_size(size_t input_size, unsigned threads) {
  return compress_options_workspace_size(input_size, threads, 0);
}

size_t detail::compress_options_workspace_size(size_t input_size, unsigned threads, int level) {
  return plan_within(input_size, threads, 0, resolve_level(level)).workspace_size;
}

CompressPlan detail::compress_plan(size_t input_size, const CompressOptions& options) {
  const int level = resolve_level(options.level);
  const auto plan = plan_within(input_size, options.threads, options.memory_limit, level);
  return CompressPlan{plan.threads, plan.workspace_size, level, level_method(level)};
}

CodecResult detail::compress_with_options(const void* input, size_t input_size, void* output,
                                          size_t output_capacity, const CompressOptions& options) {
  const CodecStatus checked = check_compression_buffers(input, input_size, output, output_capacity,
                                                        options.workspace, options.workspace_size);
  if (checked != CodecStatus::ok) return {checked, 0};
  if (options.stats != nullptr) *options.stats = EncodeStats{0, 0, 0};
  if (input_size == 0) return {CodecStatus::ok, 0};
  const int level = resolve_level(options.level);
  EncodingPlan plan = plan_within(input_size, options.threads, options.memory_limit, level);
  const size_t workspace_needed = plan.workspace_size;
  if (options.memory_limit != 0 && options.memory_limit < workspace_needed)
    return {CodecStatus::workspace_too_small, workspace_needed};

  void* workspace = options.workspace;
  ScratchBuffer own_workspace;
  if (workspace == nullptr) {
    own_workspace = allocate_bytes(plan.workspace_size);
    // Fewer threads need less: short of memory (a ulimit -v, a full machine),
    // the same stream comes slower rather than not at all.
    while (own_workspace == nullptr && plan.threads > 1) {
      plan = plan_within(input_size, plan.threads / 2, 0, level);
      own_workspace = allocate_bytes(plan.workspace_size);
    }
    if (own_workspace == nullptr) return {CodecStatus::out_of_memory, 0};
    workspace = own_workspace.get();
  } else if (options.workspace_size < workspace_needed) {
    return {CodecStatus::workspace_too_small, workspace_needed};
  }

  const auto* in = static_cast<const uint8_t*>(input);
  const auto size = static_cast<uint32_t>(input_size);
  const size_t bound = compress_bound(input_size);
  if (output_capacity >= bound) {
    return {CodecStatus::ok, encode_with_workspace(in, size, static_cast<uint8_t*>(output),
                                                   workspace, plan, options)};
  }

  // The encoder has no capacity test, so a smaller output gets the stream
  // only once its real size is known.
  const ScratchBuffer scratch = allocate_bytes(bound);
  if (scratch == nullptr) return {CodecStatus::out_of_memory, 0};
  const uint32_t compressed =
      encode_with_workspace(in, size, scratch.get(), workspace, plan, options);
  if (compressed > output_capacity) return {CodecStatus::output_too_small, compressed};
  std::memcpy(output, scratch.get(), compressed);
  return {CodecStatus::ok, compressed};
}

CodecResult detail::compress_with_workspace(const void* input, size_t input_size, void* output,
                                            size_t output_capacity, void* workspace,
                                            size_t workspace_size) {
  const CodecStatus checked = check_compression_buffers(input, input_size, output, output_capacity,
                                                        workspace, workspace_size);
  if (checked != CodecStatus::ok) return {checked, 0};
  if (input_size == 0) return {CodecStatus::ok, 0};
  // Here the caller's workspace is not optional: a null one is one too small.
  if (workspace == nullptr)
    return {CodecStatus::workspace_too_small, compress_workspace_size(input_size)};
  CompressOptions options;
  options.workspace = workspace;
  options.workspace_size = workspace_size;
  return compress_with_options(input, input_size, output, output_capacity, options);
}

CodecResult detail::compress(const void* input, size_t input_size, void* output,
                             size_t output_capacity) {
  return compress_with_options(input, input_size, output, output_capacity, CompressOptions{});
}

CodecResult detail::decompress(const void* stream, size_t stream_size, void* output,
                               size_t output_capacity) {
  if (bad_pointer(stream, stream_size) || bad_pointer(output, output_capacity))
    return {CodecStatus::invalid_argument, 0};
  if (stream_size == 0) return {CodecStatus::ok, 0};
  if (stream_size > UINT32_MAX) return {CodecStatus::too_large, 0};
  if (buffers_overlap(stream, stream_size, output, output_capacity))
    return {CodecStatus::invalid_argument, 0};

  const auto* in = static_cast<const uint8_t*>(stream);
  const auto size = static_cast<uint32_t>(stream_size);
  const DecodeResult decoded =
      decode_buffer(in, size, static_cast<uint8_t*>(output), decode_limit(output_capacity));
  if (decoded.status == DecodeStatus::ok) return {CodecStatus::ok, decoded.produced};
  if (decoded.status == DecodeStatus::invalid_stream) return {CodecStatus::invalid_stream, 0};
  return classify_overflow(measure_stream(in, size));
}

CodecResult detail::decompressed_size(const void* stream, size_t stream_size) {
  if (bad_pointer(stream, stream_size)) return {CodecStatus::invalid_argument, 0};
  if (stream_size == 0) return {CodecStatus::ok, 0};
  if (stream_size > UINT32_MAX) return {CodecStatus::too_large, 0};

  const StreamMeasure measure =
      measure_stream(static_cast<const uint8_t*>(stream), static_cast<uint32_t>(stream_size));
  if (!measure.valid) return {CodecStatus::invalid_stream, 0};
  // decompress() hands out no result above MAX_BUFFER_SIZE, so its size is
  // no use to a caller either.
  if (measure.decoded_size > MAX_BUFFER_SIZE) return {CodecStatus::too_large, 0};
  return {CodecStatus::ok, static_cast<size_t>(measure.decoded_size)};
}

}  // namespace korvandel
