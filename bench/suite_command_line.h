// The suite's command line and the corpus folder's files.
#pragma once

#include <vector>

#include "suite_common.h"

namespace korvandel::suite {

// Prints the options to standard output.
void print_usage();

// Reads the command line into `options` (files into options.files); `help`
// tells whether --help was given. Returns false after a message on a
// malformed command line.
bool parse_options(int argc, char** argv, SuiteOptions& options, bool& help);

// The corpus's data files, sorted; its own notes (README, checksums,
// licences) are not data, nor are compressed files a run may have left there.
std::vector<fs::path> corpus_files(const fs::path& folder);

}  // namespace korvandel::suite
