/* A round trip through the embedded library: a text compressed and expanded
 * again must come back byte for byte. Exit code 0 when it did. */
#include <korvandel/korvandel.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* One line repeated many times must come back smaller than it went in, so a stream that merely
   stored the text fails as well. Exit code 1 means a failed step, 2 a failed allocation. */
int main(void) {
  static const char LINE[] = "a project that builds Korvandel as a part of its own\n";
  enum { COPIES = 200 };
  /* The - 1 leaves out the terminating zero: 53 characters a line, 200 * 53 = 10600 bytes. */
  const size_t size = COPIES * (sizeof LINE - 1);
  unsigned char* input = malloc(size);
  unsigned char* stream = malloc(korvandel_compress_bound(size));
  unsigned char* back = malloc(size);
  korvandel_result packed;
  korvandel_result unpacked;
  size_t i;
  if (input == NULL || stream == NULL || back == NULL) return 2;
  for (i = 0; i < COPIES; ++i) memcpy(input + i * (sizeof LINE - 1), LINE, sizeof LINE - 1);
  packed = korvandel_compress(input, size, stream, korvandel_compress_bound(size));
  if (packed.status != KORVANDEL_OK || packed.size >= size) {
    fprintf(stderr, "compression: %s, %zu bytes\n", korvandel_status_name(packed.status),
            packed.size);
    return 1;
  }
  unpacked = korvandel_decompress(stream, packed.size, back, size);
  /* The order matters: memcmp reads all of back only once the status and size say that it was
     filled. */
  if (unpacked.status != KORVANDEL_OK || unpacked.size != size || memcmp(back, input, size) != 0) {
    fprintf(stderr, "expansion: %s, %zu bytes\n", korvandel_status_name(unpacked.status),
            unpacked.size);
    return 1;
  }
  printf("%zu bytes, stream %zu bytes, back again (%s)\n", size, packed.size,
         korvandel_version_string());
  free(input);
  free(stream);
  free(back);
  return 0;
}
