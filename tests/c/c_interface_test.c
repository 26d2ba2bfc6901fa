/* The C interface as a C program sees it: built as C11 with every warning
 * an error, against nothing but the public header, and linked with the
 * shared library. Generated inputs and the files named on the command line
 * (the corpus) go through every way in and out: one-shot, the compressor
 * object on one and on several threads, streaming compression in small
 * pieces with flushes, and the incremental decoder; the streams must be
 * compress()'s byte for byte. Then the refusals: overlapping buffers, bad
 * records, invalid streams, too little room. Exits 0 when all held. */
#include <korvandel/korvandel.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "c_test_support.h"

/* Words with repeats near and far, or bytes of a small alphabet. */
static bytes generated(size_t size, unsigned kind) {
  static const char* const words[] = {"stream ",  "token ", "window ", "match ",
                                      "literal ", "the ",   "of ",     "\n"};
  bytes b = allocate(size);
  unsigned state = 12345u + kind;
  size_t i;
  for (i = 0; i < size;) {
    state = state * 1103515245u + 12345u;
    if (kind == 0) {
      const char* word = words[(state >> 16) % 8];
      while (*word != '\0' && i < size) b.data[i++] = (unsigned char)*word++;
    } else if (kind == 1) {
      b.data[i++] = 0;
    } else {
      b.data[i++] = (unsigned char)((state >> 16) % 4);
    }
  }
  return b;
}

static bytes one_shot(const bytes* input) {
  bytes stream = allocate(korvandel_compress_bound(input->size));
  const korvandel_result r = korvandel_compress(input->data, input->size, stream.data, stream.size);
  CHECK(r.status == KORVANDEL_OK, "compress: %s", korvandel_status_name(r.status));
  stream.size = r.size;
  return stream;
}

static void check_one_shot_decoding(const bytes* input, const bytes* stream, const char* what) {
  const korvandel_result size = korvandel_decompressed_size(stream->data, stream->size);
  bytes output;
  korvandel_result r;
  CHECK(size.status == KORVANDEL_OK && size.size == input->size, "%s: decompressed size", what);
  output = allocate(input->size);
  r = korvandel_decompress(stream->data, stream->size, output.data, output.size);
  CHECK(r.status == KORVANDEL_OK && r.size == input->size, "%s: decompress: %s", what,
        korvandel_status_name(r.status));
  CHECK(same(input, &output), "%s: the round trip differs", what);
  free(output.data);
}

/* The compressor object on `threads` threads, twice in a row. */
static void check_compressor(const bytes* input, const bytes* want, unsigned threads,
                             const char* what) {
  korvandel_compress_options options = KORVANDEL_COMPRESS_OPTIONS_INIT;
  korvandel_encode_stats stats = {0, 0, 0};
  korvandel_compressor* compressor;
  bytes stream = allocate(korvandel_compress_bound(input->size));
  int round;
  options.threads = threads;
  options.stats = &stats;
  compressor = korvandel_create_compressor(&options);
  CHECK(compressor != NULL, "%s: no compressor", what);
  if (compressor == NULL) return;
  for (round = 0; round < 2; ++round) {
    const korvandel_result r = korvandel_compressor_compress(compressor, input->data, input->size,
                                                             stream.data, stream.size);
    bytes got;
    got.data = stream.data;
    got.size = r.size;
    CHECK(r.status == KORVANDEL_OK && same(&got, want),
          "%s: compressor on %u threads, call %d: %s, %zu bytes against %zu", what, threads, round,
          korvandel_status_name(r.status), r.size, want->size);
  }
  korvandel_free_compressor(compressor);
  free(stream.data);
}

/* Pushes the input through korvandel_compress_stream in pieces of `piece`
 * bytes into rooms of `room` bytes, with a flush after `flush_at` bytes
 * when that is below the size; returns the stream. */
static bytes push_stream(korvandel_compressor* compressor, const bytes* input, size_t piece,
                         size_t room, size_t flush_at) {
  bytes stream = allocate(korvandel_compress_bound(input->size) + 64);
  size_t fed = 0, out = 0;
  int guard = 0;
  for (;;) {
    const size_t end = fed + piece < input->size ? fed + piece : input->size;
    const int flushing = fed < flush_at && end >= flush_at;
    const size_t until = flushing ? flush_at : end;
    const korvandel_end_directive directive = until == input->size ? KORVANDEL_END
                                              : flushing           ? KORVANDEL_FLUSH
                                                                   : KORVANDEL_CONTINUE;
    korvandel_in_buffer in;
    korvandel_result r;
    in.src = input->data + fed;
    in.size = until - fed;
    in.pos = 0;
    do {
      korvandel_out_buffer o;
      o.dst = stream.data + out;
      o.size = room < stream.size - out ? room : stream.size - out;
      o.pos = 0;
      r = korvandel_compress_stream(compressor, &in, &o, directive);
      out += o.pos;
      CHECK(r.status == KORVANDEL_OK, "compress_stream: %s", korvandel_status_name(r.status));
      if (r.status != KORVANDEL_OK || ++guard > 10000000) goto done;
    } while (directive == KORVANDEL_CONTINUE ? in.pos < in.size : r.size != 0);
    fed = until;
    if (directive == KORVANDEL_END) break;
  }
done:
  stream.size = out;
  return stream;
}

/* Decodes `stream` in pieces of `piece` bytes into rooms of `room` bytes. */
static bytes pull_stream(const bytes* stream, size_t decoded_size, size_t piece, size_t room) {
  korvandel_stream_decoder* decoder = korvandel_create_stream_decoder();
  bytes output = allocate(decoded_size + 64);
  size_t fed = 0, out = 0;
  korvandel_result end;
  CHECK(decoder != NULL, "no stream decoder");
  if (decoder == NULL) return output;
  while (fed < stream->size) {
    korvandel_in_buffer in;
    in.src = stream->data + fed;
    in.size = piece < stream->size - fed ? piece : stream->size - fed;
    in.pos = 0;
    while (in.pos < in.size) {
      korvandel_out_buffer o;
      korvandel_result r;
      o.dst = output.data + out;
      o.size = room < output.size - out ? room : output.size - out;
      o.pos = 0;
      r = korvandel_decompress_stream(decoder, &in, &o);
      out += o.pos;
      CHECK(r.status == KORVANDEL_OK, "decompress_stream: %s", korvandel_status_name(r.status));
      if (r.status != KORVANDEL_OK) goto done;
    }
    fed += in.size;
  }
  do {
    korvandel_out_buffer o;
    o.dst = output.data + out;
    o.size = room < output.size - out ? room : output.size - out;
    o.pos = 0;
    end = korvandel_decompress_stream_end(decoder, &o);
    out += o.pos;
  } while (end.status == KORVANDEL_OUTPUT_TOO_SMALL);
  CHECK(end.status == KORVANDEL_OK, "decompress_stream_end: %s", korvandel_status_name(end.status));
  CHECK(korvandel_stream_decoder_totals(decoder).stream_bytes == stream->size,
        "the decoder's count of stream bytes");
done:
  korvandel_free_stream_decoder(decoder);
  output.size = out;
  return output;
}

static void check_streams(const bytes* input, const bytes* want, const char* what) {
  korvandel_compress_options options = KORVANDEL_COMPRESS_OPTIONS_INIT;
  korvandel_compressor* compressor;
  bytes pushed, flushed, pulled, head, tail, head_stream, tail_stream;
  const size_t half = input->size / 2;
  options.block_size = 0;
  compressor = korvandel_create_compressor(&options);
  CHECK(compressor != NULL, "%s: no compressor", what);
  if (compressor == NULL) return;
  /* No flush: the stream of compress(), whatever the pieces. */
  pushed = push_stream(compressor, input, 1000, 777, (size_t)-1);
  CHECK(same(&pushed, want), "%s: streamed compression differs from compress()", what);
  /* A flush halfway: the streams of both halves one after the other. */
  flushed = push_stream(compressor, input, 4096, 1 << 20, half);
  head.data = input->data;
  head.size = half;
  tail.data = input->data + half;
  tail.size = input->size - half;
  head_stream = one_shot(&head);
  tail_stream = one_shot(&tail);
  CHECK(flushed.size == head_stream.size + tail_stream.size &&
            memcmp(flushed.data, head_stream.data, head_stream.size) == 0 &&
            memcmp(flushed.data + head_stream.size, tail_stream.data, tail_stream.size) == 0,
        "%s: a flush halfway does not end a block there", what);
  pulled = pull_stream(&flushed, input->size, 333, 4000);
  CHECK(same(&pulled, input), "%s: incremental decoding differs", what);
  korvandel_free_compressor(compressor);
  free(pushed.data);
  free(flushed.data);
  free(pulled.data);
  free(head_stream.data);
  free(tail_stream.data);
}

static void check_input(const bytes* input, const char* what) {
  bytes stream = one_shot(input);
  check_one_shot_decoding(input, &stream, what);
  check_compressor(input, &stream, 1, what);
  if (input->size >= (size_t)256 << 10) check_compressor(input, &stream, 4, what);
  check_streams(input, &stream, what);
  free(stream.data);
}

static void check_refusals(void) {
  unsigned char buffer[4096];
  korvandel_result r;
  korvandel_compress_options options = KORVANDEL_COMPRESS_OPTIONS_INIT;
  korvandel_compressor* compressor = korvandel_create_compressor(NULL);
  korvandel_stream_decoder* decoder = korvandel_create_stream_decoder();
  korvandel_in_buffer in;
  korvandel_out_buffer out;
  const unsigned char invalid[] = {0x05, 0x00}; /* a match before any output */
  memset(buffer, 'a', sizeof buffer);

  /* Input and output overlapping, by one byte or wholly. */
  r = korvandel_compress(buffer, 100, buffer + 99, 200);
  CHECK(r.status == KORVANDEL_INVALID_ARGUMENT, "overlapping compress: %d", (int)r.status);
  r = korvandel_decompress(buffer, 100, buffer, 1000);
  CHECK(r.status == KORVANDEL_INVALID_ARGUMENT, "overlapping decompress: %d", (int)r.status);
  r = korvandel_compressor_compress(compressor, buffer + 200, 100, buffer, 300);
  CHECK(r.status == KORVANDEL_INVALID_ARGUMENT, "overlapping compressor: %d", (int)r.status);
  in.src = buffer;
  in.size = 1000;
  in.pos = 0;
  out.dst = buffer + 500;
  out.size = 1000;
  out.pos = 0;
  r = korvandel_compress_stream(compressor, &in, &out, KORVANDEL_END);
  CHECK(r.status == KORVANDEL_INVALID_ARGUMENT && in.pos == 0 && out.pos == 0,
        "overlapping compress_stream: %d", (int)r.status);
  r = korvandel_decompress_stream(decoder, &in, &out);
  CHECK(r.status == KORVANDEL_INVALID_ARGUMENT, "overlapping decompress_stream: %d", (int)r.status);
  /* Adjacent buffers share no byte. */
  r = korvandel_compress(buffer, 100, buffer + 100, 200);
  CHECK(r.status == KORVANDEL_OK, "adjacent buffers: %d", (int)r.status);

  /* Records and pointers. */
  r = korvandel_compress(NULL, 5, buffer, 10);
  CHECK(r.status == KORVANDEL_INVALID_ARGUMENT, "null input with a size");
  r = korvandel_compress_stream(NULL, &in, &out, KORVANDEL_END);
  CHECK(r.status == KORVANDEL_INVALID_ARGUMENT, "null compressor");
  r = korvandel_compress_stream(compressor, &in, &out, (korvandel_end_directive)7);
  CHECK(r.status == KORVANDEL_INVALID_ARGUMENT, "unknown directive");
  options.struct_size = sizeof options + 8;
  r = korvandel_compress_with_options(buffer, 10, buffer + 100, 100, &options);
  CHECK(r.status == KORVANDEL_INVALID_ARGUMENT, "options from a newer header");
  CHECK(korvandel_create_compressor(&options) == NULL, "a compressor from unknown options");
  options.struct_size = sizeof options;
  options.workspace = buffer + 2000;
  options.workspace_size = 100;
  CHECK(korvandel_create_compressor(&options) == NULL, "a compressor with a workspace");

  /* Streams and room. */
  r = korvandel_decompress(invalid, sizeof invalid, buffer, sizeof buffer);
  CHECK(r.status == KORVANDEL_INVALID_STREAM, "invalid stream: %d", (int)r.status);
  r = korvandel_compress(buffer, 1000, buffer + 1000, 10);
  CHECK(r.status == KORVANDEL_OUTPUT_TOO_SMALL && r.size > 10, "too little room: %d %zu",
        (int)r.status, r.size);
  {
    unsigned char stream[512];
    r = korvandel_compress(buffer, 1000, stream, sizeof stream);
    CHECK(r.status == KORVANDEL_OK, "compress into room below the bound");
    r = korvandel_decompress(stream, r.size, buffer + 2000, 999);
    CHECK(r.status == KORVANDEL_OUTPUT_TOO_SMALL && r.size == 1000, "decoded size told: %zu",
          r.size);
  }
  CHECK(strcmp(korvandel_status_name(KORVANDEL_OK), "ok") == 0, "status name of ok");
  CHECK(strcmp(korvandel_status_name(KORVANDEL_CALLBACK_FAILED), "callback failed") == 0,
        "status name of callback failed");
  CHECK(strcmp(korvandel_status_name((korvandel_status)99), "unknown status") == 0,
        "status name of an unknown value");
  CHECK(korvandel_version_number() == KORVANDEL_VERSION_NUMBER, "version number");
  CHECK(strcmp(korvandel_version_string(), KORVANDEL_VERSION_STRING) == 0, "version string");
  /* What a binding asks of the library it loaded: the header's values. */
  CHECK(korvandel_min_level() == KORVANDEL_MIN_LEVEL &&
            korvandel_max_level() == KORVANDEL_MAX_LEVEL &&
            korvandel_default_level() == KORVANDEL_DEFAULT_LEVEL,
        "levels told: %d %d %d", korvandel_min_level(), korvandel_default_level(),
        korvandel_max_level());
  CHECK(korvandel_min_level() < 0 && korvandel_default_level() > 0 &&
            korvandel_max_level() > korvandel_default_level(),
        "level 0 and the negative levels lie where the options' comments put them");
  CHECK(korvandel_default_block_size() == KORVANDEL_DEFAULT_BLOCK_SIZE &&
            korvandel_default_checked_block_size() == KORVANDEL_DEFAULT_CHECKED_BLOCK_SIZE &&
            korvandel_max_buffer_size() == KORVANDEL_MAX_BUFFER_SIZE,
        "block sizes told: %zu %zu %zu", korvandel_default_block_size(),
        korvandel_default_checked_block_size(), korvandel_max_buffer_size());
  {
    /* Level 0, KORVANDEL_EXACT_LEVEL, is the exact one: the stream of
       korvandel_compress(). The default level told is korv's, a hash level. */
    korvandel_compress_options exact = KORVANDEL_COMPRESS_OPTIONS_INIT;
    unsigned char plain[1200], leveled[1200];
    korvandel_result a, b;
    exact.level = KORVANDEL_EXACT_LEVEL;
    a = korvandel_compress(buffer, 1000, plain, sizeof plain);
    b = korvandel_compress_with_options(buffer, 1000, leveled, sizeof leveled, &exact);
    CHECK(a.status == KORVANDEL_OK && b.status == KORVANDEL_OK && a.size == b.size &&
              memcmp(plain, leveled, a.size) == 0,
          "the exact level writes the stream of korvandel_compress");
  }
  CHECK(korvandel_compress_bound(7) == 8 && KORVANDEL_COMPRESS_BOUND(8) == 10, "bounds");
  korvandel_free_compressor(compressor);
  korvandel_free_stream_decoder(decoder);
}

/* The plan of a compression as the C call tells it: the level resolved, the
 * threads the input and the memory limit leave, the workspace those need,
 * and nothing for options the library cannot read. */
static void check_compress_plan(void) {
  static const struct {
    int level;
    unsigned threads;
    size_t input;
    size_t memory_limit;
    int want_level;
    unsigned most_threads;
  } table[] = {
      {0, 1, 1000, 0, 0, 1},
      {100, 1, 1000, 0, KORVANDEL_MAX_LEVEL, 1},
      {-100, 1, 1000, 0, KORVANDEL_MIN_LEVEL, 1},
      {KORVANDEL_DEFAULT_LEVEL, 1, 1000, 0, KORVANDEL_DEFAULT_LEVEL, 1},
      /* An input below 128 KiB is coded on the calling thread alone. */
      {0, 4, 100000, 0, 0, 1},
      {0, 4, (size_t)8 << 20, 0, 0, 4},
      /* A limit that fits one thread's workspace and no more. */
      {0, 4, (size_t)8 << 20, 1, 0, 1},
  };
  size_t k;
  korvandel_compress_options options = KORVANDEL_COMPRESS_OPTIONS_INIT;
  korvandel_encoding_plan plan;
  for (k = 0; k < sizeof table / sizeof table[0]; ++k) {
    options.level = table[k].level;
    options.threads = table[k].threads;
    options.memory_limit = table[k].memory_limit == 1
                               ? korvandel_compress_workspace_size(table[k].input) + 1
                               : table[k].memory_limit;
    plan = korvandel_compress_plan(table[k].input, &options);
    CHECK(plan.level == table[k].want_level && plan.threads >= 1 &&
              plan.threads <= table[k].most_threads && plan.method != NULL &&
              plan.method[0] != '\0' &&
              plan.workspace_size == korvandel_compress_options_workspace_size(
                                         table[k].input, plan.threads, table[k].level),
          "plan %zu: level %d, %u threads, %zu bytes, method %s", k, plan.level, plan.threads,
          plan.workspace_size, plan.method != NULL ? plan.method : "(null)");
  }
  options = (korvandel_compress_options)KORVANDEL_COMPRESS_OPTIONS_INIT;
  options.threads = 4;
  plan = korvandel_compress_plan((size_t)8 << 20, &options);
  CHECK(plan.threads == 4 || plan.threads == korvandel_usable_cpu_count(),
        "4 threads asked for 8 MiB: %u", plan.threads);
  plan = korvandel_compress_plan(1000, NULL);
  CHECK(plan.threads == 1 && plan.level == 0 && plan.method != NULL &&
            plan.workspace_size == korvandel_compress_workspace_size(1000),
        "the default options' plan");
  options.struct_size = 3;
  plan = korvandel_compress_plan(1000, &options);
  CHECK(plan.threads == 0 && plan.workspace_size == 0 && plan.level == 0 && plan.method == NULL,
        "options it cannot read give an empty plan");
}

int main(int argc, char** argv) {
  static const size_t sizes[] = {0, 1, 40, 4096, 9000, (size_t)300 << 10};
  unsigned kind;
  size_t s;
  int i;
  char what[64];
  check_refusals();
  check_compress_plan();
  for (kind = 0; kind < 3; ++kind) {
    for (s = 0; s < sizeof sizes / sizeof sizes[0]; ++s) {
      bytes input = generated(sizes[s], kind);
      snprintf(what, sizeof what, "generated kind %u, %zu bytes", kind, sizes[s]);
      check_input(&input, what);
      free(input.data);
    }
  }
  for (i = 1; i < argc; ++i) {
    bytes input = read_file(argv[i]);
    check_input(&input, argv[i]);
    free(input.data);
  }
  printf("%d files and 18 generated inputs: %s\n", argc - 1,
         failures == 0 ? "all checks held" : "FAILED");
  return failures == 0 ? 0 : 1;
}
