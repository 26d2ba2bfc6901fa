// A console sink that writes to standard output.
#pragma once

#include "console_sink.h"

namespace korvandel {

ConsoleSink stdout_sink();

}  // namespace korvandel
