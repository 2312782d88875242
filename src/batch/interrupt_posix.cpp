#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "batch/interrupt.h"

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

// What the handler reads: lock-free atomics and names that are written only
// while their slot is free, so a handler on any thread reads them safely.
// A slot goes from kFree to kTaken (its name being written) to kWatched and
// back to kFree. The states are apart from the names and initialised as
// constants: a start-up loop setting a state beside each 4 KiB name would
// bring all 8 MiB of names into memory in every run.
enum SlotState : int { kFree, kTaken, kWatched };
constexpr size_t kNameRoom = 4096;
constinit std::atomic<int> states[kMaxWatchedTemps] = {};
char names[kMaxWatchedTemps][kNameRoom];
static_assert(kFree == 0, "the states start as zeros");

// Threads inside a hold, and whether an interruption has begun. A hold
// counts itself in before it looks at `stopping`; the handler sets
// `stopping` before it waits for the count to fall to 0 (both sequentially
// consistent): either the hold sees the interruption and goes no further,
// or the handler waits for the hold to end.
std::atomic<int> holds{0};
std::atomic<int> stopping{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler reads these");

sigset_t SignalSet() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal : kSignals) sigaddset(&set, signal);
  return set;
}

void RemoveWatchedAndDie(int signal) {
  stopping.store(1);
  // The thread that runs this is inside no hold (a hold blocks the signals
  // on its own thread); the holds of the others end within a system call.
  const timespec pause = {0, 100000};
  while (holds.load() > 0) nanosleep(&pause, nullptr);
  for (int i = 0; i < kMaxWatchedTemps; ++i)
    if (states[i].load() == kWatched) unlink(names[i]);
  // End the way the signal ends a process, so the caller sees it.
  struct sigaction fallback;
  std::memset(&fallback, 0, sizeof fallback);
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(signal, &fallback, nullptr);
  const sigset_t set = SignalSet();
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  raise(signal);
}

}  // namespace

void InstallInterruptCleanup() {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = RemoveWatchedAndDie;
  action.sa_mask = SignalSet();  // one handler at a time on a thread
  for (const int signal : kSignals) {
    struct sigaction previous;
    sigaction(signal, nullptr, &previous);
    // A signal the shell set to be ignored (nohup, a background job) stays so.
    if (previous.sa_handler == SIG_IGN) continue;
    sigaction(signal, &action, nullptr);
  }
}

InterruptHold::InterruptHold() {
  const sigset_t set = SignalSet();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  holds.fetch_add(1);
  if (stopping.load() != 0) {
    // The process is being ended by another thread: nothing more is made
    // or renamed.
    holds.fetch_sub(1);
    for (;;) pause();
  }
}

InterruptHold::~InterruptHold() {
  holds.fetch_sub(1);
  const sigset_t set = SignalSet();
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

int WatchTemp(const std::string& name) {
  // A name too long to keep cannot be created either; it is never watched.
  if (name.size() >= kNameRoom) return -1;
  for (int i = 0; i < kMaxWatchedTemps; ++i) {
    int free = kFree;
    if (!states[i].compare_exchange_strong(free, kTaken)) continue;
    std::memcpy(names[i], name.c_str(), name.size() + 1);
    states[i].store(kWatched);
    return i;
  }
  return -1;
}

void UnwatchTemp(int watch) {
  if (watch >= 0 && watch < kMaxWatchedTemps) states[watch].store(kFree);
}
