/*
 * Wraps standard output as a ConsoleSink whose context is null, since the writer ignores it.
 */
#include "stdout_sink.h"

#include <cstdio>

namespace korvandel {

namespace {

void write_to_stdout(void*, const char* text, size_t length) {
  std::fwrite(text, 1, length, stdout);
}

}  // namespace

ConsoleSink stdout_sink() {
  return ConsoleSink{nullptr, write_to_stdout};
}

}  // namespace korvandel
