// Decoding a checked stream's blocks on several threads:
// decompress_indexed(), decompress_indexed_memory() and decompress_checked()
// of include/korvandel/korvandel.h.
//
// The index (stream_index.cpp) says where each block's tokens and trailer
// lie and where its bytes belong in the output. No match reaches before its
// block, so any thread decodes any block on its own: each takes the next
// block not yet taken, decodes it into its own buffer (or, in memory,
// straight to its place), hashes the bytes as they come out of the decoder,
// and hands the block on only once its size and check have passed. Threads
// take blocks in order, so when blocks fail, the first of them is the one
// reported, whichever thread meets it first.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

#include "argument_checks.h"
#include "check_hash.h"
#include "decoder.h"
#include "framing.h"
#include "heap_bytes.h"
#include "korvandel/korvandel.h"
#include "parallel_decoder.h"

namespace korvandel {
namespace {

struct Failure {
  CodecStatus status;
  CheckReport report;
};

Failure no_failure() {
  return {CodecStatus::ok, {StreamFault::none, 0, NO_STREAM_FAULT}};
}

Failure read_failed() {
  return {CodecStatus::callback_failed, {StreamFault::none, 0, NO_STREAM_FAULT}};
}

// The verdict on block `number` (1 for the frame's first) once its tokens
// are decoded (`decoded`, stopped at stream offset `stopped_at` of the block,
// where the byte `stopped_byte` is) and its trailer's bytes are at `trailer`.
Failure block_verdict(const IndexedBlock& block, uint64_t number, const DecodeResult& decoded,
                      uint64_t stopped_at, uint8_t stopped_byte, const uint8_t* trailer_bytes,
                      const CheckHashState& hash, const BlockPlace& place) {
  const uint64_t trailer_offset = block.stream_offset + block.stream_size;
  if (decoded.status == DecodeStatus::invalid_stream) {
    // A no-op token among a block's tokens is framing out of place; the
    // incremental decoder reads it as a record that is not there.
    if (stopped_at < block.stream_size && is_no_op(stopped_byte)) {
      return {CodecStatus::check_failed,
              {StreamFault::bad_record, number, block.stream_offset + stopped_at}};
    }
    return {CodecStatus::invalid_stream,
            {StreamFault::bad_token, number, block.stream_offset + stopped_at}};
  }
  if (decoded.status == DecodeStatus::output_full || decoded.produced != block.decoded_size) {
    return {CodecStatus::check_failed, {StreamFault::block_size_mismatch, number, trailer_offset}};
  }
  StreamFault fault = verify_block(hash, block.decoded_size, trailer_bytes, place);
  // The index has told the trailer's size already: one that tells another
  // is a record out of place.
  if (fault == StreamFault::block_size_mismatch) fault = StreamFault::bad_record;
  if (fault != StreamFault::none)
    return {CodecStatus::check_failed, {fault, number, trailer_offset}};
  return no_failure();
}

// Where block `number` (1 for the first) of a frame of `version` stands.
BlockPlace place_of(uint32_t version, const IndexedBlock& block, uint64_t number) {
  return BlockPlace{version, number - 1, block.decoded_offset};
}

// Decodes and verifies a block whose tokens and trailer lie at `bytes`.
Failure check_block(const uint8_t* bytes, const IndexedBlock& block, uint64_t number,
                    uint32_t version, uint8_t* out) {
  const BlockPlace place = place_of(version, block, number);
  CheckHashState hash;
  start_block_check(hash, place);
  uint32_t stopped_at = 0;
  const DecodeResult decoded =
      decode_block(bytes, block.stream_size, out, block.decoded_size, hash, &stopped_at);
  const uint8_t stopped_byte = stopped_at < block.stream_size ? bytes[stopped_at] : 0;
  return block_verdict(block, number, decoded, stopped_at, stopped_byte, bytes + block.stream_size,
                       hash, place);
}

// Decodes and verifies a block read from `source` a piece at a time into
// `piece` (INDEXED_PIECE_ROOM bytes).
Failure check_block_in_pieces(const StreamSource& source, const IndexedBlock& block,
                              uint64_t number, uint32_t version, uint8_t* piece, uint8_t* out) {
  const BlockPlace place = place_of(version, block, number);
  CheckHashState hash;
  start_block_check(hash, place);
  uint64_t read = 0;      // the block's stream bytes read so far
  uint64_t consumed = 0;  // of them, those before the piece's first byte
  size_t kept = 0;        // bytes of a cut token at the piece's start
  DecodeResult decoded{0, DecodeStatus::ok};
  uint32_t stopped_at = 0;
  for (;;) {
    const auto count =
        static_cast<size_t>(std::min<uint64_t>(INDEXED_READ_PIECE, block.stream_size - read));
    if (count != 0 &&
        !source.read_at(source.context, block.stream_offset + read, piece + kept, count))
      return read_failed();
    read += count;
    const bool last = read == block.stream_size;
    const auto size = static_cast<uint32_t>(kept + count);
    decoded = decode_block_piece(piece, size, out, block.decoded_size, decoded.produced, last, hash,
                                 &stopped_at);
    if (decoded.status != DecodeStatus::ok || last) break;
    // A cut token's bytes (at most 8) begin the next piece.
    kept = size - stopped_at;
    std::memmove(piece, piece + stopped_at, kept);
    consumed += stopped_at;
  }
  const uint8_t stopped_byte = piece[stopped_at];
  uint8_t trailer[TRAILER_SIZE];
  if (decoded.status == DecodeStatus::ok &&
      !source.read_at(source.context, block.stream_offset + block.stream_size, trailer,
                      trailer_size(version))) {
    return read_failed();
  }
  return block_verdict(block, number, decoded, consumed + stopped_at, stopped_byte, trailer, hash,
                       place);
}

// What the threads of one call share.
struct Work {
  const FrameIndex& frame;
  const IndexedBlock* blocks;
  std::atomic<uint64_t> next{0};
  std::atomic<bool> stop{false};
  std::mutex mutex;
  std::condition_variable turn;
  uint64_t delivered = 0;  // in order: blocks handed on
  uint64_t failed_block = UINT64_MAX;
  Failure failure = no_failure();

  Work(const FrameIndex& f, const IndexedBlock* b) : frame(f), blocks(b) {}

  void fail(uint64_t block, const Failure& f) {
    {
      const std::lock_guard<std::mutex> lock(mutex);
      if (block < failed_block) {
        failed_block = block;
        failure = f;
      }
      stop.store(true, std::memory_order_relaxed);
    }
    turn.notify_all();
  }
};

// A thread's share: blocks until none is left or one has failed. `Io`
// decodes and verifies a block into its room (decode) and takes the verified
// block (deliver).
template <typename Io>
void decode_blocks(Work& work, Io& io) {
  for (;;) {
    if (work.stop.load(std::memory_order_relaxed)) return;
    const uint64_t i = work.next.fetch_add(1, std::memory_order_relaxed);
    if (i >= work.frame.blocks) return;
    const IndexedBlock& block = work.blocks[i];
    uint8_t* out = nullptr;
    const Failure checked = io.decode(block, i + 1, &out);
    if (checked.status != CodecStatus::ok) {
      work.fail(i, checked);
      return;
    }
    if (!io.deliver(work, i, block, out)) return;
  }
}

// Runs decode_blocks on the calling thread and up to threads - 1 more, each
// with an Io from make_io(); whatever does not start leaves its share to the
// threads that did. False when not even the calling thread's Io could be had.
template <typename MakeIo>
bool run_threads(Work& work, unsigned threads, MakeIo make_io) {
  using Io = decltype(make_io());
  const unsigned extra = threads > 1 ? threads - 1 : 0;
  const std::unique_ptr<std::thread[]> workers(new (std::nothrow) std::thread[extra]);
  unsigned started = 0;
  if (workers != nullptr) {
    for (; started < extra; ++started) {
      try {
        workers[started] = std::thread([&work, make_io]() {
          Io io = make_io();
          if (io.usable()) decode_blocks(work, io);
        });
      } catch (...) {  // std::system_error, or std::bad_alloc for the thread's state
        break;
      }
    }
  }
  Io io = make_io();
  const bool usable = io.usable();
  if (usable) decode_blocks(work, io);
  for (unsigned k = 0; k < started; ++k) workers[k].join();
  return usable || started != 0;
}

// The threads for `blocks` blocks: no more than would take turns at them in
// as many rounds (34 blocks on 15 threads take 3 rounds, which 12 threads
// take too), since each thread needs buffers of its own, tens of MiB whose
// pages cost a fault each the first time.
unsigned threads_for(unsigned threads, uint64_t blocks) {
  if (threads == 0) threads = usable_cpu_count();
  const uint64_t asked = std::max<uint64_t>(1, std::min<uint64_t>(threads, blocks));
  if (blocks == 0) return 1;
  const uint64_t rounds = (blocks + asked - 1) / asked;
  return static_cast<unsigned>((blocks + rounds - 1) / rounds);
}

// Blocks read from a source into a thread's buffers, handed to a sink.
struct SourceIo {
  const StreamSource* source;
  uint32_t version;
  const StreamSink* sink;
  SinkOrder order;
  ScratchBuffer piece;
  ScratchBuffer output;

  bool usable() const { return piece != nullptr && output != nullptr; }

  Failure decode(const IndexedBlock& block, uint64_t number, uint8_t** out) {
    *out = output.get();
    return check_block_in_pieces(*source, block, number, version, piece.get(), output.get());
  }

  bool deliver(Work& work, uint64_t i, const IndexedBlock& block, const uint8_t* out) {
    const auto failed = [&]() {
      work.fail(i, {CodecStatus::callback_failed, {StreamFault::none, 0, NO_STREAM_FAULT}});
      return false;
    };
    if (order == SinkOrder::any) {
      return sink->write_at(sink->context, block.decoded_offset, out, block.decoded_size) ||
             failed();
    }
    {
      std::unique_lock<std::mutex> lock(work.mutex);
      work.turn.wait(lock, [&]() { return work.delivered == i || work.failed_block <= i; });
      if (work.failed_block <= i) return false;
    }
    // Only the thread whose turn it is gets here, so the sink sees one call
    // at a time, in order, and the lock is not held while it works.
    if (!sink->write_at(sink->context, block.decoded_offset, out, block.decoded_size)) {
      return failed();
    }
    {
      const std::lock_guard<std::mutex> lock(work.mutex);
      ++work.delivered;
    }
    work.turn.notify_all();
    return true;
  }
};

// Blocks of a stream in memory, decoded straight to their place.
struct MemoryIo {
  const uint8_t* stream;
  uint32_t version;
  uint8_t* output;  // the frame's first output byte

  bool usable() const { return true; }

  Failure decode(const IndexedBlock& block, uint64_t number, uint8_t** out) {
    *out = output + block.decoded_offset;
    return check_block(stream + block.stream_offset, block, number, version, *out);
  }

  bool deliver(Work&, uint64_t, const IndexedBlock&, const uint8_t*) { return true; }
};

CodecResult finish(const Work& work, CheckReport* report, size_t size_when_ok) {
  if (report != nullptr) *report = work.failure.report;
  if (work.failure.status != CodecStatus::ok) return {work.failure.status, 0};
  return {CodecStatus::ok, size_when_ok};
}

void tell(CheckReport* report, StreamFault fault, uint64_t block, uint64_t offset) {
  if (report != nullptr) *report = CheckReport{fault, block, offset};
}

struct MemorySource {
  const uint8_t* bytes;
  size_t size;
};

bool read_memory(void* context, uint64_t offset, void* buffer, size_t size) {
  const auto* memory = static_cast<const MemorySource*>(context);
  if (offset > memory->size || size > memory->size - offset) return false;
  std::memcpy(buffer, memory->bytes + offset, size);
  return true;
}

// The incremental decoder's verdict on a stream in memory, decoded into the
// output as far as it goes and counted beyond.
CodecResult decode_sequentially(const uint8_t* stream, size_t stream_size, uint8_t* output,
                                size_t capacity, CheckReport* report) {
  struct FreeDecoder {
    void operator()(StreamDecoder* decoder) const { free_stream_decoder(decoder); }
  };
  const std::unique_ptr<StreamDecoder, FreeDecoder> decoder(create_stream_decoder());
  uint8_t scratch[4096];
  if (decoder == nullptr) return {CodecStatus::out_of_memory, 0};
  set_stream_checks(decoder.get(), StreamChecks::strict);
  InBuffer in{stream, stream_size, 0};
  OutBuffer out{output, capacity, 0};
  OutBuffer overflow{scratch, sizeof scratch, 0};
  uint64_t beyond = 0;  // decoded bytes that did not fit the output
  // The output while it has room, then the scratch, emptied each time.
  auto room = [&]() -> OutBuffer* {
    if (out.pos < out.size) return &out;
    beyond += overflow.pos;
    overflow.pos = 0;
    return &overflow;
  };
  CodecResult step{CodecStatus::ok, 0};
  while (step.status == CodecStatus::ok && in.pos < in.size) {
    step = decompress_stream(decoder.get(), &in, room());
  }
  if (step.status == CodecStatus::ok) {
    do {
      step = decompress_stream_end(decoder.get(), room());
    } while (step.status == CodecStatus::output_too_small);
  }
  beyond += overflow.pos;
  const StreamCheckState checks = stream_decoder_checks(decoder.get());
  if (report != nullptr) *report = checks.report;
  if (step.status != CodecStatus::ok) return {step.status, 0};
  if (checks.unchecked_bytes != 0) {
    tell(report, StreamFault::unchecked, 0, 0);
    return {CodecStatus::check_failed, 0};
  }
  if (beyond != 0) return {CodecStatus::output_too_small, static_cast<size_t>(out.pos + beyond)};
  return {CodecStatus::ok, out.pos};
}

}  // namespace

size_t decompress_indexed_memory(const FrameIndex& frame, unsigned threads) {
  const size_t per_thread = size_t{frame.largest_block} + INDEXED_PIECE_ROOM;
  return per_thread * threads_for(threads, frame.blocks);
}

CodecResult decompress_indexed(const StreamSource& source, const FrameIndex& index,
                               const IndexedBlock* blocks, const StreamSink& sink, SinkOrder order,
                               unsigned threads, CheckReport* report) {
  tell(report, StreamFault::none, 0, NO_STREAM_FAULT);
  if (source.read_at == nullptr || sink.write_at == nullptr ||
      (blocks == nullptr && index.blocks != 0) ||
      (order != SinkOrder::any && order != SinkOrder::in_order)) {
    return {CodecStatus::invalid_argument, 0};
  }
  for (uint64_t i = 0; i < index.blocks; ++i) {
    // The buffers are sized by the index's largest block.
    if (blocks[i].decoded_size > index.largest_block ||
        blocks[i].stream_size > index.largest_block_stream) {
      return {CodecStatus::invalid_argument, 0};
    }
  }
  // 0 is a record filled before it told versions: the first.
  if (index.version > FRAMING_VERSION_2) return {CodecStatus::invalid_argument, 0};
  const uint32_t version = index.version == 0 ? FRAMING_VERSION : index.version;
  if (index.blocks == 0) return {CodecStatus::ok, 0};
  Work work(index, blocks);
  const size_t output_room = index.largest_block;
  const bool ran = run_threads(work, threads_for(threads, index.blocks), [&]() {
    return SourceIo{&source,
                    version,
                    &sink,
                    order,
                    allocate_bytes(INDEXED_PIECE_ROOM),
                    allocate_bytes(output_room)};
  });
  if (!ran) return {CodecStatus::out_of_memory, 0};
  return finish(work, report, static_cast<size_t>(index.decoded_size));
}

CodecResult decompress_checked(const void* stream, size_t stream_size, void* output,
                               size_t output_capacity, unsigned threads, CheckReport* report) {
  tell(report, StreamFault::none, 0, NO_STREAM_FAULT);
  // Threads write the output while others still read the stream: a shared
  // byte would be decoded from what another block has just written.
  if (bad_pointer(stream, stream_size) || bad_pointer(output, output_capacity) ||
      buffers_overlap(stream, stream_size, output, output_capacity))
    return {CodecStatus::invalid_argument, 0};
  const auto* const bytes = static_cast<const uint8_t*>(stream);
  auto* const out = static_cast<uint8_t*>(output);
  MemorySource memory{bytes, stream_size};
  const StreamSource source{&memory, read_memory};
  StreamIndex whole{};
  const CodecResult found = read_stream_index(source, stream_size, &whole, report);
  if (found.status != CodecStatus::ok) return found;
  if (whole.frames == 0 || whole.checked_offset != 0)
    return decode_sequentially(bytes, stream_size, out, output_capacity, report);
  if (whole.decoded_size > output_capacity)
    return {CodecStatus::output_too_small, static_cast<size_t>(whole.decoded_size)};

  // The frames from the end back, then each in order with its blocks.
  const ScratchBuffer frame_memory =
      allocate_bytes(static_cast<size_t>(whole.frames) * sizeof(FrameIndex));
  const ScratchBuffer block_memory =
      allocate_bytes(static_cast<size_t>(std::min<uint64_t>(whole.blocks, CHECKED_FRAME_BLOCKS)) *
                     sizeof(IndexedBlock));
  if (frame_memory == nullptr || block_memory == nullptr) return {CodecStatus::out_of_memory, 0};
  auto* const frames = reinterpret_cast<FrameIndex*>(frame_memory.get());
  uint64_t end = stream_size;
  for (uint64_t k = whole.frames; k-- > 0;) {
    const CodecResult read = read_frame_index(source, end, &frames[k], nullptr, 0, report);
    if (read.status != CodecStatus::ok && read.status != CodecStatus::output_too_small)
      return {read.status, 0};
    end = frames[k].frame_offset;
  }
  size_t capacity = static_cast<size_t>(std::min<uint64_t>(whole.blocks, CHECKED_FRAME_BLOCKS));
  ScratchBuffer larger;
  uint64_t base = 0;
  uint64_t blocks_before = 0;
  for (uint64_t k = 0; k < whole.frames; ++k) {
    auto* blocks = reinterpret_cast<IndexedBlock*>(block_memory.get());
    if (frames[k].blocks > capacity) {
      // A frame of another writer, with more blocks than this library's.
      larger = allocate_bytes(static_cast<size_t>(frames[k].blocks) * sizeof(IndexedBlock));
      if (larger == nullptr) return {CodecStatus::out_of_memory, 0};
      blocks = reinterpret_cast<IndexedBlock*>(larger.get());
    }
    FrameIndex frame{};
    const CodecResult read =
        read_frame_index(source, frames[k].frame_offset + frames[k].frame_size, &frame, blocks,
                         static_cast<size_t>(frames[k].blocks), report);
    if (read.status != CodecStatus::ok) return {read.status, 0};
    Work work(frame, blocks);
    run_threads(work, threads_for(threads, frame.blocks), [&]() {
      return MemoryIo{bytes, frame.version, out + base};
    });
    if (work.failure.status != CodecStatus::ok) {
      if (report != nullptr) {
        *report = work.failure.report;
        if (report->block != 0) report->block += blocks_before;
      }
      return {work.failure.status, 0};
    }
    base += frame.decoded_size;
    blocks_before += frame.blocks;
  }
  return {CodecStatus::ok, static_cast<size_t>(base)};
}

}  // namespace korvandel
