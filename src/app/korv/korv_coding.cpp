#include "korv_coding.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "byte_buffer.h"
#include "file_io.h"
#include "korv_sparse.h"

namespace korvandel::korv {

namespace {

// Pieces of the incremental decoding: large enough that the decoder runs at
// its full speed, small enough to keep memory near the decoder's 2 MiB. A
// checked stream's blocks are held until verified, in room for a whole block
// and a piece more, so that the decoder always has a piece's room to decode
// straight into.
constexpr size_t STREAM_PIECE = size_t{1} << 20;
constexpr size_t OUTPUT_PIECE = size_t{4} << 20;
// What the incremental decoding takes beside its held output: the decoder's
// history and state, the input's piece, and korv's own.
constexpr size_t DECODER_OWN_MEMORY = (size_t{4} << 20) + STREAM_PIECE;
// Reads for the compressor come in pieces of at most this much, so that a
// pipe's data is taken as it comes rather than in one huge read.
constexpr size_t READ_PIECE = size_t{16} << 20;

// What the compressor's read and write callbacks work on; the progress line
// is fed through CompressOptions::progress instead.
struct CompressionContext {
  int in_fd;
  int out_fd;
  CodingOutcome* outcome;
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

// The decoded bytes on their way out: what the decoder delivers into
// `bytes[0, held)`, of which the first ones go out once no check can refuse
// them any more.
struct HeldOutput {
  OutputWriter writer;  // fd -1 when only testing
  ByteBuffer bytes;
  size_t held = 0;
  uint64_t released = 0;  // bytes of the stream's output gone out so far
  // An output thrown away unless the whole stream passes (korv's own
  // temporary file, or none when testing): every delivered byte goes out
  // at once, and nothing is held for its check.
  bool unverified_ok = false;
};

// Passes on what the decoder says is final (all of a bare stream's bytes;
// a checked block's once its check has passed), or all it has delivered
// when unverified bytes may go out, and keeps the rest.
bool release_final(HeldOutput& output, const StreamDecoder* decoder, CodingOutcome& outcome) {
  const uint64_t final_bytes = output.unverified_ok ? output.released + output.held
                                                    : stream_decoder_checks(decoder).final_bytes;
  const auto count = static_cast<size_t>(final_bytes - output.released);
  if (count == 0) return true;
  if (output.writer.fd >= 0) {
    const int error = write_output(output.writer, output.bytes.data(), count);
    outcome.hole_bytes = output.writer.holes;
    if (error != 0) {
      outcome.status = CodingStatus::write_failed;
      outcome.error = error;
      return false;
    }
  }
  std::memmove(output.bytes.data(), output.bytes.data() + count, output.held - count);
  output.held -= count;
  output.released = final_bytes;
  outcome.written_bytes += count;
  return true;
}

// Makes room for the decoder's next piece beside the held bytes: the room
// grows as a block's bytes come, up to the current frame's largest block
// and a piece more, so that a header claiming huge blocks costs only what
// its tokens decode to. Within `limit` (0: none); false, with the outcome
// said, when memory ran out or the limit is too small.
bool make_room(HeldOutput& output, const StreamDecoder* decoder, size_t limit,
               CodingOutcome& outcome) {
  if (output.bytes.size - output.held >= OUTPUT_PIECE / 2) return true;
  const size_t most = size_t{stream_decoder_checks(decoder).block_size} + OUTPUT_PIECE;
  const size_t wanted = std::min(std::max(output.bytes.size * 2, output.held + OUTPUT_PIECE),
                                 std::max(most, output.held + OUTPUT_PIECE));
  if (wanted <= output.bytes.size) return true;
  if (limit != 0 && wanted + DECODER_OWN_MEMORY > limit) {
    outcome.status = CodingStatus::memory_limit;
    return false;
  }
  // realloc: a large block grows in place (mremap), without a second copy
  // of the held bytes at the moment of growing.
  void* grown = std::realloc(output.bytes.data(), wanted);
  if (grown == nullptr) {
    outcome.status = CodingStatus::out_of_memory;
    return false;
  }
  (void)output.bytes.bytes.release();
  output.bytes.bytes.reset(static_cast<uint8_t*>(grown));
  output.bytes.size = wanted;
  return true;
}

void note_fault(const StreamDecoder* decoder, CodecStatus status, CodingOutcome& outcome) {
  const StreamCheckState checks = stream_decoder_checks(decoder);
  switch (status) {
    case CodecStatus::check_failed:
      outcome.status = CodingStatus::check_failed;
      break;
    case CodecStatus::incomplete_stream:
      outcome.status = CodingStatus::incomplete;
      break;
    default:
      outcome.status = checks.report.fault == StreamFault::cut_token ? CodingStatus::cut_short
                                                                     : CodingStatus::invalid_stream;
      break;
  }
  outcome.fault = checks.report.fault;
  outcome.block = checks.report.block;
  outcome.offset = stream_decoder_totals(decoder).fault_offset;
}

void note_checks(const StreamDecoder* decoder, CodingOutcome& outcome) {
  const StreamCheckState checks = stream_decoder_checks(decoder);
  outcome.frames = checks.frames;
  outcome.blocks = checks.blocks;
  outcome.unchecked_bytes = checks.unchecked_bytes;
}

}  // namespace

CodingOutcome compress_descriptor(int in_fd, int out_fd, const CodingSettings& settings,
                                  ProgressLine& progress) {
  CodingOutcome outcome;
  CompressionContext context{in_fd, out_fd, &outcome};
  const StreamReader reader{&context, read_for_compressor};
  const StreamWriter writer{&context, write_for_compressor};
  CompressOptions options;
  options.threads = settings.threads;
  options.memory_limit = settings.memory_limit;
  options.level = settings.level;
  options.progress = ProgressSink{&progress, report_compression_progress};
  const size_t default_block = settings.checked ? DEFAULT_CHECKED_BLOCK_SIZE : DEFAULT_BLOCK_SIZE;
  const size_t block = settings.block_size != 0 ? settings.block_size : default_block;
  const BlockCompressResult result =
      compress_blocks(reader, writer, block, options,
                      settings.checked ? StreamFraming::checked : StreamFraming::bare);
  if (result.status == CodecStatus::ok || result.status == CodecStatus::callback_failed) {
    // A failed callback has said what failed.
    return outcome;
  }
  outcome.status = result.status == CodecStatus::out_of_memory ? CodingStatus::out_of_memory
                                                               : CodingStatus::library_fault;
  outcome.codec = result.status;
  return outcome;
}

CodingOutcome decompress_descriptor(int in_fd, int out_fd, const CodingSettings& settings,
                                    ProgressLine& progress) {
  CodingOutcome outcome;
  const std::unique_ptr<StreamDecoder, FreeDecoder> decoder(create_stream_decoder());
  ByteBuffer piece = allocate_buffer(STREAM_PIECE);
  HeldOutput output{OutputWriter{out_fd, settings.sparse && out_fd >= 0},
                    allocate_buffer(OUTPUT_PIECE)};
  output.unverified_ok = settings.unverified_ok;
  if (decoder == nullptr || !piece || !output.bytes) {
    outcome.status = CodingStatus::out_of_memory;
    return outcome;
  }
  set_stream_checks(decoder.get(), settings.checked ? StreamChecks::strict : StreamChecks::none);
  // One call of the decoder into the held output, and out with what is final.
  auto decode = [&](auto call) -> bool {
    if (!make_room(output, decoder.get(), settings.decode_memory_limit, outcome)) return false;
    OutBuffer out{output.bytes.data(), output.bytes.size, output.held};
    const CodecResult step = call(out);
    output.held = out.pos;
    // What is final before a fault is the stream's true output.
    if (!release_final(output, decoder.get(), outcome)) return false;
    if (step.status == CodecStatus::ok || step.status == CodecStatus::output_too_small) return true;
    if (step.status == CodecStatus::invalid_stream || step.status == CodecStatus::check_failed ||
        step.status == CodecStatus::incomplete_stream) {
      note_fault(decoder.get(), step.status, outcome);
    } else {
      outcome.status = CodingStatus::library_fault;
      outcome.codec = step.status;
    }
    return false;
  };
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
      if (!decode([&](OutBuffer& out) { return decompress_stream(decoder.get(), &in, &out); }))
        return outcome;
    }
    update_progress(progress, outcome.read_bytes);
  }
  for (;;) {
    CodecStatus end = CodecStatus::ok;
    if (!decode([&](OutBuffer& out) {
          const CodecResult r = decompress_stream_end(decoder.get(), &out);
          end = r.status;
          return r;
        })) {
      return outcome;
    }
    if (end == CodecStatus::ok) break;
  }
  // A file that ends in zeros ends in a hole, which needs its size set.
  if (const int error = finish_output(output.writer); error != 0) {
    outcome.status = CodingStatus::write_failed;
    outcome.error = error;
    return outcome;
  }
  note_checks(decoder.get(), outcome);
  return outcome;
}

}  // namespace korvandel::korv
