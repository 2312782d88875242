#ifndef VANDRUSK_WAVE_OWN_FAILURE_CODES_H_
#define VANDRUSK_WAVE_OWN_FAILURE_CODES_H_

/// The system's codes for the failures the core's own checks find before
/// any system call, as the system would have given them (errno values on
/// POSIX, Win32 error codes on Windows): a caller that keeps only the number
/// still sees one of the system's. The one table of them; a front end with
/// codes of its own for the same failures takes them from here.

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#endif

struct CoreFailureCodes {
  int notOpen;      // an operation on a File that is not open
  int readOnly;     // a write to a File open for reading only
  int notSeekable;  // a positioned operation on a pipe or a device
  int badName;      // an empty name, or one with a NUL byte
  int tooLarge;     // an offset beyond the largest file
  int endOfSource;  // a copy's source ended before its length
  int notFolder;    // a file where a folder of a path was meant
};

#ifdef _WIN32
inline constexpr CoreFailureCodes kCoreFailureCodes = {
    ERROR_INVALID_HANDLE, ERROR_ACCESS_DENIED, ERROR_INVALID_FUNCTION, ERROR_INVALID_NAME,
    ERROR_FILE_TOO_LARGE, ERROR_HANDLE_EOF,    ERROR_DIRECTORY};
#else
inline constexpr CoreFailureCodes kCoreFailureCodes = {EBADF, EBADF, ESPIPE, ENOENT,
                                                       EFBIG, EIO,   ENOTDIR};
#endif

#endif  // VANDRUSK_WAVE_OWN_FAILURE_CODES_H_
