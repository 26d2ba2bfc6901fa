#include "korv_pipeline.h"

#include <mutex>

#include "file_io.h"

namespace korvandel::korv {

namespace {

// Reads for the library come in pieces of at most this much, so that a
// pipe's data is taken as it comes rather than in one huge read.
constexpr size_t READ_PIECE = size_t{16} << 20;

// What the callbacks share; the library calls them from several threads.
struct Ends {
  const CompressionEnds& ends;
  std::mutex mutex;
  int read_error = 0;        // the first failed read's errno
  int write_error = 0;       // the first failed write's errno
  bool ended_early = false;  // a sized input ended before its size
  uint64_t read_bytes = 0;   // of a reader, in order
  uint64_t early_end = 0;    // where the sized input was found to end

  explicit Ends(const CompressionEnds& given) : ends(given) {}
};

size_t read_in_order(void* context, void* buffer, size_t capacity) {
  auto& ends = *static_cast<Ends*>(context);
  int error = 0;
  const size_t wanted = capacity < READ_PIECE ? capacity : READ_PIECE;
  const int64_t got = read_up_to(ends.ends.in_fd, static_cast<uint8_t*>(buffer), wanted, error);
  if (got < 0) {
    const std::lock_guard lock(ends.mutex);
    ends.read_error = error;
    return STREAM_READ_FAILED;
  }
  // Called one at a time, in order.
  ends.read_bytes += static_cast<uint64_t>(got);
  return static_cast<size_t>(got);
}

bool read_at_offset(void* context, uint64_t offset, void* buffer, size_t size) {
  auto& ends = *static_cast<Ends*>(context);
  int error = 0;
  const int64_t got =
      read_up_to_at(ends.ends.in_fd, static_cast<uint8_t*>(buffer), size, offset, error);
  if (got >= 0 && static_cast<size_t>(got) == size) return true;
  const std::lock_guard lock(ends.mutex);
  if (got >= 0) {
    // The file is shorter than it was: it changed while it was read.
    const uint64_t end = offset + static_cast<uint64_t>(got);
    if (!ends.ended_early || end < ends.early_end) ends.early_end = end;
    ends.ended_early = true;
  } else if (ends.read_error == 0) {
    ends.read_error = error;
  }
  return false;
}

bool write_in_order(void* context, const void* bytes, size_t size) {
  auto& ends = *static_cast<Ends*>(context);
  const int error = write_all(ends.ends.out_fd, static_cast<const uint8_t*>(bytes), size);
  if (error == 0) return true;
  const std::lock_guard lock(ends.mutex);
  ends.write_error = error;
  return false;
}

bool write_at_offset(void* context, uint64_t offset, const void* bytes, size_t size) {
  auto& ends = *static_cast<Ends*>(context);
  // The file is korv's own and new, and this range is written right after,
  // so that no byte the space reads as (zeros) is ever left in it.
  allocate_for_write(ends.ends.out_fd, offset, size);
  const int error =
      write_all_at(ends.ends.out_fd, static_cast<const uint8_t*>(bytes), size, offset);
  if (error == 0) return true;
  const std::lock_guard lock(ends.mutex);
  if (ends.write_error == 0) ends.write_error = error;
  return false;
}

void report_progress(void* opaque, size_t position, size_t) {
  update_progress(*static_cast<ProgressLine*>(opaque), position);
}

// Whether the sized input goes on past its size: a file that grew while it
// was read.
bool grew(const CompressionEnds& ends) {
  uint8_t byte = 0;
  int error = 0;
  return read_up_to_at(ends.in_fd, &byte, 1, ends.in_size, error) > 0;
}

}  // namespace

CodingOutcome compress_between(const CompressionEnds& given, const CodingSettings& settings,
                               ProgressLine& progress) {
  CodingOutcome outcome;
  Ends ends(given);
  BlockInput input{};
  if (given.in_sized) {
    input.source = StreamSource{&ends, read_at_offset};
    input.size = given.in_size;
  } else {
    input.reader = StreamReader{&ends, read_in_order};
  }
  BlockOutput output{};
  if (given.out_in_place) {
    output.sink = StreamSink{&ends, write_at_offset};
  } else {
    output.writer = StreamWriter{&ends, write_in_order};
  }
  CompressOptions options;
  options.threads = settings.threads;
  options.memory_limit = settings.memory_limit;
  options.level = settings.level;
  options.progress = ProgressSink{&progress, report_progress};
  const size_t default_block = settings.checked ? DEFAULT_CHECKED_BLOCK_SIZE : DEFAULT_BLOCK_SIZE;
  const size_t block = settings.block_size != 0 ? settings.block_size : default_block;
  const BlockCompressResult result =
      compress_blocks_parallel(input, output, block, options,
                               settings.checked ? StreamFraming::checked : StreamFraming::bare);
  outcome.read_bytes = result.input_size;
  outcome.written_bytes = result.stream_size;
  if (result.status == CodecStatus::callback_failed) {
    // What failed first says why; a file found shorter than its size is
    // one that changed while it was read.
    if (ends.write_error != 0) {
      outcome.status = CodingStatus::write_failed;
      outcome.error = ends.write_error;
    } else if (ends.read_error != 0) {
      outcome.status = CodingStatus::read_failed;
      outcome.error = ends.read_error;
    } else if (ends.ended_early) {
      outcome.read_bytes = ends.early_end;
    } else {
      outcome.status = CodingStatus::library_fault;
      outcome.codec = result.status;
    }
    return outcome;
  }
  if (result.status != CodecStatus::ok) {
    outcome.status = result.status == CodecStatus::out_of_memory ? CodingStatus::out_of_memory
                                                                 : CodingStatus::library_fault;
    outcome.codec = result.status;
    return outcome;
  }
  // One byte more than the size it was opened with tells a file that grew.
  if (given.in_sized && grew(given)) outcome.read_bytes = given.in_size + 1;
  return outcome;
}

BlockPlan pipeline_plan(const CompressionBudget& budget, uint64_t input_size, bool size_known,
                        size_t block) {
  CompressOptions options;
  options.threads = budget.threads;
  options.memory_limit = budget.memory_limit;
  options.level = budget.level;
  return compress_blocks_parallel_plan(size_known ? input_size : UINT64_MAX, block, options);
}

}  // namespace korvandel::korv
