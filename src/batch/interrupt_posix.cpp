#include <signal.h>
#include <unistd.h>

#include <cstring>

#include "batch/interrupt.h"

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

// The handler reads these only while the main thread is outside a hold
// (the signals are blocked inside one), so they never change under it.
char watchedName[4096];
volatile sig_atomic_t watching = 0;

sigset_t SignalSet() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal : kSignals) sigaddset(&set, signal);
  return set;
}

void RemoveWatchedAndDie(int signal) {
  if (watching) unlink(watchedName);
  // End the way the signal ends a process, so the caller sees it.
  struct sigaction fallback;
  std::memset(&fallback, 0, sizeof fallback);
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(signal, &fallback, nullptr);
  raise(signal);
}

}  // namespace

void InstallInterruptCleanup() {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = RemoveWatchedAndDie;
  action.sa_mask = SignalSet();  // one handler at a time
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
  sigprocmask(SIG_BLOCK, &set, nullptr);
}

InterruptHold::~InterruptHold() {
  const sigset_t set = SignalSet();
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

void WatchTemp(const std::string& name) {
  // A name too long to keep cannot be created either; it is never watched.
  if (name.size() >= sizeof watchedName) return;
  std::memcpy(watchedName, name.c_str(), name.size() + 1);
  watching = 1;
}

void UnwatchTemp() { watching = 0; }
