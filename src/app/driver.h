// The command-line driver: arguments, banner, loading, mode choice, output
// naming and writing, exit codes.
#pragma once

namespace korvandel {

inline constexpr int EXIT_TROUBLE = 13;

// Runs the tool for one command line and returns the process exit code.
int run_tool(int argc, char** argv);

}  // namespace korvandel
