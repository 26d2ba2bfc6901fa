// Decoding a checked stream's blocks on several threads:
// decompress_indexed(), decompress_indexed_memory() and decompress_checked()
// of include/korvandel/korvandel.h.
//
// The index (stream_index.cpp) says where each block's tokens and trailer
// lie and where its bytes belong in the output. No match reaches before its
// block, so any thread decodes any block on its own: each takes the next
// run of blocks not yet taken (one block, or as many small ones as make
// INDEXED_BATCH_BYTES), decodes them, hashes the bytes as they come out of
// the decoder, and verifies each block's size and check. In memory a block
// is decoded straight to its place. From a source, a thread reads the
// tokens a piece at a time and decodes them either into a room that holds
// its run of blocks whole, handed on once verified (SinkOrder::in_order and
// any), or through a window the size of the format's reach, handed on in
// pieces as the window moves (SinkOrder::unverified_pieces), so that its
// memory does not grow with the block size. Threads take runs in order, so
// when blocks fail, the first of them is the one reported, whichever thread
// meets it first.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "argument_checks.h"
#include "check_hash.h"
#include "decoder.h"
#include "framing.h"
#include "heap_bytes.h"
#include "korvandel/korvandel_types.hpp"
#include "library_calls.h"
#include "parallel_decoder.h"
#include "worker_pool.h"

namespace korvandel {
namespace {

struct Failure {
  CodecStatus status;
  CheckReport report;
};

Failure no_failure() {
  return {CodecStatus::ok, {StreamFault::none, 0, NO_STREAM_FAULT}};
}

Failure callback_failure() {
  return {CodecStatus::callback_failed, {StreamFault::none, 0, NO_STREAM_FAULT}};
}

Failure memory_failure() {
  return {CodecStatus::out_of_memory, {StreamFault::none, 0, NO_STREAM_FAULT}};
}

// How a block's tokens ended: decoded is the decoder's status, `total` the
// block's bytes decoded, `stopped_at` the block's stream offset where it
// stopped, the byte there `stopped_byte`.
struct BlockEnd {
  DecodeStatus decoded;
  uint64_t total;
  uint64_t stopped_at;
  uint8_t stopped_byte;
};

// The one verdict on block `number` (1 for the frame's first) once its
// tokens are decoded and its trailer's bytes are at `trailer_bytes`; every
// way of decoding a block comes here.
Failure block_verdict(const IndexedBlock& block, uint64_t number, const BlockEnd& end,
                      const uint8_t* trailer_bytes, const CheckHashState& hash,
                      const BlockPlace& place) {
  const uint64_t trailer_offset = block.stream_offset + block.stream_size;
  if (end.decoded == DecodeStatus::invalid_stream) {
    // A no-op token among a block's tokens is framing out of place; the
    // incremental decoder reads it as a record that is not there.
    if (end.stopped_at < block.stream_size && is_no_op(end.stopped_byte)) {
      return {CodecStatus::check_failed,
              {StreamFault::bad_record, number, block.stream_offset + end.stopped_at}};
    }
    return {CodecStatus::invalid_stream,
            {StreamFault::bad_token, number, block.stream_offset + end.stopped_at}};
  }
  if (end.decoded == DecodeStatus::output_full || end.total != block.decoded_size) {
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
  return block_verdict(block, number, {decoded.status, decoded.produced, stopped_at, stopped_byte},
                       bytes + block.stream_size, hash, place);
}

// A thread's reads of one run of blocks, whose stream bytes end at `limit`:
// small reads are served from a buffer filled INDEXED_READ_AHEAD bytes at a
// time, so that a run of small blocks and their trailers costs a read per
// buffer, while a whole piece of a large block goes straight to its room.
struct ReadAhead {
  const StreamSource* source;
  uint8_t* buffer;  // INDEXED_READ_AHEAD bytes
  uint64_t start = 0;
  size_t size = 0;
  uint64_t limit = 0;

  bool read(uint64_t offset, uint8_t* to, size_t count) {
    if (offset >= start && offset - start <= size && count <= size - (offset - start)) {
      std::memcpy(to, buffer + (offset - start), count);
      return true;
    }
    if (count >= INDEXED_READ_AHEAD / 2 || limit <= offset || limit - offset < count) {
      return source->read_at(source->context, offset, to, count);
    }
    const auto fill = static_cast<size_t>(std::min<uint64_t>(INDEXED_READ_AHEAD, limit - offset));
    size = 0;
    if (!source->read_at(source->context, offset, buffer, fill)) return false;
    start = offset;
    size = fill;
    std::memcpy(to, buffer, count);
    return true;
  }
};

// Where a thread's decoded bytes go while a block is decoded: `output` is
// where the block's bytes (those still held) begin, `produced` how many
// follow, `dropped` the block's bytes before `output` that are no longer
// held. make_room() is called when the room past `output` is full.
struct RoomPlace {
  uint8_t* output;
  uint32_t produced;
  uint64_t dropped;
};

// Decodes block `number` (from 1), read through `reader` a piece at a time
// into `piece` (INDEXED_PIECE_ROOM bytes), into `out`'s room, and verifies
// it. Out provides begin_block(block) -> RoomPlace, capacity(place) (the
// bytes the room holds from place.output on) and make_room(place, block) ->
// Failure (more room: a larger room, or the window moved on).
template <typename Out>
Failure decode_read_block(ReadAhead& reader, uint8_t* piece, const IndexedBlock& block,
                          uint64_t number, uint32_t version, Out& out) {
  const BlockPlace place_in_frame = place_of(version, block, number);
  CheckHashState hash;
  start_block_check(hash, place_in_frame);
  RoomPlace place = out.begin_block(block);
  uint64_t read = 0;      // the block's stream bytes read so far
  uint64_t consumed = 0;  // of them, those before the piece's first byte
  size_t size = 0;        // the piece's bytes
  size_t at = 0;          // where in the piece the next token starts
  bool last = false;
  bool have_piece = false;
  DecodeResult decoded{0, DecodeStatus::ok};
  uint32_t stopped_at = 0;
  for (;;) {
    if (!have_piece) {
      const auto count =
          static_cast<size_t>(std::min<uint64_t>(INDEXED_READ_PIECE, block.stream_size - read));
      if (count != 0 && !reader.read(block.stream_offset + read, piece + size, count))
        return callback_failure();
      read += count;
      size += count;
      last = read == block.stream_size;
      have_piece = true;
    }
    // No further than the block's size: a block that would decode to more
    // is refused, not given more room.
    const uint64_t block_left = block.decoded_size - place.dropped;
    const size_t capacity =
        static_cast<size_t>(std::min<uint64_t>(out.capacity(place), block_left));
    decoded = decode_block_piece(piece + at, static_cast<uint32_t>(size - at), place.output,
                                 capacity, place.produced, last, hash, &stopped_at);
    place.produced = decoded.produced;
    if (decoded.status == DecodeStatus::output_full && capacity < block_left) {
      // The room is full, not the block: room is made and the decoding goes
      // on from the token that did not fit.
      at += stopped_at;
      const Failure made = out.make_room(place, block);
      if (made.status != CodecStatus::ok) return made;
      continue;
    }
    if (decoded.status != DecodeStatus::ok || last) break;
    // A cut token's bytes (at most 8) begin the next piece.
    at += stopped_at;
    std::memmove(piece, piece + at, size - at);
    consumed += at;
    size -= at;
    at = 0;
    have_piece = false;
  }
  const size_t stop = at + stopped_at;
  const uint8_t stopped_byte = stop < size ? piece[stop] : 0;
  uint8_t trailer[TRAILER_SIZE];
  if (decoded.status == DecodeStatus::ok &&
      !reader.read(block.stream_offset + block.stream_size, trailer, trailer_size(version))) {
    return callback_failure();
  }
  const BlockEnd end{decoded.status, place.dropped + place.produced, consumed + stop, stopped_byte};
  const Failure verdict = block_verdict(block, number, end, trailer, hash, place_in_frame);
  if (verdict.status == CodecStatus::ok) out.end_block(place);
  return verdict;
}

// The runs of blocks the threads take: `per_task` consecutive blocks each
// (the last run may have fewer), as many as make INDEXED_BATCH_BYTES of the
// frame's largest block.
struct Tasks {
  uint64_t per_task;
  uint64_t count;
};

Tasks tasks_of(const FrameIndex& frame) {
  const uint64_t largest = std::max<uint64_t>(1, frame.largest_block);
  const uint64_t per = std::max<uint64_t>(1, INDEXED_BATCH_BYTES / largest);
  return {per, (frame.blocks + per - 1) / per};
}

// What the threads of one call share.
struct Work {
  const FrameIndex& frame;
  const IndexedBlock* blocks;
  uint32_t version;  // the frame's framing version
  Tasks tasks;
  std::atomic<uint64_t> next{0};
  std::atomic<bool> stop{false};
  std::mutex mutex;
  std::condition_variable turn;
  uint64_t delivered = 0;  // in order: runs handed on
  // The first block known to have failed: written under the mutex, read
  // without it by failed_before().
  std::atomic<uint64_t> failed_block{UINT64_MAX};
  Failure failure = no_failure();

  // 0 is a record filled before it told versions: the first.
  Work(const FrameIndex& f, const IndexedBlock* b)
      : frame(f),
        blocks(b),
        version(f.version == 0 ? FRAMING_VERSION : f.version),
        tasks(tasks_of(f)) {}

  // Whether a block before `block` has failed. Only then may a thread give
  // up a run it has taken: the blocks before the first failure must still
  // be decoded and verified, so that the failure reported is the first
  // whichever thread happens to meet its own failure sooner.
  bool failed_before(uint64_t block) const {
    return stop.load(std::memory_order_relaxed) &&
           failed_block.load(std::memory_order_relaxed) < block;
  }

  void fail(uint64_t block, const Failure& f) {
    {
      const std::lock_guard<std::mutex> lock(mutex);
      if (block < failed_block.load(std::memory_order_relaxed)) {
        failed_block.store(block, std::memory_order_relaxed);
        failure = f;
      }
      stop.store(true, std::memory_order_relaxed);
    }
    turn.notify_all();
  }
};

// A thread's share: runs of blocks until none is left or one has failed.
// `Io` decodes, verifies and hands on the run of blocks [first, end), which
// is run number `task`, and reports a failure itself (run).
template <typename Io>
void decode_blocks(Work& work, Io& io) {
  for (;;) {
    if (work.stop.load(std::memory_order_relaxed)) return;
    // In order, a run is taken only with a room to hold it.
    if (!io.take_room(work)) return;
    const uint64_t task = work.next.fetch_add(1, std::memory_order_relaxed);
    if (task >= work.tasks.count) {
      io.give_back_room(work);
      return;
    }
    const uint64_t first = task * work.tasks.per_task;
    const uint64_t end = std::min(first + work.tasks.per_task, work.frame.blocks);
    if (!io.run(work, task, first, end)) return;
  }
}

// Runs decode_blocks on the calling thread and up to threads - 1 workers of
// `pool`, each with an Io from make_io(); whatever does not start leaves its
// share to the threads that did. False when not even the calling thread's Io
// could be had. The pool keeps its workers for the caller's next run.
template <typename MakeIo>
bool run_threads(WorkerPool& pool, Work& work, unsigned threads, const MakeIo& make_io) {
  using Io = decltype(make_io());
  struct Share {
    Work& work;
    const MakeIo& make_io;
  };
  Share share{work, make_io};
  const uint32_t wanted = threads > 1 ? threads - 1 : 0;
  const uint32_t extra = std::min(pool.reserve(wanted), wanted);
  pool.start(
      extra,
      [](void* context, uint32_t) {
        const Share& s = *static_cast<const Share*>(context);
        Io io = s.make_io();
        if (io.usable()) decode_blocks(s.work, io);
      },
      &share);
  Io io = make_io();
  const bool usable = io.usable();
  if (usable) decode_blocks(work, io);
  pool.wait();
  return usable || extra != 0;
}

// The threads for `tasks` runs of blocks: no more than would take turns at
// them in as many rounds (34 runs on 15 threads take 3 rounds, which 12
// threads take too), since each thread needs buffers of its own.
unsigned threads_for(unsigned threads, uint64_t tasks) {
  if (threads == 0) threads = detail::usable_cpu_count();
  const uint64_t asked = std::max<uint64_t>(1, std::min<uint64_t>(threads, tasks));
  if (tasks == 0) return 1;
  const uint64_t rounds = (tasks + asked - 1) / asked;
  return static_cast<unsigned>((tasks + rounds - 1) / rounds);
}

// A thread's memory beside its room: a piece of tokens and the read-ahead.
constexpr size_t READ_ROOMS = INDEXED_PIECE_ROOM + INDEXED_READ_AHEAD;

// The most a thread's room holds: a window for unverified pieces; a run of
// blocks whole otherwise.
size_t room_of(const FrameIndex& frame, SinkOrder order) {
  if (order == SinkOrder::unverified_pieces) return INDEXED_WINDOW_ROOM;
  const Tasks tasks = tasks_of(frame);
  return static_cast<size_t>(
      std::min<uint64_t>(tasks.per_task * uint64_t{frame.largest_block}, SIZE_MAX - READ_ROOMS));
}

size_t memory_per_thread(const FrameIndex& frame, SinkOrder order) {
  return room_of(frame, order) + READ_ROOMS;
}

// The threads and rooms of a call. In order, runs decoded ahead of their
// turn wait in rooms of a pool shared by the threads, so that a thread done
// early may go on with the next run: a quarter more rooms than threads where
// the memory allows (twice as many measured no faster, each room's pages
// costing a fault each the first time), each thread with its reading
// buffers. Otherwise a room per thread.
struct Plan {
  unsigned threads;
  uint64_t rooms;
};

Plan plan_for(const FrameIndex& frame, unsigned threads, SinkOrder order, size_t memory_limit) {
  const Tasks tasks = tasks_of(frame);
  uint64_t chosen = threads_for(threads, tasks.count);
  if (memory_limit != 0)
    chosen = std::min<uint64_t>(chosen, memory_limit / memory_per_thread(frame, order));
  if (chosen == 0) return {0, 0};
  uint64_t rooms = chosen;
  if (order == SinkOrder::in_order) {
    rooms = std::max(chosen, std::min<uint64_t>(chosen + chosen / 4, tasks.count));
    if (memory_limit != 0) {
      const uint64_t room = std::max<uint64_t>(1, room_of(frame, order));
      rooms = std::max(chosen, std::min(rooms, (memory_limit - chosen * READ_ROOMS) / room));
    }
  }
  return {static_cast<unsigned>(chosen), rooms};
}

// The room of a run of verified blocks: the run's bytes one after the
// other, grown as the bytes come (not as the index claims), kept from run
// to run.
struct RunRoom {
  ScratchBuffer room;
  size_t capacity_ = 0;
  size_t fill = 0;
  size_t block_start = 0;
  size_t limit = 0;  // the most the room may grow to

  RoomPlace begin_block(const IndexedBlock&) {
    block_start = fill;
    return {room.get() + fill, 0, 0};
  }
  size_t capacity(const RoomPlace& place) const {
    return capacity_ - static_cast<size_t>(place.output - room.get());
  }
  Failure make_room(RoomPlace& place, const IndexedBlock& block) {
    // Doubled, so that a run of small blocks grows it a few times, not once
    // per block; at most the run's room, which holds every block of the run.
    const size_t wanted =
        std::min<size_t>(std::max<size_t>(capacity_ * 2, fill + INDEXED_WINDOW_CHUNK), limit);
    if (wanted <= capacity_ || block_start + size_t{block.decoded_size} > limit)
      return memory_failure();
    void* grown = std::realloc(room.get(), wanted);
    if (grown == nullptr) return memory_failure();
    (void)room.release();
    room.reset(static_cast<uint8_t*>(grown));
    capacity_ = wanted;
    place.output = room.get() + block_start;
    return no_failure();
  }
  void end_block(const RoomPlace& place) { fill = block_start + place.produced; }
};

// In order: the rooms of runs decoded and not yet delivered, and the free
// ones. Run t waits in slot t % rooms: the runs taken and not delivered are
// consecutive and hold a room each, so no two share a slot. Guarded by the
// Work's mutex.
struct Waiting {
  RunRoom* room = nullptr;
  uint64_t task = 0;
  uint64_t first = 0;
  uint64_t end = 0;     // the verified blocks: [first, end)
  bool failed = false;  // a block at `end` failed: nothing after goes out
  bool present = false;
};

struct RoomPool {
  uint64_t rooms = 0;
  std::unique_ptr<RunRoom[]> all;
  std::unique_ptr<RunRoom*[]> free;
  uint64_t free_count = 0;
  std::unique_ptr<Waiting[]> waiting;
  bool delivering = false;  // a thread is handing runs to the sink

  bool make(uint64_t count, size_t room_limit) {
    rooms = count;
    all.reset(new (std::nothrow) RunRoom[count]);
    free.reset(new (std::nothrow) RunRoom*[count]);
    waiting.reset(new (std::nothrow) Waiting[count]);
    if (all == nullptr || free == nullptr || waiting == nullptr) return false;
    for (uint64_t k = 0; k < count; ++k) {
      all[k].limit = room_limit;
      free[k] = &all[k];
    }
    free_count = count;
    return true;
  }
};

// The window a block's unverified bytes pass through: the held bytes are
// room[0, fill); those from `pending` on have not been handed out yet, and
// belong at `pending_at` of the output.
struct WindowRoom {
  const StreamSink* sink;
  ScratchBuffer room;
  size_t fill = 0;
  size_t pending = 0;
  uint64_t pending_at = 0;

  bool hand_out(size_t end) {
    if (end == pending) return true;
    if (!sink->write_at(sink->context, pending_at, room.get() + pending, end - pending))
      return false;
    pending_at += end - pending;
    pending = end;
    return true;
  }

  RoomPlace begin_block(const IndexedBlock& block, bool& handed) {
    // A block that does not follow the held bytes in the output starts a
    // new piece.
    handed = true;
    if (block.decoded_offset != pending_at + (fill - pending)) {
      handed = hand_out(fill);
      pending_at = block.decoded_offset;
    }
    return {room.get() + fill, 0, 0};
  }
  size_t capacity(const RoomPlace& place) const {
    return INDEXED_WINDOW_ROOM - static_cast<size_t>(place.output - room.get());
  }
  Failure make_room(RoomPlace& place) {
    const size_t held = static_cast<size_t>(place.output - room.get()) + place.produced;
    // Out with the bytes held up to a page's edge of the output.
    const uint64_t end_at = pending_at + (held - pending);
    const uint64_t aligned = end_at - end_at % INDEXED_PIECE_ALIGN;
    if (aligned > pending_at && !hand_out(pending + static_cast<size_t>(aligned - pending_at)))
      return callback_failure();
    // The window's bytes, which matches still reach, and the rest of a page
    // not handed out, move to the room's start.
    const size_t window = std::min<size_t>(INDEXED_WINDOW, place.produced);
    const size_t keep = std::max(window, held - pending);
    const size_t moved = held - keep;
    std::memmove(room.get(), room.get() + moved, keep);
    pending -= moved;
    place.dropped += place.produced - window;
    place.produced = static_cast<uint32_t>(window);
    place.output = room.get() + keep - window;
    return no_failure();
  }
  void end_block(const RoomPlace& place) {
    fill = static_cast<size_t>(place.output - room.get()) + place.produced;
  }
};

// Blocks read from a source through a thread's buffers, handed to a sink.
struct SourceIo {
  const StreamSource* source;
  const StreamSink* sink;
  SinkOrder order;
  ScratchBuffer piece;
  ScratchBuffer ahead;
  RunRoom run_room;
  WindowRoom window;
  RoomPool* pool = nullptr;  // in order
  RunRoom* held = nullptr;   // in order: the pool's room of the run being decoded

  bool usable() const {
    return piece != nullptr && ahead != nullptr &&
           (order != SinkOrder::unverified_pieces || window.room != nullptr);
  }

  bool take_room(Work& work) {
    if (pool == nullptr) return true;
    std::unique_lock<std::mutex> lock(work.mutex);
    work.turn.wait(lock, [&]() {
      return pool->free_count != 0 || work.stop.load(std::memory_order_relaxed) ||
             work.next.load(std::memory_order_relaxed) >= work.tasks.count;
    });
    if (pool->free_count == 0) return false;
    held = pool->free[--pool->free_count];
    return true;
  }

  void give_back_room(Work& work) {
    if (pool == nullptr || held == nullptr) return;
    {
      const std::lock_guard<std::mutex> lock(work.mutex);
      pool->free[pool->free_count++] = held;
      held = nullptr;
    }
    work.turn.notify_all();
  }

  // Run `task`, its verified blocks [first, end) in the held room, waits
  // for its turn; whichever thread finds the next run to deliver waiting
  // hands out it and every one after it that waits too.
  bool place(Work& work, uint64_t task, uint64_t first, uint64_t end, const Failure& failed,
             uint64_t failed_at) {
    std::unique_lock<std::mutex> lock(work.mutex);
    const bool ok = failed.status == CodecStatus::ok;
    if (!ok) note_failure(work, failed_at, failed);
    pool->waiting[task % pool->rooms] = Waiting{held, task, first, end, !ok, true};
    held = nullptr;
    while (!pool->delivering) {
      Waiting& next = pool->waiting[work.delivered % pool->rooms];
      if (!next.present || next.task != work.delivered) break;
      pool->delivering = true;
      lock.unlock();
      const bool written = write_run(work, *next.room, next.first, next.end);
      lock.lock();
      pool->delivering = false;
      next.present = false;
      pool->free[pool->free_count++] = next.room;
      if (!written) {
        note_failure(work, next.first, callback_failure());
        break;
      }
      // Nothing after a failed run goes out.
      if (next.failed) break;
      ++work.delivered;
    }
    lock.unlock();
    work.turn.notify_all();
    return ok;
  }

  static void note_failure(Work& work, uint64_t block, const Failure& f) {
    if (block < work.failed_block.load(std::memory_order_relaxed)) {
      work.failed_block.store(block, std::memory_order_relaxed);
      work.failure = f;
    }
    work.stop.store(true, std::memory_order_relaxed);
  }

  // The verified blocks [first, end) held in `room` to the sink, a call per
  // stretch of consecutive output.
  bool write_run(const Work& work, const RunRoom& room, uint64_t first, uint64_t end) const {
    size_t at = 0;
    for (uint64_t i = first; i < end;) {
      const uint64_t offset = work.blocks[i].decoded_offset;
      uint64_t size = 0;
      uint64_t j = i;
      for (; j < end && work.blocks[j].decoded_offset == offset + size; ++j)
        size += work.blocks[j].decoded_size;
      if (!sink->write_at(sink->context, offset, room.room.get() + at, static_cast<size_t>(size)))
        return false;
      at += static_cast<size_t>(size);
      i = j;
    }
    return true;
  }

  bool run(Work& work, uint64_t task, uint64_t first, uint64_t end) {
    const IndexedBlock& last = work.blocks[end - 1];
    ReadAhead reader{source, ahead.get(), 0, 0,
                     last.stream_offset + last.stream_size + trailer_size(work.version)};
    if (order == SinkOrder::unverified_pieces) return run_in_pieces(work, reader, first, end);
    if (pool != nullptr) {
      // No stop between blocks: the runs after this one wait for it.
      RunRoom& room = *held;
      room.fill = 0;
      for (uint64_t i = first; i < end; ++i) {
        const Failure checked =
            decode_read_block(reader, piece.get(), work.blocks[i], i + 1, work.version, room);
        // In order, the verified blocks before a failed one still go out in
        // their turn, as the incremental decoder passes them on: what a
        // damaged file gives does not depend on the threads.
        if (checked.status != CodecStatus::ok) return place(work, task, first, i, checked, i);
      }
      return place(work, task, first, end, no_failure(), 0);
    }
    run_room.fill = 0;
    for (uint64_t i = first; i < end; ++i) {
      const Failure checked =
          decode_read_block(reader, piece.get(), work.blocks[i], i + 1, work.version, run_room);
      if (checked.status != CodecStatus::ok) {
        work.fail(i, checked);
        return false;
      }
    }
    if (!write_run(work, run_room, first, end)) {
      work.fail(first, callback_failure());
      return false;
    }
    return true;
  }

  bool run_in_pieces(Work& work, ReadAhead& reader, uint64_t first, uint64_t end) {
    struct Window {
      WindowRoom& room;
      bool handed = true;
      RoomPlace begin_block(const IndexedBlock& block) { return room.begin_block(block, handed); }
      size_t capacity(const RoomPlace& place) const { return room.capacity(place); }
      Failure make_room(RoomPlace& place, const IndexedBlock&) { return room.make_room(place); }
      void end_block(const RoomPlace& place) { room.end_block(place); }
    } out{window};
    window.fill = 0;
    window.pending = 0;
    for (uint64_t i = first; i < end; ++i) {
      if (work.failed_before(i)) return false;
      Failure checked =
          decode_read_block(reader, piece.get(), work.blocks[i], i + 1, work.version, out);
      if (checked.status == CodecStatus::ok && !out.handed) checked = callback_failure();
      if (checked.status != CodecStatus::ok) {
        work.fail(i, checked);
        return false;
      }
    }
    if (!window.hand_out(window.fill)) {
      work.fail(end - 1, callback_failure());
      return false;
    }
    return true;
  }
};

// Blocks of a stream in memory, decoded straight to their place.
struct MemoryIo {
  const uint8_t* stream;
  uint8_t* output;  // the frame's first output byte

  bool usable() const { return true; }
  bool take_room(Work&) { return true; }
  void give_back_room(Work&) {}

  bool run(Work& work, uint64_t, uint64_t first, uint64_t end) {
    for (uint64_t i = first; i < end; ++i) {
      if (work.failed_before(i)) return false;
      const IndexedBlock& block = work.blocks[i];
      const Failure checked = check_block(stream + block.stream_offset, block, i + 1, work.version,
                                          output + block.decoded_offset);
      if (checked.status != CodecStatus::ok) {
        work.fail(i, checked);
        return false;
      }
    }
    return true;
  }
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
    void operator()(StreamDecoder* decoder) const { detail::free_stream_decoder(decoder); }
  };
  const std::unique_ptr<StreamDecoder, FreeDecoder> decoder(detail::create_stream_decoder());
  uint8_t scratch[4096];
  if (decoder == nullptr) return {CodecStatus::out_of_memory, 0};
  detail::set_stream_checks(decoder.get(), StreamChecks::strict);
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
    step = detail::decompress_stream(decoder.get(), &in, room());
  }
  if (step.status == CodecStatus::ok) {
    do {
      step = detail::decompress_stream_end(decoder.get(), room());
    } while (step.status == CodecStatus::output_too_small);
  }
  beyond += overflow.pos;
  const StreamCheckState checks = detail::stream_decoder_checks(decoder.get());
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

size_t detail::decompress_indexed_memory(const FrameIndex& frame, unsigned threads,
                                         SinkOrder order) {
  const Plan plan = plan_for(frame, threads, order, 0);
  return static_cast<size_t>(plan.threads * READ_ROOMS + plan.rooms * room_of(frame, order));
}

size_t detail::decompress_indexed_memory(const FrameIndex& frame, unsigned threads) {
  return decompress_indexed_memory(frame, threads, SinkOrder::in_order);
}

unsigned detail::decompress_indexed_threads(const FrameIndex& frame, unsigned threads,
                                            SinkOrder order, size_t memory_limit) {
  return plan_for(frame, threads, order, memory_limit).threads;
}

CodecResult detail::decompress_indexed(const StreamSource& source, const FrameIndex& index,
                                       const IndexedBlock* blocks, const StreamSink& sink,
                                       SinkOrder order, unsigned threads, size_t memory_limit,
                                       CheckReport* report) {
  tell(report, StreamFault::none, 0, NO_STREAM_FAULT);
  if (source.read_at == nullptr || sink.write_at == nullptr ||
      (blocks == nullptr && index.blocks != 0) ||
      (order != SinkOrder::any && order != SinkOrder::in_order &&
       order != SinkOrder::unverified_pieces)) {
    return {CodecStatus::invalid_argument, 0};
  }
  for (uint64_t i = 0; i < index.blocks; ++i) {
    // The rooms are bounded by the index's largest block.
    if (blocks[i].decoded_size > index.largest_block ||
        blocks[i].stream_size > index.largest_block_stream) {
      return {CodecStatus::invalid_argument, 0};
    }
  }
  if (index.version > FRAMING_VERSION_2) return {CodecStatus::invalid_argument, 0};
  if (index.blocks == 0) return {CodecStatus::ok, 0};
  // Refused by what the index claims, before anything is allocated.
  const Plan plan = plan_for(index, threads, order, memory_limit);
  if (plan.threads == 0) return {CodecStatus::workspace_too_small, 0};
  Work work(index, blocks);
  const size_t room_limit = room_of(index, order);
  RoomPool pool;
  if (order == SinkOrder::in_order && !pool.make(plan.rooms, room_limit))
    return {CodecStatus::out_of_memory, 0};
  RoomPool* const shared = order == SinkOrder::in_order ? &pool : nullptr;
  WorkerPool workers;
  const bool ran = run_threads(workers, work, plan.threads, [&]() {
    return SourceIo{
        &source,
        &sink,
        order,
        allocate_bytes(INDEXED_PIECE_ROOM),
        allocate_bytes(INDEXED_READ_AHEAD),
        RunRoom{nullptr, 0, 0, 0, room_limit},
        WindowRoom{
            &sink,
            order == SinkOrder::unverified_pieces ? allocate_bytes(INDEXED_WINDOW_ROOM) : nullptr,
            0, 0, 0},
        shared};
  });
  if (!ran) return {CodecStatus::out_of_memory, 0};
  return finish(work, report, static_cast<size_t>(index.decoded_size));
}

CodecResult detail::decompress_indexed(const StreamSource& source, const FrameIndex& index,
                                       const IndexedBlock* blocks, const StreamSink& sink,
                                       SinkOrder order, unsigned threads, CheckReport* report) {
  return decompress_indexed(source, index, blocks, sink, order, threads, 0, report);
}

CodecResult detail::decompress_checked(const void* stream, size_t stream_size, void* output,
                                       size_t output_capacity, unsigned threads,
                                       CheckReport* report) {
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
  // One set of threads for every frame.
  WorkerPool workers;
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
    run_threads(workers, work, threads_for(threads, work.tasks.count), [&]() {
      return MemoryIo{bytes, out + base};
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
