#ifndef VANDRUSK_DIALOGUE_IO_FILE_CHANNEL_CODES_H_
#define VANDRUSK_DIALOGUE_IO_FILE_CHANNEL_CODES_H_

/// The failure codes the dialogue's file layer records for failures of its
/// own, in the system's numbering (errno values on POSIX, Win32 error codes
/// on Windows); every other failure records the code the system gave.

#include "wave/status.h"

namespace FileChannel {

struct OwnFailureCodes {
  int closed;          // an operation on a closed channel
  int notSeekable;     // Seek, and the positioned operations, on a pipe or device
  int refusedName;     // an empty name, or one holding "*" or "?"
  int readFault;       // a read made to fail by the test seam
  int outputReadOnly;  // the output opened, but for reading only
  int noSampleMemory;  // not even the smallest piece of sample memory
  int inputChanged;    // the input is no longer the file whose header was read
};

extern const OwnFailureCodes kOwnFailureCodes;

/// The fileError a failed Status of the core stands for: the system's code
/// it carries (the core's own failures carry the system's code for the
/// like); 0 for a Status that is ok. The one mapping from the core's
/// failures to the dialogue's codes.
int FileErrorOf(const Status& status);

}  // namespace FileChannel

#endif  // VANDRUSK_DIALOGUE_IO_FILE_CHANNEL_CODES_H_
