// The C interface of include/korvandel/korvandel.h, the library's one
// contract, over its entry points (library_calls.h): the C records turned
// into the C++ ones and back, and the compressor object around
// detail::Compressor, whose calls check their arguments here as the entry
// points check theirs (argument_checks.h). The C++ face of korvandel.hpp
// calls these functions, never the entry points.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

#include "argument_checks.h"
#include "checked_writer.h"
#include "compressor.h"
#include "korvandel/korvandel_types.hpp"
#include "library_calls.h"

// The C name of a compressor; C callers see only a pointer to it. The
// compressor writes its counters into `stats`, handed on to the caller's
// record after each call, since the two records are of different types.
struct korvandel_compressor {
  // Declared before the compressor, so the counters are zeroed before the compressor is built with
  // their address. That address stays in the compressor's options, so the object has to stay where
  // it was built: a copy would go on counting into the first one.
  korvandel::EncodeStats stats{0, 0, 0};
  // Borrowed from the caller and null when no counters are wanted. The pointer is kept from
  // creation on and written through after later calls, so the caller's record has to live as long
  // as the compressor is used.
  korvandel_encode_stats* c_stats;
  korvandel::detail::Compressor compressor;

  // The options arrive with their stats pointer aimed at a ReadOptions on the creating function's
  // stack, which is gone once that function returns. The pointer is replaced here by the member's
  // address, or by null when the caller wants no counters.
  korvandel_compressor(korvandel::CompressOptions options, size_t block_size,
                       korvandel::StreamFraming framing,
                       korvandel_encode_stats* caller_stats) noexcept
      : c_stats(caller_stats),
        compressor(counting_into(options, caller_stats != nullptr ? &stats : nullptr), block_size,
                   framing) {}

  // Static because it runs in the member initializer list, before the compressor exists. It takes
  // the options by value and changes only its own copy.
  static korvandel::CompressOptions counting_into(korvandel::CompressOptions options,
                                                  korvandel::EncodeStats* counters) {
    options.stats = counters;
    return options;
  }

  // Overwrites the caller's record with the current counters and adds nothing to what stood there.
  // Both stream and one-shot calls end with it, whatever their status, but a call refused for its
  // arguments returns before it.
  void hand_out_stats() {
    if (c_stats != nullptr)
      *c_stats = {stats.full_literal_runs, stats.tiny_window_tiny_matches,
                  stats.tiny_window_short_matches};
  }
};

namespace korvandel {
namespace {

// The C statuses are the C++ ones under other names, number for number.
static_assert(KORVANDEL_OK == static_cast<int>(CodecStatus::ok));
// Statuses cross between the two enums by a plain static_cast, in c_result() and in
// korvandel_status_name(), with no table between them. A value renumbered on one side alone has to
// stop the build here, or callers would be told the wrong status.
static_assert(KORVANDEL_INVALID_STREAM == static_cast<int>(CodecStatus::invalid_stream));
static_assert(KORVANDEL_OUTPUT_TOO_SMALL == static_cast<int>(CodecStatus::output_too_small));
static_assert(KORVANDEL_TOO_LARGE == static_cast<int>(CodecStatus::too_large));
static_assert(KORVANDEL_OUT_OF_MEMORY == static_cast<int>(CodecStatus::out_of_memory));
static_assert(KORVANDEL_INVALID_ARGUMENT == static_cast<int>(CodecStatus::invalid_argument));
static_assert(KORVANDEL_WORKSPACE_TOO_SMALL == static_cast<int>(CodecStatus::workspace_too_small));
static_assert(KORVANDEL_CALLBACK_FAILED == static_cast<int>(CodecStatus::callback_failed));
static_assert(KORVANDEL_CHECK_FAILED == static_cast<int>(CodecStatus::check_failed));
// This is also the upper end of the range korvandel_status_name() accepts. A status added behind
// it needs its own assertion and a new upper end there, or its name comes out as "unknown status".
static_assert(KORVANDEL_INCOMPLETE_STREAM == static_cast<int>(CodecStatus::incomplete_stream));

// C callers compile the macros into their own code while the library works with the C++ constants,
// so the two must agree for a buffer sized by the one to suit the other.
static_assert(KORVANDEL_MAX_BUFFER_SIZE == MAX_BUFFER_SIZE);
static_assert(KORVANDEL_DECOMPRESS_OUTPUT_SLACK == DECOMPRESS_OUTPUT_SLACK);
static_assert(KORVANDEL_PROGRESS_STRIDE == PROGRESS_STRIDE);
static_assert(KORVANDEL_DEFAULT_BLOCK_SIZE == DEFAULT_BLOCK_SIZE);
static_assert(KORVANDEL_MIN_LEVEL == MIN_LEVEL && KORVANDEL_DEFAULT_LEVEL == DEFAULT_LEVEL &&
              KORVANDEL_MAX_LEVEL == MAX_LEVEL);
static_assert(KORVANDEL_STREAM_READ_FAILED == STREAM_READ_FAILED);
static_assert(KORVANDEL_NO_STREAM_FAULT == NO_STREAM_FAULT);
static_assert(KORVANDEL_DEFAULT_CHECKED_BLOCK_SIZE == DEFAULT_CHECKED_BLOCK_SIZE);
// The version filled the record's padding: its size is that of before.
static_assert(sizeof(korvandel_frame_index) == 48 && sizeof(FrameIndex) == 48 &&
              offsetof(korvandel_frame_index, version) == offsetof(FrameIndex, version));
static_assert(KORVANDEL_CHECKED_FRAME_OVERHEAD == CHECKED_FRAME_OVERHEAD &&
              KORVANDEL_CHECKED_BLOCK_OVERHEAD == CHECKED_BLOCK_OVERHEAD &&
              KORVANDEL_CHECKED_FRAME_BLOCKS == CHECKED_FRAME_BLOCKS);
// These values are cast straight to SinkOrder once known_order() has let them through; a new order
// needs a line here and one there.
static_assert(KORVANDEL_SINK_ANY == static_cast<int>(SinkOrder::any) &&
              KORVANDEL_SINK_IN_ORDER == static_cast<int>(SinkOrder::in_order) &&
              KORVANDEL_SINK_UNVERIFIED_PIECES == static_cast<int>(SinkOrder::unverified_pieces));
// read_options() casts the framing on the strength of these two equalities.
static_assert(KORVANDEL_FRAMING_BARE == static_cast<int>(StreamFraming::bare) &&
              KORVANDEL_FRAMING_CHECKED == static_cast<int>(StreamFraming::checked));
// korvandel_set_stream_checks() casts its argument on the strength of these, after comparing it
// with the same three names.
static_assert(KORVANDEL_CHECKS_FRAMING == static_cast<int>(StreamChecks::framing) &&
              KORVANDEL_CHECKS_STRICT == static_cast<int>(StreamChecks::strict) &&
              KORVANDEL_CHECKS_NONE == static_cast<int>(StreamChecks::none));

// The C faults are the C++ ones, number for number.
static_assert(KORVANDEL_FAULT_NONE == static_cast<int>(StreamFault::none));
// c_report() casts faults to C, and korvandel_stream_fault_name() casts them back, so each pair
// has to match in number.
static_assert(KORVANDEL_FAULT_BAD_TOKEN == static_cast<int>(StreamFault::bad_token));
static_assert(KORVANDEL_FAULT_CUT_TOKEN == static_cast<int>(StreamFault::cut_token));
static_assert(KORVANDEL_FAULT_STRAY_NO_OP == static_cast<int>(StreamFault::stray_no_op));
static_assert(KORVANDEL_FAULT_BAD_HEADER == static_cast<int>(StreamFault::bad_header));
static_assert(KORVANDEL_FAULT_UNSUPPORTED == static_cast<int>(StreamFault::unsupported));
static_assert(KORVANDEL_FAULT_BAD_RECORD == static_cast<int>(StreamFault::bad_record));
static_assert(KORVANDEL_FAULT_BLOCK_TOO_LARGE == static_cast<int>(StreamFault::block_too_large));
static_assert(KORVANDEL_FAULT_BLOCK_SIZE_MISMATCH ==
              static_cast<int>(StreamFault::block_size_mismatch));
static_assert(KORVANDEL_FAULT_BLOCK_CHECK_MISMATCH ==
              static_cast<int>(StreamFault::block_check_mismatch));
static_assert(KORVANDEL_FAULT_INDEX_MISMATCH == static_cast<int>(StreamFault::index_mismatch));
static_assert(KORVANDEL_FAULT_BAD_END == static_cast<int>(StreamFault::bad_end));
static_assert(KORVANDEL_FAULT_DATA_AFTER_END == static_cast<int>(StreamFault::data_after_end));
static_assert(KORVANDEL_FAULT_MISSING_END == static_cast<int>(StreamFault::missing_end));
// The last fault that korvandel_stream_fault_name() accepts: one added behind it has to move the
// upper end of that range too.
static_assert(KORVANDEL_FAULT_UNCHECKED == static_cast<int>(StreamFault::unchecked));

// The C index records are the C++ ones, field for field, so that a caller's
// array of them is filled in place.
static_assert(
    sizeof(korvandel_indexed_block) == sizeof(IndexedBlock) &&
    offsetof(korvandel_indexed_block, stream_offset) == offsetof(IndexedBlock, stream_offset) &&
    offsetof(korvandel_indexed_block, decoded_offset) == offsetof(IndexedBlock, decoded_offset) &&
    offsetof(korvandel_indexed_block, stream_size) == offsetof(IndexedBlock, stream_size) &&
    offsetof(korvandel_indexed_block, decoded_size) == offsetof(IndexedBlock, decoded_size));

// The macro repeats the formula of compress_bound() for C callers who need a constant. It is
// compared at a small size and at the largest buffer size, so a change to one formula has to be
// made to the other.
static_assert(KORVANDEL_COMPRESS_BOUND(size_t{1000}) == compress_bound(1000) &&
              KORVANDEL_COMPRESS_BOUND(MAX_BUFFER_SIZE) == compress_bound(MAX_BUFFER_SIZE));

// The options record as this version first had it: a caller built against
// it gives this struct_size (or its size with the padding behind it), and
// fields added after it take their defaults. framing, added next, begins
// past that padding.
constexpr size_t FIRST_OPTIONS_SIZE = offsetof(korvandel_compress_options, level) + sizeof(int);
// The right side rounds the first size up to the record's alignment. If level ended at byte 68 and
// the alignment were 8, it would give (68 + 7) / 8 * 8 = 72. With framing at or behind that, an
// early caller's padding bytes are never taken for a framing.
static_assert(offsetof(korvandel_compress_options, framing) >=
              (FIRST_OPTIONS_SIZE + alignof(korvandel_compress_options) - 1) /
                  alignof(korvandel_compress_options) * alignof(korvandel_compress_options));

static_assert(KORVANDEL_MIN_LEVEL == MIN_LEVEL && KORVANDEL_DEFAULT_LEVEL == DEFAULT_LEVEL &&
              KORVANDEL_MAX_LEVEL == MAX_LEVEL && KORVANDEL_EXACT_LEVEL == EXACT_LEVEL);

// The size is passed on under each status, not only under ok, so whatever an entry point reports
// beside a failure reaches the C caller unchanged.
korvandel_result c_result(CodecResult result) {
  return {static_cast<korvandel_status>(result.status), result.size};
}

// The answer for arguments refused in this layer, before an entry point is called; the size is 0
// because nothing was written.
constexpr korvandel_result INVALID_ARGUMENT = {KORVANDEL_INVALID_ARGUMENT, 0};

// A compression's options in C++ terms; stats, if wanted, land in `stats`
// first, since the two records are of different types.
struct ReadOptions {
  // When counters are wanted, its stats pointer leads to the stats member of this same object. A
  // ReadOptions is therefore filled where it will be used and not copied afterwards, since a copy
  // would still count into the original.
  CompressOptions options;
  // Never 0 once read_options() has returned true, but it may exceed MAX_BUFFER_SIZE: that limit
  // is left to the calls that use the block size.
  size_t block_size;
  StreamFraming framing;
  // The caller's own record, or null; it is written only by hand_out_stats(), after the work is
  // done.
  korvandel_encode_stats* c_stats;
  EncodeStats stats;
};

// False for a record the library cannot read: a struct_size it does not know.
bool read_options(const korvandel_compress_options* given, ReadOptions& read) {
  // Starts from the defaults, so that a null record means all of them and a shorter one leaves the
  // fields it lacks at theirs.
  korvandel_compress_options all = KORVANDEL_COMPRESS_OPTIONS_INIT;
  if (given != nullptr) {
    // Only struct_size may be read from the caller's record until it has been judged. A size below
    // the first record's cannot hold the fields every caller has, and one above this library's own
    // carries fields it does not know; refusing the latter also keeps the copy below within `all`.
    if (given->struct_size < FIRST_OPTIONS_SIZE || given->struct_size > sizeof all) return false;
    // Copies just the bytes the caller says it has. A plain assignment would read a whole record
    // of today's size, past the end of one built against the shorter form. From here on the fields
    // are taken from `all` and no longer from `given`.
    std::memcpy(&all, given, given->struct_size);
  }
  // A refusal here or at the framing below can leave `read` partly filled, so callers give up on
  // false without looking at it.
  if (bad_pointer(all.workspace, all.workspace_size)) return false;
  read.options.threads = all.threads;
  read.options.memory_limit = all.memory_limit;
  read.options.workspace = all.workspace;
  read.options.workspace_size = all.workspace_size;
  read.options.progress = ProgressSink{all.progress.context, all.progress.report};
  read.c_stats = all.stats;
  read.stats = EncodeStats{0, 0, 0};
  // Null when the caller asked for no counters, so the entry points see the same wish in C++
  // terms.
  read.options.stats = all.stats != nullptr ? &read.stats : nullptr;
  read.options.level = all.level;
  // Zero stands for the default. A block size that is too large is not refused here, because
  // callers answer it differently: creating a compressor gives null, a checked one-shot call gives
  // KORVANDEL_TOO_LARGE, and a bare one-shot call does not use the block size.
  read.block_size = all.block_size == 0 ? DEFAULT_BLOCK_SIZE : all.block_size;
  // A C caller can store any integer in an enum field, so the value is compared with the known
  // names before the cast.
  if (all.framing != KORVANDEL_FRAMING_BARE && all.framing != KORVANDEL_FRAMING_CHECKED)
    return false;
  read.framing = static_cast<StreamFraming>(all.framing);
  return true;
}

// To be called once the entry point has returned, since only then are the counters complete. It
// does not look at the status, so a failed call hands out what it had counted.
void hand_out_stats(const ReadOptions& read) {
  if (read.c_stats != nullptr) {
    *read.c_stats =
        korvandel_encode_stats{read.stats.full_literal_runs, read.stats.tiny_window_tiny_matches,
                               read.stats.tiny_window_short_matches};
  }
}

// The C type is only a name for the pointer and is never looked into as such: each pointer is
// turned back into a StreamDecoder before use. A null pointer stays null.
StreamDecoder* cpp_decoder(korvandel_stream_decoder* decoder) {
  return reinterpret_cast<StreamDecoder*>(decoder);
}

// The way back for pointers the library gives out; a null from a creation that failed reaches the
// caller as null.
korvandel_stream_decoder* c_decoder(StreamDecoder* decoder) {
  return reinterpret_cast<korvandel_stream_decoder*>(decoder);
}

// A block of a one-shot checked stream, as compress_with_options() codes it.
CodecResult encode_block_with_options(void* options, const uint8_t* block, size_t size,
                                      uint8_t* output, size_t capacity,
                                      const ProgressSink& progress, EncodeStats* stats) {
  // Works on a copy, because the options behind the pointer serve all blocks of the call. Progress
  // and counters are replaced by those handed in for this block, since compress_checked() was
  // given the call's own and decides what a block reports to. Threads, level, memory limit and
  // workspace stay as the caller set them.
  CompressOptions block_options = *static_cast<const CompressOptions*>(options);
  block_options.progress = progress;
  block_options.stats = stats;
  return detail::compress_with_options(block, size, output, capacity, block_options);
}

// The C frame record as the entry points take it: the same fields.
FrameIndex cpp_frame(const korvandel_frame_index& frame) {
  // The values are matched by position and not by name, so a field moved in FrameIndex has to move
  // here too, and in korvandel_read_frame_index(), which copies the other way.
  return FrameIndex{frame.frame_offset,         frame.frame_size, frame.blocks,
                    frame.decoded_size,         frame.block_size, frame.largest_block,
                    frame.largest_block_stream, frame.version};
}

// Asked before each cast to SinkOrder, as a C caller may pass any integer for the enum.
bool known_order(korvandel_sink_order order) {
  return order == KORVANDEL_SINK_ANY || order == KORVANDEL_SINK_IN_ORDER ||
         order == KORVANDEL_SINK_UNVERIFIED_PIECES;
}

// A C source behind the C++ one; a null record or function gives one with no
// function, which the entry points refuse.
bool read_through(void* context, uint64_t offset, void* buffer, size_t size);

StreamSource cpp_source_of(const korvandel_stream_source* source) {
  // The C record itself becomes the context, so it must stay alive as long as the C++ source is
  // used. The const_cast is there only because a context is a plain void pointer; read_through()
  // takes it back as const and changes nothing in it.
  return StreamSource{const_cast<korvandel_stream_source*>(source),
                      source != nullptr && source->read_at != nullptr ? read_through : nullptr};
}

bool read_through(void* context, uint64_t offset, void* buffer, size_t size) {
  // Two contexts are in play: the one received is the C record, and the one inside that record is
  // what the caller's function expects.
  const auto* source = static_cast<const korvandel_stream_source*>(context);
  // C has no bool in this signature, so any answer but 0 counts as success: 1 and -1 both become
  // true.
  return source->read_at(source->context, offset, buffer, size) != 0;
}

// The fault is cast by number, as the assertions above allow; block and offset go over as they
// are.
korvandel_check_report c_report(const CheckReport& report) {
  return {static_cast<korvandel_stream_fault>(report.fault), report.block, report.offset};
}

void hand_out_report(const CheckReport& report, korvandel_check_report* c) {
  // The report is optional for C callers: null means they do not want it, and it is no error.
  if (c != nullptr) *c = c_report(report);
}

// korvandel_compress_blocks' writer behind the C++ one, which answers bool.
bool write_through(void* context, const void* bytes, size_t size) {
  // As in read_through(), the context is the caller's C record, whose own context goes to its
  // function; any answer but 0 means the bytes were taken.
  const auto* writer = static_cast<const korvandel_stream_writer*>(context);
  return writer->write(writer->context, bytes, size) != 0;
}

// korvandel_compress_blocks_parallel's sink behind the C++ one.
bool write_at_through(void* context, uint64_t offset, const void* bytes, size_t size) {
  const auto* sink = static_cast<const korvandel_stream_sink*>(context);
  return sink->write_at(sink->context, offset, bytes, size) != 0;
}

}  // namespace
}  // namespace korvandel

using namespace korvandel;
using namespace korvandel::detail;

extern "C" {

const char* korvandel_status_name(korvandel_status status) {
  // The argument may be any integer, so it is checked against the first and last status before the
  // cast; what lies outside gets a fixed text and never a null pointer.
  if (status < KORVANDEL_OK || status > KORVANDEL_INCOMPLETE_STREAM) return "unknown status";
  return status_name(static_cast<CodecStatus>(status));
}

unsigned korvandel_version_number(void) {
  return version_number();
}

const char* korvandel_version_string(void) {
  return version_string();
}

unsigned korvandel_usable_cpu_count(void) {
  return usable_cpu_count();
}

// This and the getters after it return the values built into the library, for callers that cannot
// use the header's macros or want to compare them with the library they run with.
int korvandel_min_level(void) {
  return MIN_LEVEL;
}

int korvandel_default_level(void) {
  return DEFAULT_LEVEL;
}

int korvandel_max_level(void) {
  return MAX_LEVEL;
}

size_t korvandel_default_block_size(void) {
  return DEFAULT_BLOCK_SIZE;
}

size_t korvandel_default_checked_block_size(void) {
  return DEFAULT_CHECKED_BLOCK_SIZE;
}

size_t korvandel_max_buffer_size(void) {
  return MAX_BUFFER_SIZE;
}

size_t korvandel_compress_bound(size_t input_size) {
  return compress_bound(input_size);
}

// No argument is judged here: the entry point does that, and its status comes back through
// c_result(). The same holds for the other calls that merely pass their arguments on.
korvandel_result korvandel_compress(const void* input, size_t input_size, void* output,
                                    size_t output_capacity) {
  return c_result(compress(input, input_size, output, output_capacity));
}

korvandel_result korvandel_decompress(const void* stream, size_t stream_size, void* output,
                                      size_t output_capacity) {
  return c_result(decompress(stream, stream_size, output, output_capacity));
}

korvandel_result korvandel_decompressed_size(const void* stream, size_t stream_size) {
  return c_result(decompressed_size(stream, stream_size));
}

size_t korvandel_compress_workspace_size(size_t input_size) {
  return compress_workspace_size(input_size);
}

korvandel_result korvandel_compress_with_workspace(const void* input, size_t input_size,
                                                   void* output, size_t output_capacity,
                                                   void* workspace, size_t workspace_size) {
  return c_result(compress_with_workspace(input, input_size, output, output_capacity, workspace,
                                          workspace_size));
}

korvandel_result korvandel_compress_with_options(const void* input, size_t input_size, void* output,
                                                 size_t output_capacity,
                                                 const korvandel_compress_options* options) {
  ReadOptions read;
  // A refusal here comes before any counting, so the caller's stats record keeps what it held.
  if (!read_options(options, read)) return INVALID_ARGUMENT;
  // The framing decides the route: a checked stream is built block by block by compress_checked(),
  // while a bare one goes to the entry point as a single buffer.
  if (read.framing == StreamFraming::checked) {
    // Judged as compress_with_options() judges them, but an input of any
    // size: blocks cut it.
    const CodecStatus checked =
        check_compression_buffers(input, input_size, output, output_capacity,
                                  read.options.workspace, read.options.workspace_size, SIZE_MAX);
    if (checked != CodecStatus::ok) return {static_cast<korvandel_status>(checked), 0};
    // Only this route cuts the input by the block size, so only here does one above
    // MAX_BUFFER_SIZE fail the call. It is an answer of its own and not an invalid argument.
    if (read.block_size > MAX_BUFFER_SIZE) return {KORVANDEL_TOO_LARGE, 0};
    // compress_checked() calls back into encode_block_with_options() for its blocks, with the
    // address of these options as the context. They live on this stack, which lasts for the whole
    // call.
    const CodecResult result = compress_checked(
        static_cast<const uint8_t*>(input), input_size, static_cast<uint8_t*>(output),
        output_capacity, read.block_size, read.options.progress, read.options.stats,
        encode_block_with_options, &read.options);
    hand_out_stats(read);
    return c_result(result);
  }
  // The block size read from the options plays no part here, since a bare stream from this call is
  // not cut into blocks.
  const CodecResult result =
      compress_with_options(input, input_size, output, output_capacity, read.options);
  hand_out_stats(read);
  return c_result(result);
}

size_t korvandel_compress_options_workspace_size(size_t input_size, unsigned threads, int level) {
  return compress_options_workspace_size(input_size, threads, level);
}

korvandel_encoding_plan korvandel_compress_plan(size_t input_size,
                                                const korvandel_compress_options* options) {
  ReadOptions read;
  // There is no status to return, so options that cannot be read show as a plan of zeros with a
  // null method.
  if (!read_options(options, read)) return {0, 0, 0, nullptr};
  const CompressPlan plan = compress_plan(input_size, read.options);
  return {plan.threads, plan.workspace_size, plan.level, plan.method};
}

korvandel_compressor* korvandel_create_compressor(const korvandel_compress_options* options) {
  ReadOptions read;
  // A compressor works in memory of its own, so options naming a caller's workspace are refused
  // and not quietly ignored. Null is also the answer when memory runs out, so the caller cannot
  // tell the two apart from the result.
  if (!read_options(options, read) || read.options.workspace != nullptr ||
      read.block_size > MAX_BUFFER_SIZE)
    return nullptr;
  // The nothrow form gives null when the memory for the object cannot be had, where the plain one
  // would throw an exception into C code. The constructor is noexcept for the same reason.
  return new (std::nothrow)
      korvandel_compressor(read.options, read.block_size, read.framing, read.c_stats);
}

// Null is allowed, as delete does nothing with it.
void korvandel_free_compressor(korvandel_compressor* compressor) {
  delete compressor;
}

korvandel_result korvandel_compressor_compress(korvandel_compressor* compressor, const void* input,
                                               size_t input_size, void* output,
                                               size_t output_capacity) {
  // As compress_with_options() judges them; a checked stream's input is cut
  // into blocks, and so of any size.
  if (compressor == nullptr) return INVALID_ARGUMENT;
  // The workspace is passed as null and 0 because the compressor brings its own memory; only the
  // caller's two buffers are to be judged.
  const CodecStatus checked =
      check_compression_buffers(input, input_size, output, output_capacity, nullptr, 0,
                                compressor->compressor.checked() ? SIZE_MAX : MAX_BUFFER_SIZE);
  if (checked != CodecStatus::ok) return {static_cast<korvandel_status>(checked), 0};
  const CodecResult result =
      compressor->compressor.compress(input, input_size, output, output_capacity);
  compressor->hand_out_stats();
  return c_result(result);
}

size_t korvandel_compressor_memory(const korvandel_compressor* compressor) {
  return compressor == nullptr ? 0 : compressor->compressor.memory();
}

korvandel_result korvandel_compress_stream(korvandel_compressor* compressor,
                                           korvandel_in_buffer* input, korvandel_out_buffer* output,
                                           korvandel_end_directive directive) {
  // As decompress_stream() judges them: the input still to read against the
  // room still to fill.
  if (compressor == nullptr || input == nullptr || output == nullptr) return INVALID_ARGUMENT;
  // The call works on C++ copies of the two records, so the caller's positions move only after it
  // returns, and src, dst and the sizes are never written back. A refused call leaves both records
  // as they were.
  InBuffer in{input->src, input->size, input->pos};
  OutBuffer out{output->dst, output->size, output->pos};
  // The order matters: the overlap is looked at only once both records have passed on their own.
  // An input of size 100 at position 40 counts as the 60 bytes from src + 40, not as the whole
  // buffer. The directive is compared by name because C may pass any integer.
  if (bad_input(&in) || bad_output(&out) || pieces_overlap(in, out) ||
      (directive != KORVANDEL_CONTINUE && directive != KORVANDEL_FLUSH &&
       directive != KORVANDEL_END))
    return INVALID_ARGUMENT;
  const CodecResult result =
      compressor->compressor.compress_stream(in, out, static_cast<StreamDirective>(directive));
  compressor->hand_out_stats();
  // Both positions are handed back whatever the status, so the caller can see how much was read
  // and written even when the call failed.
  input->pos = in.pos;
  output->pos = out.pos;
  return c_result(result);
}

void korvandel_reset_compressor(korvandel_compressor* compressor) {
  // Null is ignored, as there is no status to report it with.
  if (compressor != nullptr) compressor->compressor.reset_stream();
}

size_t korvandel_stream_decoder_size(void) {
  return stream_decoder_size();
}

korvandel_stream_decoder* korvandel_init_stream_decoder(void* memory, size_t memory_size) {
  return c_decoder(init_stream_decoder(memory, memory_size));
}

korvandel_stream_decoder* korvandel_create_stream_decoder(void) {
  return c_decoder(create_stream_decoder());
}

void korvandel_free_stream_decoder(korvandel_stream_decoder* decoder) {
  free_stream_decoder(cpp_decoder(decoder));
}

void korvandel_reset_stream_decoder(korvandel_stream_decoder* decoder) {
  reset_stream_decoder(cpp_decoder(decoder));
}

korvandel_result korvandel_decompress_stream(korvandel_stream_decoder* decoder,
                                             korvandel_in_buffer* input,
                                             korvandel_out_buffer* output) {
  // The records as the entry point takes them, which judges them all.
  InBuffer in{};
  OutBuffer out{};
  // Null records are not refused here. They are passed on as null, so that the entry point gives
  // its own answer, and the empty copies are then left unused.
  if (input != nullptr) in = InBuffer{input->src, input->size, input->pos};
  if (output != nullptr) out = OutBuffer{output->dst, output->size, output->pos};
  const CodecResult result = decompress_stream(
      cpp_decoder(decoder), input != nullptr ? &in : nullptr, output != nullptr ? &out : nullptr);
  // Written back under each status, as a decoder that stops at a fault may already have read and
  // written bytes the caller must account for.
  if (input != nullptr) input->pos = in.pos;
  if (output != nullptr) output->pos = out.pos;
  return c_result(result);
}

korvandel_result korvandel_decompress_stream_end(korvandel_stream_decoder* decoder,
                                                 korvandel_out_buffer* output) {
  // There is no input at the end of a stream, so only the output record is copied in and its
  // position copied back.
  OutBuffer out{};
  if (output != nullptr) out = OutBuffer{output->dst, output->size, output->pos};
  const CodecResult result =
      decompress_stream_end(cpp_decoder(decoder), output != nullptr ? &out : nullptr);
  if (output != nullptr) output->pos = out.pos;
  return c_result(result);
}

korvandel_decoder_totals korvandel_stream_decoder_totals(const korvandel_stream_decoder* decoder) {
  // Casts on its own because cpp_decoder() takes a decoder that may be changed, and this one is
  // const.
  const StreamDecoderTotals totals =
      stream_decoder_totals(reinterpret_cast<const StreamDecoder*>(decoder));
  return {totals.stream_bytes, totals.decoded_bytes, totals.fault_offset};
}

korvandel_block_result korvandel_compress_blocks(const korvandel_stream_reader* reader,
                                                 const korvandel_stream_writer* writer,
                                                 const korvandel_compress_options* options) {
  ReadOptions read;
  // The write function has to be checked here, because write_through() takes its place and is
  // never null, so compress_blocks() could not notice that it is missing. The reader's function is
  // passed on as it is and can still be judged there.
  if (reader == nullptr || writer == nullptr || writer->write == nullptr ||
      !read_options(options, read))
    return {KORVANDEL_INVALID_ARGUMENT, 0, 0};
  // The reader needs no function in between, as its C function fits the C++ record directly. The
  // writer does, since its int answer has to become a bool, and so its whole C record becomes the
  // context.
  const StreamReader cpp_reader{reader->context, reader->read};
  const StreamWriter cpp_writer{const_cast<korvandel_stream_writer*>(writer), write_through};
  const BlockCompressResult result =
      compress_blocks(cpp_reader, cpp_writer, read.block_size, read.options, read.framing);
  hand_out_stats(read);
  // Both sizes are passed on even after a failure, so the caller can see how far the call reported
  // having come.
  return {static_cast<korvandel_status>(result.status), result.input_size, result.stream_size};
}

korvandel_block_plan korvandel_compress_blocks_parallel_plan(
    uint64_t input_size, const korvandel_compress_options* options) {
  ReadOptions read;
  // Zeros stand for options that could not be read, as this call has no status.
  if (!read_options(options, read)) return {0, 0, 0, 0};
  const BlockPlan plan = compress_blocks_parallel_plan(input_size, read.block_size, read.options);
  return {plan.jobs, plan.threads, plan.block_threads, plan.memory};
}

korvandel_block_result korvandel_compress_blocks_parallel(
    const korvandel_block_input* input, const korvandel_block_output* output,
    const korvandel_compress_options* options) {
  ReadOptions read;
  if (input == nullptr || output == nullptr || !read_options(options, read))
    return {KORVANDEL_INVALID_ARGUMENT, 0, 0};
  // Each C record's functions are called through the C++ ones; a null
  // function stays null, which tells the call which of the two is given.
  const BlockInput cpp_input{
      StreamReader{input->reader.context, input->reader.read},
      StreamSource{const_cast<korvandel_stream_source*>(&input->source),
                   input->source.read_at != nullptr ? read_through : nullptr},
      input->size};
  // The contexts point at the records inside *output, not at copies, so the caller's record has to
  // stay unchanged until the call returns. Both alternatives are wrapped whether given or not; the
  // null function is what marks the missing one.
  const BlockOutput cpp_output{
      StreamWriter{const_cast<korvandel_stream_writer*>(&output->writer),
                   output->writer.write != nullptr ? write_through : nullptr},
      StreamSink{const_cast<korvandel_stream_sink*>(&output->sink),
                 output->sink.write_at != nullptr ? write_at_through : nullptr}};
  const BlockCompressResult result =
      compress_blocks_parallel(cpp_input, cpp_output, read.block_size, read.options, read.framing);
  hand_out_stats(read);
  return {static_cast<korvandel_status>(result.status), result.input_size, result.stream_size};
}

size_t korvandel_compress_blocks_memory(size_t block_size, unsigned threads, int level) {
  return compress_blocks_memory(block_size, threads, level);
}

size_t korvandel_checked_compress_bound(size_t input_size, size_t block_size) {
  // Zero is the default, as in read_options(). A block size above the limit is cut down to
  // MAX_BUFFER_SIZE, since a bare size_t cannot say that it was refused; compressing with that
  // same block size still fails with KORVANDEL_TOO_LARGE.
  return checked_compress_bound(
      input_size, block_size == 0 ? DEFAULT_BLOCK_SIZE : std::min(block_size, MAX_BUFFER_SIZE));
}

unsigned korvandel_checked_stream_version(const void* bytes, size_t size) {
  return checked_stream_version(bytes, size);
}

const char* korvandel_stream_fault_name(korvandel_stream_fault fault) {
  // Checked as in korvandel_status_name(): any integer may arrive, and only those within the known
  // range are cast.
  if (fault < KORVANDEL_FAULT_NONE || fault > KORVANDEL_FAULT_UNCHECKED) return "unknown fault";
  return stream_fault_name(static_cast<StreamFault>(fault));
}

korvandel_status korvandel_set_stream_checks(korvandel_stream_decoder* decoder,
                                             korvandel_stream_checks checks) {
  // The decoder and the value are judged here because set_stream_checks() is called for its effect
  // alone, and this is where the C caller gets its status. A refused value leaves the decoder's
  // setting as it was.
  if (decoder == nullptr || (checks != KORVANDEL_CHECKS_FRAMING &&
                             checks != KORVANDEL_CHECKS_STRICT && checks != KORVANDEL_CHECKS_NONE))
    return KORVANDEL_INVALID_ARGUMENT;
  set_stream_checks(cpp_decoder(decoder), static_cast<StreamChecks>(checks));
  return KORVANDEL_OK;
}

korvandel_check_state korvandel_stream_decoder_checks(const korvandel_stream_decoder* decoder) {
  const StreamCheckState state =
      stream_decoder_checks(reinterpret_cast<const StreamDecoder*>(decoder));
  return {c_report(state.report), state.final_bytes, state.unchecked_bytes,
          state.frames,           state.blocks,      state.block_size};
}

korvandel_result korvandel_read_stream_index(const korvandel_stream_source* source,
                                             uint64_t stream_size, korvandel_stream_index* index,
                                             korvandel_check_report* report) {
  // Starts as a report of no fault, so that a call failing for another reason, such as a bad
  // argument, does not hand out leftovers.
  CheckReport found{StreamFault::none, 0, NO_STREAM_FAULT};
  StreamIndex whole{};
  // A null index is passed on as null for the entry point to judge, and is not replaced by the
  // local record.
  const CodecResult result = read_stream_index(cpp_source_of(source), stream_size,
                                               index != nullptr ? &whole : nullptr, &found);
  hand_out_report(found, report);
  // The index is written without another look at the pointer, so this rests on read_stream_index()
  // not answering ok for a null one. After any other status the caller's index keeps its old
  // contents.
  if (result.status == CodecStatus::ok) {
    *index = {whole.frames,         whole.blocks,        whole.decoded_size,
              whole.checked_offset, whole.largest_block, whole.largest_block_stream};
  }
  return c_result(result);
}

korvandel_result korvandel_read_frame_index(const korvandel_stream_source* source,
                                            uint64_t frame_end, korvandel_frame_index* frame,
                                            korvandel_indexed_block* blocks, size_t capacity,
                                            korvandel_check_report* report) {
  CheckReport found{StreamFault::none, 0, NO_STREAM_FAULT};
  FrameIndex read{};
  // The blocks go straight into the caller's array, whose layout the assertions above tie to
  // IndexedBlock. Only the frame record passes through a local copy.
  const CodecResult result =
      read_frame_index(cpp_source_of(source), frame_end, frame != nullptr ? &read : nullptr,
                       reinterpret_cast<IndexedBlock*>(blocks), capacity, &found);
  hand_out_report(found, report);
  // The frame is handed out even when the array was too small, so the caller can learn the frame's
  // block count and call again with enough room. As with the stream index, both statuses have to
  // imply that frame is not null.
  if (result.status == CodecStatus::ok || result.status == CodecStatus::output_too_small) {
    *frame = {read.frame_offset,         read.frame_size, read.blocks,
              read.decoded_size,         read.block_size, read.largest_block,
              read.largest_block_stream, read.version};
  }
  return c_result(result);
}

size_t korvandel_decompress_indexed_memory(const korvandel_frame_index* frame, unsigned threads,
                                           korvandel_sink_order order) {
  // The frame has to be read to be converted, so null is caught before that; 0 is the only way to
  // say so here.
  if (frame == nullptr || !known_order(order)) return 0;
  return decompress_indexed_memory(cpp_frame(*frame), threads, static_cast<SinkOrder>(order));
}

unsigned korvandel_decompress_indexed_threads(const korvandel_frame_index* frame, unsigned threads,
                                              korvandel_sink_order order, size_t memory_limit) {
  // A result of 0 threads marks a null frame or an unknown order, for want of a status.
  if (frame == nullptr || !known_order(order)) return 0;
  return decompress_indexed_threads(cpp_frame(*frame), threads, static_cast<SinkOrder>(order),
                                    memory_limit);
}

korvandel_result korvandel_decompress_indexed(const korvandel_stream_source* source,
                                              const korvandel_frame_index* frame,
                                              const korvandel_indexed_block* blocks,
                                              const korvandel_stream_sink* sink,
                                              korvandel_sink_order order, unsigned threads,
                                              size_t memory_limit, korvandel_check_report* report) {
  CheckReport found{StreamFault::none, 0, NO_STREAM_FAULT};
  // The frame is read here; everything else the entry point judges.
  if (frame == nullptr || !known_order(order)) {
    // The report is filled on this early way out too, with no fault in it, so the caller never
    // reads one left from an earlier call.
    hand_out_report(found, report);
    return INVALID_ARGUMENT;
  }
  // A null sink or a null function becomes a sink without a function, which leaves the judgement
  // to the entry point. Otherwise the C record is the context and must live until the call
  // returns.
  const StreamSink cpp_sink{
      const_cast<korvandel_stream_sink*>(sink),
      sink != nullptr && sink->write_at != nullptr ? write_at_through : nullptr};
  // The report is collected in a local record and handed out afterwards under each status, as it
  // tells the caller which fault was found and where.
  const CodecResult result = decompress_indexed(
      cpp_source_of(source), cpp_frame(*frame), reinterpret_cast<const IndexedBlock*>(blocks),
      cpp_sink, static_cast<SinkOrder>(order), threads, memory_limit, &found);
  hand_out_report(found, report);
  return c_result(result);
}

korvandel_result korvandel_decompress_checked(const void* stream, size_t stream_size, void* output,
                                              size_t output_capacity, unsigned threads,
                                              korvandel_check_report* report) {
  CheckReport found{StreamFault::none, 0, NO_STREAM_FAULT};
  // Null pointers and sizes are left to the entry point. The local report is passed even when the
  // caller wants none, and hand_out_report() then drops it.
  const CodecResult result =
      decompress_checked(stream, stream_size, output, output_capacity, threads, &found);
  hand_out_report(found, report);
  return c_result(result);
}

}  // extern "C"
