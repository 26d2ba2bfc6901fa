// What korv says on its standard error: the wording of every line about a
// file (a failure naming the file at fault, a warning, -v's notes, -vv's
// details), in one place, so that the lines stay alike from one mode to the
// next and scripts that read them find them where they were. Each message
// clears the progress line first.
#pragma once

#include <string>

#include "korv_coding.h"
#include "korv_context.h"
#include "korv_options.h"

namespace korvandel::korv {

// The progress line: on a terminal unless -q or --no-progress, anywhere
// with --progress.
bool progress_wanted(const KorvOptions& options);

// A warning: said unless -q.
void warn(const KorvOptions& options, const std::string& text);

// "korv: NAME: REASON", always said.
void report(RunContext& run, const std::string& name, const std::string& reason);
void report_errno(RunContext& run, const std::string& name, int error);

// A note of -v: said only when verbose.
void note(RunContext& run, const std::string& text);

// Says why the coding failed, naming the input or the output as the fault
// lies; nothing when it did not.
void report_coding_failure(RunContext& run, const CodingOutcome& outcome,
                           const std::string& input_label, const std::string& output_label);

// What a file's coding did: -v's line, -vv's details and, compressing, the
// note that the output grew.
void note_done(RunContext& run, const std::string& input_label, const std::string& output_label,
               const CodingOutcome& outcome);

// -v with a level asked for: the encoder the library runs at it.
void note_level(RunContext& run);

}  // namespace korvandel::korv
