// The records and constants of Korvandel's C++ face, for C++17 and later:
// statuses, options, buffers, callbacks and the checked streams' indexes,
// each with the C record's numbers and layout where it has one, and the
// constants taken from the C header's macros, their one home. Include
// <korvandel/korvandel.hpp>, which adds the calls; the library's own
// sources include this header alone, so that none of them can reach the
// face's inline calls by accident.
#pragma once

#include <cstddef>
#include <cstdint>

#include "korvandel.h"

namespace korvandel {

enum class CodecStatus : uint8_t {
  ok,                   // done; CodecResult::size holds the bytes written (or counted)
  invalid_stream,       // the bytes are not a Korvandel stream; nothing meaningful was written
  output_too_small,     // the output has too little room; CodecResult::size holds the room needed
  too_large,            // the input, or the result, is larger than MAX_BUFFER_SIZE
  out_of_memory,        // a scratch buffer of the call could not be allocated
  invalid_argument,     // a null pointer came with a nonzero size, or buffers overlap
  workspace_too_small,  // CodecResult::size holds the workspace bytes needed
  callback_failed,      // a reader or writer callback of the call reported a failure
  check_failed,         // a checked stream's checks refuse it: a block's check or size, its
                        // framing or its index (a StreamFault tells which, and where)
  incomplete_stream,    // a checked stream ends before its end: inside or after a block, in
                        // its index (see "Checked streams" below)
};

struct CodecResult {
  CodecStatus status;
  size_t size;  // meaning depends on status; 0 unless stated
};

// The largest input compress() takes and the largest result decompress()
// produces: sizes in the tool are 32-bit signed.
inline constexpr size_t MAX_BUFFER_SIZE = KORVANDEL_MAX_BUFFER_SIZE;

// The most bytes right behind the result that decompress() may overwrite, as
// far as output_capacity reaches: its fast loop moves 8 bytes per token. No
// caller needs to give this room (an output of exactly the result's size
// decodes as fast); one that keeps data right behind the result gives a
// capacity of exactly the result's size.
inline constexpr size_t DECOMPRESS_OUTPUT_SLACK = KORVANDEL_DECOMPRESS_OUTPUT_SLACK;

// Once the readable bytes decompress_padded() needed behind the stream; no
// call of the library reads past a stream now.
[[deprecated("no call reads past the stream")]] inline constexpr size_t DECOMPRESS_STREAM_SLACK = 8;

// The most bytes compress() can write for an input of `input_size` bytes:
// input_size + ceil(input_size / 7). Every run of up to 7 literal bytes costs
// one header byte, and every match token is shorter than what it replaces, so
// an input without a single repeat needs exactly this much.
constexpr size_t compress_bound(size_t input_size) {
  return input_size + (input_size + 6) / 7;
}

// The three counters of one compression, the figures the Korvandel tool
// prints after it: counts of the stream's own tokens, which depend only on the
// input and the level, like the stream.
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
inline constexpr size_t PROGRESS_STRIDE = KORVANDEL_PROGRESS_STRIDE;

struct ProgressSink {
  void* context;
  void (*report)(void* context, size_t position, size_t input_size);  // null: no reports
};

// Compression levels, as zstd numbers them: larger levels give smaller
// streams, negative levels are faster still than level 1 (a command line's
// --fast=N is level -N). Whatever the level, the stream is a Korvandel
// stream that every decoder of docs/FORMAT.md reads, the Korvandel tool
// among them, and on any number of threads the same one. A level below
// MIN_LEVEL is taken as MIN_LEVEL and one above MAX_LEVEL as MAX_LEVEL,
// never refused. Over a corpus of mixed files as one input, each numbered
// level from MIN_LEVEL up gives a smaller stream than the one below it.
//
//   -9 to -1   the fast encoder (level 1's), stepping ever faster through
//              data that does not match, as lz4's acceleration does: each
//              level down is faster and larger.
//   0          EXACT_LEVEL: the exact greedy ladder, byte for byte the
//              stream of compress() and of the Korvandel tool, and what
//              CompressOptions{} asks for. Off the curve of the others: the
//              optimal levels give smaller streams faster.
//   1          the fast encoder: a hash table of recent positions, one probe
//              a position, 4-byte keys in text and 6-byte ones in other
//              data, steps that grow where nothing matches; several hundred
//              MB/s per core, about lz4 -1's speed over a mixed corpus
//              (faster on binaries and data that does not compress, slower
//              on text).
//   2          the fast encoder with a second table, of 8-byte keys: more
//              8-byte matches, a smaller stream, at some two thirds of
//              level 1's speed.
//   3 to 11    the hash encoder: at every position a table of 4-byte keys
//              and one of 8-byte keys give their latest occurrence, and the
//              token is the one the exact ladder's order prefers among them.
//              The tables grow with the level, from 2^16 slots each at 3 (in
//              a core's second-level cache) to 2^22 and 2^21 at 11: each
//              level up finds more and farther matches, at more cache
//              misses; 10 and 11 also look one byte ahead before a match.
//   9          DEFAULT_LEVEL, korv's level when given none: within 2% of the
//              exact ladder's stream size over a mixed corpus, at some ten
//              times its speed.
//   12 to 19   the optimal parse: every piece of 64 KiB coded as the
//              cheapest path over its positions, from exact occurrences,
//              with matches naming the occurrences that decode fastest.
//              Smaller than the exact ladder's stream and faster to decode,
//              and faster to make. Each token costs a penalty besides its
//              bytes, from a quarter byte at MAX_LEVEL (the smallest stream)
//              to under 3 bytes at level 12: each level down trades a little
//              size for fewer tokens, which decode faster.
//
// In earlier releases level 3 was the exact ladder, 4 to 19 the optimal
// parse, and level 0 stood for level 3.
inline constexpr int MIN_LEVEL = KORVANDEL_MIN_LEVEL;
inline constexpr int EXACT_LEVEL = KORVANDEL_EXACT_LEVEL;
inline constexpr int DEFAULT_LEVEL = KORVANDEL_DEFAULT_LEVEL;
inline constexpr int MAX_LEVEL = KORVANDEL_MAX_LEVEL;

// How compress_with_options() works. At a given level, the stream, the
// counters and the progress reports never depend on anything else here: on
// any number of threads they are byte for byte the same, and at EXACT_LEVEL
// those of compress().
//
// With more than one thread, worker threads (std::thread, started and joined
// by the call) link every position of the input to the previous occurrence
// of its keys, each thread for its own share of the hash values, and then
// work out the match search's answers for short segments from those links;
// the calling thread writes the stream from the answers in order, as the
// one-thread encoder does, and makes every progress report. Links and
// answers are kept for a bounded stretch of the input, so a call on n
// threads needs at most 252,707,072 + n * 33,752,016 bytes of workspace
// (some 241 MiB and 32 MiB per thread; 724 MiB on 15 threads), whatever the
// input size: compress_options_workspace_size() tells the exact figure. The
// optimal levels (12 and up) share their work the same way, each worker
// parsing a piece of 64 KiB from the links, in the same workspace (on one
// thread, 256 KiB more than the exact level's).
//
// The hash levels (3 to 11) cut the input into segments of 3,670,016 bytes,
// coded as the fast levels' are below, each segment's tables primed from
// the 512 KiB before it: their workspace is their two tables (512 KiB at
// level 3, 24 MiB at level 11) per thread, and on several threads 8 MiB more
// per thread for the segments coded ahead.
//
// The fast levels (2 and below) cut the input into segments of 917,504
// bytes, each coded on its own by whichever worker is free; the calling
// thread copies each segment's stream into place in order and makes every
// progress report. A thread needs a segment of its own, so an input of under
// two segments is compressed on the calling thread alone, and each thread
// takes some 2.5 MiB of workspace (512 KiB on one thread).
struct CompressOptions {
  // 1: the calling thread alone (the Korvandel tool's way, and as fast as
  // compress()); 0: one per CPU the process may use (usable_cpu_count()); n:
  // up to n worker threads. Fewer are used when the input is short: a thread
  // needs at least 64 KiB of it (a fast level's, a segment), and an input
  // below 128 KiB is compressed on the calling thread alone. Should the
  // system refuse a thread, the ones it started do the work; should it
  // refuse the workspace the call allocates for them, the call tries again
  // with half as many threads, down to one, before it gives out_of_memory.
  unsigned threads = 1;
  // Workspace bytes the call may take at most, 0 for no limit: a limit below
  // what the threads would need lowers the thread count (down to one), and
  // one below what a single thread needs gives workspace_too_small.
  size_t memory_limit = 0;
  // The caller's workspace, or null for one the call allocates and frees. It
  // must hold compress_options_workspace_size(input_size, threads, level)
  // bytes (the size for the thread count the memory limit leaves), else the
  // call gives workspace_too_small with that size; it serves any call needing
  // no more.
  void* workspace = nullptr;
  size_t workspace_size = 0;
  ProgressSink progress = {nullptr, nullptr};  // called from the calling thread only
  EncodeStats* stats = nullptr;                // receives the counters when not null
  // The compression level (see MIN_LEVEL above): by default EXACT_LEVEL,
  // compress()'s stream; DEFAULT_LEVEL for korv's.
  int level = EXACT_LEVEL;
};

// How compress_with_options() runs for an input of `input_size` bytes with
// `options` (its threads, memory_limit and level; the workspace it is given
// aside), for a front end that tells its user what a run takes.
struct CompressPlan {
  unsigned threads;       // 1: the calling thread alone
  size_t workspace_size;  // the workspace those threads need; above a memory_limit
                          // only when one thread needs more, which the call refuses
  int level;              // the level it runs: 0 and levels beyond either end resolved
  const char* method;     // the level's encoder in a few words ("exact greedy", ...)
};

// ---------------------------------------------------------------------------
// Streams of any size, in bounded memory.
//
// The calls above need the whole input and the whole output in memory, and
// stop at MAX_BUFFER_SIZE. The ones below take a stream in pieces of any size
// and give its output in pieces of any size, with no limit on either: a
// decoder only ever needs the last 2,097,151 bytes of output, and no token is
// longer than 9 bytes. Streams placed one after the other are one valid
// stream that decodes to their outputs one after the other, so a large input
// can be compressed in blocks, each block the very stream compress() writes
// for it (docs/FORMAT.md, "Concatenated streams").
//
// Decoding a stream as it arrives, into a 64 KiB buffer:
//
//   korvandel::StreamDecoder* decoder = korvandel::create_stream_decoder();
//   unsigned char piece[65536], room[65536];
//   size_t got;
//   while ((got = fread(piece, 1, sizeof piece, from)) > 0) {
//     korvandel::InBuffer in{piece, got, 0};
//     while (in.pos < in.size) {
//       korvandel::OutBuffer out{room, sizeof room, 0};
//       if (korvandel::decompress_stream(decoder, &in, &out).status != korvandel::CodecStatus::ok)
//         { /* invalid stream */ }
//       fwrite(room, 1, out.pos, to);
//     }
//   }
//   korvandel::CodecResult end;
//   do {  // hands out what the decoder holds, then tells whether the stream ended whole
//     korvandel::OutBuffer out{room, sizeof room, 0};
//     end = korvandel::decompress_stream_end(decoder, &out);
//     fwrite(room, 1, out.pos, to);
//   } while (end.status == korvandel::CodecStatus::output_too_small);
//   if (end.status != korvandel::CodecStatus::ok) { /* invalid, or cut inside a token */ }
//   korvandel::free_stream_decoder(decoder);
//
// examples/pipe_codec.cpp does both directions between standard input and
// output.

// Stream bytes for a call to read: src[pos, size). The call advances pos
// past the bytes it took.
struct InBuffer {
  const void* src;
  size_t size;
  size_t pos;
};

// Room for a call to write: dst[pos, size). The call advances pos past the
// bytes it delivered.
struct OutBuffer {
  void* dst;
  size_t size;
  size_t pos;
};

// The state of one incremental decoding. It holds the last 2,097,216 bytes
// of output (the far window of 2,097,151 bytes, plus 65 that a token's 8-byte
// move may overwrite) with 8 spare bytes, the first bytes of a token cut off
// by the end of a piece (at most 8), 64-bit counters, and what the checks of
// a checked stream need (three hash states and the framing being read):
// 2,098,880 bytes in all, whatever the stream's size. No call allocates,
// except create_stream_decoder().
struct StreamDecoder;

// Sentinel of StreamDecoderTotals::fault_offset.
inline constexpr uint64_t NO_STREAM_FAULT = KORVANDEL_NO_STREAM_FAULT;

struct StreamDecoderTotals {
  uint64_t stream_bytes;   // stream bytes read since the start (or the last reset)
  uint64_t decoded_bytes;  // bytes delivered since then
  // Stream offset of the first byte of the token that broke a rule (or that
  // the end cut off), or where a check found a fault (see StreamCheckState),
  // NO_STREAM_FAULT while the stream is valid so far.
  uint64_t fault_offset;
};

// Where compress_blocks() takes its input from. read(context, buffer,
// capacity) places the next 1 to `capacity` input bytes at buffer and
// returns how many; fewer than asked is fine, the caller asks again. It
// returns 0 at the end of the input, and STREAM_READ_FAILED to stop the
// compression with callback_failed.
inline constexpr size_t STREAM_READ_FAILED = KORVANDEL_STREAM_READ_FAILED;

struct StreamReader {
  void* context;
  size_t (*read)(void* context, void* buffer, size_t capacity);
};

// Where compress_blocks() puts the stream. write(context, bytes, size) takes
// the next `size` stream bytes (1 or more) and returns true, or false to stop
// the compression with callback_failed.
struct StreamWriter {
  void* context;
  bool (*write)(void* context, const void* bytes, size_t size);
};

// The largest block, and the default: an input of at most MAX_BUFFER_SIZE
// bytes, every file the Korvandel tool takes, is then one block, and its
// stream is byte for byte the tool's.
inline constexpr size_t DEFAULT_BLOCK_SIZE = MAX_BUFFER_SIZE;

struct BlockCompressResult {
  CodecStatus status;
  uint64_t input_size;   // bytes taken from the reader
  uint64_t stream_size;  // bytes given to the writer
};

// How compress_blocks() lays out what it writes.
enum class StreamFraming : uint8_t {
  bare,     // the blocks' streams one after the other and nothing else
  checked,  // a checked stream: the blocks framed by a header, a trailer after
            // each block and an index at the end (see "Checked streams" below)
};

// ---------------------------------------------------------------------------
// Checked streams: streams that vouch for themselves.
//
// A bare stream carries no length and no check: a cut on a token boundary,
// or a changed byte that keeps the rules, decodes to wrong bytes without a
// complaint. A checked stream (docs/FORMAT.md, section 9) adds, in tokens
// that decode to nothing (literal headers of count 0, the bytes 0x00 and
// 0x04, each carrying one bit), a header at its start, a trailer after each
// block with a 32-bit check of its decoded bytes (XXH3, from xxHash) whose
// seed is the block's place (its ordinal and decoded offset), so that a
// block swapped, repeated, dropped or moved is refused, and an end with the
// count and sizes of the blocks and a check over all the framing. The
// library writes this, the framing's version 2, and reads version 1 too. Every reader of
// the format, decompress() and the Korvandel tool included, decodes a
// checked stream to exactly the bytes of its blocks; a reader that knows the
// framing verifies every byte, and finds the blocks from the stream's end so
// that it can decode them on several threads. Checked streams placed one
// after the other are one checked stream of several frames.
//
// Writing one: compress_blocks() with StreamFraming::checked. Reading one:
// the incremental decoder verifies it as it comes (set_stream_checks() and
// stream_decoder_checks()); read_stream_index() and read_frame_index() find
// its frames and blocks from its end; decompress_indexed() decodes a frame's
// blocks on threads from any random-access source; decompress_checked()
// does all of it for a stream in memory.

// The block korv writes checked streams in: large enough that blocks cost
// less than 0.5% of ratio on the test corpus (a file of up to 16 MiB is one
// block), small enough that a large file has blocks for every core and a
// pipe's output comes at least every 16 MiB.
inline constexpr size_t DEFAULT_CHECKED_BLOCK_SIZE = KORVANDEL_DEFAULT_CHECKED_BLOCK_SIZE;

// The most the framing costs, in stream bytes: per frame (its header and
// the fixed part of its end) and per block (its trailer and its index
// entry, whose fields are as wide as the frame's block size needs). A
// one-block checked stream is its block's stream plus 86 bytes; one of
// n >= 2 blocks of 16 MiB, plus 82 + 58 n bytes and the bit length of n.
inline constexpr size_t CHECKED_FRAME_OVERHEAD = KORVANDEL_CHECKED_FRAME_OVERHEAD;
inline constexpr size_t CHECKED_BLOCK_OVERHEAD = KORVANDEL_CHECKED_BLOCK_OVERHEAD;

// The most blocks compress_blocks() puts into one frame, so that the index it
// keeps while writing, and the one a reader reads, stay bounded.
inline constexpr uint64_t CHECKED_FRAME_BLOCKS = KORVANDEL_CHECKED_FRAME_BLOCKS;

// What went wrong in a stream, and where, beyond what CodecStatus says.
enum class StreamFault : uint8_t {
  none,
  bad_token,             // a token breaks the format's rules (invalid_stream)
  cut_token,             // a bare stream ends inside a token (invalid_stream)
  stray_no_op,           // StreamChecks::strict: no-op tokens outside a checked
                         // stream's framing, such as zeroed bytes
  bad_header,            // a checked stream's header is damaged
  unsupported,           // a header of a version, check or block size unknown here
  bad_record,            // a block trailer or an index is damaged or out of place
  block_too_large,       // a block decodes to more than its frame's block size
  block_size_mismatch,   // a block decodes to another size than its trailer tells
  block_check_mismatch,  // a block's decoded bytes fail the check of its trailer
  index_mismatch,        // an index is damaged or tells other blocks than its frame's
  bad_end,               // the signature after an index is damaged
  data_after_end,        // after a checked stream, bytes that are not another one
  missing_end,           // the stream ends before its checked stream does
  unchecked,             // decompress_checked(), read_frame_index(): no checks there
};

struct CheckReport {
  StreamFault fault;  // none while nothing failed
  // The block the fault lies in, 1 for the first (of the stream, for the
  // incremental decoder; of the frame, for the frame calls); 0 for a fault
  // outside every block (a header, an index, a bare stream).
  uint64_t block;
  uint64_t offset;  // stream offset where it was found; NO_STREAM_FAULT for none
};

// How the incremental decoder treats the framing.
enum class StreamChecks : uint8_t {
  // The default. A checked stream is verified: its header, each block's size
  // and check once its trailer has been read, its index, its end; a stream
  // that ends before its checked stream does is refused. Any other stream is
  // read as decompress() reads it, no-op tokens included.
  framing,
  // As framing, and a no-op token outside a checked stream's framing is
  // damage (zeroed bytes decode to nothing otherwise): korv's way. A bare
  // stream followed by a checked one is still taken.
  strict,
  // Nothing is verified and no framing is looked for: every no-op token is
  // skipped, as decompress() does. The fastest.
  none,
};

// What the checks of an incremental decoding have found so far. With
// StreamChecks framing or strict, decompress_stream() returns check_failed
// for a fault of the framing or a failed check (report tells which and
// where; stream_decoder_totals().fault_offset tells where too) and,
// decompress_stream_end() incomplete_stream for a stream that ends inside a
// checked one; the decoder then stays failed, as for invalid_stream. A call
// returns ok as soon as a block's check has passed, possibly with input left,
// so that the caller can pass the block on before the next one's bytes come.
//
// Delivered bytes are the stream's true output as far as its tokens tell
// (see decompress_stream()); those of a checked block may still be refused
// by its check. A caller that must never pass on unverified bytes holds back
// everything past final_bytes, at most block_size bytes: korv does.
struct StreamCheckState {
  CheckReport report;
  // Delivered bytes no check to come can refuse: those of blocks whose check
  // passed, and those of a bare stream once it is 81 bytes in or has ended
  // whole (before, it may be a checked stream whose first byte is damaged).
  uint64_t final_bytes;
  uint64_t unchecked_bytes;  // delivered bytes of bare streams, which no check covers
  uint64_t frames;           // checked frames begun
  uint64_t blocks;           // checked blocks whose check passed
  uint32_t block_size;       // the largest block the current frame allows; 0 outside one
};

// Random access to a stream, for the calls that read its index and decode
// its blocks. read_at(context, offset, buffer, size) places the `size`
// stream bytes from `offset` on at `buffer` and returns true, or false when
// they cannot all be read. decompress_indexed() calls it from several
// threads at once. Over a stream in memory:
//
//   struct Memory { const unsigned char* bytes; };
//   bool read_memory(void* m, uint64_t offset, void* buffer, size_t size) {
//     std::memcpy(buffer, static_cast<Memory*>(m)->bytes + offset, size);
//     return true;
//   }
struct StreamSource {
  void* context;
  bool (*read_at)(void* context, uint64_t offset, void* buffer, size_t size);
};

// A checked stream's frame, as its index tells.
struct FrameIndex {
  uint64_t frame_offset;          // stream offset of its first byte
  uint64_t frame_size;            // its stream bytes, header to its end
  uint64_t blocks;                // at most UINT32_MAX
  uint64_t decoded_size;          // what its blocks decode to
  uint32_t block_size;            // the largest block its header allows
  uint32_t largest_block;         // the largest decoded size of its blocks
  uint32_t largest_block_stream;  // the largest stream size of its blocks
  // The version of its framing (docs/FORMAT.md, section 9): 2, which binds
  // each block's check to its place, or 1. The field fills what was padding,
  // so the record keeps its size; decompress_indexed() takes 0 as 1.
  uint32_t version;
};

struct IndexedBlock {
  uint64_t stream_offset;   // of the block's first token, in the stream
  uint64_t decoded_offset;  // of its first decoded byte, in its frame's output
  uint32_t stream_size;     // its tokens, without its trailer
  uint32_t decoded_size;
};

// The whole stream's frames, read from its end back as read_frame_index()
// reads each, up to where no frame ends.
struct StreamIndex {
  uint64_t frames;
  uint64_t blocks;
  uint64_t decoded_size;
  // Where the run of checked frames that ends the stream begins: 0 when the
  // stream is checked from its first byte; the stream's size when it does not
  // end with a checked frame (a bare stream, or a damaged or cut one).
  uint64_t checked_offset;
  uint32_t largest_block;         // over all frames
  uint32_t largest_block_stream;  // over all frames
};

// Where decompress_indexed() delivers a frame's decoded blocks.
// write_at(context, offset, bytes, size) takes the `size` decoded bytes that
// belong at `offset` of the frame's output and returns true, or false to stop
// the call with callback_failed. With SinkOrder::in_order and any it is
// called once per block (or per run of consecutive blocks), only after their
// checks have passed: with in_order one call at a time, in the blocks'
// order; with any from several threads at once. With unverified_pieces it
// is called from several threads at once with pieces of blocks not yet
// verified, each byte of the output once.
struct StreamSink {
  void* context;
  bool (*write_at)(void* context, uint64_t offset, const void* bytes, size_t size);
};

enum class SinkOrder : uint8_t {
  any,       // blocks as they are done (for a file written with pwrite)
  in_order,  // block after block (for a pipe)
  // Pieces of blocks as they are decoded, from several threads at once and
  // before the block's check has passed: for an output that is thrown away
  // unless the call returns ok (a temporary file not yet in place, or none
  // when only testing). A thread then holds a window of 3 MiB, whatever the
  // block size, where the others hold a block (or a run of small ones) whole.
  unverified_pieces,
};

// ---------------------------------------------------------------------------
// Block-wise compression on every core, from a file or a pipe to a file or a
// pipe.
//
// compress_blocks() codes one block after another, each on the options'
// threads, which wait while the reader fills the next block and the writer
// takes the last one's stream, and idle at each block's end. The call below
// keeps its threads at work for the whole input: several blocks are coded at
// once, each by a share of the threads that keeps its workspace, buffers and
// helpers from block to block; each block is read and its stream written by
// the threads that code it. The stream is byte for byte compress_blocks()'s
// with the same block size, options and framing, on any number of threads
// and within any memory limit.

// Where compress_blocks_parallel() takes its input from. With source.read_at
// null, reader.read gives it in order, one call at a time (from any of the
// call's threads), as for compress_blocks(). Otherwise the input is the
// `size` bytes that source.read_at() gives from any offset, each block in one
// call, called from several threads at once (a regular file read with
// pread); a read_at that fails stops the call with callback_failed.
struct BlockInput {
  StreamReader reader;
  StreamSource source;
  uint64_t size;  // with a source: the input's bytes
};

// Where compress_blocks_parallel() puts the stream. With sink.write_at null,
// writer.write takes it in order, one call at a time (from any of the call's
// threads), as for compress_blocks(). Otherwise sink.write_at(context,
// offset, bytes, size) takes each block's stream, with its framing, at its
// offset in the whole stream as soon as the blocks before it are coded,
// called from several threads at once and not in the stream's order (a
// regular file written with pwrite); each stream byte is given once.
struct BlockOutput {
  StreamWriter writer;
  StreamSink sink;
};

// How compress_blocks_parallel() shares out the work.
struct BlockPlan {
  unsigned jobs;           // blocks coded at once
  unsigned threads;        // coding threads in all, the calling thread among them
  unsigned block_threads;  // the most threads one block is coded on
  size_t memory;           // heap bytes the call takes at most
};

}  // namespace korvandel
