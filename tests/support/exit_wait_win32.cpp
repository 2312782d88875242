// Compiled into every GoogleTest program of the Windows build (see
// tests/CMakeLists.txt): at exit, waits until no thread of the process is
// still starting.
//
// Why: GoogleTest on Windows starts a watcher thread the first time a
// thread-local value is used (SCOPED_TRACE does). When main returns while that
// thread is still starting, Wine 8's i386 process teardown can kill the
// process with SIGSEGV after every test has passed: the wineserver's SIGQUIT
// reaches the new thread before Wine has set it up (its %gs is not saved yet),
// the signal handler faults in turn and the kernel ends the process. A thread
// is past that point once the loader has called the program's TLS callbacks
// for it, so the exit waits until every other thread of the process has
// either seen DLL_THREAD_ATTACH or ended. The wait is bounded, so a thread
// that never attaches costs at most kMaxWaitMs at exit and never hangs a run.

#include <windows.h>

#include <atomic>
#include <cstdlib>

namespace {

// Threads alive at once beyond this are not recorded: an exit while one of
// them is alive waits the whole bound, and still exits.
constexpr int kSlots = 1024;
constexpr ULONGLONG kMaxWaitMs = 5000;

// The ids of the threads that have attached and not yet detached; 0 is free
// (no thread has id 0).
std::atomic<DWORD> attachedThreads[kSlots];

void Record(DWORD from, DWORD to) {
  for (auto& slot : attachedThreads) {
    DWORD expected = from;
    if (slot.compare_exchange_strong(expected, to)) return;
  }
}

bool HasAttached(DWORD thread) {
  for (const auto& slot : attachedThreads) {
    if (slot.load() == thread) return true;
  }
  return false;
}

// NtGetNextThread walks the threads of a process, one handle at a time,
// including those that have not started running yet (Vista and later, Wine).
// A Toolhelp snapshot would list every process's threads: under Wine and
// under load that took 0.1 to 0.7 s at each exit.
using NextThreadFunction = LONG(NTAPI*)(HANDLE process, HANDLE thread, ACCESS_MASK access,
                                        ULONG attributes, ULONG flags, PHANDLE next);

NextThreadFunction FindNextThreadFunction() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  if (ntdll == nullptr) return nullptr;
  // Through void(*)(), the one function type that converts to any other
  // without a warning.
  return reinterpret_cast<NextThreadFunction>(
      reinterpret_cast<void (*)()>(GetProcAddress(ntdll, "NtGetNextThread")));
}

// Whether another thread of this process is alive and has not attached yet.
bool AnyThreadStarting(NextThreadFunction nextThread) {
  const DWORD self = GetCurrentThreadId();
  bool starting = false;
  HANDLE thread = nullptr;
  HANDLE next = nullptr;
  while (!starting &&
         nextThread(GetCurrentProcess(), thread, SYNCHRONIZE | THREAD_QUERY_LIMITED_INFORMATION, 0,
                    0, &next) >= 0) {
    if (thread != nullptr) CloseHandle(thread);
    thread = next;
    const DWORD id = GetThreadId(thread);
    starting = id != self && !HasAttached(id) && WaitForSingleObject(thread, 0) == WAIT_TIMEOUT;
  }
  if (thread != nullptr) CloseHandle(thread);
  return starting;
}

void WaitForStartingThreads() {
  const NextThreadFunction nextThread = FindNextThreadFunction();
  if (nextThread == nullptr) return;
  const ULONGLONG deadline = GetTickCount64() + kMaxWaitMs;
  while (AnyThreadStarting(nextThread) && GetTickCount64() < deadline) Sleep(1);
}

// The loader calls this on the main thread at start (DLL_PROCESS_ATTACH) and
// on every other thread once it is set up (DLL_THREAD_ATTACH) and as it ends.
void NTAPI OnThreadEvent(PVOID, DWORD reason, PVOID) {
  switch (reason) {
    case DLL_PROCESS_ATTACH:
    case DLL_THREAD_ATTACH: Record(0, GetCurrentThreadId()); break;
    case DLL_THREAD_DETACH: Record(GetCurrentThreadId(), 0); break;
    default: break;
  }
}

// After main returns and before ExitProcess ends the other threads.
[[maybe_unused]] const int registered = std::atexit(WaitForStartingThreads);

}  // namespace

// mingw-w64's runtime calls every callback placed between .CRT$XLA and
// .CRT$XLZ; `used` keeps this one although nothing refers to it.
extern "C" __attribute__((section(".CRT$XLF"), used))
const PIMAGE_TLS_CALLBACK vandrusk_exit_wait_callback = OnThreadEvent;
