/* Compresses each file named on the command line with the Korvandel library's
 * C interface, two ways, and expands it again two ways:
 *
 *   c_round_trip FILE...
 *
 * - one-shot: korvandel_compress() into a buffer of the worst-case size,
 *   then korvandel_decompress() into exactly the decoded size that
 *   korvandel_decompressed_size() tells;
 * - streaming: the file pushed in 64 KiB pieces through a compressor object
 *   on every core (korvandel_compress_stream()) into a 16 KiB room, and the
 *   stream read back in 4 KiB pieces by the incremental decoder
 *   (korvandel_decompress_stream());
 * - checked: a checked stream in 1 MiB blocks (korvandel_compress_with_options()
 *   with KORVANDEL_FRAMING_CHECKED), its index read from its end
 *   (korvandel_read_stream_index()), and every byte verified while it is
 *   decoded on every core (korvandel_decompress_checked()).
 *
 * Both bare streams must be byte for byte the one `Korvandel FILE` writes,
 * and every expansion the file. One line per file; exit code 0 when every file
 * came back, 1 otherwise. Plain C11, nothing but the library's header. */
#include <korvandel/korvandel.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef struct buffer {
  unsigned char* bytes;
  size_t size;
} buffer;

/* Appends `size` bytes to `b`, whose room is `*capacity`; 0 when memory ran out. */
static int append(buffer* b, size_t* capacity, const void* bytes, size_t size) {
  if (b->size + size > *capacity) {
    size_t grown = *capacity == 0 ? 65536 : *capacity;
    unsigned char* moved;
    while (grown < b->size + size) grown *= 2;
    moved = realloc(b->bytes, grown);
    if (moved == NULL) return 0;
    b->bytes = moved;
    *capacity = grown;
  }
  memcpy(b->bytes + b->size, bytes, size);
  b->size += size;
  return 1;
}

static int read_file(const char* name, buffer* file) {
  FILE* f = fopen(name, "rb");
  size_t capacity = 0;
  unsigned char chunk[65536];
  size_t got;
  file->bytes = NULL;
  file->size = 0;
  if (f == NULL) return 0;
  while ((got = fread(chunk, 1, sizeof chunk, f)) > 0) {
    if (!append(file, &capacity, chunk, got)) break;
  }
  if (ferror(f) || got > 0) {
    fclose(f);
    return 0;
  }
  fclose(f);
  return 1;
}

static int report(const char* name, const char* step, korvandel_status status) {
  printf("%s: %s failed: %s\n", name, step, korvandel_status_name(status));
  return 0;
}

/* The one-shot calls. */
static int one_shot(const char* name, const buffer* file, buffer* stream) {
  korvandel_result packed, size, unpacked;
  unsigned char* restored;
  int same;
  stream->bytes = malloc(korvandel_compress_bound(file->size) + 1);
  if (stream->bytes == NULL) return report(name, "allocation", KORVANDEL_OUT_OF_MEMORY);
  packed = korvandel_compress(file->bytes, file->size, stream->bytes,
                              korvandel_compress_bound(file->size));
  if (packed.status != KORVANDEL_OK) return report(name, "korvandel_compress", packed.status);
  stream->size = packed.size;
  /* The stream stores no length: ask for it, then expand into exactly that. */
  size = korvandel_decompressed_size(stream->bytes, stream->size);
  if (size.status != KORVANDEL_OK) return report(name, "korvandel_decompressed_size", size.status);
  restored = malloc(size.size + 1);
  if (restored == NULL) return report(name, "allocation", KORVANDEL_OUT_OF_MEMORY);
  unpacked = korvandel_decompress(stream->bytes, stream->size, restored, size.size);
  same = unpacked.status == KORVANDEL_OK && unpacked.size == file->size &&
         (file->size == 0 || memcmp(restored, file->bytes, file->size) == 0);
  free(restored);
  if (unpacked.status != KORVANDEL_OK) return report(name, "korvandel_decompress", unpacked.status);
  return same;
}

static int read_memory(void* stream, uint64_t offset, void* to, size_t size) {
  memcpy(to, (const unsigned char*)stream + offset, size);
  return 1;
}

/* A checked stream: written, its index read, decoded on threads and verified. */
static int checked(const char* name, const buffer* file) {
  korvandel_compress_options options = KORVANDEL_COMPRESS_OPTIONS_INIT;
  korvandel_stream_source source;
  korvandel_stream_index index;
  korvandel_check_report found;
  korvandel_result packed, unpacked;
  size_t room;
  unsigned char *stream, *restored;
  int same;
  options.framing = KORVANDEL_FRAMING_CHECKED;
  options.block_size = (size_t)1 << 20;
  room = korvandel_checked_compress_bound(file->size, options.block_size);
  stream = malloc(room);
  if (stream == NULL) return report(name, "allocation", KORVANDEL_OUT_OF_MEMORY);
  packed = korvandel_compress_with_options(file->bytes, file->size, stream, room, &options);
  if (packed.status != KORVANDEL_OK) {
    free(stream);
    return report(name, "checked compression", packed.status);
  }
  source.context = stream;
  source.read_at = read_memory;
  unpacked = korvandel_read_stream_index(&source, packed.size, &index, &found);
  restored = malloc(file->size + 1);
  if (unpacked.status == KORVANDEL_OK && index.decoded_size == file->size && restored != NULL)
    unpacked = korvandel_decompress_checked(stream, packed.size, restored, file->size, 0, &found);
  same = unpacked.status == KORVANDEL_OK && unpacked.size == file->size &&
         index.blocks == (file->size + options.block_size - 1) / options.block_size &&
         (file->size == 0 || memcmp(restored, file->bytes, file->size) == 0);
  free(stream);
  free(restored);
  if (unpacked.status != KORVANDEL_OK) {
    printf("%s: checked decoding failed: %s, %s\n", name, korvandel_status_name(unpacked.status),
           korvandel_stream_fault_name(found.fault));
    return 0;
  }
  return same;
}

/* Streaming compression through a compressor object on every core. */
static int push(const char* name, const buffer* file, buffer* stream) {
  korvandel_compress_options options = KORVANDEL_COMPRESS_OPTIONS_INIT;
  korvandel_compressor* compressor;
  unsigned char room[16384];
  size_t capacity = 0, fed = 0;
  int ok = 1;
  options.threads = 0;
  compressor = korvandel_create_compressor(&options);
  stream->bytes = NULL;
  stream->size = 0;
  if (compressor == NULL)
    return report(name, "korvandel_create_compressor", KORVANDEL_OUT_OF_MEMORY);
  do {
    const size_t piece = file->size - fed < 65536 ? file->size - fed : 65536;
    const korvandel_end_directive directive =
        fed + piece == file->size ? KORVANDEL_END : KORVANDEL_CONTINUE;
    korvandel_in_buffer in;
    korvandel_result r;
    in.src = file->bytes + fed;
    in.size = piece;
    in.pos = 0;
    /* Until the piece is taken, and at the end until everything is out. */
    do {
      korvandel_out_buffer out;
      out.dst = room;
      out.size = sizeof room;
      out.pos = 0;
      r = korvandel_compress_stream(compressor, &in, &out, directive);
      if (r.status != KORVANDEL_OK || !append(stream, &capacity, room, out.pos)) {
        ok = report(name, "korvandel_compress_stream", r.status);
        break;
      }
    } while (directive == KORVANDEL_END ? r.size != 0 : in.pos < in.size);
    fed += piece;
  } while (ok && fed < file->size);
  korvandel_free_compressor(compressor);
  return ok;
}

/* Incremental decoding, the stream in 4 KiB pieces. */
static int pull(const char* name, const buffer* file, const buffer* stream) {
  korvandel_stream_decoder* decoder = korvandel_create_stream_decoder();
  unsigned char room[8192];
  size_t fed = 0, matched = 0;
  korvandel_result r = {KORVANDEL_OK, 0};
  int same = 1;
  if (decoder == NULL)
    return report(name, "korvandel_create_stream_decoder", KORVANDEL_OUT_OF_MEMORY);
  for (;;) {
    korvandel_in_buffer in;
    korvandel_out_buffer out;
    in.src = stream->bytes + fed;
    in.size = stream->size - fed < 4096 ? stream->size - fed : 4096;
    in.pos = 0;
    out.dst = room;
    out.size = sizeof room;
    out.pos = 0;
    r = in.size > 0 ? korvandel_decompress_stream(decoder, &in, &out)
                    : korvandel_decompress_stream_end(decoder, &out);
    fed += in.pos;
    /* Compared as it comes, so that no copy of the whole output is kept. */
    if (out.pos > 0 &&
        (matched + out.pos > file->size || memcmp(room, file->bytes + matched, out.pos) != 0))
      same = 0;
    matched += out.pos;
    if (r.status == KORVANDEL_INVALID_STREAM || r.status == KORVANDEL_INVALID_ARGUMENT) break;
    if (in.size == 0 && r.status == KORVANDEL_OK) break;
  }
  korvandel_free_stream_decoder(decoder);
  if (r.status != KORVANDEL_OK) return report(name, "korvandel_decompress_stream", r.status);
  return same && matched == file->size;
}

int main(int argc, char** argv) {
  int i, failed = 0;
  if (argc < 2) {
    fprintf(stderr, "usage: c_round_trip FILE...\n");
    return 1;
  }
  for (i = 1; i < argc; ++i) {
    buffer file, one, pushed;
    int ok;
    if (!read_file(argv[i], &file)) {
      printf("%s: cannot be read\n", argv[i]);
      failed = 1;
      continue;
    }
    one.bytes = pushed.bytes = NULL;
    one.size = pushed.size = 0;
    ok = one_shot(argv[i], &file, &one) && push(argv[i], &file, &pushed);
    ok = ok && pushed.size == one.size &&
         (one.size == 0 || memcmp(pushed.bytes, one.bytes, one.size) == 0);
    ok = ok && pull(argv[i], &file, &pushed) && checked(argv[i], &file);
    printf("%s: %zu bytes -> %zu bytes, one-shot, streamed and checked: %s\n", argv[i], file.size,
           one.size, ok ? "identical" : "DIFFERENT");
    failed |= !ok;
    free(file.bytes);
    free(one.bytes);
    free(pushed.bytes);
  }
  return failed;
}
