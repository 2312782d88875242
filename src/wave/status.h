#ifndef VANDRUSK_WAVE_STATUS_H_
#define VANDRUSK_WAVE_STATUS_H_

/// Status: what a file operation of the wave core came to. Either ok, or what
/// failed (the operation), a portable kind of failure, the system's own code
/// (errno on POSIX, a Win32 error code on Windows) and a readable reason.

#include <string>
#include <utility>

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
  kRefused,       // content this code does not take (no system call failed)
  kOther,         // anything else the system reports
};

struct Status {
  FailureKind kind = FailureKind::kNone;
  /// The system's code; for a failure our own checks found, the code the
  /// system gives for the like (EBADF, ESPIPE, ... or their Win32 twins), so
  /// that a caller that keeps only the number still sees a system's one;
  /// 0 for refused content (kRefused), which no system would fail.
  int code = 0;
  /// What was being done: "open", "read", "write", "size", "truncate",
  /// "sync", "close", "copy", "inspect", "rename", "remove", "make folder".
  std::string operation;
  std::string reason;  // readable, from the system where it said one

  bool ok() const { return kind == FailureKind::kNone; }

  /// "reason" alone: what a front end prints after the file's name.
  const std::string& Message() const { return reason; }

  /// The operation and the reason, for a front end's message after the
  /// file's name: "cannot be renamed: File exists". The reason alone when
  /// the operation is not one of those above.
  std::string WhatFailed() const;

  static Status Ok() { return {}; }
};

/// The failure the system reported with `code` (errno on POSIX, a Win32
/// error code on Windows) while doing `operation`: its kind by the one
/// mapping of this system, and the system's own text. A code of 0 counts as
/// a device error. (status_posix.cpp, status_win32.cpp)
Status SystemFailure(const char* operation, int code);

/// Content refused by our own rules (a byte rate that does not fit, an iXML
/// chunk with no room): no operation failed, so there is none and no code.
inline Status RefusedContent(std::string reason) {
  return {FailureKind::kRefused, 0, std::string(), std::move(reason)};
}

/// A failure found by our own checks before any system call.
inline Status OwnFailure(const char* operation, FailureKind kind, int code, const char* reason) {
  return {kind, code, operation, reason};
}

#endif  // VANDRUSK_WAVE_STATUS_H_
