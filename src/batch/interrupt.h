#ifndef VANDRUSK_BATCH_INTERRUPT_H_
#define VANDRUSK_BATCH_INTERRUPT_H_

/// Leaves no temporary output file behind when the process is told to stop
/// (Ctrl+C, a termination request, a hang-up, a closed output pipe).
///
/// POSIX (interrupt_posix.cpp): the signal handler removes the watched
/// temporary file and the process then ends by the signal as it would have.
/// Windows (interrupt_win32.cpp): the console's control handler, on a thread
/// of its own, deletes the file (open with delete sharing, it goes when the
/// process closes it) and ends the process with status 130.
///
/// Creating a temporary file and renaming it to its final name each happen
/// inside an InterruptHold, together with WatchTemp / UnwatchTemp, so an
/// interruption never falls between the file and its watching.

#include <string>

/// Installs the handlers; once, before any output is written.
void InstallInterruptCleanup();

/// While one lives, an interruption waits until it goes.
class InterruptHold {
 public:
  InterruptHold();
  ~InterruptHold();
  InterruptHold(const InterruptHold&) = delete;
  InterruptHold& operator=(const InterruptHold&) = delete;
};

/// From now on an interruption removes `name`.
void WatchTemp(const std::string& name);
/// The watched file is gone or has its final name.
void UnwatchTemp();

/// The exit status after an interruption on Windows: 128 + SIGINT, as a
/// POSIX shell reports Ctrl+C.
inline constexpr int kInterruptedExitStatus = 130;

#endif  // VANDRUSK_BATCH_INTERRUPT_H_
