// FileChannel's own failure codes on POSIX: errno values.

#include <cerrno>

#include "dialogue/io/file_channel_codes.h"

namespace FileChannel {

const OwnFailureCodes kOwnFailureCodes = {EBADF, ESPIPE, ENOENT, EIO};

}  // namespace FileChannel
