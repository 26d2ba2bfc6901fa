#include "korv_coding.h"

#include <memory>

#include "byte_buffer.h"
#include "file_io.h"
#include "korv_sparse.h"

namespace korvandel::korv {

namespace {

// Pieces of the incremental decoding: large enough that the decoder runs at
// its full speed, small enough to keep memory near the decoder's 2 MiB.
constexpr size_t STREAM_PIECE = size_t{1} << 20;
constexpr size_t OUTPUT_PIECE = size_t{4} << 20;
// Reads for the compressor come in pieces of at most this much, so that a
// pipe's data is taken as it comes rather than in one huge read.
constexpr size_t READ_PIECE = size_t{16} << 20;

struct CompressionContext {
  int in_fd;
  int out_fd;
  CodingOutcome* outcome;
  ProgressLine* progress;
};

size_t read_for_compressor(void* opaque, void* buffer, size_t capacity) {
  auto& context = *static_cast<CompressionContext*>(opaque);
  int error = 0;
  const size_t wanted = capacity < READ_PIECE ? capacity : READ_PIECE;
  const int64_t got = read_up_to(context.in_fd, static_cast<uint8_t*>(buffer), wanted, error);
  if (got < 0) {
    context.outcome->status = CodingStatus::read_failed;
    context.outcome->error = error;
    return STREAM_READ_FAILED;
  }
  context.outcome->read_bytes += static_cast<uint64_t>(got);
  return static_cast<size_t>(got);
}

bool write_for_compressor(void* opaque, const void* bytes, size_t size) {
  auto& context = *static_cast<CompressionContext*>(opaque);
  const int error = write_all(context.out_fd, static_cast<const uint8_t*>(bytes), size);
  if (error != 0) {
    context.outcome->status = CodingStatus::write_failed;
    context.outcome->error = error;
    return false;
  }
  context.outcome->written_bytes += size;
  return true;
}

void report_compression_progress(void* opaque, size_t position, size_t) {
  update_progress(*static_cast<ProgressLine*>(opaque), position);
}

struct FreeDecoder {
  void operator()(StreamDecoder* decoder) const { free_stream_decoder(decoder); }
};

// Writes what the decoder delivered, or counts it when only testing.
bool deliver(OutputWriter& writer, const OutBuffer& out, CodingOutcome& outcome) {
  if (out.pos == 0) return true;
  if (writer.fd >= 0) {
    const int error = write_output(writer, static_cast<const uint8_t*>(out.dst), out.pos);
    outcome.hole_bytes = writer.holes;
    if (error != 0) {
      outcome.status = CodingStatus::write_failed;
      outcome.error = error;
      return false;
    }
  }
  outcome.written_bytes += out.pos;
  return true;
}

void note_fault(const StreamDecoder* decoder, CodingStatus status, CodingOutcome& outcome) {
  outcome.status = status;
  outcome.offset = stream_decoder_totals(decoder).fault_offset;
}

}  // namespace

CodingOutcome compress_descriptor(int in_fd, int out_fd, const CodingSettings& settings,
                                  ProgressLine& progress) {
  CodingOutcome outcome;
  CompressionContext context{in_fd, out_fd, &outcome, &progress};
  const StreamReader reader{&context, read_for_compressor};
  const StreamWriter writer{&context, write_for_compressor};
  CompressOptions options;
  options.threads = settings.threads;
  options.memory_limit = settings.memory_limit;
  options.level = settings.level;
  options.progress = ProgressSink{&progress, report_compression_progress};
  const size_t block = settings.block_size != 0 ? settings.block_size : DEFAULT_BLOCK_SIZE;
  const BlockCompressResult result = compress_blocks(reader, writer, block, options);
  if (result.status == CodecStatus::ok || result.status == CodecStatus::callback_failed) {
    // A failed callback has said what failed.
    return outcome;
  }
  outcome.status = result.status == CodecStatus::out_of_memory ? CodingStatus::out_of_memory
                                                               : CodingStatus::library_fault;
  outcome.codec = result.status;
  return outcome;
}

CodingOutcome decompress_descriptor(int in_fd, int out_fd, ProgressLine& progress, bool sparse) {
  CodingOutcome outcome;
  OutputWriter writer{out_fd, sparse && out_fd >= 0};
  const std::unique_ptr<StreamDecoder, FreeDecoder> decoder(create_stream_decoder());
  ByteBuffer piece = allocate_buffer(STREAM_PIECE);
  ByteBuffer room = allocate_buffer(OUTPUT_PIECE);
  if (decoder == nullptr || !piece || !room) {
    outcome.status = CodingStatus::out_of_memory;
    return outcome;
  }
  for (;;) {
    int error = 0;
    const int64_t got = read_up_to(in_fd, piece.data(), piece.size, error);
    if (got < 0) {
      outcome.status = CodingStatus::read_failed;
      outcome.error = error;
      return outcome;
    }
    if (got == 0) break;
    outcome.read_bytes += static_cast<uint64_t>(got);
    InBuffer in{piece.data(), static_cast<size_t>(got), 0};
    while (in.pos < in.size) {
      OutBuffer out{room.data(), room.size, 0};
      const CodecResult step = decompress_stream(decoder.get(), &in, &out);
      // What came out before a faulty token is the stream's true output.
      if (!deliver(writer, out, outcome)) return outcome;
      if (step.status == CodecStatus::invalid_stream) {
        note_fault(decoder.get(), CodingStatus::invalid_stream, outcome);
        return outcome;
      }
      if (step.status != CodecStatus::ok) {
        outcome.status = CodingStatus::library_fault;
        outcome.codec = step.status;
        return outcome;
      }
    }
    update_progress(progress, outcome.read_bytes);
  }
  for (;;) {
    OutBuffer out{room.data(), room.size, 0};
    const CodecResult end = decompress_stream_end(decoder.get(), &out);
    if (!deliver(writer, out, outcome)) return outcome;
    if (end.status == CodecStatus::ok) {
      // A file that ends in zeros ends in a hole, which needs its size set.
      if (const int error = finish_output(writer); error != 0) {
        outcome.status = CodingStatus::write_failed;
        outcome.error = error;
      }
      return outcome;
    }
    if (end.status == CodecStatus::output_too_small) continue;
    if (end.status == CodecStatus::invalid_stream) {
      // Every token before was valid: the last one starts before the end of
      // the input but does not finish there.
      note_fault(decoder.get(), CodingStatus::cut_short, outcome);
      return outcome;
    }
    outcome.status = CodingStatus::library_fault;
    outcome.codec = end.status;
    return outcome;
  }
}

}  // namespace korvandel::korv
