#ifndef VANDRUSK_BATCH_INTERRUPT_H_
#define VANDRUSK_BATCH_INTERRUPT_H_

/// Leaves no temporary output file behind when the process is told to stop
/// (Ctrl+C, a termination request, a hang-up, a closed output pipe), however
/// many jobs have one in flight.
///
/// POSIX (interrupt_posix.cpp): the signal handler, on whichever thread the
/// signal reaches, waits for the holds of the other threads to end, removes
/// every watched temporary file and ends the process by the signal, as it
/// would have ended. Windows (interrupt_win32.cpp): the console's control
/// handler, on a thread of its own, waits for the holds the same way,
/// deletes the files (open with delete sharing, they go when the process
/// closes them) and ends the process with status 130.
///
/// Creating a temporary file and renaming it to its final name each happen
/// inside an InterruptHold, together with WatchTemp / UnwatchTemp, so an
/// interruption never falls between the file and its watching.

#include <string>

/// Installs the handlers; once, before any output is written and before
/// any other thread starts.
void InstallInterruptCleanup();

/// While one lives, an interruption waits until it goes. It takes no lock
/// that any other code takes, so that the wait is always short.
class InterruptHold {
 public:
  InterruptHold();
  ~InterruptHold();
  InterruptHold(const InterruptHold&) = delete;
  InterruptHold& operator=(const InterruptHold&) = delete;
};

/// The most temporary files watched at once: the jobs' and the copies
/// waiting for their group's flush (CopyGroup).
inline constexpr int kMaxWatchedTemps = 2048;

/// From now on an interruption removes `name`; returns the watch, for
/// UnwatchTemp. -1 when it cannot be watched (a name longer than the system
/// takes, which cannot have been created either).
int WatchTemp(const std::string& name);
/// The watched file is gone or has its final name; -1 does nothing.
void UnwatchTemp(int watch);

/// The exit status after an interruption on Windows: 128 + SIGINT, as a
/// POSIX shell reports Ctrl+C.
inline constexpr int kInterruptedExitStatus = 130;

#endif  // VANDRUSK_BATCH_INTERRUPT_H_
