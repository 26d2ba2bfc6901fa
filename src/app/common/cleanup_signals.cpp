#include "cleanup_signals.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace korvandel {

namespace {

// Removing the temporary file when a signal ends the process. A handler may
// only make async-signal-safe calls, so the path lives in static storage and
// is armed only once it is complete.

// Every signal whose default action ends the process and that a user, a
// shell or the system sends to a working program: an interrupt, a hang-up, a
// closed pipe, a file size or CPU time limit (ulimit -f, ulimit -t), a quit,
// the user signals. The ones that report a fault of the program itself
// (SIGSEGV, SIGBUS, ...) leave it in no state to trust.
constexpr int CLEANUP_SIGNALS[] = {SIGINT,  SIGTERM, SIGHUP,  SIGPIPE, SIGXFSZ,
                                   SIGXCPU, SIGQUIT, SIGUSR1, SIGUSR2};
char cleanup_path[CLEANUP_PATH_CAPACITY];
volatile sig_atomic_t cleanup_armed = 0;
bool handlers_installed = false;

extern "C" void remove_temporary_and_end(int signal_number) {
  const int saved_errno = errno;
  if (cleanup_armed != 0) {
    unlink(cleanup_path);
    cleanup_armed = 0;
  }
  // End the way the signal would have without a handler, so that the parent
  // sees the usual status: default action, then the signal again, unblocked.
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  sigaction(signal_number, &default_action, nullptr);
  raise(signal_number);
  sigset_t just_this;
  sigemptyset(&just_this);
  sigaddset(&just_this, signal_number);
  sigprocmask(SIG_UNBLOCK, &just_this, nullptr);
  errno = saved_errno;
}

}  // namespace

sigset_t cleanup_signal_set() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal_number : CLEANUP_SIGNALS) sigaddset(&set, signal_number);
  return set;
}

void install_cleanup_handlers() {
  if (handlers_installed) return;
  handlers_installed = true;
  for (const int signal_number : CLEANUP_SIGNALS) {
    struct sigaction current {};
    sigaction(signal_number, nullptr, &current);
    // A signal the caller chose to ignore (nohup) stays ignored.
    if (current.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = remove_temporary_and_end;
    action.sa_mask = cleanup_signal_set();
    sigaction(signal_number, &action, nullptr);
  }
}

SignalBlock::SignalBlock() {
  const sigset_t set = cleanup_signal_set();
  sigprocmask(SIG_BLOCK, &set, &previous);
}

SignalBlock::~SignalBlock() {
  sigprocmask(SIG_SETMASK, &previous, nullptr);
}

bool arm_cleanup(const std::string& path) {
  if (path.size() + 1 > CLEANUP_PATH_CAPACITY) return false;
  std::memcpy(cleanup_path, path.c_str(), path.size() + 1);
  cleanup_armed = 1;
  return true;
}

void disarm_cleanup() {
  cleanup_armed = 0;
}

}  // namespace korvandel
