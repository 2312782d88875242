// The errno mapping: every failure a system call of the program reports on
// POSIX becomes a Status here.

#include <cerrno>
#include <cstring>

#include "wave/status.h"

namespace {

FailureKind KindOf(int code) {
  switch (code) {
    case ENOENT: return FailureKind::kNotFound;
    case EACCES:
    case EPERM:
    case EROFS: return FailureKind::kAccessDenied;
    case EISDIR: return FailureKind::kIsFolder;
    case ENOTDIR: return FailureKind::kNotFolder;
    case EWOULDBLOCK:
    case ETXTBSY:
    case EBUSY: return FailureKind::kInUse;
    case EEXIST: return FailureKind::kExists;
    case ENOSPC:
    case EFBIG:
    case EDQUOT: return FailureKind::kNoSpace;
    case ENAMETOOLONG:
    case EILSEQ: return FailureKind::kBadName;
    case ESPIPE: return FailureKind::kNotSeekable;
    case EOVERFLOW: return FailureKind::kTooLarge;
    case EIO: return FailureKind::kIo;
    default: return FailureKind::kOther;
  }
}

}  // namespace

Status SystemFailure(const char* operation, int code) {
  if (code == 0) code = EIO;
  char buffer[256];
  // The GNU strerror_r: returns the text, which need not be in `buffer`.
  return {KindOf(code), code, operation, strerror_r(code, buffer, sizeof buffer)};
}
