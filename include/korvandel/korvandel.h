// Korvandel's library interface, in C: compression and
// decompression of buffers held in memory, of streams in pieces, and a
// compressor object that keeps its workspace and threads from call to call.
//
// The compressed form is a headerless stream of byte-aligned tokens: literal
// runs of 1 to 7 bytes and matches of exactly 4 or 8 bytes reaching back up
// to 2,097,151 bytes. It carries no length, magic number or checksum, so keep
// the decompressed size beside the stream if you want to allocate exactly, or
// ask korvandel_decompressed_size() for it. docs/FORMAT.md describes the
// stream.
//
// This header is the library's one contract: C99 and later, and C++, every
// name prefixed korvandel_ or KORVANDEL_, the only names the shared library
// exports. <korvandel/korvandel.hpp> is a C++17 face over these calls
// (namespace korvandel: owning objects, C++ records and enums), inline and
// so compiled into its callers; what a call does is said here, once.
// One library, libkorvandel (shared: libkorvandel.so.2; static: libkorvandel.a).
//
// Threads: every call may run at the same time as any other on different
// objects, from any threads. The one-shot calls keep no state between calls.
// A korvandel_compressor or a korvandel_stream_decoder serves one call at a
// time: calls on one object from several threads must be serialised by the
// caller. A workspace handed to a call serves that call alone while it runs.
//
// Buffers are plain pointers and sizes; a pointer may be null only when its
// size is 0. The buffers of one call never overlap (its input, its output, a
// workspace, a stream decoder): given two that share a byte, a call returns
// KORVANDEL_INVALID_ARGUMENT and reads or writes none of them. No call
// throws or prints; each may need about 128 KiB of stack.
//
//   size_t room = korvandel_compress_bound(text_size);
//   unsigned char* packed = malloc(room);
//   korvandel_result r = korvandel_compress(text, text_size, packed, room);
//   if (r.status != KORVANDEL_OK) { /* korvandel_status_name(r.status) */ }
//   /* packed[0, r.size) is the stream */
#pragma once

#include <stddef.h>
#include <stdint.h>

// The library's version; korvandel_version_number() and
// korvandel_version_string() give the one the library was built as, which a
// program linked against an older or newer copy can compare with these.
// These three lines are the version's one home: the build reads them.
#define KORVANDEL_VERSION_MAJOR 1
#define KORVANDEL_VERSION_MINOR 5
#define KORVANDEL_VERSION_PATCH 0
#define KORVANDEL_VERSION_NUMBER \
  (KORVANDEL_VERSION_MAJOR * 10000 + KORVANDEL_VERSION_MINOR * 100 + KORVANDEL_VERSION_PATCH)
#define KORVANDEL_VERSION_TEXT_(number) #number
#define KORVANDEL_VERSION_TEXT(number) KORVANDEL_VERSION_TEXT_(number)
#define KORVANDEL_VERSION_STRING                                                  \
  KORVANDEL_VERSION_TEXT(KORVANDEL_VERSION_MAJOR)                                 \
  "." KORVANDEL_VERSION_TEXT(KORVANDEL_VERSION_MINOR) "." KORVANDEL_VERSION_TEXT( \
      KORVANDEL_VERSION_PATCH)

// Marks what the shared library exports; everything else in it is hidden.
#if defined(__GNUC__) || defined(__clang__)
#define KORVANDEL_API __attribute__((visibility("default")))
#else
#define KORVANDEL_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

// ---------------------------------------------------------------------------
// Results

// What a call did. The values are stable: bindings may use the numbers.
typedef enum korvandel_status {
  KORVANDEL_OK = 0,                   // done; size holds the bytes written (or counted)
  KORVANDEL_INVALID_STREAM = 1,       // the bytes are not a Korvandel stream
  KORVANDEL_OUTPUT_TOO_SMALL = 2,     // too little room; size holds the room needed
  KORVANDEL_TOO_LARGE = 3,            // input or result above KORVANDEL_MAX_BUFFER_SIZE
  KORVANDEL_OUT_OF_MEMORY = 4,        // memory the call needed could not be had
  KORVANDEL_INVALID_ARGUMENT = 5,     // a null pointer with a size, overlapping buffers, ...
  KORVANDEL_WORKSPACE_TOO_SMALL = 6,  // size holds the workspace bytes needed
  KORVANDEL_CALLBACK_FAILED = 7,      // a reader or writer callback reported a failure
  KORVANDEL_CHECK_FAILED = 8,         // a checked stream's checks refuse it (C++: check_failed)
  KORVANDEL_INCOMPLETE_STREAM = 9     // a checked stream ends before its end
} korvandel_status;

typedef struct korvandel_result {
  korvandel_status status;
  size_t size;  // meaning depends on status; 0 unless stated
} korvandel_result;

// A short readable name of a status ("ok", "invalid stream", ...), a string
// that lives as long as the program; "unknown status" for other values.
KORVANDEL_API const char* korvandel_status_name(korvandel_status status);

// KORVANDEL_VERSION_NUMBER and KORVANDEL_VERSION_STRING of the built library.
KORVANDEL_API unsigned korvandel_version_number(void);
KORVANDEL_API const char* korvandel_version_string(void);

// The CPUs the calling process may run on, at least 1 (on Linux those of its
// affinity mask): the thread count that threads = 0 asks for.
KORVANDEL_API unsigned korvandel_usable_cpu_count(void);

// The values of KORVANDEL_MIN_LEVEL, KORVANDEL_DEFAULT_LEVEL,
// KORVANDEL_MAX_LEVEL, KORVANDEL_DEFAULT_BLOCK_SIZE,
// KORVANDEL_DEFAULT_CHECKED_BLOCK_SIZE and KORVANDEL_MAX_BUFFER_SIZE (below)
// in the header the library was built from: for a binding that loads the
// library at run time and sees no header, and for a program that must know
// what the copy it runs on takes. Added in 1.3.
KORVANDEL_API int korvandel_min_level(void);
KORVANDEL_API int korvandel_default_level(void);
KORVANDEL_API int korvandel_max_level(void);
KORVANDEL_API size_t korvandel_default_block_size(void);
KORVANDEL_API size_t korvandel_default_checked_block_size(void);
KORVANDEL_API size_t korvandel_max_buffer_size(void);

// ---------------------------------------------------------------------------
// Sizes

// The largest input a one-shot compression takes and the largest result a
// one-shot decompression produces: sizes in the Korvandel tool are 32-bit
// signed. The streaming calls have no limit.
#define KORVANDEL_MAX_BUFFER_SIZE ((size_t)2147483647)

// The most bytes a compression of n input bytes writes: n + ceil(n / 7), a
// constant expression for buffers sized at compile time. Every run of up to
// 7 literal bytes costs one header byte and every match token is shorter
// than what it replaces, so an input without a single repeat needs exactly
// this much.
#define KORVANDEL_COMPRESS_BOUND(n) ((n) + ((n) + 6) / 7)
KORVANDEL_API size_t korvandel_compress_bound(size_t input_size);

// The most bytes right behind the result that korvandel_decompress() may
// overwrite, as far as the output's capacity reaches. No caller needs to
// give this room; one that keeps data right behind the result gives a
// capacity of exactly the result's size.
#define KORVANDEL_DECOMPRESS_OUTPUT_SLACK 8

// ---------------------------------------------------------------------------
// One-shot calls

// Compresses input[0, input_size) into output[0, output_capacity) and returns
// KORVANDEL_OK with the stream's size: byte for byte the stream the Korvandel
// tool writes for a file of these bytes. With output_capacity of at least
// korvandel_compress_bound(input_size) it encodes straight into the output;
// with less it encodes into a scratch buffer and copies the stream if it
// fits, else gives KORVANDEL_OUTPUT_TOO_SMALL with the stream's size. An
// input above KORVANDEL_MAX_BUFFER_SIZE gives KORVANDEL_TOO_LARGE. One thread;
// allocates its workspace (korvandel_compress_workspace_size) and frees it.
KORVANDEL_API korvandel_result korvandel_compress(const void* input, size_t input_size,
                                                  void* output, size_t output_capacity);

// Decompresses the whole stream[0, stream_size) into output[0,
// output_capacity) and returns KORVANDEL_OK with the decoded size. Reads only
// the stream, writes only inside the output (the result, and up to
// KORVANDEL_DECOMPRESS_OUTPUT_SLACK scratch bytes behind it as far as the
// capacity reaches), allocates nothing. KORVANDEL_INVALID_STREAM: a token is
// cut off by the end, a literal count is above 8, or a match reaches before
// the output's start or overlaps its own bytes (the output then holds nothing
// meaningful); KORVANDEL_OUTPUT_TOO_SMALL: the stream is valid but decodes to
// more than output_capacity bytes, size holds how many; KORVANDEL_TOO_LARGE:
// it decodes to more than KORVANDEL_MAX_BUFFER_SIZE bytes, or is itself
// larger than 4 GiB - 1.
KORVANDEL_API korvandel_result korvandel_decompress(const void* stream, size_t stream_size,
                                                    void* output, size_t output_capacity);

// Checks the whole stream and returns KORVANDEL_OK with the size it decodes
// to, without writing or allocating anything; else what korvandel_decompress
// would refuse it with.
KORVANDEL_API korvandel_result korvandel_decompressed_size(const void* stream, size_t stream_size);

// Bytes of workspace a one-thread compression of input_size bytes needs: it
// grows with the input up to 4 MiB of input and stays at some 96 MiB from
// there on.
KORVANDEL_API size_t korvandel_compress_workspace_size(size_t input_size);

// As korvandel_compress(), with the match search's tables in the caller's
// workspace of workspace_size bytes (any alignment, contents ignored and
// overwritten); fewer than korvandel_compress_workspace_size(input_size)
// bytes give KORVANDEL_WORKSPACE_TOO_SMALL with that size.
KORVANDEL_API korvandel_result korvandel_compress_with_workspace(const void* input,
                                                                 size_t input_size, void* output,
                                                                 size_t output_capacity,
                                                                 void* workspace,
                                                                 size_t workspace_size);

// ---------------------------------------------------------------------------
// Options: threads, memory, progress and counters

// The three counters of one compression, the figures the Korvandel tool
// prints after it. They depend only on the input, like the stream.
typedef struct korvandel_encode_stats {
  uint32_t full_literal_runs;          // literal runs closed at 7 because an 8th literal followed
  uint32_t tiny_window_tiny_matches;   // 4-byte matches from the 31-byte window
  uint32_t tiny_window_short_matches;  // 8-byte matches from the 31-byte window
} korvandel_encode_stats;

// A compression reports its progress each time its position reaches or
// passes a multiple of KORVANDEL_PROGRESS_STRIDE input bytes:
// report(context, position, input_size), in order, from the thread that made
// the call. A report function must not call back into the library with the
// same object.
#define KORVANDEL_PROGRESS_STRIDE 65536

typedef struct korvandel_progress_sink {
  void* context;
  void (*report)(void* context, size_t position, size_t input_size);  // null: no reports
} korvandel_progress_sink;

// Compression levels, as zstd numbers them: larger levels give smaller
// streams, negative ones are faster still. Whatever the level, the stream is
// a Korvandel stream every decoder reads, and levels beyond either end are
// taken as that end. Level 0 is KORVANDEL_EXACT_LEVEL, the exact greedy
// ladder of korvandel_compress() and of the Korvandel tool, byte for byte,
// and what KORVANDEL_COMPRESS_OPTIONS_INIT gives; it lies off the curve of
// the numbered levels. -9 to 2 are fast levels, 3 to 11 hash levels, 12 to
// 19 parse optimally; KORVANDEL_DEFAULT_LEVEL is the hash level korv runs
// when given none. In earlier releases level 3 was the exact ladder
// and level 0 stood for it: a caller that asks for 3 now gets a hash level's
// stream, valid for every decoder, and one that leaves 0 the same stream as
// before.
//
//   -9 to -1   the fast encoder (level 1's), stepping ever faster through
//              data that does not match, as lz4's acceleration does: each
//              level down is faster and larger.
//   0          the exact greedy ladder, byte for byte the stream of
//              korvandel_compress() and of the Korvandel tool. Off the
//              curve of the others: the optimal levels give smaller streams
//              faster.
//   1          the fast encoder: a hash table of recent positions, one probe
//              a position, 4-byte keys in text and 6-byte ones in other
//              data, steps that grow where nothing matches.
//   2          the fast encoder with a second table, of 8-byte keys: more
//              8-byte matches, a smaller stream, at some two thirds of
//              level 1's speed.
//   3 to 11    the hash encoder: at every position a table of 4-byte keys
//              and one of 8-byte keys give their latest occurrence, and the
//              token is the one the exact ladder's order prefers among them;
//              the tables grow with the level, from 2^16 slots each at 3 to
//              2^22 and 2^21 at 11; 10 and 11 also look one byte ahead.
//   9          KORVANDEL_DEFAULT_LEVEL: within 2% of the exact ladder's
//              stream size over a mixed corpus, at some ten times its speed.
//   12 to 19   the optimal parse: every piece of 64 KiB coded as the
//              cheapest path over its positions, from exact occurrences;
//              each token costs a penalty besides its bytes, from a quarter
//              byte at KORVANDEL_MAX_LEVEL to under 3 bytes at level 12.
#define KORVANDEL_MIN_LEVEL (-9)
#define KORVANDEL_EXACT_LEVEL 0
#define KORVANDEL_DEFAULT_LEVEL 9
#define KORVANDEL_MAX_LEVEL 19

// The default block of block-wise and streaming compression, and the
// largest: an input the tool takes is then one block, and its stream the
// tool's byte for byte.
#define KORVANDEL_DEFAULT_BLOCK_SIZE KORVANDEL_MAX_BUFFER_SIZE

// How a compression lays out its stream (the options' framing field).
typedef enum korvandel_framing {
  // The blocks' streams and nothing else: the Korvandel tool's stream. The
  // default.
  KORVANDEL_FRAMING_BARE = 0,
  // A checked stream: the same blocks' streams framed by a header, a
  // trailer after each block with its size and check, and an index at the
  // end, all in tokens that decode to nothing, so that every reader decodes
  // it to the same bytes and a verifying one refuses any damage ("Checked
  // streams" below).
  KORVANDEL_FRAMING_CHECKED = 1
} korvandel_framing;

// How a compression works. At a given level, the stream, the counters and
// the progress reports never depend on threads, memory_limit or workspace: on
// any number of threads they are byte for byte the same, and at the default
// level those of korvandel_compress(). Set every field from
// KORVANDEL_COMPRESS_OPTIONS_INIT and change what you need:
//
//   korvandel_compress_options options = KORVANDEL_COMPRESS_OPTIONS_INIT;
//   options.threads = 0;  /* every core */
//
// struct_size lets this record grow in later versions: the library reads
// the fields a caller's struct_size covers and takes the defaults for the
// rest; a struct_size it does not know gives KORVANDEL_INVALID_ARGUMENT.
typedef struct korvandel_compress_options {
  size_t struct_size;  // sizeof(korvandel_compress_options) of the caller's header
  // 1: the calling thread alone (the default, and the Korvandel tool's way);
  // 0: one per usable CPU (korvandel_usable_cpu_count()); n: up to n worker
  // threads. Fewer are used when the input is short: a thread needs at least
  // 64 KiB of it, and an input below 128 KiB is compressed on the calling
  // thread alone. Short of memory for the threads' workspace, a call tries
  // again with half as many, down to one.
  unsigned threads;
  // Workspace bytes a compression may take at most, 0 for no limit: a limit
  // below what the threads would need lowers the thread count (down to one),
  // and one below what a single thread needs gives
  // KORVANDEL_WORKSPACE_TOO_SMALL.
  size_t memory_limit;
  // The caller's workspace, or null for one the call allocates and frees; it
  // must hold korvandel_compress_options_workspace_size(input_size, threads,
  // level) bytes. A compressor object owns its workspace and takes none.
  void* workspace;
  size_t workspace_size;
  korvandel_progress_sink progress;  // called from the calling thread only
  korvandel_encode_stats* stats;     // receives the counters when not null
  // Input bytes per block of korvandel_compress_blocks() and
  // korvandel_compress_stream(), at most KORVANDEL_MAX_BUFFER_SIZE; 0 for
  // KORVANDEL_DEFAULT_BLOCK_SIZE. Other calls ignore it.
  size_t block_size;
  int level;  // the compression level; KORVANDEL_EXACT_LEVEL (0) by default
  // A korvandel_framing: KORVANDEL_FRAMING_BARE (0, the default) or
  // KORVANDEL_FRAMING_CHECKED, for korvandel_compress_with_options(),
  // korvandel_compress_blocks() and a compressor object's calls, each cutting
  // the input into blocks of block_size bytes. A size_t, so that it lies
  // past the padding that ends the record of version 1.2 on every platform:
  // a record of that size leaves it at its default. Added in 1.3.
  size_t framing;
} korvandel_compress_options;

#define KORVANDEL_COMPRESS_OPTIONS_INIT \
  { sizeof(korvandel_compress_options), 1, 0, NULL, 0, {NULL, NULL}, NULL, 0, 0, 0 }

// As korvandel_compress(), with `options` (null: the defaults).
// With options.framing KORVANDEL_FRAMING_CHECKED, the checked stream
// korvandel_compress_blocks() writes for the input with these options,
// which korvandel_checked_compress_bound(input_size, block_size) bytes of
// output always hold; an input of any size, in blocks of at most
// KORVANDEL_MAX_BUFFER_SIZE; with less room the blocks are coded anyway to
// tell the size needed. KORVANDEL_INVALID_ARGUMENT for options the library
// cannot read or an unknown framing; else
// KORVANDEL_OUT_OF_MEMORY, KORVANDEL_WORKSPACE_TOO_SMALL (with the bytes
// needed) as the options' memory fields say.
KORVANDEL_API korvandel_result
korvandel_compress_with_options(const void* input, size_t input_size, void* output,
                                size_t output_capacity, const korvandel_compress_options* options);

// Workspace bytes korvandel_compress_with_options() needs for input_size
// bytes on `threads` threads (0: one per usable CPU) at `level`, with no
// memory limit: never more than 252,707,072 + threads x 33,752,016 bytes.
KORVANDEL_API size_t korvandel_compress_options_workspace_size(size_t input_size, unsigned threads,
                                                               int level);

// How korvandel_compress_with_options() runs for input_size bytes with
// `options` (its threads, memory_limit and level; a workspace given aside),
// for a front end that tells its user what a run takes.
typedef struct korvandel_encoding_plan {
  unsigned threads;       // 1: the calling thread alone
  size_t workspace_size;  // the workspace those threads need; above a memory_limit
                          // only when one thread needs more, which the call refuses
  int level;              // the level it runs: 0 and levels beyond either end resolved
  const char* method;     // the level's encoder in a few words ("exact greedy", ...),
                          // a string that lives as long as the program
} korvandel_encoding_plan;

// The plan for input_size bytes with `options` (null: the defaults); all
// zero, method null, for options the library cannot read. Added in 1.5.
KORVANDEL_API korvandel_encoding_plan
korvandel_compress_plan(size_t input_size, const korvandel_compress_options* options);

// ---------------------------------------------------------------------------
// The compressor object: a workspace and worker threads kept across calls.
//
// For many inputs one after the other (messages, records, packets), a
// compressor keeps what each compression needs: its workspace, grown to the
// largest input so far, the match search's tables, which it reuses without
// clearing them, and its worker threads, started once. Its streams are byte
// for byte those of korvandel_compress(). It also compresses streams of any
// size pushed through it in pieces (korvandel_compress_stream()).
typedef struct korvandel_compressor korvandel_compressor;

// A compressor with `options` (null: the defaults): threads, memory_limit,
// progress and stats apply to each of its calls, block_size and framing to
// its streams; workspace must be null. Null when memory ran out or the
// options are not readable or not fit (a workspace given, block_size too
// large, an unknown framing). With checked framing every stream it makes is
// a checked one: korvandel_compressor_compress() writes that of
// korvandel_compress_with_options() with the same options, and
// korvandel_compress_stream() frames each block it delivers (a flush ends a
// block, and its trailer goes out with it) and ends the frame with its index
// at KORVANDEL_END; the stream pushed through it is then, without flushes,
// the one korvandel_compress_blocks() writes.
KORVANDEL_API korvandel_compressor* korvandel_create_compressor(
    const korvandel_compress_options* options);

// Stops its threads and frees everything it holds; null is ignored.
KORVANDEL_API void korvandel_free_compressor(korvandel_compressor* compressor);

// As korvandel_compress_with_options() with the compressor's options, in
// its own workspace and on its own threads. The first call, and any larger
// input, may allocate; the next ones of no larger size do not.
KORVANDEL_API korvandel_result korvandel_compressor_compress(korvandel_compressor* compressor,
                                                             const void* input, size_t input_size,
                                                             void* output, size_t output_capacity);

// Bytes of memory the compressor holds now: workspace, block and buffers.
KORVANDEL_API size_t korvandel_compressor_memory(const korvandel_compressor* compressor);

// ---------------------------------------------------------------------------
// Streams in pieces

// Bytes for a call to read: src[pos, size). The call advances pos past the
// bytes it took.
typedef struct korvandel_in_buffer {
  const void* src;
  size_t size;
  size_t pos;
} korvandel_in_buffer;

// Room for a call to write: dst[pos, size). The call advances pos past the
// bytes it delivered.
typedef struct korvandel_out_buffer {
  void* dst;
  size_t size;
  size_t pos;
} korvandel_out_buffer;

// What korvandel_compress_stream() is to do with the input it holds.
typedef enum korvandel_end_directive {
  // Take input; a block is compressed once block_size input bytes are in.
  KORVANDEL_CONTINUE = 0,
  // Also compress what is held now, however short, and deliver it: the bytes
  // given so far then decode from what was delivered (for a reader on the
  // other end of a socket, or a log line that must reach its file). Each
  // flush ends a block, and matches never reach across blocks.
  KORVANDEL_FLUSH = 1,
  // Flush, and end the stream: once done, the next input starts another one.
  KORVANDEL_END = 2
} korvandel_end_directive;

// Push-style compression of a stream of any size: takes input->src[input->pos,
// input->size) and delivers stream bytes into output->dst[output->pos,
// output->size), advancing both. The input is gathered into blocks of the
// compressor's block_size; each block is compressed as
// korvandel_compressor_compress() compresses it and delivered as the room
// allows. So the bytes delivered by the end are one valid stream of all the
// input, and with no flush before the end and at most block_size bytes in
// all, exactly the stream korvandel_compress() writes for them (with bare
// framing; a checked compressor frames the blocks, see
// korvandel_create_compressor()).
//
// Returns KORVANDEL_OK with size 0 when the directive is carried out: for
// KORVANDEL_CONTINUE, all input taken; for a flush or an end, all input taken
// and every stream byte for it delivered. Otherwise size is nonzero (the
// stream bytes still held, or 1 while uncompressed input waits): call again
// with more room, the same directive and the rest of the input. Also:
// KORVANDEL_INVALID_ARGUMENT for null records, positions past their sizes, an
// unknown directive, or input still to read overlapping room still to fill
// (nothing is taken then); and what gathering or compressing a block can give
// (KORVANDEL_OUT_OF_MEMORY, KORVANDEL_WORKSPACE_TOO_SMALL), after which the
// stream in progress is dropped, as korvandel_reset_compressor() drops it,
// and the next input starts a new one.
// options.stats receives the counters summed over the stream's blocks,
// options.progress positions in the stream's whole input.
KORVANDEL_API korvandel_result korvandel_compress_stream(korvandel_compressor* compressor,
                                                         korvandel_in_buffer* input,
                                                         korvandel_out_buffer* output,
                                                         korvandel_end_directive directive);

// Drops the stream in progress, the input and output it holds included; the
// workspace and threads stay.
KORVANDEL_API void korvandel_reset_compressor(korvandel_compressor* compressor);

// The state of one incremental decoding: the last 2 MiB of output and a few
// counters, about 2 MiB in all, whatever the stream's size. No call
// allocates, except korvandel_create_stream_decoder().
typedef struct korvandel_stream_decoder korvandel_stream_decoder;

// Bytes korvandel_init_stream_decoder() needs (about 2 MiB).
KORVANDEL_API size_t korvandel_stream_decoder_size(void);

// Places a decoder, ready for a stream, in the caller's memory of
// memory_size bytes (any alignment, contents ignored), and returns it; null
// when memory_size is below korvandel_stream_decoder_size() or memory is
// null. It lives as long as the memory and needs no freeing.
KORVANDEL_API korvandel_stream_decoder* korvandel_init_stream_decoder(void* memory,
                                                                      size_t memory_size);

// A decoder in heap memory of its own, ready for a stream; null when memory
// ran out. Give it back with korvandel_free_stream_decoder().
KORVANDEL_API korvandel_stream_decoder* korvandel_create_stream_decoder(void);

// Releases a decoder from korvandel_create_stream_decoder() (never one that
// korvandel_init_stream_decoder() placed); null is ignored.
KORVANDEL_API void korvandel_free_stream_decoder(korvandel_stream_decoder* decoder);

// Forgets the stream so far, a failure included.
KORVANDEL_API void korvandel_reset_stream_decoder(korvandel_stream_decoder* decoder);

// Decodes stream bytes from input->src[input->pos, input->size) into
// output->dst[output->pos, output->size), advancing both: pieces of any size,
// down to one byte, on either side. Bytes are delivered only once their
// token is complete and valid by every rule korvandel_decompress() tests.
// KORVANDEL_OK, size the decoded bytes held for want of room (0 to 7);
// KORVANDEL_INVALID_STREAM: a token breaks a rule, output->pos ends with the
// output of the tokens before it, and the decoder says so to every call
// until reset; KORVANDEL_INVALID_ARGUMENT: a null record, a position past its
// size, a null pointer with a size or overlapping buffers, and nothing is
// read, written or changed. When the output is full the call may leave input
// unread: call again with more room.
KORVANDEL_API korvandel_result korvandel_decompress_stream(korvandel_stream_decoder* decoder,
                                                           korvandel_in_buffer* input,
                                                           korvandel_out_buffer* output);

// Ends the stream: delivers the bytes the decoder still holds, then tells
// whether the bytes fed so far make a whole stream. KORVANDEL_OK: every token
// complete, valid and delivered; KORVANDEL_OUTPUT_TOO_SMALL: size bytes still
// held, call again with more room; KORVANDEL_INVALID_STREAM: a token broke a
// rule or the input ends inside one; KORVANDEL_INVALID_ARGUMENT as above.
KORVANDEL_API korvandel_result korvandel_decompress_stream_end(korvandel_stream_decoder* decoder,
                                                               korvandel_out_buffer* output);

#define KORVANDEL_NO_STREAM_FAULT UINT64_MAX

typedef struct korvandel_decoder_totals {
  uint64_t stream_bytes;   // stream bytes read since the start (or the last reset)
  uint64_t decoded_bytes;  // bytes delivered since then
  uint64_t fault_offset;   // offset of the token that broke a rule, else KORVANDEL_NO_STREAM_FAULT
} korvandel_decoder_totals;

// The decoder's counters; all 0 (fault_offset KORVANDEL_NO_STREAM_FAULT) for null.
KORVANDEL_API korvandel_decoder_totals
korvandel_stream_decoder_totals(const korvandel_stream_decoder* decoder);

// ---------------------------------------------------------------------------
// Block-wise compression between a reader and a writer

// read(context, buffer, capacity) places the next 1 to capacity input bytes
// at buffer and returns how many; 0 at the end of the input, and
// KORVANDEL_STREAM_READ_FAILED to stop the compression with
// KORVANDEL_CALLBACK_FAILED.
#define KORVANDEL_STREAM_READ_FAILED SIZE_MAX

typedef struct korvandel_stream_reader {
  void* context;
  size_t (*read)(void* context, void* buffer, size_t capacity);
} korvandel_stream_reader;

// write(context, bytes, size) takes the next size (1 or more) stream bytes
// and returns nonzero, or 0 to stop the compression with
// KORVANDEL_CALLBACK_FAILED.
typedef struct korvandel_stream_writer {
  void* context;
  int (*write)(void* context, const void* bytes, size_t size);
} korvandel_stream_writer;

typedef struct korvandel_block_result {
  korvandel_status status;
  uint64_t input_size;   // bytes taken from the reader
  uint64_t stream_size;  // bytes given to the writer
} korvandel_block_result;

// Compresses everything the reader gives, until it returns 0, block after
// block of options->block_size bytes, each written in one call as soon as it
// is done: one stream, and with the default block, for an input the tool
// takes, the stream korvandel_compress() writes for the whole input; with
// options->framing KORVANDEL_FRAMING_CHECKED, those blocks framed as a
// checked stream: its header first (also for an empty input), each block
// with its trailer, the index after the last block, and a new frame every
// KORVANDEL_CHECKED_FRAME_BLOCKS blocks. Matches never cross a block
// boundary. Memory grows with the input up to
// korvandel_compress_blocks_memory(). options->progress reports positions in
// the whole input against the input read so far; options->stats receives the
// counters summed over the blocks, each held at UINT32_MAX. Results, with
// input_size and stream_size telling how far it got: KORVANDEL_OK, the reader
// ended and every block was written; KORVANDEL_CALLBACK_FAILED, the reader or
// the writer asked to stop; KORVANDEL_INVALID_ARGUMENT, a null record or
// function, or options it cannot read; KORVANDEL_TOO_LARGE, block_size above
// KORVANDEL_MAX_BUFFER_SIZE; else as korvandel_compress_with_options() says
// for a block.
KORVANDEL_API korvandel_block_result korvandel_compress_blocks(
    const korvandel_stream_reader* reader, const korvandel_stream_writer* writer,
    const korvandel_compress_options* options);

// Heap bytes korvandel_compress_blocks() takes at most with blocks of
// block_size bytes on `threads` threads at `level`.
KORVANDEL_API size_t korvandel_compress_blocks_memory(size_t block_size, unsigned threads,
                                                      int level);

// ---------------------------------------------------------------------------
// Checked streams: streams that vouch for themselves
//
// A bare stream carries no length and no check. A checked stream
// (docs/FORMAT.md, section 9) adds, in tokens that decode to nothing, a header, a trailer after
// each block with a 32-bit XXH3 check of its bytes bound to its place in the
// stream, and at its end the count and sizes of its blocks. Every reader decodes it to the bytes of
// its blocks; the calls below verify it, read its index and decode it on
// threads. Write one with options.framing = KORVANDEL_FRAMING_CHECKED.
//
// Threads: as everywhere above. korvandel_read_stream_index(),
// korvandel_read_frame_index() and korvandel_decompress_checked() keep no
// state and may run at once, also over the same stream; the decoder's calls
// serve one decoder one call at a time.

// The block size korv writes checked streams in (16 MiB): a file of up to
// 16 MiB is one block, a larger one has blocks for every core, and blocks
// cost less than 0.5% of ratio on the test corpus. Set options.block_size to
// it for streams that decode on threads; 0 stays KORVANDEL_DEFAULT_BLOCK_SIZE.
#define KORVANDEL_DEFAULT_CHECKED_BLOCK_SIZE ((size_t)16 << 20)

// The most the framing costs in stream bytes: per frame (its header and the
// fixed part of its end) and per block (its trailer and index entry). A
// one-block stream is its block's stream and 86 bytes; one of n >= 2
// blocks of 16 MiB, 82 + 58 n bytes and the bit length of n. A frame holds at
// most KORVANDEL_CHECKED_FRAME_BLOCKS blocks; more begin another frame.
#define KORVANDEL_CHECKED_FRAME_OVERHEAD 75
#define KORVANDEL_CHECKED_BLOCK_OVERHEAD 96
#define KORVANDEL_CHECKED_FRAME_BLOCKS 65536

// The most bytes a checked stream of input_size bytes in blocks of
// block_size bytes (0: KORVANDEL_DEFAULT_BLOCK_SIZE; above
// KORVANDEL_MAX_BUFFER_SIZE taken as that) takes: every block's
// korvandel_compress_bound() and the framing's bytes; SIZE_MAX when that
// exceeds a size_t.
KORVANDEL_API size_t korvandel_checked_compress_bound(size_t input_size, size_t block_size);

// What failed in a stream, beyond what the status says. The values are
// stable.
typedef enum korvandel_stream_fault {
  KORVANDEL_FAULT_NONE = 0,
  KORVANDEL_FAULT_BAD_TOKEN = 1,             // a token breaks the format's rules
  KORVANDEL_FAULT_CUT_TOKEN = 2,             // a bare stream ends inside a token
  KORVANDEL_FAULT_STRAY_NO_OP = 3,           // KORVANDEL_CHECKS_STRICT: no-op tokens outside
                                             // a checked stream's framing (zeroed bytes)
  KORVANDEL_FAULT_BAD_HEADER = 4,            // a checked stream's header is damaged
  KORVANDEL_FAULT_UNSUPPORTED = 5,           // a header of a version, check or block size
                                             // unknown here
  KORVANDEL_FAULT_BAD_RECORD = 6,            // a block trailer or index damaged or misplaced
  KORVANDEL_FAULT_BLOCK_TOO_LARGE = 7,       // a block decodes to more than its frame allows
  KORVANDEL_FAULT_BLOCK_SIZE_MISMATCH = 8,   // a block decodes to another size than its
                                             // trailer tells
  KORVANDEL_FAULT_BLOCK_CHECK_MISMATCH = 9,  // a block's bytes fail its trailer's check
  KORVANDEL_FAULT_INDEX_MISMATCH = 10,       // an index damaged or telling other blocks
  KORVANDEL_FAULT_BAD_END = 11,              // the signature after an index is damaged
  KORVANDEL_FAULT_DATA_AFTER_END = 12,       // bytes after a checked stream that are not one
  KORVANDEL_FAULT_MISSING_END = 13,          // the stream ends before its checked stream does
  KORVANDEL_FAULT_UNCHECKED = 14             // no checks there (see the calls below)
} korvandel_stream_fault;

// The framing version of the checked stream that the `size` bytes at
// `bytes` begin with: 1 or 2 when they begin with its signature (20 bytes,
// docs/FORMAT.md section 9), 0 for anything else (a bare stream, fewer
// bytes, a damaged or unknown signature). Reads at most 20 bytes.
KORVANDEL_API unsigned korvandel_checked_stream_version(const void* bytes, size_t size);

// A short readable name of a fault ("block check mismatch", ...), a string
// that lives as long as the program; "unknown fault" for other values.
KORVANDEL_API const char* korvandel_stream_fault_name(korvandel_stream_fault fault);

typedef struct korvandel_check_report {
  korvandel_stream_fault fault;  // KORVANDEL_FAULT_NONE while nothing failed
  // The block the fault lies in, 1 for the first (of the stream for the
  // decoder, of the frame for the frame calls); 0 outside every block.
  uint64_t block;
  uint64_t offset;  // stream offset where it was found; KORVANDEL_NO_STREAM_FAULT for none
} korvandel_check_report;

// How the incremental decoder treats the framing.
typedef enum korvandel_stream_checks {
  // The default: a checked stream is verified (header, each block's size
  // and check, index, end), and one that ends before its end is refused;
  // any other stream is read as korvandel_decompress() reads it.
  KORVANDEL_CHECKS_FRAMING = 0,
  // As KORVANDEL_CHECKS_FRAMING, and no-op tokens outside a checked
  // stream's framing are damage (zeroed bytes decode to nothing otherwise):
  // korv's way.
  KORVANDEL_CHECKS_STRICT = 1,
  // Nothing verified, no framing looked for: the fastest.
  KORVANDEL_CHECKS_NONE = 2
} korvandel_stream_checks;

// Sets how `decoder` checks and starts a new stream, as
// korvandel_reset_stream_decoder() does (a reset keeps the setting).
// KORVANDEL_INVALID_ARGUMENT for a null decoder or an unknown value, and
// nothing changes.
//
// With checks on, korvandel_decompress_stream() returns
// KORVANDEL_CHECK_FAILED for damaged framing or a failed check, and
// korvandel_decompress_stream_end() KORVANDEL_INCOMPLETE_STREAM for a stream
// that ends inside a checked one; the decoder stays failed until reset, and
// korvandel_stream_decoder_checks() tells what and where. A call returns as
// soon as a block's check has passed, possibly with input left. Delivered
// bytes of a checked block may still be refused by its check: a caller
// that must pass on only verified bytes holds back what lies past
// final_bytes (at most block_size bytes).
KORVANDEL_API korvandel_status korvandel_set_stream_checks(korvandel_stream_decoder* decoder,
                                                           korvandel_stream_checks checks);

typedef struct korvandel_check_state {
  korvandel_check_report report;
  // Delivered bytes no check to come can refuse: those of blocks whose
  // check passed, and a bare stream's once it is 81 bytes in or has ended.
  uint64_t final_bytes;
  uint64_t unchecked_bytes;  // delivered bytes of bare streams, which no check covers
  uint64_t frames;           // checked frames begun
  uint64_t blocks;           // checked blocks whose check passed
  uint32_t block_size;       // the largest block the current frame allows; 0 outside one
} korvandel_check_state;

// The state of `decoder`'s checks; all 0 (report.fault KORVANDEL_FAULT_NONE,
// report.offset KORVANDEL_NO_STREAM_FAULT) for null.
KORVANDEL_API korvandel_check_state
korvandel_stream_decoder_checks(const korvandel_stream_decoder* decoder);

// Random access to a stream, for reading its index.
// read_at(context, offset, buffer, size) places the `size` stream bytes from
// `offset` on at buffer and returns nonzero, or 0 when it cannot (the call
// then gives KORVANDEL_CALLBACK_FAILED). Over a stream in memory:
//
//   static int read_memory(void* stream, uint64_t offset, void* buffer, size_t size) {
//     memcpy(buffer, (const unsigned char*)stream + offset, size);
//     return 1;
//   }
//   korvandel_stream_source source = {stream, read_memory};
//
// The calls read only inside the stream size or frame end they are given.
typedef struct korvandel_stream_source {
  void* context;
  int (*read_at)(void* context, uint64_t offset, void* buffer, size_t size);
} korvandel_stream_source;

// A stream's checked frames, as their indexes tell.
typedef struct korvandel_stream_index {
  uint64_t frames;
  uint64_t blocks;
  uint64_t decoded_size;  // what the frames decode to
  // Where the run of checked frames that ends the stream begins: 0 when the
  // stream is checked from its first byte; the stream's size when it does
  // not end with a checked frame (a bare stream, or a damaged or cut one).
  uint64_t checked_offset;
  uint32_t largest_block;         // the largest decoded size of a block
  uint32_t largest_block_stream;  // the largest stream size of a block
} korvandel_stream_index;

typedef struct korvandel_frame_index {
  uint64_t frame_offset;          // stream offset of its first byte
  uint64_t frame_size;            // its stream bytes, header to its end
  uint64_t blocks;                // at most UINT32_MAX
  uint64_t decoded_size;          // what its blocks decode to
  uint32_t block_size;            // the largest block its header allows
  uint32_t largest_block;         // the largest decoded size of its blocks
  uint32_t largest_block_stream;  // the largest stream size of its blocks
  uint32_t version;               // of its framing: 1 or 2 (docs/FORMAT.md, section 9)
} korvandel_frame_index;

typedef struct korvandel_indexed_block {
  uint64_t stream_offset;   // of the block's first token, in the stream
  uint64_t decoded_offset;  // of its first decoded byte, in its frame's output
  uint32_t stream_size;     // its tokens, without its trailer
  uint32_t decoded_size;
} korvandel_indexed_block;

// Reads the index of every frame of a stream of stream_size bytes from its
// end back, without decoding: KORVANDEL_OK (a bare stream has no frames,
// and checked_offset stream_size), or KORVANDEL_CHECK_FAILED with `report`
// (may be null) telling what is damaged and where;
// KORVANDEL_CALLBACK_FAILED, KORVANDEL_OUT_OF_MEMORY,
// KORVANDEL_INVALID_ARGUMENT (a null source, index or read_at).
KORVANDEL_API korvandel_result korvandel_read_stream_index(const korvandel_stream_source* source,
                                                           uint64_t stream_size,
                                                           korvandel_stream_index* index,
                                                           korvandel_check_report* report);

// Reads the checked frame that ends where frame_end bytes of the stream end
// (the stream's size for its last frame; a frame's frame_offset for the one
// before it), with its header and every block's trailer, which must agree
// with its index. Fills `frame` and blocks[0, capacity):
//   KORVANDEL_OK                size: the frame's blocks, all in `blocks`;
//   KORVANDEL_OUTPUT_TOO_SMALL  size: the frame's blocks, more than capacity;
//                               `frame` is filled, `blocks` untouched (ask
//                               with capacity 0, then allocate);
//   KORVANDEL_CHECK_FAILED      report->fault KORVANDEL_FAULT_UNCHECKED: no
//                               checked frame the end can find ends there
//                               (a one-block frame is found only when it
//                               begins the stream); any other: one does but
//                               is damaged (report tells where);
//   KORVANDEL_CALLBACK_FAILED, KORVANDEL_OUT_OF_MEMORY,
//   KORVANDEL_INVALID_ARGUMENT  (null source, frame or read_at, or null
//                               blocks with a capacity).
// Reads the index whole into memory of its own (64 bytes per block).
KORVANDEL_API korvandel_result korvandel_read_frame_index(
    const korvandel_stream_source* source, uint64_t frame_end, korvandel_frame_index* frame,
    korvandel_indexed_block* blocks, size_t capacity, korvandel_check_report* report);

// Where korvandel_decompress_indexed() delivers a frame's decoded blocks:
// write_at(context, offset, bytes, size) of the korvandel_stream_sink below
// takes the `size` decoded bytes that belong at `offset` of the frame's
// output and returns nonzero, or 0 to stop the call with
// KORVANDEL_CALLBACK_FAILED.
typedef enum korvandel_sink_order {
  // Blocks (or runs of consecutive blocks) once their checks have passed,
  // from several threads at once, as they are done: for a file written with
  // pwrite.
  KORVANDEL_SINK_ANY = 0,
  // The same, one call at a time, in the blocks' order: for a pipe. None
  // after a failed block. The library reads none of a run's bytes again
  // once the sink has them, and writes their room afresh before it reads
  // from it, so a sink that hands the pages on by reference (vmsplice) may
  // give them up (MADV_DONTNEED) when it returns.
  KORVANDEL_SINK_IN_ORDER = 1,
  // Pieces of blocks as they are decoded, from several threads at once and
  // before the block's check has passed, each byte of the output once: for
  // an output thrown away unless the call returns KORVANDEL_OK. A thread
  // then holds a window of 3 MiB, whatever the block size.
  KORVANDEL_SINK_UNVERIFIED_PIECES = 2
} korvandel_sink_order;

typedef struct korvandel_stream_sink korvandel_stream_sink;

// Heap bytes korvandel_decompress_indexed() takes for `frame` on `threads`
// threads (0: one per usable CPU) with `order`: per thread 512 KiB for
// reading the tokens and a room: for KORVANDEL_SINK_UNVERIFIED_PIECES a
// window of 3 MiB whatever the block size; otherwise room for the frame's
// largest block, or for a run of smaller ones of about 1 MiB, and in order a
// quarter more rooms (rounded down), in which runs decoded before their turn
// wait. For blocks of 16 MiB some 16.5 MiB per thread with any, about
// 20.5 MiB in order, 3.5 MiB in pieces. The threads used are no more than
// take turns at the frame's runs of blocks in as few rounds. The rooms grow
// as a block's bytes come, never beyond what its tokens decode to. 0 for a
// null frame or an unknown order. Added in 1.5.
KORVANDEL_API size_t korvandel_decompress_indexed_memory(const korvandel_frame_index* frame,
                                                         unsigned threads,
                                                         korvandel_sink_order order);

// The threads korvandel_decompress_indexed() uses for `frame` with `order`
// within memory_limit bytes (0: no limit): as above, fewer when the limit
// says so; 0 when not even one thread's memory fits (or for a null frame or
// an unknown order), which korvandel_decompress_indexed() refuses with
// KORVANDEL_WORKSPACE_TOO_SMALL before it allocates anything. Added in 1.5.
KORVANDEL_API unsigned korvandel_decompress_indexed_threads(const korvandel_frame_index* frame,
                                                            unsigned threads,
                                                            korvandel_sink_order order,
                                                            size_t memory_limit);

// Decodes and verifies every block of the frame that
// korvandel_read_frame_index() gave as `frame` and `blocks`, on up to
// `threads` threads (0: one per usable CPU) in at most memory_limit bytes
// (0: no limit), and hands the decoded bytes to `sink` as `order` says. Each
// thread takes the next block not yet taken (or the next run of small
// blocks of about 1 MiB in all), reads its tokens from `source` 256 KiB at a
// time (read_at is called from several threads at once) and decodes them.
//   KORVANDEL_OK                  size: the frame's decoded bytes, all delivered;
//   KORVANDEL_INVALID_STREAM      a block's tokens break the format's rules;
//   KORVANDEL_CHECK_FAILED        a block's size or check fails, or a no-op
//                                 token lies among its tokens (report, may be
//                                 null: which block, from 1, and where);
//   KORVANDEL_CALLBACK_FAILED     read_at or write_at failed;
//   KORVANDEL_WORKSPACE_TOO_SMALL memory_limit is below one thread's needs;
//   KORVANDEL_OUT_OF_MEMORY,
//   KORVANDEL_INVALID_ARGUMENT    a null source, frame, sink or function,
//                                 null blocks for a frame that has some, an
//                                 unknown order.
// After a failure, blocks that passed may already have been delivered, none
// after a failed one in order; with unverified pieces any piece may have
// been. A frame's version 0 is taken as 1. Added in 1.5.
KORVANDEL_API korvandel_result korvandel_decompress_indexed(const korvandel_stream_source* source,
                                                            const korvandel_frame_index* frame,
                                                            const korvandel_indexed_block* blocks,
                                                            const korvandel_stream_sink* sink,
                                                            korvandel_sink_order order,
                                                            unsigned threads, size_t memory_limit,
                                                            korvandel_check_report* report);

// Decompresses a checked stream in memory into output[0, output_capacity),
// verifying every byte, on up to `threads` threads (0: one per usable CPU):
// through its index, each block decoded straight into its place in the
// output, when the stream is checked from its first byte; else on the
// calling thread as the decoder with KORVANDEL_CHECKS_STRICT reads it.
//   KORVANDEL_OK                size: the decoded bytes, every one checked;
//   KORVANDEL_OUTPUT_TOO_SMALL  size: the decoded size, when the index tells
//                               it (korvandel_read_stream_index() tells it
//                               first: decoded_size);
//   KORVANDEL_INVALID_STREAM, KORVANDEL_CHECK_FAILED,
//   KORVANDEL_INCOMPLETE_STREAM the stream is damaged (report, may be null,
//                               tells what and where); CHECK_FAILED with
//                               KORVANDEL_FAULT_UNCHECKED for a stream that
//                               decodes but carries no check for some of its
//                               bytes (a bare stream);
//   KORVANDEL_OUT_OF_MEMORY, KORVANDEL_INVALID_ARGUMENT.
// On a failure the output holds nothing meaningful. Memory: no room for
// blocks, which threads decode straight into the output; beyond the stream
// and the output only the index (24 bytes per block of a frame, 40 per
// frame), so no block size a header or index claims is allocated.
KORVANDEL_API korvandel_result korvandel_decompress_checked(const void* stream, size_t stream_size,
                                                            void* output, size_t output_capacity,
                                                            unsigned threads,
                                                            korvandel_check_report* report);

// ---------------------------------------------------------------------------
// Block-wise compression on every core: several blocks coded at once, each by a share of the
// threads, read and written by the threads that code it, into the very stream of
// korvandel_compress_blocks() with the same options. At the fast levels, where the memory
// limit has room for one more stream buffer, one thread more than the plan's writes the coded
// streams in order while the others code on.

// Where the stream goes at random offsets: write_at(context, offset, bytes,
// size) takes `size` stream bytes that belong at `offset` and returns
// nonzero, or 0 to stop the call with KORVANDEL_CALLBACK_FAILED. Called from
// several threads at once, not in order; each byte once.
struct korvandel_stream_sink {
  void* context;
  int (*write_at)(void* context, uint64_t offset, const void* bytes, size_t size);
};

// The input: with source.read_at null, the reader, in order, one call at a
// time; else the `size` bytes source.read_at() gives from any offset, from
// several threads at once.
typedef struct korvandel_block_input {
  korvandel_stream_reader reader;
  korvandel_stream_source source;
  uint64_t size;
} korvandel_block_input;

// The output: with sink.write_at null, the writer, in order, one call at a
// time; else the sink.
typedef struct korvandel_block_output {
  korvandel_stream_writer writer;
  korvandel_stream_sink sink;
} korvandel_block_output;

typedef struct korvandel_block_plan {
  unsigned jobs;           // blocks coded at once
  unsigned threads;        // coding threads in all, the calling thread among them
  unsigned block_threads;  // the most threads one block is coded on
  size_t memory;           // heap bytes the call takes at most
} korvandel_block_plan;

// The plan for input_size bytes (UINT64_MAX: unknown) with `options` (null:
// the defaults; block_size, threads, memory_limit, level): as many blocks at
// once as threads and input allow within the memory limit, which bounds
// what the call takes beyond one block and its stream, as for
// korvandel_compress_blocks(). All zero for options it cannot read.
KORVANDEL_API korvandel_block_plan korvandel_compress_blocks_parallel_plan(
    uint64_t input_size, const korvandel_compress_options* options);

// Compresses the input into the output, in blocks of options->block_size,
// with options->framing, as korvandel_compress_blocks() does, to the same
// stream, on the plan's threads; each block's stream goes out once the
// blocks before it are coded. options->workspace must be null. Results as
// compress_blocks() gives them, and: KORVANDEL_CALLBACK_FAILED stops
// the reading, the blocks being coded still end, and a writer gets nothing
// after the failed call (a sink may still get blocks placed before it);
// KORVANDEL_INVALID_ARGUMENT also for no reader or source, no writer or
// sink, or a workspace given. options->progress is told each block as it
// goes out, one call at a time from any of the call's threads.
KORVANDEL_API korvandel_block_result korvandel_compress_blocks_parallel(
    const korvandel_block_input* input, const korvandel_block_output* output,
    const korvandel_compress_options* options);

#ifdef __cplusplus
}  // extern "C"
#endif
