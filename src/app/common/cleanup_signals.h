// Removing an output's temporary file when a signal ends the process, so
// that a run stopped by an interrupt, a hang-up, a closed pipe or a limit
// leaves nothing behind. The signals whose default action ends the process
// and that a user, a shell or the system sends to a working program get a
// handler that removes the one armed path and then lets the signal take its
// usual course; one the process was started ignoring stays ignored.
#pragma once

#include <signal.h>

#include <cstddef>
#include <string>

namespace korvandel {

// The longest path whose removal can be armed: a path as long as the system
// allows, and what a temporary file's name adds to it.
inline constexpr size_t CLEANUP_PATH_CAPACITY = 4096 + 216;

// Installs the handlers, once per process.
void install_cleanup_handlers();

// The set of those signals.
sigset_t cleanup_signal_set();

// Blocks the cleanup signals for the life of the guard, so that creating or
// renaming a temporary file and arming or disarming its removal happen as one
// step as far as a signal can tell.
struct SignalBlock {
  sigset_t previous;
  SignalBlock();
  ~SignalBlock();
  SignalBlock(const SignalBlock&) = delete;
  SignalBlock& operator=(const SignalBlock&) = delete;
};

// Arms the removal of `path` (false when it is longer than the capacity),
// or disarms it.
bool arm_cleanup(const std::string& path);
void disarm_cleanup();

}  // namespace korvandel
