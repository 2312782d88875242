#include <windows.h>

#include <string>

#include "batch/interrupt.h"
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
std::wstring watchedName;
bool watching = false;

BOOL WINAPI OnControl(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      // Waits while the main thread creates or renames the temporary file,
      // and holds the guard to the end: nothing is renamed after this.
      EnterCriticalSection(Guard());
      // The file is open for the copy, with sharing that lets it be deleted:
      // it goes when the process ends and closes it.
      if (watching) DeleteFileW(watchedName.c_str());
      ExitProcess(kInterruptedExitStatus);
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

void WatchTemp(const std::string& name) {
  // Names reach this program's files as UTF-8 (the wide command line).
  watchedName = Utf8ToUtf16Replacing(name);
  watching = true;
}

void UnwatchTemp() { watching = false; }
