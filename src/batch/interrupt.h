#ifndef VANDRUSK_BATCH_INTERRUPT_H_
#define VANDRUSK_BATCH_INTERRUPT_H_

/// Leaves no temporary output file behind when the process is told to stop
/// (Ctrl+C, a termination request, a hang-up, a closed output pipe).
///
/// POSIX (interrupt_posix.cpp): the signal handler removes the watched
/// temporary file and the process then ends by the signal as it would have.
/// Windows (interrupt_win32.cpp): the console's control handler runs on a
/// thread of its own and cannot remove a file the main thread is writing;
/// it records the request, which the main thread sees through
/// InterruptRequested() between the steps of a copy, removes the temporary
/// file and ends.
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

/// True once an interruption was asked for and the main thread has to end
/// (Windows); on POSIX the process never gets to ask.
bool InterruptRequested();

/// The exit status after an interruption the main thread handled: 128 + SIGINT.
inline constexpr int kInterruptedExitStatus = 130;

#endif  // VANDRUSK_BATCH_INTERRUPT_H_
