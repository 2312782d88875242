#ifndef VANDRUSK_WAVE_STATUS_H_
#define VANDRUSK_WAVE_STATUS_H_

/// Status: what a file operation of the wave core came to. Either ok, or what
/// failed (the operation), a portable kind of failure, the system's own code
/// (errno on POSIX, a Win32 error code on Windows) and a readable reason.

#include <string>

/// The kinds of failure a caller may want to tell apart, whatever the system.
enum class FailureKind {
  kNone,          // no failure
  kNotFound,      // no such file, or a folder of the path is missing
  kAccessDenied,  // permission refused, read-only file or file system
  kIsFolder,      // a folder where a file was meant
  kNotFolder,     // a file where a folder was meant
  kInUse,         // another opener holds the file (lock, sharing violation)
  kExists,        // the name is taken (an exclusive creation or rename)
  kNoSpace,       // disk full or file size limit
  kBadName,       // a name refused before any system call (empty, wildcard, NUL)
  kNotSeekable,   // a positioned operation on a pipe or a device
  kTooLarge,      // an offset or a size beyond what the system takes
  kIo,            // a read or write error of the device
  kOther,         // anything else the system reports
};

struct Status {
  FailureKind kind = FailureKind::kNone;
  int code = 0;           // the system's code; 0 when the failure is our own
  std::string operation;  // what was being done: "open", "read", "write", ...
  std::string reason;     // readable, from the system where it said one

  bool ok() const { return kind == FailureKind::kNone; }

  /// "reason" alone: what a front end prints after the file's name.
  const std::string& Message() const { return reason; }

  static Status Ok() { return {}; }
};

#endif  // VANDRUSK_WAVE_STATUS_H_
