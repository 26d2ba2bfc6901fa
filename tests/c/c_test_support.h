/* What the C tests share: a check that counts its failures and goes on,
 * owned byte buffers, and reading a whole file. Plain C11. */
#ifndef KORVANDEL_C_TEST_SUPPORT_H
#define KORVANDEL_C_TEST_SUPPORT_H

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int failures = 0;

#define CHECK(condition, ...)                                         \
  do {                                                                \
    if (!(condition)) {                                               \
      ++failures;                                                     \
      fprintf(stderr, "%s:%d: %s: ", __FILE__, __LINE__, #condition); \
      fprintf(stderr, __VA_ARGS__);                                   \
      fputc('\n', stderr);                                            \
    }                                                                 \
  } while (0)

typedef struct bytes {
  unsigned char* data;
  size_t size;
} bytes;

static bytes allocate(size_t size) {
  bytes b;
  b.data = malloc(size == 0 ? 1 : size);
  b.size = size;
  if (b.data == NULL) {
    fprintf(stderr, "out of memory\n");
    exit(2);
  }
  return b;
}

static bytes read_file(const char* name) {
  FILE* file = fopen(name, "rb");
  bytes b = {NULL, 0};
  long size;
  if (file == NULL || fseek(file, 0, SEEK_END) != 0 || (size = ftell(file)) < 0 ||
      fseek(file, 0, SEEK_SET) != 0) {
    fprintf(stderr, "%s: cannot read\n", name);
    exit(2);
  }
  b = allocate((size_t)size);
  if (fread(b.data, 1, b.size, file) != b.size) {
    fprintf(stderr, "%s: short read\n", name);
    exit(2);
  }
  fclose(file);
  return b;
}

static int same(const bytes* a, const bytes* b) {
  return a->size == b->size && (a->size == 0 || memcmp(a->data, b->data, a->size) == 0);
}

#endif
