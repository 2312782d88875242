#include "dialogue/exit_guard.h"

#ifdef _WIN32

// On Windows nothing asks the program to end while it writes that a guard
// could hold back (closing the console window ends the process outright), so
// the guard does nothing.
ExitGuard::ExitGuard() = default;
ExitGuard::~ExitGuard() = default;

#else

#include <signal.h>

// SIGTERM, SIGHUP and SIGINT are blocked while a guard lives: one that comes
// meanwhile stays pending, and is delivered (its handler puts the terminal
// back and ends the process) when the last guard goes.

namespace {

int depth = 0;
sigset_t maskBefore;

}  // namespace

ExitGuard::ExitGuard() {
  if (depth++ > 0) return;
  sigset_t terminate;
  sigemptyset(&terminate);
  sigaddset(&terminate, SIGTERM);
  sigaddset(&terminate, SIGHUP);
  sigaddset(&terminate, SIGINT);
  sigprocmask(SIG_BLOCK, &terminate, &maskBefore);
}

ExitGuard::~ExitGuard() {
  if (--depth > 0) return;
  sigprocmask(SIG_SETMASK, &maskBefore, nullptr);
}

#endif
