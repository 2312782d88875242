#include <windows.h>

#include "batch/interrupt.h"

namespace {

// Made on first use, so a hold works before the handler is installed.
CRITICAL_SECTION* Guard() {
  static CRITICAL_SECTION* const guard = [] {
    static CRITICAL_SECTION section;
    InitializeCriticalSection(&section);
    return &section;
  }();
  return guard;
}

volatile LONG requested = 0;

BOOL WINAPI OnControl(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
      // Waits while the main thread creates or renames the temporary file.
      EnterCriticalSection(Guard());
      InterlockedExchange(&requested, 1);
      LeaveCriticalSection(Guard());
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

void InstallInterruptCleanup() {
  Guard();
  SetConsoleCtrlHandler(OnControl, TRUE);
}

InterruptHold::InterruptHold() { EnterCriticalSection(Guard()); }
InterruptHold::~InterruptHold() { LeaveCriticalSection(Guard()); }

// The main thread removes the temporary file itself when it sees the
// request: nothing to remember here.
void WatchTemp(const std::string&) {}
void UnwatchTemp() {}

bool InterruptRequested() { return InterlockedCompareExchange(&requested, 0, 0) != 0; }
