#include <windows.h>

#include <string>

#include "batch/interrupt.h"
#include "wave/extended_name.h"
#include "wave/utf16.h"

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

// Read and written only under the guard.
struct Slot {
  std::wstring name;
  bool watched = false;
};
Slot slots[kMaxWatchedTemps];

BOOL WINAPI OnControl(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      // Waits while a job creates or renames its temporary file, and holds
      // the guard to the end: nothing is made or renamed after this.
      EnterCriticalSection(Guard());
      // The files are open for their copies, with sharing that lets them be
      // deleted: they go when the process ends and closes them.
      for (const Slot& slot : slots)
        if (slot.watched) DeleteFileW(slot.name.c_str());
      ExitProcess(kInterruptedExitStatus);
    default: return FALSE;
  }
}

}  // namespace

void InstallInterruptCleanup() {
  Guard();
  SetConsoleCtrlHandler(OnControl, TRUE);
}

InterruptHold::InterruptHold() { EnterCriticalSection(Guard()); }
InterruptHold::~InterruptHold() { LeaveCriticalSection(Guard()); }

int WatchTemp(const std::string& name) {
  // Names reach this program's files as UTF-8 (the wide command line).
  // Called inside a hold: the guard is this thread's already (it may be
  // entered again).
  EnterCriticalSection(Guard());
  int watch = -1;
  for (int i = 0; i < kMaxWatchedTemps && watch < 0; ++i) {
    if (slots[i].watched) continue;
    // A temporary in a long folder is removed by its extended-length name.
    slots[i].name = ExtendedName(Utf8ToUtf16Replacing(name));
    slots[i].watched = true;
    watch = i;
  }
  LeaveCriticalSection(Guard());
  return watch;
}

void UnwatchTemp(int watch) {
  if (watch < 0 || watch >= kMaxWatchedTemps) return;
  EnterCriticalSection(Guard());
  slots[watch].watched = false;
  LeaveCriticalSection(Guard());
}
