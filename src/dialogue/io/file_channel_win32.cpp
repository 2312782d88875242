// FileChannel's own failure codes on Windows: Win32 error codes.

#include <windows.h>

#include "dialogue/io/file_channel_codes.h"

namespace FileChannel {

const OwnFailureCodes kOwnFailureCodes = {ERROR_INVALID_HANDLE, ERROR_INVALID_FUNCTION,
                                          ERROR_INVALID_NAME, ERROR_READ_FAULT};

}  // namespace FileChannel
