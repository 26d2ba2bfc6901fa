/* Checked streams through the C interface, as a C11 program linked with the
 * shared library: every way of writing one (one-shot, block-wise, the
 * compressor object, pushed in pieces) must give the bytes
 * korvandel_compress_blocks() writes; every reader must get the input back
 * (the plain decoder, the verifying one, the threaded call) and the index
 * must tell the blocks. Then a table of damaged streams against the
 * statuses and faults each reader must give.
 *
 * With --write-dir DIR first, each input's checked stream is also written
 * to DIR/NAME.Korvandel and the input to DIR/NAME.expected, for the
 * Korvandel tool to decode. Exits 0 when all held. */
#include <korvandel/korvandel.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "c_test_support.h"

/* Drives the library's checked streams through memory buffers and compares what every route gives.
   The stream made by blocks_stream() is the reference: the other writers must match it byte for
   byte, and the readers must turn it back into the input. The small callbacks at the top stand in
   for files and pipes, with a bytes record as their context, so the record must outlive the calls
   that use it. Later functions damage, reorder or flush such streams and look at the status, the
   fault and the count of final bytes. A check that fails is counted, and main() turns the count
   into the exit code. */
static bytes copy_of(const unsigned char* data, size_t size) {
  bytes b = allocate(size);
  if (size != 0) memcpy(b.data, data, size);
  return b;
}

/* Any failure ends the program with code 2, which keeps a file that cannot be written apart from
   failed checks, for which main() returns 1. Closing is part of the test because buffered bytes
   may reach the disk only then. */
static void write_file(const char* name, const bytes* b) {
  FILE* file = fopen(name, "wb");
  if (file == NULL || fwrite(b->data, 1, b->size, file) != b->size || fclose(file) != 0) {
    fprintf(stderr, "%s: cannot write\n", name);
    exit(2);
  }
}

/* Text-like words for `text` bytes, then `noise` bytes that do not repeat
 * (their stream is literal runs: a changed byte there keeps every token
 * valid), then words again. */
static bytes generated(size_t text, size_t noise, size_t tail) {
  /* The words are lower-case letters, spaces and a newline. check_block_order() depends on that,
     since it makes its block variants by changing the case of letters. */
  static const char* const words[] = {"stream ",  "token ", "window ", "match ",
                                      "literal ", "the ",   "of ",     "\n"};
  const size_t size = text + noise + tail;
  bytes b = allocate(size);
  /* The fixed seed makes the bytes depend on the three sizes alone, so a failing case can be
     repeated and its expected fault stays the same. */
  unsigned state = 12345u;
  size_t i;
  /* The loop header has no step because each branch moves i itself: by one byte in the noise part,
     by up to a whole word elsewhere. With three zero sizes it never runs and the result is empty. */
  for (i = 0; i < size;) {
    state = state * 1103515245u + 12345u;
    if (i >= text && i < text + noise) {
      /* The byte is taken from the upper bits of the state because the low bits of this kind of
         generator repeat after a short cycle, which would give the compressor matches to find. */
      b.data[i++] = (unsigned char)(state >> 23);
    } else {
      const char* word = words[(state >> 16) % 8];
      /* A word is cut off at the end of the buffer and at the start of the noise, so the parts
         meet exactly at `text`. With a text size of 16384, byte 16383 is the last of the words and
         byte 16384 the first of the noise. */
      while (*word != '\0' && i < size && !(i >= text && i < text + noise))
        b.data[i++] = (unsigned char)*word++;
    }
  }
  return b;
}

/* korvandel_compress_blocks between memory buffers. */
typedef struct memory_reader {
  /* The reader borrows the input and never frees it. pos stays at or below the input's size, so
     the subtraction in read_memory_input() cannot wrap. */
  const bytes* input;
  size_t pos;
} memory_reader;

static size_t read_memory_input(void* context, void* buffer, size_t capacity) {
  memory_reader* reader = context;
  size_t left = reader->input->size - reader->pos;
  size_t n = left < capacity ? left : capacity;
  /* At most 5000 bytes are given per call, so a block of 16384 bytes takes at least four calls to
     fill. A caller that took a short read for the end of the input would lose data here; the end
     is a return of 0. */
  if (n > 5000) n = 5000; /* short reads, as a pipe gives them */
  memcpy(buffer, reader->input->data + reader->pos, n);
  reader->pos += n;
  return n;
}

static int write_memory_output(void* context, const void* data, size_t size) {
  bytes* out = context;
  /* The result goes into its own variable because a failed realloc leaves the old block allocated,
     and out must go on owning it. An output that starts as {NULL, 0} works too, since realloc of a
     null pointer allocates. */
  unsigned char* grown = realloc(out->data, out->size + size);
  if (grown == NULL) return 0;
  memcpy(grown + out->size, data, size);
  out->data = grown;
  out->size += size;
  return 1;
}

/* Starts from the initializer so that fields not named here keep their defaults, then asks for the
   checked framing. Callers may still change the copy they get, as check_parallel_blocks() does
   with the thread count. */
static korvandel_compress_options checked_options(size_t block_size) {
  korvandel_compress_options options = KORVANDEL_COMPRESS_OPTIONS_INIT;
  options.framing = KORVANDEL_FRAMING_CHECKED;
  options.block_size = block_size;
  return options;
}

/* Builds the stream that other writers are measured against. The sizes in the result are compared
   with what the callbacks really saw, so a wrong count is caught here and not in a later
   comparison. The caller frees the returned data. */
static bytes blocks_stream(const bytes* input, size_t block_size) {
  korvandel_compress_options options = checked_options(block_size);
  memory_reader reader = {input, 0};
  bytes out = {NULL, 0};
  korvandel_stream_reader r;
  korvandel_stream_writer w;
  korvandel_block_result result;
  r.context = &reader;
  r.read = read_memory_input;
  w.context = &out;
  w.write = write_memory_output;
  result = korvandel_compress_blocks(&r, &w, &options);
  CHECK(result.status == KORVANDEL_OK && result.input_size == input->size &&
            result.stream_size == out.size,
        "compress_blocks: %s", korvandel_status_name(result.status));
  /* If the sink was never called the pointer is still null, so an empty allocation takes its place
     and callers can treat the result like any other. */
  if (out.data == NULL) out = allocate(0);
  return out;
}

static int read_at_memory(void* context, uint64_t offset, void* buffer, size_t size) {
  const bytes* stream = context;
  /* Two comparisons are used in place of offset + size, which could wrap round. For a stream of
     100 bytes, a read of 50 at offset 60 is refused since 50 is more than the 40 left, while a
     read of 40 there is allowed. */
  if (offset > stream->size || size > stream->size - offset) return 0;
  memcpy(buffer, stream->data + offset, size);
  return 1;
}

/* korvandel_compress_blocks_parallel's sink over a buffer of the checked
 * bound: each block's bytes land at their offset, from several threads at
 * once, never the same bytes twice, so no lock is needed. */
static int write_at_memory(void* context, uint64_t offset, const void* data, size_t size) {
  /* The record itself is only read here. Its size is fixed before the call, and a write outside it
     is refused, so a stream longer than the allocated bound shows up as a failed callback and not
     as a stray write. */
  bytes* out = context;
  if (offset > out->size || size > out->size - offset) return 0;
  memcpy(out->data + offset, data, size);
  return 1;
}

/* The input compressed on 4 threads, read at offsets and written at places
 * (from_source) or read and written in order, must be compress_blocks()'s
 * stream. */
static void check_parallel_blocks(const bytes* input, const bytes* want, size_t block_size,
                                  int from_source, const char* what) {
  korvandel_compress_options options = checked_options(block_size);
  korvandel_block_input in;
  korvandel_block_output out;
  korvandel_block_result result;
  korvandel_block_plan plan;
  memory_reader reader = {input, 0};
  bytes in_order = {NULL, 0};
  /* Writes at offsets need the whole room up front, as write_at_memory() does not grow its buffer.
     The size comes from the bound because the real length is known only after the call. */
  bytes placed = allocate(korvandel_checked_compress_bound(input->size, block_size));
  /* Both records are cleared so that the half not filled in below keeps null callbacks. Which
     callbacks are set is what tells the library whether to work at offsets or in order. */
  memset(&in, 0, sizeof in);
  memset(&out, 0, sizeof out);
  options.threads = 4;
  if (from_source) {
    /* The cast only drops const to fit the context's type; read_at_memory() takes the pointer back
       as const and does not write through it. */
    in.source.context = (void*)input;
    in.source.read_at = read_at_memory;
    in.size = input->size;
    out.sink.context = &placed;
    out.sink.write_at = write_at_memory;
  } else {
    /* In this mode in.size stays 0: the length is found by reading to the end, and the result's
       input_size is then checked against the real one. */
    in.reader.context = &reader;
    in.reader.read = read_memory_input;
    out.writer.context = &in_order;
    out.writer.write = write_memory_output;
  }
  result = korvandel_compress_blocks_parallel(&in, &out, &options);
  CHECK(result.status == KORVANDEL_OK && result.input_size == input->size &&
            result.stream_size == want->size,
        "%s: compress_blocks_parallel: %s", what, korvandel_status_name(result.status));
  CHECK(want->size == 0 ||
            memcmp(from_source ? placed.data : in_order.data, want->data, want->size) == 0,
        "%s: compress_blocks_parallel differs from compress_blocks (%s)", what,
        from_source ? "at offsets" : "in order");
  /* With a reader the input's size is not known beforehand, so the plan is asked for with the
     largest 64-bit value. The plan must hold to the 4 threads allowed in both cases. */
  plan = korvandel_compress_blocks_parallel_plan(from_source ? input->size : UINT64_MAX, &options);
  CHECK(plan.jobs >= 1 && plan.threads <= 4 && plan.memory != 0, "%s: plan %u jobs, %u threads",
        what, plan.jobs, plan.threads);
  free(in_order.data);
  free(placed.data);
}

/* The incremental decoder over the whole stream in pieces of `piece` bytes:
 * the status of the call that stopped it (or of the end), its report, and
 * the bytes delivered. */
typedef struct decoded {
  /* The status is the one that ended decoding, and state is the decoder's own report, copied
     before the decoder is freed. The output may hold bytes past state.final_bytes that were
     delivered before their block was verified. */
  korvandel_status status;
  korvandel_check_state state;
  bytes output;
} decoded;

/* Feeds the stream piece by piece and gathers the output in a buffer that grows by `room` before
   each call. An error ends the feeding at once and skips the end call, so d.status is the first
   failure. The caller frees d.output.data. */
static decoded decode_in_pieces(const bytes* stream, korvandel_stream_checks checks, size_t piece,
                                size_t room) {
  decoded d;
  korvandel_stream_decoder* decoder = korvandel_create_stream_decoder();
  size_t fed = 0;
  /* Starting with an OK status lets an empty stream pass over the feeding loop and go straight to
     the end call, which then judges it. */
  korvandel_result r = {KORVANDEL_OK, 0};
  d.output = allocate(0);
  d.output.size = 0;
  CHECK(decoder != NULL, "no decoder");
  /* The check above only records the failure, and the calls below need a decoder, so the program
     stops here. */
  if (decoder == NULL) exit(2);
  CHECK(korvandel_set_stream_checks(decoder, checks) == KORVANDEL_OK, "set_stream_checks");
  while (r.status == KORVANDEL_OK && fed < stream->size) {
    korvandel_in_buffer in;
    in.src = stream->data + fed;
    in.size = piece < stream->size - fed ? piece : stream->size - fed;
    in.pos = 0;
    /* One piece may need several calls: each call offers fresh room, and the decoder may fill it
       before it has taken all the input. in.pos carries the progress from one call to the next. */
    while (r.status == KORVANDEL_OK && in.pos < in.size) {
      korvandel_out_buffer o;
      d.output.data = realloc(d.output.data, d.output.size + room);
      o.dst = d.output.data + d.output.size;
      o.size = room;
      o.pos = 0;
      r = korvandel_decompress_stream(decoder, &in, &o);
      d.output.size += o.pos;
    }
    fed += in.size;
  }
  /* The end call may still have bytes to deliver. KORVANDEL_OUTPUT_TOO_SMALL means another round
     with more room, and OK means finished, hence the break below: the loop condition accepts OK
     only to let the first round in. */
  while (r.status == KORVANDEL_OK || r.status == KORVANDEL_OUTPUT_TOO_SMALL) {
    korvandel_out_buffer o;
    d.output.data = realloc(d.output.data, d.output.size + room);
    o.dst = d.output.data + d.output.size;
    o.size = room;
    o.pos = 0;
    r = korvandel_decompress_stream_end(decoder, &o);
    d.output.size += o.pos;
    if (r.status == KORVANDEL_OK) break;
  }
  d.status = r.status;
  /* The report belongs to the decoder, so it has to be read before the decoder is freed. */
  d.state = korvandel_stream_decoder_checks(decoder);
  korvandel_free_stream_decoder(decoder);
  return d;
}

/* A block trailer's bytes: its tag (4 bits), decoded size (32) and check
 * (32), one token a bit. */
#define TRAILER_BYTES 32 /* a block's check, 32 bit tokens */

/* Reads the index in two ways, as totals over the stream and as a list of blocks, and then walks
   the list to see that the blocks cover the input without gaps and lie in order in the stream. */
static void check_index(const bytes* input, const bytes* stream, size_t block_size,
                        const char* what) {
  korvandel_stream_source source;
  korvandel_stream_index index;
  korvandel_frame_index frame;
  korvandel_check_report report;
  korvandel_indexed_block* blocks;
  korvandel_result r;
  /* Division rounded up: 70000 bytes in blocks of 16384 give (70000 + 16383) / 16384 = 5 blocks,
     and an empty input gives 0. */
  const uint64_t want_blocks = (input->size + block_size - 1) / block_size;
  uint64_t i, decoded_offset = 0, stream_offset;
  source.context = (void*)stream;
  source.read_at = read_at_memory;
  r = korvandel_read_stream_index(&source, stream->size, &index, &report);
  CHECK(r.status == KORVANDEL_OK && index.frames == 1 && index.blocks == want_blocks &&
            index.decoded_size == input->size && index.checked_offset == 0 &&
            report.fault == KORVANDEL_FAULT_NONE,
        "%s: read_stream_index: %s, %llu blocks", what, korvandel_status_name(r.status),
        (unsigned long long)index.blocks);

  /* The size query first, then the blocks into a buffer of that size. */
  r = korvandel_read_frame_index(&source, stream->size, &frame, NULL, 0, &report);
  CHECK(r.status == (want_blocks == 0 ? KORVANDEL_OK : KORVANDEL_OUTPUT_TOO_SMALL) &&
            r.size == want_blocks && frame.blocks == want_blocks,
        "%s: the size query: %s, %zu", what, korvandel_status_name(r.status), r.size);
  /* One entry more than needed is allocated and zeroed, so that reading blocks[0] below is valid
     even for an empty input. */
  blocks = calloc(r.size + 1, sizeof *blocks);
  r = korvandel_read_frame_index(&source, stream->size, &frame, blocks, r.size, &report);
  /* The frame's own block size may be larger than the one asked for, so it is compared with >=,
     while the blocks themselves must have exactly the size asked for. */
  CHECK(r.status == KORVANDEL_OK && r.size == want_blocks && frame.frame_offset == 0 &&
            frame.frame_size == stream->size && frame.decoded_size == input->size &&
            frame.block_size >= block_size && frame.version == 2,
        "%s: read_frame_index: %s", what, korvandel_status_name(r.status));
  stream_offset = blocks[0].stream_offset;
  for (i = 0; i < want_blocks && r.status == KORVANDEL_OK; ++i) {
    const korvandel_indexed_block* b = &blocks[i];
    /* All blocks but the last are full. For 70000 bytes in blocks of 16384, the fifth has 70000 -
       65536 = 4464 bytes. */
    const size_t want = i + 1 < want_blocks ? block_size : input->size - (size_t)decoded_offset;
    /* The bytes of a block, without header or trailer, must be a stream that the plain size call
       understands by itself. This also shows that the offset and size in the entry cut the stream
       at the right places. */
    korvandel_result size =
        korvandel_decompressed_size(stream->data + b->stream_offset, b->stream_size);
    CHECK(b->decoded_offset == decoded_offset && b->decoded_size == want &&
              b->stream_offset >= stream_offset && size.status == KORVANDEL_OK && size.size == want,
          "%s: block %llu of the index", what, (unsigned long long)i + 1);
    decoded_offset += b->decoded_size;
    /* This is the earliest place where the next block may begin. The check above uses >=, so a
       longer gap is accepted but an overlap is not. */
    stream_offset = b->stream_offset + b->stream_size + TRAILER_BYTES;
  }
  free(blocks);
}

/* One input through every writer and reader of checked streams. */
static void check_input(const bytes* input, size_t block_size, const char* what,
                        const char* write_dir) {
  /* The reference is built once and each reader and writer below is held against it, so one wrong
     byte in a writer points to that writer. */
  const bytes want = blocks_stream(input, block_size);
  korvandel_compress_options options = checked_options(block_size);
  const size_t bound = korvandel_checked_compress_bound(input->size, block_size);
  bytes out = allocate(bound);
  korvandel_result r;
  korvandel_compressor* compressor;
  decoded d;

  CHECK(want.size <= bound, "%s: %zu stream bytes above the bound %zu", what, want.size, bound);
  check_parallel_blocks(input, &want, block_size, 1, what);
  check_parallel_blocks(input, &want, block_size, 0, what);
  r = korvandel_compress_with_options(input->data, input->size, out.data, out.size, &options);
  CHECK(r.status == KORVANDEL_OK && r.size == want.size && memcmp(out.data, want.data, r.size) == 0,
        "%s: one-shot checked compression differs from compress_blocks", what);
  /* With one byte too little the call must fail and still report the full size, so that a caller
     can allocate that much and try again. */
  r = korvandel_compress_with_options(input->data, input->size, out.data, want.size - 1, &options);
  CHECK(r.status == KORVANDEL_OUTPUT_TOO_SMALL && r.size == want.size,
        "%s: one byte short: %s, %zu", what, korvandel_status_name(r.status), r.size);

  compressor = korvandel_create_compressor(&options);
  CHECK(compressor != NULL, "%s: no checked compressor", what);
  if (compressor != NULL) {
    korvandel_in_buffer in;
    korvandel_out_buffer o;
    size_t delivered = 0;
    int round;
    /* The second round uses an object that has already made one stream. State left over from the
       first would show as different bytes. */
    for (round = 0; round < 2; ++round) {
      r = korvandel_compressor_compress(compressor, input->data, input->size, out.data, out.size);
      CHECK(r.status == KORVANDEL_OK && r.size == want.size &&
                memcmp(out.data, want.data, r.size) == 0,
            "%s: the compressor's checked stream, call %d", what, round);
    }
    /* Pushed in pieces into a small room, ended: the same bytes. */
    in.src = input->data;
    in.size = input->size;
    in.pos = 0;
    /* Each call asks for the end again, since the room of at most 1000 bytes is usually too small
       to finish in one go. A nonzero r.size means bytes are still waiting. The input record is
       kept between calls, so input already taken is not offered twice. */
    do {
      o.dst = out.data + delivered;
      o.size = out.size - delivered < 1000 ? out.size - delivered : 1000;
      o.pos = 0;
      r = korvandel_compress_stream(compressor, &in, &o, KORVANDEL_END);
      delivered += o.pos;
    } while (r.status == KORVANDEL_OK && r.size != 0);
    CHECK(r.status == KORVANDEL_OK && delivered == want.size &&
              memcmp(out.data, want.data, delivered) == 0,
          "%s: the pushed checked stream: %s, %zu bytes against %zu", what,
          korvandel_status_name(r.status), delivered, want.size);
    korvandel_free_compressor(compressor);
  }

  /* Every reader decodes it; the verifying ones check every block. */
  r = korvandel_decompress(want.data, want.size, out.data, out.size);
  CHECK(r.status == KORVANDEL_OK && r.size == input->size &&
            (r.size == 0 || memcmp(out.data, input->data, r.size) == 0),
        "%s: the plain decoder: %s", what, korvandel_status_name(r.status));
  {
    static const unsigned thread_counts[] = {1, 4};
    size_t t;
    /* One thread and several must agree on the result. The room is exactly as large as the input,
       so a decoder that needed spare space at the end would fail here. */
    for (t = 0; t < 2; ++t) {
      korvandel_check_report report;
      bytes room = allocate(input->size);
      r = korvandel_decompress_checked(want.data, want.size, room.data, room.size, thread_counts[t],
                                       &report);
      CHECK(r.status == KORVANDEL_OK && r.size == input->size && same(&room, input) &&
                report.fault == KORVANDEL_FAULT_NONE,
            "%s: decompress_checked on %u threads: %s (%s)", what, thread_counts[t],
            korvandel_status_name(r.status), korvandel_stream_fault_name(report.fault));
      /* An empty input is left out because room.size - 1 would wrap to a huge value. The null
         report shows that a caller may do without one. */
      if (input->size != 0) {
        r = korvandel_decompress_checked(want.data, want.size, room.data, room.size - 1,
                                         thread_counts[t], NULL);
        CHECK(r.status == KORVANDEL_OUTPUT_TOO_SMALL && r.size == input->size,
              "%s: decompress_checked one byte short: %s", what, korvandel_status_name(r.status));
      }
      free(room.data);
    }
  }
  /* The pieces of 4093 bytes take no account of blocks or records, so the decoder has to stop and
     resume inside them. Zero unchecked bytes together with a full count of final bytes mean that
     all of the output was covered by a check. */
  d = decode_in_pieces(&want, KORVANDEL_CHECKS_STRICT, 4093, 65536);
  CHECK(d.status == KORVANDEL_OK && same(&d.output, input) &&
            d.state.blocks == (input->size + block_size - 1) / block_size &&
            d.state.final_bytes == input->size && d.state.unchecked_bytes == 0 &&
            d.state.frames == 1,
        "%s: the verifying decoder: %s", what, korvandel_status_name(d.status));
  free(d.output.data);
  check_index(input, &want, block_size, what);

  /* The files take their names from `what`, so it must hold no folder part, and inputs given in
     one run need different names if both pairs of files are to remain. */
  if (write_dir != NULL) {
    char name[4096];
    snprintf(name, sizeof name, "%s/%s.Korvandel", write_dir, what);
    write_file(name, &want);
    snprintf(name, sizeof name, "%s/%s.expected", write_dir, what);
    write_file(name, input);
  }
  free(out.data);
  free(want.data);
}

/* The damage table: one stream of three blocks (text, bytes that do not
 * repeat, text), each case a change of it and what each reader says. */
enum edit { FLIP, CUT, ZERO_TAIL, APPEND, APPEND_ITSELF };

/* One row of the damage table: where to change the stream, how, and what two readers must then
   say. The decoder columns are for checks on the framing only. The last column is for the call
   that wants every byte checked, which is why the two statuses can differ, as they do for the
   damaged signature. */
typedef struct damage {
  const char* name;
  enum edit edit;
  int where;       /* a place of the stream, see place() */
  long shift;      /* bytes after that place */
  unsigned char x; /* FLIP: the byte is xor-ed with it */
  korvandel_status decoder_status;
  korvandel_stream_fault decoder_fault;
  /* Blocks are counted from 1. A 0 means that the fault belongs to no single block, as with the
     index or the end mark. */
  uint64_t decoder_block;
  korvandel_status checked_status; /* korvandel_decompress_checked() */
} damage;

/* The places of the stream a damage is taken from. */
enum { HEADER, BLOCK_2, TRAILER_1, TRAILER_2, INDEX, END };

/* Turns a named place into an offset by way of the block list, so the table does not depend on how
   long the compressed blocks turn out. It needs all three entries to be filled in. END gives the
   offset after the last byte, so a flip there needs a negative shift. */
static size_t place(const korvandel_indexed_block* blocks, size_t stream_size, int where) {
  switch (where) {
    case HEADER:
      return 0;
    case BLOCK_2:
      return (size_t)blocks[1].stream_offset;
    case TRAILER_1:
      return (size_t)(blocks[0].stream_offset + blocks[0].stream_size);
    case TRAILER_2:
      return (size_t)(blocks[1].stream_offset + blocks[1].stream_size);
    case INDEX: /* past the last trailer: the first entry */
      return (size_t)(blocks[2].stream_offset + blocks[2].stream_size) + TRAILER_BYTES;
    default:
      return stream_size;
  }
}

/* Blocks out of their places: a stream of four blocks of equal stream and
 * decoded sizes (the same text but for its letters' case), rebuilt with
 * its first three blocks, each with what follows it up to the next block
 * (its trailer), in another order, every record else as written. Each
 * reader must refuse each; `order` lists the blocks kept, from 0. */
static bytes reordered(const bytes* stream, const korvandel_indexed_block* blocks, const int* order,
                       size_t count) {
  /* The fourth block and what follows it stay where they are, as a tail. Because blocks[order[k] +
     1] is read below, the numbers in `order` may only go up to 2. */
  const size_t end = (size_t)blocks[3].stream_offset;
  /* The room is for the longest case, which repeats a block. The record's size is set to the real
     length at the end. */
  bytes out = allocate(stream->size + 2 * (end - (size_t)blocks[0].stream_offset));
  size_t at = (size_t)blocks[0].stream_offset, k;
  memcpy(out.data, stream->data, at);
  for (k = 0; k < count; ++k) {
    const size_t from = (size_t)blocks[order[k]].stream_offset;
    /* The span runs to the start of the next block and so takes the trailer along. For the order
       {1, 0, 2} the result is the header, blocks 2, 1 and 3 with their trailers, then block 4 and
       the index as they were. */
    const size_t size = (size_t)blocks[order[k] + 1].stream_offset - from;
    memcpy(out.data + at, stream->data + from, size);
    at += size;
  }
  memcpy(out.data + at, stream->data + end, stream->size - end);
  out.size = at + stream->size - end;
  return out;
}

/* Equal block sizes are the point of this test: after a swap the sizes and offsets in the index
   are still true, so a reader that compared only those would accept the stream. Content put in the
   wrong place has to be noticed by the checks. */
static void check_block_order(void) {
  static const struct {
    const char* name;
    int order[4];
    size_t count;
  } cases[] = {
      {"blocks 1 and 2 swapped", {1, 0, 2, 0}, 3},
      {"blocks 1 and 3 swapped", {2, 1, 0, 0}, 3},
      {"block 1 in the place of block 2", {0, 0, 2, 0}, 3},
      {"block 1 moved after block 3", {1, 2, 0, 0}, 3},
      {"block 2 dropped", {0, 2, 0, 0}, 2},
      {"block 3 dropped", {0, 1, 0, 0}, 2},
      {"block 3 twice", {0, 1, 2, 2}, 4},
  };
  const size_t block_size = 16384;
  /* Only the first 16384 bytes of this text are kept. The other three blocks are overwritten below
     with variants of it. */
  bytes input = generated(4 * block_size, 0, 0);
  bytes stream;
  korvandel_indexed_block blocks[4];
  korvandel_frame_index frame;
  korvandel_stream_source source;
  korvandel_result r;
  size_t i, k;
  /* The same text in each block, its letters' case changed in the others:
   * the same tokens, other literals. */
  for (k = 0; k < block_size; ++k) {
    /* Block 2 has all letters in upper case, block 3 only a to m, block 4 only n to z. An 'e'
       becomes 'E', 'E' and 'e', and a 't' becomes 'T', 't' and 'T', so the four blocks differ
       while repeats fall in the same places. */
    const unsigned char c = input.data[k];
    const int lower = c >= 'a' && c <= 'z';
    input.data[block_size + k] = (unsigned char)(lower ? c - 32 : c);
    input.data[2 * block_size + k] = (unsigned char)(lower && c <= 'm' ? c - 32 : c);
    input.data[3 * block_size + k] = (unsigned char)(lower && c > 'm' ? c - 32 : c);
  }
  stream = blocks_stream(&input, block_size);
  source.context = (void*)&stream;
  source.read_at = read_at_memory;
  r = korvandel_read_frame_index(&source, stream.size, &frame, blocks, 4, NULL);
  /* The size of block 4 is not compared because that block is never moved. */
  CHECK(r.status == KORVANDEL_OK && r.size == 4 && blocks[0].stream_size == blocks[1].stream_size &&
            blocks[1].stream_size == blocks[2].stream_size,
        "the reordered stream has 4 blocks of one size");
  /* Without blocks of one size the cases would test something else, so the function gives up here,
     after the check above has recorded why. */
  if (r.status != KORVANDEL_OK || r.size != 4 || blocks[0].stream_size != blocks[1].stream_size ||
      blocks[1].stream_size != blocks[2].stream_size) {
    free(input.data);
    free(stream.data);
    return;
  }
  for (i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    bytes changed = reordered(&stream, blocks, cases[i].order, cases[i].count);
    /* The room is far larger than any case can decode to: the longest has five blocks, 81920
       bytes, against 262160 here. A lack of space therefore cannot take the place of the expected
       status. */
    bytes room = allocate(4 * input.size + 16);
    korvandel_check_report report;
    /* The small pieces and room make the decoder deliver bytes before a block's trailer has been
       seen, so it must keep delivered and final bytes apart. */
    decoded d = decode_in_pieces(&changed, KORVANDEL_CHECKS_STRICT, 1000, 4096);
    CHECK(d.status == KORVANDEL_CHECK_FAILED && d.state.final_bytes <= input.size,
          "%s: the decoder says %s, %s", cases[i].name, korvandel_status_name(d.status),
          korvandel_stream_fault_name(d.state.report.fault));
    /* What it made final is the input's beginning. */
    CHECK(d.state.final_bytes <= d.output.size &&
              (d.state.final_bytes == 0 ||
               memcmp(d.output.data, input.data, (size_t)d.state.final_bytes) == 0),
          "%s: the final bytes are the input's", cases[i].name);
    free(d.output.data);
    r = korvandel_decompress_checked(changed.data, changed.size, room.data, room.size, 3, &report);
    CHECK(r.status == KORVANDEL_CHECK_FAILED && report.fault != KORVANDEL_FAULT_NONE,
          "%s: decompress_checked says %s, %s", cases[i].name, korvandel_status_name(r.status),
          korvandel_stream_fault_name(report.fault));
    free(room.data);
    free(changed.data);
  }
  free(input.data);
  free(stream.data);
}

/* Each row is applied to a fresh copy of one stream and shown to two readers, the incremental
   decoder and the threaded call. After the table comes a bare stream followed by zeros, which
   needs a stream of its own. */
static void check_damages(void) {
  static const damage table[] = {
      /* Without its signature the start is no header: the lenient decoder
       * takes the whole stream for a bare one, whose bytes it tells are
       * unchecked, and the call that wants every byte checked refuses it. */
      {"the signature", FLIP, HEADER, 3, 0x04, KORVANDEL_OK, KORVANDEL_FAULT_NONE, 0,
       KORVANDEL_CHECK_FAILED},
      /* A larger block exponent: the entries the blocks make are wider. */
      {"the header's block exponent", FLIP, HEADER, 20, 0x04, KORVANDEL_CHECK_FAILED,
       KORVANDEL_FAULT_INDEX_MISMATCH, 0, KORVANDEL_CHECK_FAILED},
      /* A smaller one: the first block is larger than it allows. */
      {"the header's block exponent, lower", FLIP, HEADER, 21, 0x04, KORVANDEL_CHECK_FAILED,
       KORVANDEL_FAULT_BLOCK_TOO_LARGE, 1, KORVANDEL_CHECK_FAILED},
      {"a literal of block 2", FLIP, BLOCK_2, 3, 0x01, KORVANDEL_CHECK_FAILED,
       KORVANDEL_FAULT_BLOCK_CHECK_MISMATCH, 2, KORVANDEL_CHECK_FAILED},
      {"the check in trailer 1", FLIP, TRAILER_1, 7, 0x04, KORVANDEL_CHECK_FAILED,
       KORVANDEL_FAULT_BLOCK_CHECK_MISMATCH, 1, KORVANDEL_CHECK_FAILED},
      {"a byte of trailer 2 that is no bit token", FLIP, TRAILER_2, 5, 0x08, KORVANDEL_CHECK_FAILED,
       KORVANDEL_FAULT_BAD_RECORD, 2, KORVANDEL_CHECK_FAILED},
      {"an index entry", FLIP, INDEX, 0, 0x04, KORVANDEL_CHECK_FAILED,
       KORVANDEL_FAULT_INDEX_MISMATCH, 0, KORVANDEL_CHECK_FAILED},
      {"the end check", FLIP, END, -9, 0x04, KORVANDEL_CHECK_FAILED, KORVANDEL_FAULT_INDEX_MISMATCH,
       0, KORVANDEL_CHECK_FAILED},
      {"the end mark", FLIP, END, -1, 0x04, KORVANDEL_CHECK_FAILED, KORVANDEL_FAULT_BAD_END, 0,
       KORVANDEL_CHECK_FAILED},
      {"a cut inside block 2", CUT, BLOCK_2, 100, 0, KORVANDEL_INCOMPLETE_STREAM,
       KORVANDEL_FAULT_MISSING_END, 2, KORVANDEL_INCOMPLETE_STREAM},
      {"a cut between blocks", CUT, BLOCK_2, 0, 0, KORVANDEL_INCOMPLETE_STREAM,
       KORVANDEL_FAULT_MISSING_END, 0, KORVANDEL_INCOMPLETE_STREAM},
      {"a cut inside a trailer", CUT, TRAILER_2, 10, 0, KORVANDEL_INCOMPLETE_STREAM,
       KORVANDEL_FAULT_MISSING_END, 2, KORVANDEL_INCOMPLETE_STREAM},
      {"a cut inside the index", CUT, END, -10, 0, KORVANDEL_INCOMPLETE_STREAM,
       KORVANDEL_FAULT_MISSING_END, 0, KORVANDEL_INCOMPLETE_STREAM},
      /* The zeros after block 2's first token read as its trailer. */
      {"a tail zeroed from block 2 on", ZERO_TAIL, BLOCK_2, 1, 0, KORVANDEL_CHECK_FAILED,
       KORVANDEL_FAULT_BLOCK_CHECK_MISMATCH, 2, KORVANDEL_CHECK_FAILED},
      {"bytes after the end", APPEND, END, 0, 0, KORVANDEL_CHECK_FAILED,
       KORVANDEL_FAULT_DATA_AFTER_END, 0, KORVANDEL_CHECK_FAILED},
      {"the stream twice", APPEND_ITSELF, END, 0, 0, KORVANDEL_OK, KORVANDEL_FAULT_NONE, 0,
       KORVANDEL_OK},
  };
  const size_t block_size = 16384;
  /* The parts of the input match the blocks: 16384 bytes of words, 16384 of noise and 5000 of
     words, 37768 in all. Block 2 is therefore pure noise, which the row that flips one of its
     literals needs. A fault in block 2 allows at most the 16384 bytes before it to be final, and
     one in block 1 allows none. */
  const bytes input = generated(block_size, block_size, 5000);
  const bytes stream = blocks_stream(&input, block_size);
  korvandel_indexed_block blocks[3];
  korvandel_frame_index frame;
  korvandel_stream_source source;
  korvandel_result r;
  size_t i;
  source.context = (void*)&stream;
  source.read_at = read_at_memory;
  r = korvandel_read_frame_index(&source, stream.size, &frame, blocks, 3, NULL);
  CHECK(r.status == KORVANDEL_OK && r.size == 3, "the damage table's stream has 3 blocks");
  /* place() reads all three entries, so the table cannot be used unless exactly three blocks were
     found. */
  if (r.status != KORVANDEL_OK || r.size != 3) return;

  for (i = 0; i < sizeof table / sizeof table[0]; ++i) {
    const damage* c = &table[i];
    /* The sum is done in a signed type because a shift may be negative: the row for the end check
       uses END and -9, the ninth byte from the end. */
    const size_t at = (size_t)((long)place(blocks, stream.size, c->where) + c->shift);
    bytes damaged = copy_of(stream.data, stream.size);
    bytes twice;
    decoded d;
    korvandel_check_report report;
    bytes room;
    /* Only three of the edits use `at`. The two that append work from the size of the copy, and
       their rows name END just to fill the column. */
    switch (c->edit) {
      case FLIP:
        damaged.data[at] ^= c->x;
        break;
      case CUT:
        damaged.size = at;
        break;
      case ZERO_TAIL:
        memset(damaged.data + at, 0, damaged.size - at);
        break;
      case APPEND:
        /* The copy is exactly as long as the stream, so it has to grow before anything can be put
           after its end. */
        damaged.data = realloc(damaged.data, damaged.size + 2);
        damaged.data[damaged.size++] = 0x01; /* a literal run of one byte */
        damaged.data[damaged.size++] = 'x';
        break;
      case APPEND_ITSELF:
        damaged.data = realloc(damaged.data, 2 * stream.size);
        memcpy(damaged.data + stream.size, stream.data, stream.size);
        damaged.size = 2 * stream.size;
        break;
    }
    /* Checks on the framing only are the lenient setting, which is why the row with the broken
       signature is expected to pass here and fail in the threaded call below. */
    d = decode_in_pieces(&damaged, KORVANDEL_CHECKS_FRAMING, 1000, 4096);
    CHECK(d.status == c->decoder_status && d.state.report.fault == c->decoder_fault &&
              d.state.report.block == c->decoder_block,
          "%s: the decoder says %s, %s in block %llu", c->name, korvandel_status_name(d.status),
          korvandel_stream_fault_name(d.state.report.fault),
          (unsigned long long)d.state.report.block);
    /* A refused stream has its fault placed; a passed block's bytes are
     * final, a failed one's not. */
    CHECK(c->decoder_status == KORVANDEL_OK
              ? d.state.report.offset == KORVANDEL_NO_STREAM_FAULT
              : d.state.report.offset <= damaged.size &&
                    d.state.final_bytes <=
                        (c->decoder_block == 0 ? input.size : (c->decoder_block - 1) * block_size),
          "%s: fault at %llu, %llu bytes final", c->name, (unsigned long long)d.state.report.offset,
          (unsigned long long)d.state.final_bytes);
    /* Two whole streams in a row count as two frames, and the output must be the input twice over.
       `twice` is allocated and freed within this branch and is not set for other rows. */
    if (c->edit == APPEND_ITSELF) {
      twice = allocate(2 * input.size);
      memcpy(twice.data, input.data, input.size);
      memcpy(twice.data + input.size, input.data, input.size);
      CHECK(same(&d.output, &twice) && d.state.frames == 2, "%s: both frames decoded", c->name);
      free(twice.data);
    }
    free(d.output.data);

    /* The room is enough for the doubled stream, the longest output in the table, so a status can
       only come from the damage. */
    room = allocate(2 * input.size + 16);
    r = korvandel_decompress_checked(damaged.data, damaged.size, room.data, room.size, 3, &report);
    CHECK(r.status == c->checked_status &&
              (r.status == KORVANDEL_OK) == (report.fault == KORVANDEL_FAULT_NONE),
          "%s: decompress_checked says %s, %s", c->name, korvandel_status_name(r.status),
          korvandel_stream_fault_name(report.fault));
    free(room.data);
    free(damaged.data);
  }

  /* Zeroed bytes at the end of a bare stream decode to nothing: taken as
   * the plain decoder takes them, but refused as damage under strict
   * checks, and by the call that wants every byte checked. */
  {
    /* The initializer alone asks for no checked framing, so this stream carries no checks and no
       index. */
    korvandel_compress_options bare = KORVANDEL_COMPRESS_OPTIONS_INIT;
    bytes zeroed = allocate(korvandel_compress_bound(input.size) + 4096);
    decoded framing, strict;
    korvandel_check_report report;
    bytes room = allocate(input.size);
    /* r.size is the length of the stream proper and the place of the first added zero. The strict
       decoder must report its fault at exactly that offset, so r has to keep this value until
       then; decode_in_pieces() uses a result of its own. */
    r = korvandel_compress_with_options(input.data, input.size, zeroed.data, zeroed.size, &bare);
    memset(zeroed.data + r.size, 0, 4096);
    zeroed.size = r.size + 4096;
    framing = decode_in_pieces(&zeroed, KORVANDEL_CHECKS_FRAMING, 1000, 4096);
    strict = decode_in_pieces(&zeroed, KORVANDEL_CHECKS_STRICT, 1000, 4096);
    /* The lenient decoder gives the right output but has to admit that nothing vouches for it: all
       bytes count as unchecked. */
    CHECK(framing.status == KORVANDEL_OK && same(&framing.output, &input) &&
              framing.state.unchecked_bytes == input.size,
          "a bare stream's zeroed tail, checks on the framing: %s",
          korvandel_status_name(framing.status));
    CHECK(strict.status == KORVANDEL_CHECK_FAILED &&
              strict.state.report.fault == KORVANDEL_FAULT_STRAY_NO_OP &&
              strict.state.report.offset == r.size,
          "a bare stream's zeroed tail, strict: %s, %s at %llu",
          korvandel_status_name(strict.status),
          korvandel_stream_fault_name(strict.state.report.fault),
          (unsigned long long)strict.state.report.offset);
    r = korvandel_decompress_checked(zeroed.data, zeroed.size, room.data, room.size, 2, &report);
    CHECK(r.status == KORVANDEL_CHECK_FAILED && report.fault == KORVANDEL_FAULT_STRAY_NO_OP,
          "decompress_checked of a zeroed bare tail: %s, %s", korvandel_status_name(r.status),
          korvandel_stream_fault_name(report.fault));
    /* The zeros are left off again, with the length taken from zeroed.size because r has been
       overwritten by now. The fault changes from a stray no-op to unchecked, so the call refuses a
       bare stream even when nothing follows it. */
    r = korvandel_decompress_checked(zeroed.data, zeroed.size - 4096, room.data, room.size, 2,
                                     &report);
    CHECK(r.status == KORVANDEL_CHECK_FAILED && report.fault == KORVANDEL_FAULT_UNCHECKED,
          "decompress_checked of a bare stream: %s, %s", korvandel_status_name(r.status),
          korvandel_stream_fault_name(report.fault));
    free(framing.output.data);
    free(strict.output.data);
    free(zeroed.data);
    free(room.data);
  }
  free(input.data);
  free(stream.data);
}

/* A flush ends a block; more than KORVANDEL_CHECKED_FRAME_BLOCKS blocks
 * make a second frame. Both verify, and the pushed stream is the one-shot
 * call's when no flush cuts it. */
static void check_flushes_and_frames(void) {
  const bytes input = generated(40000, 0, 0);
  /* A block size of 0 leaves the choice to the library. It has to be at least 30000 here, as the
     rest of the input after the flush is expected to be one block. */
  korvandel_compress_options options = checked_options(0);
  korvandel_compressor* compressor = korvandel_create_compressor(&options);
  /* The bound is asked for with blocks of 1 byte because a flush makes more blocks than the
     input's size alone suggests, and each block adds to the stream. */
  bytes stream = allocate(korvandel_checked_compress_bound(input.size, 1));
  bytes room = allocate(input.size);
  size_t delivered = 0;
  korvandel_in_buffer in;
  korvandel_out_buffer o;
  korvandel_result r;
  korvandel_stream_index index;
  korvandel_stream_source source;
  korvandel_check_report report;
  bytes one_shot;
  CHECK(compressor != NULL, "no compressor");
  if (compressor == NULL) return;
  in.src = input.data;
  /* Only the first 10000 bytes are shown to the first call, and the flush closes a block after
     them. */
  in.size = 10000;
  in.pos = 0;
  o.dst = stream.data;
  o.size = stream.size;
  o.pos = 0;
  r = korvandel_compress_stream(compressor, &in, &o, KORVANDEL_FLUSH);
  CHECK(r.status == KORVANDEL_OK && r.size == 0 && in.pos == in.size, "the flush");
  delivered = o.pos;
  /* The same record is widened to the whole input and in.pos stays at 10000, so the remaining
     30000 bytes form the second block. The index must therefore tell of 2 blocks, the largest of
     30000. */
  in.size = input.size;
  do {
    o.pos = 0;
    o.dst = stream.data + delivered;
    o.size = stream.size - delivered;
    r = korvandel_compress_stream(compressor, &in, &o, KORVANDEL_END);
    delivered += o.pos;
  } while (r.status == KORVANDEL_OK && r.size != 0);
  /* The record's size is cut to the bytes delivered, as the readers below take it for the length
     of the stream. */
  stream.size = delivered;
  source.context = &stream;
  source.read_at = read_at_memory;
  r = korvandel_read_stream_index(&source, stream.size, &index, &report);
  CHECK(r.status == KORVANDEL_OK && index.frames == 1 && index.blocks == 2 &&
            index.largest_block == 30000 && index.decoded_size == input.size,
        "a flushed checked stream: %s, %llu blocks", korvandel_status_name(r.status),
        (unsigned long long)index.blocks);
  r = korvandel_decompress_checked(stream.data, stream.size, room.data, room.size, 2, &report);
  CHECK(r.status == KORVANDEL_OK && same(&room, &input), "a flushed checked stream decodes: %s",
        korvandel_status_name(r.status));
  korvandel_free_compressor(compressor);

  /* Blocks of 1 byte, 4 more than a frame holds: two frames. */
  {
    /* With one byte to a block, the number of bytes is the number of blocks. The first frame fills
       up and the last 4 blocks go into a second one. */
    bytes many = allocate(KORVANDEL_CHECKED_FRAME_BLOCKS + 4);
    size_t i;
    for (i = 0; i < many.size; ++i) many.data[i] = input.data[i % input.size];
    free(stream.data);
    stream = allocate(korvandel_checked_compress_bound(many.size, 1));
    /* A compressor object, whose workspace serves every block: one-shot
     * calls would allocate theirs 65540 times. */
    options = checked_options(1);
    compressor = korvandel_create_compressor(&options);
    CHECK(compressor != NULL, "no compressor of 1-byte blocks");
    if (compressor == NULL) return;
    r = korvandel_compressor_compress(compressor, many.data, many.size, stream.data, stream.size);
    korvandel_free_compressor(compressor);
    CHECK(r.status == KORVANDEL_OK, "blocks of 1 byte: %s", korvandel_status_name(r.status));
    /* one_shot only borrows stream.data to pair it with the real length, so it is not freed by
       itself; freeing stream at the end covers both. */
    one_shot.data = stream.data;
    one_shot.size = r.size;
    /* The reader's context has to be pointed at the new record, because `stream` still has the
       size of its whole allocation. */
    source.context = &one_shot;
    r = korvandel_read_stream_index(&source, one_shot.size, &index, &report);
    CHECK(r.status == KORVANDEL_OK && index.frames == 2 && index.blocks == many.size &&
              index.checked_offset == 0 && index.decoded_size == many.size,
          "blocks of 1 byte: %s, %llu frames, %llu blocks", korvandel_status_name(r.status),
          (unsigned long long)index.frames, (unsigned long long)index.blocks);
    /* same() is given the whole record, so the room is replaced by one that is exactly as large as
       the new input. */
    free(room.data);
    room = allocate(many.size);
    r = korvandel_decompress_checked(one_shot.data, one_shot.size, room.data, room.size, 4,
                                     &report);
    CHECK(r.status == KORVANDEL_OK && same(&room, &many), "two frames decode: %s",
          korvandel_status_name(r.status));
    free(many.data);
  }
  free(stream.data);
  free(room.data);
  free(input.data);
}

/* Goes through the names of statuses and faults, then through arguments that must be refused with
   a status. The options record is changed step by step, so the order of the checks matters. */
static void check_names_and_refusals(void) {
  korvandel_compress_options options = KORVANDEL_COMPRESS_OPTIONS_INIT;
  unsigned char buffer[4096], out[4096];
  korvandel_result r;
  korvandel_stream_source source;
  korvandel_frame_index frame;
  korvandel_stream_index index;
  korvandel_check_report report;
  korvandel_stream_decoder* decoder = korvandel_create_stream_decoder();
  int fault, other;
  korvandel_check_state state;

  CHECK(strcmp(korvandel_status_name(KORVANDEL_CHECK_FAILED), "check failed") == 0 &&
            strcmp(korvandel_status_name(KORVANDEL_INCOMPLETE_STREAM), "incomplete stream") == 0,
        "the checked statuses' names");
  for (fault = KORVANDEL_FAULT_NONE; fault <= KORVANDEL_FAULT_UNCHECKED; ++fault) {
    const char* name = korvandel_stream_fault_name((korvandel_stream_fault)fault);
    CHECK(strcmp(name, "unknown fault") != 0, "fault %d has no name", fault);
    /* Each name is compared with all earlier ones, which covers every pair once. Two faults with
       one name could not be told apart in a message. */
    for (other = KORVANDEL_FAULT_NONE; other < fault; ++other)
      CHECK(strcmp(name, korvandel_stream_fault_name((korvandel_stream_fault)other)) != 0,
            "faults %d and %d share a name", other, fault);
  }
  CHECK(strcmp(korvandel_stream_fault_name(KORVANDEL_FAULT_BLOCK_CHECK_MISMATCH),
               "block check mismatch") == 0,
        "a fault's name");
  CHECK(strcmp(korvandel_stream_fault_name((korvandel_stream_fault)99), "unknown fault") == 0,
        "an unknown fault");

  /* An unknown framing is refused by every call that reads the options. */
  memset(buffer, 'a', sizeof buffer);
  /* The value 7 is no known framing. It must be refused and not treated as one of the known ones. */
  options.framing = 7;
  r = korvandel_compress_with_options(buffer, 100, out, sizeof out, &options);
  CHECK(r.status == KORVANDEL_INVALID_ARGUMENT, "framing 7: %s", korvandel_status_name(r.status));
  CHECK(korvandel_create_compressor(&options) == NULL, "a compressor with framing 7");

  /* A record of 1.2's size ends before framing: whatever lies there, the
   * stream is the bare one. */
  options.framing = KORVANDEL_FRAMING_CHECKED;
  /* The stated size ends just before the framing field, so the library must not read it, although
     it holds the checked value. The comparison with plain compression shows whether it did. */
  options.struct_size = offsetof(korvandel_compress_options, framing);
  r = korvandel_compress_with_options(buffer, sizeof buffer, out, sizeof out, &options);
  {
    /* The second stream goes into the upper half of `out`. This works only while the first one
       stays within 2048 bytes, which 4096 equal letters easily allow. */
    korvandel_result bare = korvandel_compress(buffer, sizeof buffer, out + 2048, 2048);
    CHECK(r.status == KORVANDEL_OK && bare.status == KORVANDEL_OK && r.size == bare.size &&
              memcmp(out, out + 2048, r.size) == 0,
          "a record of 1.2's size gave %s, %zu bytes", korvandel_status_name(r.status), r.size);
  }
  /* The full size is put back, so that from here on the checked framing set above counts again. */
  options.struct_size = sizeof options;

  /* Overlapping buffers and records that cannot be read. */
  r = korvandel_compress_with_options(buffer, sizeof buffer, buffer + 100, 1000, &options);
  CHECK(r.status == KORVANDEL_INVALID_ARGUMENT, "checked compression into its input");
  /* One more than the largest buffer is refused for the block size itself, although the input has
     only 10 bytes. The earlier overlap test had to come first, while the block size was still
     valid. */
  options.block_size = KORVANDEL_MAX_BUFFER_SIZE + (size_t)1;
  r = korvandel_compress_with_options(buffer, 10, out, sizeof out, &options);
  CHECK(r.status == KORVANDEL_TOO_LARGE, "a block above the largest: %s",
        korvandel_status_name(r.status));
  /* The stream covers bytes 0 to 99 and the output 50 to 149 of the same buffer, so decoding would
     overwrite input not yet read. */
  r = korvandel_decompress_checked(buffer, 100, buffer + 50, 100, 1, &report);
  CHECK(r.status == KORVANDEL_INVALID_ARGUMENT, "decompress_checked over its stream");
  r = korvandel_decompress_checked(NULL, 5, out, sizeof out, 1, NULL);
  CHECK(r.status == KORVANDEL_INVALID_ARGUMENT, "decompress_checked of a null stream");
  source.context = NULL;
  source.read_at = NULL;
  r = korvandel_read_stream_index(&source, 10, &index, &report);
  CHECK(r.status == KORVANDEL_INVALID_ARGUMENT, "an index read without read_at");
  /* The function is valid now but the context is still null, and read_at_memory() would follow it.
     The call must refuse the null blocks before it reads anything. */
  source.read_at = read_at_memory;
  r = korvandel_read_frame_index(&source, 10, &frame, NULL, 3, &report);
  CHECK(r.status == KORVANDEL_INVALID_ARGUMENT, "null blocks with a capacity");
  r = korvandel_read_stream_index(NULL, 10, &index, NULL);
  CHECK(r.status == KORVANDEL_INVALID_ARGUMENT, "a null source");

  CHECK(korvandel_set_stream_checks(NULL, KORVANDEL_CHECKS_STRICT) == KORVANDEL_INVALID_ARGUMENT,
        "checks of a null decoder");
  CHECK(korvandel_set_stream_checks(decoder, (korvandel_stream_checks)3) ==
            KORVANDEL_INVALID_ARGUMENT,
        "an unknown checks value");
  /* A null decoder gives a report of no fault, so a caller can ask without testing the pointer
     first. */
  state = korvandel_stream_decoder_checks(NULL);
  CHECK(state.report.fault == KORVANDEL_FAULT_NONE &&
            state.report.offset == KORVANDEL_NO_STREAM_FAULT && state.final_bytes == 0,
        "the checks of a null decoder");
  korvandel_free_stream_decoder(decoder);
}

/* A sink that fails on its first call. */
static int refuse_write_at(void* context, uint64_t offset, const void* data, size_t size) {
  (void)context;
  (void)offset;
  (void)data;
  (void)size;
  /* A return of 0 is how the callbacks of this interface report failure, as write_at_memory() does
     for a write out of range. */
  return 0;
}

/* A frame's blocks decoded through the C form of decoding by index: every
 * order of delivery gives the input back, the memory and thread figures
 * bound the call, and damage, a failing sink and bad arguments each give
 * their status. */
static void check_indexed_decoding(void) {
  /* Decodes one frame by the block list read beforehand, once for each order of delivery. The same
     frame and blocks records serve the damaged copy too, since the change there leaves sizes and
     offsets alone. */
  static const korvandel_sink_order orders[] = {KORVANDEL_SINK_ANY, KORVANDEL_SINK_IN_ORDER,
                                                KORVANDEL_SINK_UNVERIFIED_PIECES};
  const size_t block_size = 16384;
  const bytes input = generated(block_size, block_size, 5000);
  const bytes stream = blocks_stream(&input, block_size);
  const korvandel_sink_order unknown = (korvandel_sink_order)7;
  korvandel_indexed_block blocks[3];
  korvandel_frame_index frame;
  korvandel_check_report report;
  korvandel_stream_source source;
  korvandel_stream_sink sink;
  korvandel_result r;
  bytes out = allocate(input.size);
  bytes damaged = copy_of(stream.data, stream.size);
  size_t k;
  source.context = (void*)&stream;
  source.read_at = read_at_memory;
  r = korvandel_read_frame_index(&source, stream.size, &frame, blocks, 3, &report);
  CHECK(r.status == KORVANDEL_OK && r.size == 3, "indexed: the frame: %s",
        korvandel_status_name(r.status));
  sink.context = &out;
  sink.write_at = write_at_memory;
  for (k = 0; k < 3 && r.status == KORVANDEL_OK; ++k) {
    /* The memory asked for here is passed to the decoding call as its limit, so the figure is
       tested for being enough. In the thread query a 0 in that place sets no limit. */
    const size_t memory = korvandel_decompress_indexed_memory(&frame, 2, orders[k]);
    const unsigned threads = korvandel_decompress_indexed_threads(&frame, 2, orders[k], 0);
    korvandel_result got;
    /* The output is filled with another value before each order, or the right bytes left by the
       previous order could hide a call that wrote nothing. */
    memset(out.data, 0xA5, out.size);
    got = korvandel_decompress_indexed(&source, &frame, blocks, &sink, orders[k], 2, memory,
                                       &report);
    CHECK(got.status == KORVANDEL_OK && got.size == input.size &&
              memcmp(out.data, input.data, input.size) == 0 &&
              report.fault == KORVANDEL_FAULT_NONE && memory > 0 && threads >= 1 && threads <= 2,
          "indexed, order %d: %s, %zu bytes, memory %zu, %u threads", (int)orders[k],
          korvandel_status_name(got.status), got.size, memory, threads);
    /* A byte less than one thread needs is refused before any work. */
    CHECK(korvandel_decompress_indexed_threads(&frame, 1, orders[k], memory / threads - 1) == 0,
          "indexed, order %d: a limit below one thread's memory", (int)orders[k]);
    /* Dividing by the thread count gives one thread's share, and one byte less must not be enough
       even for a single thread. With 1000 bytes for 2 threads, the limit tried would be 499. */
    got = korvandel_decompress_indexed(&source, &frame, blocks, &sink, orders[k], 1,
                                       memory / threads - 1, &report);
    CHECK(got.status == KORVANDEL_WORKSPACE_TOO_SMALL, "indexed, order %d, too little memory: %s",
          (int)orders[k], korvandel_status_name(got.status));
  }
  CHECK(korvandel_decompress_indexed_memory(NULL, 2, KORVANDEL_SINK_ANY) == 0 &&
            korvandel_decompress_indexed_memory(&frame, 2, unknown) == 0 &&
            korvandel_decompress_indexed_threads(NULL, 2, KORVANDEL_SINK_ANY, 0) == 0 &&
            korvandel_decompress_indexed_threads(&frame, 2, unknown, 0) == 0,
        "indexed: the figures of no frame or an unknown order are 0");

  /* A literal of block 2 changed: its check refuses it, and names it. */
  damaged.data[blocks[1].stream_offset + 3] ^= 0x01;
  source.context = &damaged;
  for (k = 0; k < 3; ++k) {
    r = korvandel_decompress_indexed(&source, &frame, blocks, &sink, orders[k], 2, 0, &report);
    CHECK(r.status == KORVANDEL_CHECK_FAILED &&
              report.fault == KORVANDEL_FAULT_BLOCK_CHECK_MISMATCH && report.block == 2,
          "indexed, order %d, a damaged block 2: %s, %s in block %llu", (int)orders[k],
          korvandel_status_name(r.status), korvandel_stream_fault_name(report.fault),
          (unsigned long long)report.block);
  }
  /* The source goes back to the undamaged stream, so that the next failure can only come from the
     sink. */
  source.context = (void*)&stream;

  sink.write_at = refuse_write_at;
  r = korvandel_decompress_indexed(&source, &frame, blocks, &sink, KORVANDEL_SINK_IN_ORDER, 2, 0,
                                   NULL);
  CHECK(r.status == KORVANDEL_CALLBACK_FAILED, "indexed, a failing sink: %s",
        korvandel_status_name(r.status));
  {
    korvandel_stream_sink no_function = {&out, NULL};
    korvandel_stream_source no_read = {(void*)&stream, NULL};
    /* The working function is put back first. Each call below then has just one bad argument, and
       its status cannot be due to another. */
    sink.write_at = write_at_memory;
    CHECK(korvandel_decompress_indexed(&source, &frame, blocks, NULL, KORVANDEL_SINK_ANY, 2, 0,
                                       NULL)
                      .status == KORVANDEL_INVALID_ARGUMENT &&
              korvandel_decompress_indexed(&source, &frame, blocks, &no_function,
                                           KORVANDEL_SINK_ANY, 2, 0, NULL)
                      .status == KORVANDEL_INVALID_ARGUMENT &&
              korvandel_decompress_indexed(NULL, &frame, blocks, &sink, KORVANDEL_SINK_ANY, 2, 0,
                                           NULL)
                      .status == KORVANDEL_INVALID_ARGUMENT &&
              korvandel_decompress_indexed(&no_read, &frame, blocks, &sink, KORVANDEL_SINK_ANY, 2,
                                           0, NULL)
                      .status == KORVANDEL_INVALID_ARGUMENT &&
              korvandel_decompress_indexed(&source, NULL, blocks, &sink, KORVANDEL_SINK_ANY, 2, 0,
                                           NULL)
                      .status == KORVANDEL_INVALID_ARGUMENT &&
              korvandel_decompress_indexed(&source, &frame, NULL, &sink, KORVANDEL_SINK_ANY, 2, 0,
                                           NULL)
                      .status == KORVANDEL_INVALID_ARGUMENT &&
              korvandel_decompress_indexed(&source, &frame, blocks, &sink, unknown, 2, 0, NULL)
                      .status == KORVANDEL_INVALID_ARGUMENT,
          "indexed: null records and functions, no blocks, an unknown order");
  }
  free(out.data);
  free(damaged.data);
  free(stream.data);
  free(input.data);
}

/* Runs the generated inputs, then the files named on the command line, then the tests that build
   their own streams. The result is 0 if no check failed and 1 otherwise. */
int main(int argc, char** argv) {
  const char* write_dir = NULL;
  int i;
  if (argc >= 3 && strcmp(argv[1], "--write-dir") == 0) {
    write_dir = argv[2];
    /* The two arguments are skipped by moving argv, so the loop over files can start at 1 with or
       without the option. write_dir keeps pointing at the folder's name. */
    argc -= 2;
    argv += 2;
  }
  {
    /* Empty, one block, a block filled exactly, several blocks. */
    static const size_t sizes[][3] = {
        {0, 0, 0}, {3000, 0, 0}, {65536, 0, 0}, {0, 70000, 0}, {100000, 30000, 70001}};
    /* Entry k of the three tables belongs together. The third case fills its only block exactly,
       65536 of 65536, and the fourth splits 70000 bytes into five blocks of at most 16384. */
    static const size_t block_sizes[] = {65536, 65536, 65536, 16384, 65536};
    static const char* const names[] = {"empty", "one_block", "one_full_block", "noise_blocks",
                                        "five_blocks"};
    size_t k;
    for (k = 0; k < 5; ++k) {
      bytes input = generated(sizes[k][0], sizes[k][1], sizes[k][2]);
      check_input(&input, block_sizes[k], names[k], write_dir);
      free(input.data);
    }
  }
  for (i = 1; i < argc; ++i) {
    bytes input = read_file(argv[i]);
    /* Only the part after the last slash is used as the name, so files written with --write-dir
       land directly in that folder wherever the input came from. */
    const char* base = strrchr(argv[i], '/');
    check_input(&input, (size_t)256 << 10, base != NULL ? base + 1 : argv[i], write_dir);
    free(input.data);
  }
  check_damages();
  check_indexed_decoding();
  check_block_order();
  check_flushes_and_frames();
  check_names_and_refusals();
  /* Failed checks do not stop the run, so one run lists them all on the error stream before the
     count is given. */
  if (failures != 0) {
    fprintf(stderr, "%d checks failed\n", failures);
    return 1;
  }
  printf("every check held\n");
  return 0;
}
