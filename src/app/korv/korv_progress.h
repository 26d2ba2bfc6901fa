// korv's progress line: percentage (when the input's size is known) and
// speed, redrawn in place on standard error. Drawn only when standard error
// is a terminal, and only once the work has taken more than a moment, so
// that scripts, logs and short runs never see it.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace korvandel::korv {

struct ProgressLine {
  bool enabled = false;  // standard error is a terminal and not quiet
  std::string name;      // shown before the figures
  uint64_t total = 0;    // input bytes, 0 when unknown
  std::chrono::steady_clock::time_point started;
  std::chrono::steady_clock::time_point last_drawn;
  bool drawn = false;  // something is on the line, to be cleared
};

// Starts the line for one input of `total` bytes (0: unknown).
void start_progress(ProgressLine& line, bool enabled, const std::string& name, uint64_t total);

// Notes that `done` input bytes are through; redraws at most a few times a
// second, and not before the first second is over.
void update_progress(ProgressLine& line, uint64_t done);

// Clears the line, if drawn, so that the next message starts on a clean line.
void clear_progress(ProgressLine& line);

}  // namespace korvandel::korv
