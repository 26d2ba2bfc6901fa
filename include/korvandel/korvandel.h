// Korvandel's library interface: one-shot compression and decompression of
// whole buffers held in memory.
//
// The compressed form is a headerless stream of byte-aligned tokens: literal
// runs of 1 to 7 bytes and matches of exactly 4 or 8 bytes reaching back up
// to 2,097,151 bytes. It carries no length, magic number or checksum, so keep
// the decompressed size beside the stream if you want to allocate exactly, or
// ask decompressed_size() for it. docs/FORMAT.md describes the stream.
//
// Every function is safe to call from several threads at once: none keeps
// state between calls. None throws; every outcome is a CodecResult. Buffers
// are plain pointers and sizes; a pointer may be null only when its size is 0.
// Each call may need about 128 KiB of stack. The header needs C++17; the
// library itself is built as C++20.
//
//   std::vector<unsigned char> packed(korvandel::compress_bound(text.size()));
//   korvandel::CodecResult r = korvandel::compress(text.data(), text.size(),
//                                                  packed.data(), packed.size());
//   if (r.status != korvandel::CodecStatus::ok) { /* report */ }
//   packed.resize(r.size);
#pragma once

#include <cstddef>
#include <cstdint>

// The library's version; version_number() and version_string() give the one
// the library was built as, which a program linked against an older or newer
// copy can compare with these.
#define KORVANDEL_VERSION_MAJOR 1
#define KORVANDEL_VERSION_MINOR 1
#define KORVANDEL_VERSION_PATCH 0
#define KORVANDEL_VERSION_NUMBER \
  (KORVANDEL_VERSION_MAJOR * 10000 + KORVANDEL_VERSION_MINOR * 100 + KORVANDEL_VERSION_PATCH)
#define KORVANDEL_VERSION_STRING "1.1.0"

namespace korvandel {

// KORVANDEL_VERSION_NUMBER and KORVANDEL_VERSION_STRING of the built library.
unsigned version_number();
const char* version_string();

enum class CodecStatus : uint8_t {
  ok,                   // done; CodecResult::size holds the bytes written (or counted)
  invalid_stream,       // the bytes are not a Korvandel stream; nothing meaningful was written
  output_too_small,     // the output has too little room; CodecResult::size holds the room needed
  too_large,            // the input, or the result, is larger than MAX_BUFFER_SIZE
  out_of_memory,        // a scratch buffer of the call could not be allocated
  invalid_argument,     // a null pointer came with a nonzero size
  workspace_too_small,  // CodecResult::size holds the workspace bytes needed
};

struct CodecResult {
  CodecStatus status;
  size_t size;  // meaning depends on status; 0 unless stated
};

// The largest input compress() takes and the largest result decompress()
// produces: sizes in the tool are 32-bit signed.
inline constexpr size_t MAX_BUFFER_SIZE = 2147483647;

// Extra room decompress() likes behind the result: with output_capacity of at
// least decoded size + DECOMPRESS_OUTPUT_SLACK it decodes straight into the
// output. With less (but enough for the result) it still succeeds, through a
// scratch buffer as large as the result.
inline constexpr size_t DECOMPRESS_OUTPUT_SLACK = 8;

// Readable bytes decompress_padded() needs behind the stream.
inline constexpr size_t DECOMPRESS_STREAM_SLACK = 8;

// Returns a short readable name of a status ("ok", "invalid stream", ...), a
// string literal.
const char* status_name(CodecStatus status);

// The most bytes compress() can write for an input of `input_size` bytes:
// input_size + ceil(input_size / 7). Every run of up to 7 literal bytes costs
// one header byte, and every match token is shorter than what it replaces, so
// an input without a single repeat needs exactly this much.
constexpr size_t compress_bound(size_t input_size) {
  return input_size + (input_size + 6) / 7;
}

// Compresses input[0, input_size) into output[0, output_capacity) and returns
// ok with the stream size: byte for byte the stream the Korvandel tool writes
// for a file of these bytes. Reads only the input and writes only inside the
// output (and only the stream's bytes). With output_capacity of at least
// compress_bound(input_size) it encodes straight into the output; with less it
// encodes into a scratch buffer and copies the stream if it fits, else returns
// output_too_small with the stream's size. An input above MAX_BUFFER_SIZE gives
// too_large. Prints nothing. The match search needs a workspace of
// compress_workspace_size(input_size) bytes, which this call allocates and
// frees (out_of_memory if it cannot).
CodecResult compress(const void* input, size_t input_size, void* output, size_t output_capacity);

// The three counters of one compression, the figures the Korvandel tool
// prints after it. They depend only on the input, like the stream.
struct EncodeStats {
  uint32_t full_literal_runs;          // literal runs closed at 7 because an 8th literal followed
  uint32_t tiny_window_tiny_matches;   // 4-byte matches from the 31-byte window
  uint32_t tiny_window_short_matches;  // 8-byte matches from the 31-byte window
};

// A compression reports its progress each time its position reaches or
// passes a multiple of PROGRESS_STRIDE input bytes: report(context, position,
// input_size) with the position after the token that got there, in order, from
// the calling thread, always once per multiple (floor(input_size / 65,536)
// calls in all). A report function must not call back into the compression.
inline constexpr size_t PROGRESS_STRIDE = 65536;

struct ProgressSink {
  void* context;
  void (*report)(void* context, size_t position, size_t input_size);  // null: no reports
};

// How compress_with_options() works. The stream, the counters and the
// progress reports never depend on any of it: on any number of threads they
// are byte for byte those of compress().
//
// With more than one thread, worker threads (std::thread, started and joined
// by the call) work out the match search's answers for segments of the
// input, each after filling its tables with the 2 MiB before its segment,
// and the calling thread writes the stream from those answers in order, as
// the one-thread encoder does; it also makes every progress report. A thread
// takes at most about 160 MiB of workspace (a searcher's 96 MiB and two
// answer buffers of 4 bytes per position of a segment of at most 8 MiB), so a
// call on n threads needs at most n * 167,969,216 bytes, whatever the input
// size: compress_options_workspace_size() tells the exact figure.
struct CompressOptions {
  // 1: the calling thread alone (the Korvandel tool's way, and as fast as
  // compress()); 0: one per core (std::thread::hardware_concurrency()); n:
  // up to n worker threads. Fewer are used when the input is short: a thread
  // needs at least 512 KiB of it, and an input below 1 MiB is compressed on
  // the calling thread alone. Should the system refuse a thread, the ones it
  // started do the work.
  unsigned threads = 1;
  // Workspace bytes the call may take at most, 0 for no limit: a limit below
  // what the threads would need lowers the thread count (down to one), and
  // one below what a single thread needs gives workspace_too_small.
  size_t memory_limit = 0;
  // The caller's workspace, or null for one the call allocates and frees. It
  // must hold compress_options_workspace_size(input_size, threads) bytes (the
  // size for the thread count the memory limit leaves), else the call gives
  // workspace_too_small with that size; it serves any call needing no more.
  void* workspace = nullptr;
  size_t workspace_size = 0;
  ProgressSink progress = {nullptr, nullptr};  // called from the calling thread only
  EncodeStats* stats = nullptr;                // receives the counters when not null
};

// Bytes of workspace a compression of `input_size` bytes needs: it grows with
// the input up to 4 MiB of input and stays at some 96 MiB from there on.
size_t compress_workspace_size(size_t input_size);

// As compress(), with the match search's tables in the caller's `workspace`
// of `workspace_size` bytes (any alignment, contents ignored and overwritten),
// so that a caller compressing many buffers allocates it once. Fewer than
// compress_workspace_size(input_size) bytes give workspace_too_small with that
// size. One workspace serves one call at a time.
CodecResult compress_with_workspace(const void* input, size_t input_size, void* output,
                                    size_t output_capacity, void* workspace, size_t workspace_size);

// As compress(), with the options above. compress_with_options(in, n, out,
// capacity, CompressOptions{}) is compress(in, n, out, capacity).
CodecResult compress_with_options(const void* input, size_t input_size, void* output,
                                  size_t output_capacity, const CompressOptions& options);

// Workspace bytes compress_with_options() needs for an input of `input_size`
// bytes on `threads` threads (0: every core), with no memory limit. For one
// thread, or an input too short to share, compress_workspace_size(input_size);
// never more than threads * 167,969,216 bytes.
size_t compress_options_workspace_size(size_t input_size, unsigned threads);

// Decompresses the whole stream[0, stream_size) into output[0, output_capacity)
// and returns ok with the decoded size. Accepts any buffers: reads only the
// stream, and writes only inside the output (the result, plus up to
// DECOMPRESS_OUTPUT_SLACK scratch bytes behind it when the room allows).
// Results:
//   invalid_stream    a token is cut off by the end, a literal count is above
//                     8, or a match reaches before the start of the output or
//                     overlaps its own bytes (the output then holds nothing
//                     meaningful);
//   output_too_small  the stream is valid but decodes to more than
//                     output_capacity bytes; size holds the decoded size;
//   too_large         the stream decodes to more than MAX_BUFFER_SIZE bytes, or
//                     is itself larger than 4 GiB - 1;
//   out_of_memory     the padded copy of the stream (stream_size + 8 bytes),
//                     or the scratch result described above, could not be had.
// The stream is copied into a padded scratch buffer once per call; when the
// caller's stream already has slack behind it, decompress_padded() avoids that.
CodecResult decompress(const void* stream, size_t stream_size, void* output,
                       size_t output_capacity);

// As decompress(), without any allocation or copy, for callers that keep
// DECOMPRESS_STREAM_SLACK readable bytes (any content) behind the stream and
// count DECOMPRESS_OUTPUT_SLACK scratch bytes into output_capacity: a stream
// decoding to n bytes needs output_capacity >= n + DECOMPRESS_OUTPUT_SLACK,
// else output_too_small with size = n + DECOMPRESS_OUTPUT_SLACK. Writes only
// inside output[0, output_capacity).
CodecResult decompress_padded(const void* stream, size_t stream_size, void* output,
                              size_t output_capacity);

// Checks the whole stream and returns ok with the size it decodes to, without
// writing the result anywhere; invalid_stream, too_large (a stream above
// 4 GiB - 1) or out_of_memory (for the padded copy of the stream) otherwise.
// A decoded size above MAX_BUFFER_SIZE is reported as ok with that size, but
// decompress() refuses it.
CodecResult decompressed_size(const void* stream, size_t stream_size);

}  // namespace korvandel
