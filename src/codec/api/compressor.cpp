/*
 * Compresses whole buffers or pushed streams with memory and threads that are kept from call to
 * call. compress() goes through compress_bare(), directly or once per block by way of
 * compress_checked(), while compress_stream() gathers input in block_, codes it into held_ with
 * compress_block() and hands it out with deliver(). Both paths meet in encode(), which picks a
 * plan, grows the workspace and runs the encoder. held_ carries one piece at a time, so it must be
 * fully delivered before the next block or the stream's end is made.
 */
#include "compressor.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "block_accounting.h"
#include "compression_levels.h"
#include "library_calls.h"
#include "planned_encoding.h"

namespace korvandel::detail {

// The progress sink and the stats pointer stay in options_ and are used by later calls, so what
// they refer to must outlive those calls.
Compressor::Compressor(const CompressOptions& options, size_t block_size,
                       StreamFraming framing) noexcept
    : options_(options),
      block_size_(block_size),
      checked_(framing == StreamFraming::checked),
      frame_(static_cast<uint32_t>(block_size)) {
  // The cores are counted once, not on every call.
  options_.threads = threads_asked(options.threads);
  // encode() supplies workspace_ instead of a workspace from the caller.
  options_.workspace = nullptr;
  options_.workspace_size = 0;
}

// Takes no capacity: output must have room for compress_bound(size) bytes. Both callers see to
// that before calling.
CodecResult Compressor::encode(const uint8_t* input, uint32_t size, uint8_t* output,
                               const ProgressSink& progress, EncodeStats* stats) noexcept {
  const int level = resolve_level(options_.level);
  EncodingPlan plan = plan_within(size, options_.threads, options_.memory_limit, level);
  // A limit of 0 means none. Otherwise a plan that still exceeds the limit is refused, and the
  // size it needs is returned.
  if (options_.memory_limit != 0 && options_.memory_limit < plan.workspace_size)
    return {CodecStatus::workspace_too_small, plan.workspace_size};
  // Tables kept from call to call are never cleared again, so they may take
  // more slots, and run faster, where the memory limit leaves room.
  size_t needed = plan.workspace_size;
  // Stays at the one-call figure unless the larger tables fit the limit. small_slots and needed
  // must change together, or the encoder would be told of more slots than the workspace was sized
  // for.
  uint32_t small_slots = SLOTS_FOR_ONE_CALL;
  if (plan.level.encoder == LevelEncoder::GREEDY && plan.threads <= 1 && size <= SMALL_INPUT_MAX) {
    const size_t kept = small_input_workspace_size(size, SLOTS_FOR_KEPT_TABLES);
    if (options_.memory_limit == 0 || kept <= options_.memory_limit) {
      needed = std::max(needed, kept);
      small_slots = SLOTS_FOR_KEPT_TABLES;
    }
  }
  if (workspace_.capacity < needed) {
    // Fewer threads need less: short of memory, the same stream comes slower
    // rather than not at all, as compress_with_options() does it.
    while (!reserve(workspace_, needed, false)) {
      if (plan.threads <= 1) return {CodecStatus::out_of_memory, 0};
      plan = plan_within(size, plan.threads / 2, 0, level);
      needed = plan.workspace_size;
    }
    // A new block holds none of the tables the record speaks of.
    small_tables_ = SmallTablesState{0, 0};
  }
  WorkerPool* pool = nullptr;
  // The pool is made at the first call that needs threads and then reused.
  if (plan.threads > 1) {
    // Without memory for a pool the encoding starts threads of its own.
    if (pool_ == nullptr) pool_.reset(new (std::nothrow) WorkerPool);
    pool = pool_.get();
  }
  // A copy, so that the sinks of a single block do not replace the ones in options_.
  CompressOptions call = options_;
  call.progress = progress;
  call.stats = stats;
  return {CodecStatus::ok,
          encode_with_workspace(input, size, output, workspace_.bytes, plan, call,
                                EncodeResources{pool, &small_tables_, small_slots})};
}

CodecResult Compressor::compress(const void* input, size_t input_size, void* output,
                                 size_t output_capacity) noexcept {
  const auto* in = static_cast<const uint8_t*>(input);
  auto* out = static_cast<uint8_t*>(output);
  if (checked_) {
    return compress_checked(in, input_size, out, output_capacity, block_size_, options_.progress,
                            options_.stats, encode_checked_block, this);
  }
  // Applies to the bare form, whose size compress_bare() narrows to 32 bits. A checked input may
  // be longer, because it is cut into blocks first.
  if (input_size > MAX_BUFFER_SIZE) return {CodecStatus::too_large, 0};
  return compress_bare(in, input_size, out, output_capacity, options_.progress, options_.stats);
}

// Matches the BlockEncoder signature; self is the `this` that compress() passes as context.
CodecResult Compressor::encode_checked_block(void* self, const uint8_t* block, size_t size,
                                             uint8_t* output, size_t capacity,
                                             const ProgressSink& progress,
                                             EncodeStats* stats) noexcept {
  return static_cast<Compressor*>(self)->compress_bare(block, size, output, capacity, progress,
                                                       stats);
}

CodecResult Compressor::compress_bare(const uint8_t* input, size_t input_size, uint8_t* output,
                                      size_t output_capacity, const ProgressSink& progress,
                                      EncodeStats* stats) noexcept {
  if (stats != nullptr) *stats = EncodeStats{0, 0, 0};
  // An empty input gives an empty stream, without running the encoder or touching output.
  if (input_size == 0) return {CodecStatus::ok, 0};
  const auto size = static_cast<uint32_t>(input_size);
  const size_t bound = compress_bound(input_size);
  if (output_capacity >= bound) return encode(input, size, output, progress, stats);

  // The encoder has no capacity test, so a smaller output gets the stream
  // only once its real size is known.
  if (!reserve(scratch_, bound, false)) return {CodecStatus::out_of_memory, 0};
  const CodecResult coded = encode(input, size, scratch_.bytes, progress, stats);
  if (coded.status != CodecStatus::ok) return coded;
  // With a bound of 120 and a capacity of 100, a stream of 90 bytes is copied out, while one of
  // 110 is reported as too small with 110. compress_checked() relies on that size to go on
  // counting.
  if (coded.size > output_capacity) return {CodecStatus::output_too_small, coded.size};
  std::memcpy(output, scratch_.bytes, coded.size);
  return coded;
}

// Needs a block that is not empty and a held_ that is fully delivered, as it overwrites held_ from
// the start. Callers use only the status; the returned size leaves out the frame's records.
CodecResult Compressor::compress_block() noexcept {
  // A checked stream's block is held with the records beside it: the
  // frame's header before its first block, the trailer after each.
  const size_t before = checked_ ? frame_.before_block_room() : 0;
  const size_t after = checked_ ? frame_.after_block_room() : 0;
  if (!reserve(held_, before + compress_bound(block_fill_) + after, false))
    return {CodecStatus::out_of_memory, 0};
  // stream_input_ is still the offset of this block here; it moves on after the block is done.
  BlockProgress progress{&options_.progress, stream_input_};
  EncodeStats block_stats{0, 0, 0};
  const CodecResult coded =
      encode(block_.bytes, static_cast<uint32_t>(block_fill_), held_.bytes + before,
             block_progress_sink(options_.progress, progress), &block_stats);
  if (coded.status != CodecStatus::ok) return coded;
  size_t held = coded.size;
  if (checked_) {
    // Fills the gap of `before` bytes left ahead of the coded block, or writes nothing in an open
    // frame. Coming after the encoding, it leaves the frame unchanged when the encoder fails.
    frame_.write_before_block(held_.bytes);
    const uint8_t* const end = frame_.write_after_block(
        held_.bytes + before + coded.size, block_.bytes, static_cast<uint32_t>(block_fill_),
        static_cast<uint32_t>(coded.size));
    if (end == nullptr) return {CodecStatus::out_of_memory, 0};
    held = static_cast<size_t>(end - held_.bytes);
  }
  add_stats(stream_stats_, block_stats);
  if (options_.stats != nullptr) *options_.stats = stream_stats_;
  stream_input_ += block_fill_;
  block_fill_ = 0;
  held_start_ = 0;
  held_end_ = held;
  return coded;
}

// A room of 0 means the last block already closed its frame, so nothing is left to write. ended_
// keeps later END calls, made to fetch the rest of the output, from ending the stream again.
bool Compressor::end_checked_stream() noexcept {
  const size_t room = frame_.end_room();
  if (room != 0) {
    if (!reserve(held_, room, false)) return false;
    held_start_ = 0;
    held_end_ = static_cast<size_t>(frame_.write_end(held_.bytes) - held_.bytes);
  }
  ended_ = true;
  return true;
}

// Copies what fits and remembers the rest: with 10 bytes held and room for 4, held_start_ moves by
// 4 and 6 wait for the next call.
void Compressor::deliver(OutBuffer& output) noexcept {
  const size_t count = std::min(held_stream_bytes(), output.size - output.pos);
  if (count == 0) return;
  std::memcpy(static_cast<uint8_t*>(output.dst) + output.pos, held_.bytes + held_start_, count);
  output.pos += count;
  held_start_ += count;
}

// With CONTINUE the result is the number of bytes still held. With the other directives 0 means
// everything is out, and a caller that gets more must call again with the same directive and fresh
// output room.
CodecResult Compressor::compress_stream(InBuffer& input, OutBuffer& output,
                                        StreamDirective directive) noexcept {
  // A new stream starts its counters over.
  if (stream_input_ == 0 && block_fill_ == 0 && held_stream_bytes() == 0)
    stream_stats_ = EncodeStats{0, 0, 0};
  deliver(output);
  // A block is compressed as soon as it is full and its predecessor's stream
  // is out; until then the input waits.
  for (;;) {
    // The output is full. Compressing now would overwrite the undelivered bytes, so the remaining
    // input stays with the caller.
    if (held_stream_bytes() != 0) break;
    // Tested before the input that is left, so a block filled by the last input byte is compressed
    // in this same call, even with CONTINUE.
    if (block_fill_ == block_size_) {
      const CodecResult coded = compress_block();
      if (coded.status != CodecStatus::ok) {
        // A failure drops the whole stream, including buffered bytes that input.pos already counts
        // as taken. The next call starts a new one.
        reset_stream();
        return coded;
      }
      deliver(output);
      continue;
    }
    const size_t left = input.size - input.pos;
    if (left == 0) break;
    // The buffer grows as input arrives, so a short stream need not pay for a full block.
    if (block_fill_ == block_.capacity &&
        !reserve(block_, grown_block_capacity(block_fill_, block_size_), true)) {
      reset_stream();
      return {CodecStatus::out_of_memory, 0};
    }
    // Limited by the buffer's capacity, not by block_size_. The equality test above therefore
    // relies on block_ never being larger than a block.
    const size_t taken = std::min(left, block_.capacity - block_fill_);
    std::memcpy(block_.bytes + block_fill_, static_cast<const uint8_t*>(input.src) + input.pos,
                taken);
    block_fill_ += taken;
    input.pos += taken;
  }

  const bool all_taken = input.pos == input.size;
  // Cuts a short block, which is right only once the input is used up and held_ is free to take
  // it.
  if (directive != StreamDirective::CONTINUE && all_taken && held_stream_bytes() == 0 &&
      block_fill_ != 0) {
    const CodecResult coded = compress_block();
    if (coded.status != CodecStatus::ok) {
      reset_stream();
      return coded;
    }
    deliver(output);
  }
  // Comes after the short block above, since the closing index must count it. If that block is not
  // fully delivered, the end waits for a later call.
  if (directive == StreamDirective::END && checked_ && !ended_ && all_taken && block_fill_ == 0 &&
      held_stream_bytes() == 0) {
    if (!end_checked_stream()) {
      reset_stream();
      return {CodecStatus::out_of_memory, 0};
    }
    deliver(output);
  }
  if (directive == StreamDirective::CONTINUE) return {CodecStatus::ok, held_stream_bytes()};
  const bool flushed = all_taken && block_fill_ == 0 && held_stream_bytes() == 0;
  // 0 is kept for a finished flush, so an unfinished one reports at least 1.
  if (!flushed) return {CodecStatus::ok, std::max<size_t>(1, held_stream_bytes())};
  // Any other flush leaves the stream and its frame open, and later input continues them.
  if (directive == StreamDirective::END) reset_stream();
  return {CodecStatus::ok, 0};
}

// Keeps the buffers for the next stream. stream_stats_ is not cleared here; the zeroed counters
// make the next compress_stream() call do it.
void Compressor::reset_stream() noexcept {
  block_fill_ = 0;
  held_start_ = 0;
  held_end_ = 0;
  stream_input_ = 0;
  frame_.reset();
  ended_ = false;
}

// Adds up the buffers' capacities, not the bytes in use. The thread pool is not included.
size_t Compressor::memory() const noexcept {
  return workspace_.capacity + scratch_.capacity + block_.capacity + held_.capacity +
         frame_.memory();
}

}  // namespace korvandel::detail
