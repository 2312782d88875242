#ifndef VANDRUSK_DIALOGUE_EXIT_GUARD_H_
#define VANDRUSK_DIALOGUE_EXIT_GUARD_H_

/// Holds back a request to end the program (SIGTERM, SIGHUP on a terminal)
/// while an output file is being written; it takes effect when the guard
/// goes. Does nothing on Windows.

class ExitGuard {
 public:
  ExitGuard();
  ~ExitGuard();
  ExitGuard(const ExitGuard&) = delete;
  ExitGuard& operator=(const ExitGuard&) = delete;
};

#endif  // VANDRUSK_DIALOGUE_EXIT_GUARD_H_
