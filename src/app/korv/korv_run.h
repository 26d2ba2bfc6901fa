// One run of korv: every input named on the command line in turn, each to
// its output, with the exit status scripts can trust.
#pragma once

#include "korv_options.h"

namespace korvandel::korv {

inline constexpr int EXIT_OK = 0;
inline constexpr int EXIT_SOME_FAILED = 1;
inline constexpr int EXIT_USAGE = 2;

// Runs korv for one command line and returns the process exit status: 0 when
// every file succeeded, 1 when any failed (the others are still processed),
// 2 for a usage error.
int run_korv(int argc, const char* const* argv);

}  // namespace korvandel::korv
