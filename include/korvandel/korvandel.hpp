// Korvandel's C++ face, for C++17 and later: namespace korvandel, the calls
// of <korvandel/korvandel.h> with C++ records, enums and owning objects. It
// is a header only: every call here is inline and calls the C function of
// the same name (korvandel_compress() for compress(), ...), which is the one
// contract, and says what each call does; the shared library exports those C
// names and nothing of this namespace. So a program built against this
// header works with any libkorvandel of the same soname, and one that links
// the static archive gets one definition of each name.
//
// The face adds what C cannot say: C++ records whose layout is the C one
// (checked below), callbacks that answer bool, default arguments, and
// owners that free what they hold (Compressor, StreamDecoderPtr). No call
// throws; every outcome is a CodecResult, as in C.
//
// Threads: as in C, every call may run at the same time as any other on
// different objects; a Compressor or a StreamDecoder serves one call at a
// time, and the caller serialises calls on one object.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "korvandel.h"
#include "korvandel_types.hpp"

namespace korvandel {

namespace face {

// The C++ records below are handed to C as they are where their layouts are
// the same; the rest are copied field by field.
static_assert(sizeof(EncodeStats) == sizeof(korvandel_encode_stats) &&
              offsetof(EncodeStats, tiny_window_short_matches) ==
                  offsetof(korvandel_encode_stats, tiny_window_short_matches));
static_assert(sizeof(IndexedBlock) == sizeof(korvandel_indexed_block) &&
              offsetof(IndexedBlock, decoded_size) ==
                  offsetof(korvandel_indexed_block, decoded_size));

inline CodecResult result(korvandel_result r) {
  return CodecResult{static_cast<CodecStatus>(r.status), r.size};
}

inline korvandel_compress_options c_options(const CompressOptions& options, size_t block_size = 0,
                                            StreamFraming framing = StreamFraming::bare) {
  korvandel_compress_options c = KORVANDEL_COMPRESS_OPTIONS_INIT;
  c.threads = options.threads;
  c.memory_limit = options.memory_limit;
  c.workspace = options.workspace;
  c.workspace_size = options.workspace_size;
  c.progress = korvandel_progress_sink{options.progress.context, options.progress.report};
  c.stats = reinterpret_cast<korvandel_encode_stats*>(options.stats);
  c.block_size = block_size;
  c.level = options.level;
  c.framing = static_cast<size_t>(framing);
  return c;
}

inline korvandel_stream_decoder* c_decoder(StreamDecoder* decoder) {
  return reinterpret_cast<korvandel_stream_decoder*>(decoder);
}

inline const korvandel_stream_decoder* c_decoder(const StreamDecoder* decoder) {
  return reinterpret_cast<const korvandel_stream_decoder*>(decoder);
}

inline CheckReport report(const korvandel_check_report& r) {
  return CheckReport{static_cast<StreamFault>(r.fault), r.block, r.offset};
}

inline void hand_out(const korvandel_check_report& r, CheckReport* to) {
  if (to != nullptr) *to = report(r);
}

inline korvandel_frame_index c_frame(const FrameIndex& f) {
  return korvandel_frame_index{f.frame_offset,         f.frame_size, f.blocks,
                               f.decoded_size,         f.block_size, f.largest_block,
                               f.largest_block_stream, f.version};
}

// The C calls take callbacks that answer int; these pass each call on to
// the C++ record's bool-answering function, the record as context.
inline int write_through(void* context, const void* bytes, size_t size) {
  const auto* writer = static_cast<const StreamWriter*>(context);
  return writer->write(writer->context, bytes, size) ? 1 : 0;
}

inline int read_at_through(void* context, uint64_t offset, void* buffer, size_t size) {
  const auto* source = static_cast<const StreamSource*>(context);
  return source->read_at(source->context, offset, buffer, size) ? 1 : 0;
}

inline int write_at_through(void* context, uint64_t offset, const void* bytes, size_t size) {
  const auto* sink = static_cast<const StreamSink*>(context);
  return sink->write_at(sink->context, offset, bytes, size) ? 1 : 0;
}

// A C source over a C++ one; a null function stays null, which tells the
// calls that take a reader or a source which of the two is given.
inline korvandel_stream_source c_source(const StreamSource& source) {
  return korvandel_stream_source{const_cast<StreamSource*>(&source),
                                 source.read_at != nullptr ? read_at_through : nullptr};
}

inline korvandel_stream_writer c_writer(const StreamWriter& writer) {
  return korvandel_stream_writer{const_cast<StreamWriter*>(&writer),
                                 writer.write != nullptr ? write_through : nullptr};
}

inline korvandel_stream_sink c_sink(const StreamSink& sink) {
  return korvandel_stream_sink{const_cast<StreamSink*>(&sink),
                               sink.write_at != nullptr ? write_at_through : nullptr};
}

inline BlockCompressResult block_result(const korvandel_block_result& r) {
  return BlockCompressResult{static_cast<CodecStatus>(r.status), r.input_size, r.stream_size};
}

}  // namespace face

// ---------------------------------------------------------------------------
// The library, its version and the machine

inline unsigned version_number() {
  return korvandel_version_number();
}

inline const char* version_string() {
  return korvandel_version_string();
}

inline unsigned usable_cpu_count() {
  return korvandel_usable_cpu_count();
}

// A short readable name of a status, a string that lives as long as the
// program.
inline const char* status_name(CodecStatus status) {
  return korvandel_status_name(static_cast<korvandel_status>(status));
}

// ---------------------------------------------------------------------------
// One-shot calls (korvandel_compress() and the calls beside it)

inline CodecResult compress(const void* input, size_t input_size, void* output,
                            size_t output_capacity) {
  return face::result(korvandel_compress(input, input_size, output, output_capacity));
}

inline size_t compress_workspace_size(size_t input_size) {
  return korvandel_compress_workspace_size(input_size);
}

inline CodecResult compress_with_workspace(const void* input, size_t input_size, void* output,
                                           size_t output_capacity, void* workspace,
                                           size_t workspace_size) {
  return face::result(korvandel_compress_with_workspace(input, input_size, output, output_capacity,
                                                        workspace, workspace_size));
}

// compress_with_options(in, n, out, capacity, CompressOptions{}) is
// compress(in, n, out, capacity).
inline CodecResult compress_with_options(const void* input, size_t input_size, void* output,
                                         size_t output_capacity, const CompressOptions& options) {
  const korvandel_compress_options c = face::c_options(options);
  return face::result(
      korvandel_compress_with_options(input, input_size, output, output_capacity, &c));
}

// At the exact level without `level`.
inline size_t compress_options_workspace_size(size_t input_size, unsigned threads,
                                              int level = EXACT_LEVEL) {
  return korvandel_compress_options_workspace_size(input_size, threads, level);
}

inline CompressPlan compress_plan(size_t input_size, const CompressOptions& options) {
  const korvandel_compress_options c = face::c_options(options);
  const korvandel_encoding_plan plan = korvandel_compress_plan(input_size, &c);
  return CompressPlan{plan.threads, plan.workspace_size, plan.level, plan.method};
}

inline CodecResult decompress(const void* stream, size_t stream_size, void* output,
                              size_t output_capacity) {
  return face::result(korvandel_decompress(stream, stream_size, output, output_capacity));
}

// decompress() under its former name, from when decompress() copied the
// stream and this call skipped that for callers who kept 8 spare bytes behind
// both buffers. Those bytes are neither read nor needed any more.
[[deprecated("decompress() takes any buffers at the same speed")]] inline CodecResult
decompress_padded(const void* stream, size_t stream_size, void* output, size_t output_capacity) {
  return decompress(stream, stream_size, output, output_capacity);
}

inline CodecResult decompressed_size(const void* stream, size_t stream_size) {
  return face::result(korvandel_decompressed_size(stream, stream_size));
}

// ---------------------------------------------------------------------------
// The incremental decoder (korvandel_decompress_stream() and the calls
// beside it). A StreamDecoder is korvandel_stream_decoder under its C++ name;
// StreamDecoderPtr frees one from create_stream_decoder() when it goes.
//
//   korvandel::StreamDecoderPtr decoder = korvandel::make_stream_decoder();
//   korvandel::InBuffer in{piece, got, 0};
//   korvandel::OutBuffer out{room, sizeof room, 0};
//   korvandel::decompress_stream(decoder.get(), &in, &out);

inline size_t stream_decoder_size() {
  return korvandel_stream_decoder_size();
}

inline StreamDecoder* init_stream_decoder(void* memory, size_t memory_size) {
  return reinterpret_cast<StreamDecoder*>(korvandel_init_stream_decoder(memory, memory_size));
}

inline StreamDecoder* create_stream_decoder() {
  return reinterpret_cast<StreamDecoder*>(korvandel_create_stream_decoder());
}

inline void free_stream_decoder(StreamDecoder* decoder) {
  korvandel_free_stream_decoder(face::c_decoder(decoder));
}

struct StreamDecoderDeleter {
  void operator()(StreamDecoder* decoder) const { free_stream_decoder(decoder); }
};

using StreamDecoderPtr = std::unique_ptr<StreamDecoder, StreamDecoderDeleter>;

// A decoder of its own, empty when memory ran out.
inline StreamDecoderPtr make_stream_decoder() {
  return StreamDecoderPtr(create_stream_decoder());
}

inline void reset_stream_decoder(StreamDecoder* decoder) {
  korvandel_reset_stream_decoder(face::c_decoder(decoder));
}

inline CodecResult decompress_stream(StreamDecoder* decoder, InBuffer* input, OutBuffer* output) {
  korvandel_in_buffer in{};
  korvandel_out_buffer out{};
  if (input != nullptr) in = korvandel_in_buffer{input->src, input->size, input->pos};
  if (output != nullptr) out = korvandel_out_buffer{output->dst, output->size, output->pos};
  const korvandel_result r =
      korvandel_decompress_stream(face::c_decoder(decoder), input != nullptr ? &in : nullptr,
                                  output != nullptr ? &out : nullptr);
  if (input != nullptr) input->pos = in.pos;
  if (output != nullptr) output->pos = out.pos;
  return face::result(r);
}

inline CodecResult decompress_stream_end(StreamDecoder* decoder, OutBuffer* output) {
  korvandel_out_buffer out{};
  if (output != nullptr) out = korvandel_out_buffer{output->dst, output->size, output->pos};
  const korvandel_result r =
      korvandel_decompress_stream_end(face::c_decoder(decoder), output != nullptr ? &out : nullptr);
  if (output != nullptr) output->pos = out.pos;
  return face::result(r);
}

inline StreamDecoderTotals stream_decoder_totals(const StreamDecoder* decoder) {
  const korvandel_decoder_totals totals = korvandel_stream_decoder_totals(face::c_decoder(decoder));
  return StreamDecoderTotals{totals.stream_bytes, totals.decoded_bytes, totals.fault_offset};
}

// korvandel_set_stream_checks(); a null decoder is ignored.
inline void set_stream_checks(StreamDecoder* decoder, StreamChecks checks) {
  korvandel_set_stream_checks(face::c_decoder(decoder),
                              static_cast<korvandel_stream_checks>(checks));
}

inline StreamCheckState stream_decoder_checks(const StreamDecoder* decoder) {
  const korvandel_check_state state = korvandel_stream_decoder_checks(face::c_decoder(decoder));
  return StreamCheckState{face::report(state.report),
                          state.final_bytes,
                          state.unchecked_bytes,
                          state.frames,
                          state.blocks,
                          state.block_size};
}

// ---------------------------------------------------------------------------
// The compressor object (korvandel_create_compressor() and its calls), owned:
// the C object is freed with its Compressor.

// What Compressor::compress_stream() is to do with the input it holds
// (korvandel_end_directive).
enum class EndDirective : int { next = 0, flush = 1, end = 2 };

class Compressor {
 public:
  // A compressor with `options` (no workspace: the compressor's own
  // serves), cutting its streams into blocks of block_size bytes (0:
  // DEFAULT_BLOCK_SIZE) with `framing`. valid() is false when memory ran out
  // or the options are not fit; every call then gives invalid_argument.
  explicit Compressor(const CompressOptions& options = CompressOptions{}, size_t block_size = 0,
                      StreamFraming framing = StreamFraming::bare) {
    const korvandel_compress_options c = face::c_options(options, block_size, framing);
    compressor_ = korvandel_create_compressor(&c);
  }
  Compressor(const Compressor&) = delete;
  Compressor& operator=(const Compressor&) = delete;
  Compressor(Compressor&& other) noexcept : compressor_(other.compressor_) {
    other.compressor_ = nullptr;
  }
  Compressor& operator=(Compressor&& other) noexcept {
    if (this != &other) {
      korvandel_free_compressor(compressor_);
      compressor_ = other.compressor_;
      other.compressor_ = nullptr;
    }
    return *this;
  }
  ~Compressor() { korvandel_free_compressor(compressor_); }

  bool valid() const { return compressor_ != nullptr; }

  // korvandel_compressor_compress().
  CodecResult compress(const void* input, size_t input_size, void* output, size_t output_capacity) {
    return face::result(
        korvandel_compressor_compress(compressor_, input, input_size, output, output_capacity));
  }

  // korvandel_compress_stream().
  CodecResult compress_stream(InBuffer& input, OutBuffer& output, EndDirective directive) {
    korvandel_in_buffer in{input.src, input.size, input.pos};
    korvandel_out_buffer out{output.dst, output.size, output.pos};
    const korvandel_result r = korvandel_compress_stream(
        compressor_, &in, &out, static_cast<korvandel_end_directive>(directive));
    input.pos = in.pos;
    output.pos = out.pos;
    return face::result(r);
  }

  // korvandel_reset_compressor().
  void reset() { korvandel_reset_compressor(compressor_); }

  // korvandel_compressor_memory().
  size_t memory() const { return korvandel_compressor_memory(compressor_); }

  korvandel_compressor* get() const { return compressor_; }

 private:
  korvandel_compressor* compressor_ = nullptr;
};

// ---------------------------------------------------------------------------
// Block-wise compression (korvandel_compress_blocks()): `block_size` 0 is
// refused here, as it always was; the C call's 0 stands for the default.

inline size_t compress_blocks_memory(size_t block_size, unsigned threads, int level = EXACT_LEVEL) {
  return korvandel_compress_blocks_memory(block_size, threads, level);
}

inline BlockCompressResult compress_blocks(const StreamReader& reader, const StreamWriter& writer,
                                           size_t block_size = DEFAULT_BLOCK_SIZE,
                                           const CompressOptions& options = CompressOptions{},
                                           StreamFraming framing = StreamFraming::bare) {
  if (block_size == 0) return BlockCompressResult{CodecStatus::invalid_argument, 0, 0};
  const korvandel_compress_options c = face::c_options(options, block_size, framing);
  const korvandel_stream_reader c_reader{reader.context, reader.read};
  const korvandel_stream_writer c_writer = face::c_writer(writer);
  return face::block_result(korvandel_compress_blocks(&c_reader, &c_writer, &c));
}

// ---------------------------------------------------------------------------
// Checked streams (korvandel_read_stream_index() and the calls beside it)

inline const char* stream_fault_name(StreamFault fault) {
  return korvandel_stream_fault_name(static_cast<korvandel_stream_fault>(fault));
}

inline unsigned checked_stream_version(const void* bytes, size_t size) {
  return korvandel_checked_stream_version(bytes, size);
}

inline CodecResult read_frame_index(const StreamSource& source, uint64_t frame_end,
                                    FrameIndex* index, IndexedBlock* blocks, size_t capacity,
                                    CheckReport* report = nullptr) {
  const korvandel_stream_source c_source = face::c_source(source);
  korvandel_frame_index frame{};
  korvandel_check_report found{};
  const korvandel_result r = korvandel_read_frame_index(
      &c_source, frame_end, index != nullptr ? &frame : nullptr,
      reinterpret_cast<korvandel_indexed_block*>(blocks), capacity, &found);
  face::hand_out(found, report);
  if (index != nullptr && (r.status == KORVANDEL_OK || r.status == KORVANDEL_OUTPUT_TOO_SMALL)) {
    *index = FrameIndex{frame.frame_offset,         frame.frame_size, frame.blocks,
                        frame.decoded_size,         frame.block_size, frame.largest_block,
                        frame.largest_block_stream, frame.version};
  }
  return face::result(r);
}

inline CodecResult read_stream_index(const StreamSource& source, uint64_t stream_size,
                                     StreamIndex* index, CheckReport* report = nullptr) {
  const korvandel_stream_source c_source = face::c_source(source);
  korvandel_stream_index whole{};
  korvandel_check_report found{};
  const korvandel_result r = korvandel_read_stream_index(
      &c_source, stream_size, index != nullptr ? &whole : nullptr, &found);
  face::hand_out(found, report);
  if (index != nullptr && r.status == KORVANDEL_OK) {
    *index = StreamIndex{whole.frames,         whole.blocks,        whole.decoded_size,
                         whole.checked_offset, whole.largest_block, whole.largest_block_stream};
  }
  return face::result(r);
}

// In order without `order`.
inline size_t decompress_indexed_memory(const FrameIndex& frame, unsigned threads,
                                        SinkOrder order = SinkOrder::in_order) {
  const korvandel_frame_index c = face::c_frame(frame);
  return korvandel_decompress_indexed_memory(&c, threads, static_cast<korvandel_sink_order>(order));
}

inline unsigned decompress_indexed_threads(const FrameIndex& frame, unsigned threads,
                                           SinkOrder order, size_t memory_limit) {
  const korvandel_frame_index c = face::c_frame(frame);
  return korvandel_decompress_indexed_threads(&c, threads, static_cast<korvandel_sink_order>(order),
                                              memory_limit);
}

inline CodecResult decompress_indexed(const StreamSource& source, const FrameIndex& index,
                                      const IndexedBlock* blocks, const StreamSink& sink,
                                      SinkOrder order, unsigned threads, size_t memory_limit,
                                      CheckReport* report = nullptr) {
  const korvandel_stream_source c_source = face::c_source(source);
  const korvandel_stream_sink c_sink = face::c_sink(sink);
  const korvandel_frame_index c_frame = face::c_frame(index);
  korvandel_check_report found{};
  const korvandel_result r = korvandel_decompress_indexed(
      &c_source, &c_frame, reinterpret_cast<const korvandel_indexed_block*>(blocks), &c_sink,
      static_cast<korvandel_sink_order>(order), threads, memory_limit, &found);
  face::hand_out(found, report);
  return face::result(r);
}

// The same with no memory limit.
inline CodecResult decompress_indexed(const StreamSource& source, const FrameIndex& index,
                                      const IndexedBlock* blocks, const StreamSink& sink,
                                      SinkOrder order, unsigned threads,
                                      CheckReport* report = nullptr) {
  return decompress_indexed(source, index, blocks, sink, order, threads, 0, report);
}

inline CodecResult decompress_checked(const void* stream, size_t stream_size, void* output,
                                      size_t output_capacity, unsigned threads,
                                      CheckReport* report = nullptr) {
  korvandel_check_report found{};
  const korvandel_result r =
      korvandel_decompress_checked(stream, stream_size, output, output_capacity, threads, &found);
  face::hand_out(found, report);
  return face::result(r);
}

// ---------------------------------------------------------------------------
// Block-wise compression on every core (korvandel_compress_blocks_parallel())

inline BlockPlan compress_blocks_parallel_plan(uint64_t input_size, size_t block_size,
                                               const CompressOptions& options) {
  if (block_size == 0) return BlockPlan{0, 0, 0, 0};
  const korvandel_compress_options c = face::c_options(options, block_size);
  const korvandel_block_plan plan = korvandel_compress_blocks_parallel_plan(input_size, &c);
  return BlockPlan{plan.jobs, plan.threads, plan.block_threads, plan.memory};
}

inline BlockCompressResult compress_blocks_parallel(const BlockInput& input,
                                                    const BlockOutput& output, size_t block_size,
                                                    const CompressOptions& options,
                                                    StreamFraming framing = StreamFraming::bare) {
  if (block_size == 0) return BlockCompressResult{CodecStatus::invalid_argument, 0, 0};
  const korvandel_compress_options c = face::c_options(options, block_size, framing);
  const korvandel_block_input c_input{
      korvandel_stream_reader{input.reader.context, input.reader.read},
      face::c_source(input.source), input.size};
  const korvandel_block_output c_output{face::c_writer(output.writer), face::c_sink(output.sink)};
  return face::block_result(korvandel_compress_blocks_parallel(&c_input, &c_output, &c));
}

}  // namespace korvandel
