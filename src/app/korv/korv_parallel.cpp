#include "korv_parallel.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <korvandel/korvandel.hpp>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "byte_buffer.h"
#include "file_io.h"
#include "korv_sparse.h"

namespace korvandel::korv {

namespace {

bool read_file_at(void* context, uint64_t offset, void* buffer, size_t size) {
  auto& source = *static_cast<FileSource*>(context);
  const int error = read_all_at(source.fd, static_cast<uint8_t*>(buffer), size, offset);
  if (error == 0) return true;
  int expected = 0;
  // The exchange succeeds only while error is still 0, so with several threads failing at once the
  // first errno stays.
  source.error.compare_exchange_strong(expected, error);
  return false;
}

// The output: verified blocks of one frame at a time, `base` its first byte.
struct FileSink {
  const IndexedOutput& output;
  ProgressLine& progress;
  uint64_t input_size;
  uint64_t decoded_size;  // of the whole file
  uint64_t base = 0;
  // Guards written, holes and error, which write_block changes from several threads. base is not
  // under it: it moves only between the library's calls, one frame at a time.
  std::mutex mutex;
  uint64_t written = 0;
  uint64_t holes = 0;  // bytes of `written` left as holes
  int error = 0;       // the first failed write's errno

  FileSink(const IndexedOutput& out, ProgressLine& line, uint64_t in, uint64_t decoded)
      : output(out), progress(line), input_size(in), decoded_size(decoded) {}
};

bool write_block(void* context, uint64_t offset, const void* bytes, size_t size) {
  auto& sink = *static_cast<FileSink*>(context);
  int error = 0;
  uint64_t holes = 0;
  // When only testing, fd is -1 and nothing is written, yet the counts and the progress below
  // still advance.
  if (sink.output.fd >= 0) {
    const auto* data = static_cast<const uint8_t*>(bytes);
    // The library's offset counts from the frame's first decoded byte. With earlier frames of 5000
    // bytes in all, offset 100 lands at 5100 in the output.
    const uint64_t at = sink.base + offset;
    if (!sink.output.positional) {
      error = write_all(sink.output.fd, data, size);
    } else if (sink.output.sparse) {
      error = write_sparse_at(sink.output.fd, data, size, at, holes);
    } else {
      error = write_all_at(sink.output.fd, data, size, at);
    }
  }
  // Taken after the write, so that positional writes can overlap. The counts, the first error and
  // the progress line are then updated by one thread at a time.
  const std::lock_guard<std::mutex> lock(sink.mutex);
  if (error != 0) {
    if (sink.error == 0) sink.error = error;
    return false;
  }
  sink.written += size;
  sink.holes += holes;
  // The input read so far, as far as the decoded share tells.
  const double share = sink.decoded_size != 0 ? static_cast<double>(sink.written) /
                                                    static_cast<double>(sink.decoded_size)
                                              : 1.0;
  // With 1000 of 4000 decoded bytes written the share is 0.25, so an input of 1000 bytes shows
  // 250. A decoded size of 0 counts as complete, which avoids dividing by zero.
  update_progress(sink.progress,
                  static_cast<uint64_t>(share * static_cast<double>(sink.input_size)));
  return true;
}

// The index's reads, which walk a frame's trailers one after another a few
// dozen bytes each: served from a buffer of INDEX_READ_AHEAD bytes read at
// once, so that a file of small blocks costs a read per buffer, not per
// block. One thread's; the blocks' reads go to the file as they are.
constexpr size_t INDEX_READ_AHEAD = size_t{1} << 20;

// No block takes fewer stream bytes than this with its records, so a file
// of n bytes holds fewer than n / SMALLEST_BLOCK_BYTES + 1 blocks.
constexpr uint64_t SMALLEST_BLOCK_BYTES = 8;
// The share of the memory cap the room for a one-frame file's index may
// take before its size is known.
constexpr uint64_t INDEX_SHARE_OF_CAP = 4;

struct CachedFile {
  FileSource& file;
  uint64_t file_size;
  ByteBuffer buffer;
  uint64_t start = 0;
  size_t size = 0;
};

bool read_cached_at(void* context, uint64_t offset, void* to, size_t count) {
  auto& cached = *static_cast<CachedFile*>(context);
  if (offset >= cached.start && offset - cached.start <= cached.size &&
      count <= cached.size - (offset - cached.start)) {
    std::memcpy(to, cached.buffer.data() + (offset - cached.start), count);
    return true;
  }
  if (!cached.buffer || count >= cached.buffer.size / 2 || offset >= cached.file_size ||
      cached.file_size - offset < count) {
    return read_file_at(&cached.file, offset, to, count);
  }
  const auto fill =
      static_cast<size_t>(std::min<uint64_t>(cached.buffer.size, cached.file_size - offset));
  cached.size = 0;
  if (!read_file_at(&cached.file, offset, cached.buffer.data(), fill)) return false;
  cached.start = offset;
  cached.size = fill;
  std::memcpy(to, cached.buffer.data(), count);
  return true;
}

// A pipe's buffer of the system's default 64 KiB makes the writer and the
// reader take turns every 64 KiB; verified blocks come out many MiB at
// once, so korv asks for a buffer of PIPE_BUFFER (the most an unprivileged
// process gets by default), where the system allows it.
constexpr int PIPE_BUFFER = 1 << 20;

void widen_pipe(int fd) {
#if defined(F_SETPIPE_SZ)
  struct stat status {};
  if (fd >= 0 && ::fstat(fd, &status) == 0 && S_ISFIFO(status.st_mode) &&
      ::fcntl(fd, F_GETPIPE_SZ) < PIPE_BUFFER) {
    ::fcntl(fd, F_SETPIPE_SZ, PIPE_BUFFER);  // a refusal leaves it as it was
  }
#else
  (void)fd;
#endif
}

}  // namespace

void note_library_failure(CodecStatus status, const CheckReport& report, uint64_t blocks_before,
                          int read_error, int write_error, CodingOutcome& outcome) {
  switch (status) {
    case CodecStatus::callback_failed:
      // The library says only that a callback failed, so the saved errnos tell which. A read error
      // wins if both are set, and with neither set it counts as a failed read with error 0.
      if (read_error != 0 || write_error == 0) {
        outcome.status = CodingStatus::read_failed;
        outcome.error = read_error;
      } else {
        outcome.status = CodingStatus::write_failed;
        outcome.error = write_error;
      }
      return;
    case CodecStatus::out_of_memory:
      outcome.status = CodingStatus::out_of_memory;
      return;
    case CodecStatus::invalid_stream:
    case CodecStatus::check_failed:
      outcome.status = status == CodecStatus::invalid_stream ? CodingStatus::invalid_stream
                                                             : CodingStatus::check_failed;
      outcome.fault = report.fault;
      // Block 0 means that no block is named and must stay 0. Otherwise block 3 of a frame with 10
      // blocks before it becomes block 13 of the file.
      outcome.block = report.block != 0 ? report.block + blocks_before : 0;
      outcome.offset = report.offset;
      return;
    default:
      outcome.status = CodingStatus::library_fault;
      outcome.codec = status;
      return;
  }
}

StreamSource stream_source(FileSource& file) {
  return StreamSource{&file, read_file_at};
}

FramesFound find_frames(FileSource& file, uint64_t size, FileFrames& found, CodingOutcome& failure,
                        bool frames_read) {
  CachedFile cached{file, size, allocate_buffer(INDEX_READ_AHEAD)};
  const StreamSource source{&cached, read_cached_at};
  CheckReport report{StreamFault::none, 0, NO_STREAM_FAULT};
  CodecResult r = read_stream_index(source, size, &found.whole, &report);
  if (r.status != CodecStatus::ok) {
    note_library_failure(r.status, report, 0, file.error.load(), 0, failure);
    return FramesFound::failed;
  }
  const StreamIndex& whole = found.whole;
  if (whole.frames == 0 || whole.checked_offset != 0 || whole.frames > MAX_FRAMES_HELD)
    return FramesFound::not_indexed;
  found.frames.resize(static_cast<size_t>(whole.frames));
  if (!frames_read && whole.frames == 1) {
    // The whole file is the frame, which its reader reads again anyway.
    FrameIndex& frame = found.frames[0];
    frame = FrameIndex{};
    frame.frame_size = size;
    frame.blocks = whole.blocks;
    frame.decoded_size = whole.decoded_size;
    frame.largest_block = whole.largest_block;
    frame.largest_block_stream = whole.largest_block_stream;
    return FramesFound::found;
  }
  // From the end back, each frame's start being the end of the one before.
  uint64_t end = size;
  for (size_t k = found.frames.size(); k-- > 0;) {
    r = read_frame_index(source, end, &found.frames[k], nullptr, 0, &report);
    if (r.status != CodecStatus::ok && r.status != CodecStatus::output_too_small) {
      note_library_failure(r.status, report, 0, file.error.load(), 0, failure);
      return FramesFound::failed;
    }
    end = found.frames[k].frame_offset;
  }
  return FramesFound::found;
}

uint64_t index_memory(const FileFrames& found, uint64_t frame_blocks) {
  return found.frames.size() * sizeof(FrameIndex) +
         frame_blocks * (sizeof(IndexedBlock) + READ_INDEX_ENTRY_MEMORY);
}

IndexedRun decompress_indexed_file(int in_fd, uint64_t size, const IndexedOutput& output,
                                   const DecodeMemory& memory, ProgressLine& progress,
                                   CodingOutcome& outcome) {
  FileSource file{in_fd};
  const StreamSource source = stream_source(file);
  FileSink sink(output, progress, size, 0);
  CachedFile cached{file, size, allocate_buffer(INDEX_READ_AHEAD)};
  const StreamSource index_source{&cached, read_cached_at};
  CheckReport report{StreamFault::none, 0, NO_STREAM_FAULT};
  const StreamSink to_output{&sink, write_block};
  // Into korv's own temporary file, or nowhere when testing, a block's bytes
  // may go before its check, since a failure throws the file away: a
  // thread's memory stays a window's. Anything else gets only verified
  // blocks, in order, each held whole until then.
  const SinkOrder order =
      output.positional || output.fd < 0 ? SinkOrder::unverified_pieces : SinkOrder::in_order;
  if (order == SinkOrder::in_order) widen_pipe(output.fd);
  unsigned& outcome_threads = memory.used_threads;
  outcome_threads = 0;

  // Decodes the frame read as `frame` and `blocks` within `library_memory`;
  // false when it failed, the outcome saying why.
  auto decode_frame = [&](const FrameIndex& frame, const IndexedBlock* blocks,
                          size_t library_memory, uint64_t blocks_before) {
    unsigned threads = decompress_indexed_threads(frame, memory.threads, order, library_memory);
    size_t limit = library_memory;
    if (threads == 0) {
      if (memory.hard) {
        outcome.status = CodingStatus::memory_limit;
        return false;
      }
      // Without -M a frame of blocks larger than the cap's share still
      // decodes, on one thread, as compression gives such blocks the memory
      // they need.
      threads = 1;
      limit = 0;
    }
    outcome_threads = std::max(outcome_threads, threads);
    const CodecResult r =
        decompress_indexed(source, frame, blocks, to_output, order, threads, limit, &report);
    if (r.status != CodecStatus::ok) {
      note_library_failure(r.status, report, blocks_before, file.error.load(), sink.error, outcome);
      outcome.written_bytes = sink.written;
      return false;
    }
    sink.base += frame.decoded_size;
    return true;
  };
  auto finish = [&](uint64_t frames, uint64_t blocks) {
    outcome.written_bytes = sink.written;
    outcome.hole_bytes = sink.holes;
    // A file that ends in zeros ends in a hole, which needs its size set.
    if (output.fd >= 0 && output.positional && output.sparse) {
      if (const int error = finish_sparse(output.fd, sink.base); error != 0) {
        outcome.status = CodingStatus::write_failed;
        outcome.error = error;
        return IndexedRun::done;
      }
    }
    outcome.read_bytes = size;
    outcome.frames = frames;
    outcome.blocks = blocks;
    return IndexedRun::done;
  };

  // The usual file, one frame from its first byte: its index read once,
  // with its blocks, into room for as many as the file could hold (its
  // pages touched only as far as entries fill them). Anything else, and a
  // frame of more blocks, goes the general way below.
  const uint64_t could_hold =
      std::min<uint64_t>({MAX_BLOCKS_HELD, size / SMALLEST_BLOCK_BYTES + 1,
                          memory.cap / INDEX_SHARE_OF_CAP / sizeof(IndexedBlock)});
  if (std::unique_ptr<IndexedBlock[]> room(new (std::nothrow) IndexedBlock[could_hold]); room) {
    FrameIndex frame{};
    const CodecResult r = read_frame_index(index_source, size, &frame, room.get(),
                                           static_cast<size_t>(could_hold), &report);
    if (r.status == CodecStatus::ok && frame.frame_offset == 0) {
      const uint64_t held = sizeof(FrameIndex) +
                            frame.blocks * (sizeof(IndexedBlock) + READ_INDEX_ENTRY_MEMORY) +
                            KORV_DECODE_OWN_MEMORY;
      if (held > memory.cap) return IndexedRun::not_indexed;
      sink.decoded_size = frame.decoded_size;
      if (!decode_frame(frame, room.get(), static_cast<size_t>(memory.cap - held), 0))
        return IndexedRun::done;
      return finish(1, frame.blocks);
    }
  }

  FileFrames found;
  switch (find_frames(file, size, found, outcome, false)) {
    case FramesFound::found:
      break;
    case FramesFound::not_indexed:
      return IndexedRun::not_indexed;
    case FramesFound::failed:
      return IndexedRun::done;
  }
  uint64_t most_blocks = 0;
  for (const FrameIndex& frame : found.frames) {
    if (frame.blocks > MAX_BLOCKS_HELD) return IndexedRun::not_indexed;
    most_blocks = std::max(most_blocks, frame.blocks);
  }
  // An index too large to hold within the memory at hand: the file is
  // decoded as it comes instead, in memory that does not grow with it.
  const uint64_t held = index_memory(found, most_blocks) + KORV_DECODE_OWN_MEMORY;
  if (held > memory.cap) return IndexedRun::not_indexed;
  sink.decoded_size = found.whole.decoded_size;
  const size_t library_memory = static_cast<size_t>(memory.cap - held);
  std::vector<IndexedBlock> blocks;
  uint64_t blocks_before = 0;
  for (const FrameIndex& listed : found.frames) {
    blocks.resize(static_cast<size_t>(listed.blocks));
    FrameIndex frame{};
    const CodecResult r = read_frame_index(index_source, listed.frame_offset + listed.frame_size,
                                           &frame, blocks.data(), blocks.size(), &report);
    if (r.status != CodecStatus::ok) {
      note_library_failure(r.status, report, blocks_before, file.error.load(), sink.error, outcome);
      outcome.written_bytes = sink.written;
      return IndexedRun::done;
    }
    if (!decode_frame(frame, blocks.data(), library_memory, blocks_before)) return IndexedRun::done;
    blocks_before += frame.blocks;
  }
  return finish(found.whole.frames, found.whole.blocks);
}

}  // namespace korvandel::korv
