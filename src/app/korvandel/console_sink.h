// Where the tool's console text goes: standard output in the tool, a string
// in the tests.
#pragma once

#include <cstddef>

namespace korvandel {

struct ConsoleSink {
  void* context;
  void (*write_text)(void* context, const char* text, size_t length);
};

}  // namespace korvandel
