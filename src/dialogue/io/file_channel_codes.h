#ifndef VANDRUSK_DIALOGUE_IO_FILE_CHANNEL_CODES_H_
#define VANDRUSK_DIALOGUE_IO_FILE_CHANNEL_CODES_H_

/// The failure codes FileChannel records for failures of its own, in the
/// system's numbering (errno values on POSIX, Win32 error codes on Windows);
/// every other failure records the code the system gave. One twin per
/// platform (file_channel_posix.cpp, file_channel_win32.cpp).

namespace FileChannel {

struct OwnFailureCodes {
  int closed;       // an operation on a closed channel
  int notSeekable;  // Seek, and the positioned operations, on a pipe or device
  int refusedName;  // an empty name, or one holding "*" or "?"
  int readFault;    // a read made to fail by the test seam
};

extern const OwnFailureCodes kOwnFailureCodes;

}  // namespace FileChannel

#endif  // VANDRUSK_DIALOGUE_IO_FILE_CHANNEL_CODES_H_
