// The Win32 error mapping: every failure a system call of the program
// reports on Windows becomes a Status here.

#include <windows.h>

#include <string>

#include "wave/status.h"

namespace {

// No code here yields kIsFolder or kNotSeekable: a folder that CreateFile refuses with
// ERROR_ACCESS_DENIED comes out as kAccessDenied.
FailureKind KindOf(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME: return FailureKind::kNotFound;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT: return FailureKind::kAccessDenied;
    case ERROR_DIRECTORY: return FailureKind::kNotFolder;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: return FailureKind::kInUse;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return FailureKind::kExists;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return FailureKind::kNoSpace;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_NO_UNICODE_TRANSLATION: return FailureKind::kBadName;
    case ERROR_NEGATIVE_SEEK:
    case ERROR_FILE_TOO_LARGE: return FailureKind::kTooLarge;
    case ERROR_CRC:
    case ERROR_READ_FAULT:
    case ERROR_WRITE_FAULT:
    // SystemFailure puts this code in place of 0, so its kind here is also the kind of a failure
    // without a code.
    case ERROR_GEN_FAILURE:
    case ERROR_NOT_READY: return FailureKind::kIo;
    default: return FailureKind::kOther;
  }
}

std::string ReasonOf(DWORD code) {
  char* text = nullptr;
  // With ALLOCATE_BUFFER the buffer argument is the address of `text`, hence the cast; the system
  // allocates the message and LocalFree must release it. IGNORE_INSERTS leaves placeholders such
  // as %1 alone, as no arguments are passed.
  const DWORD length = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string reason;
  if (length > 0 && text != nullptr) reason.assign(text, length);
  if (text != nullptr) LocalFree(text);
  // System messages end in a full stop and a line break: "Access is denied.\r\n" becomes "Access
  // is denied", which fits inside a longer line.
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' ||
                             reason.back() == ' ' || reason.back() == '.'))
    reason.pop_back();
  // Reached when the system has no text for the code or trimming left nothing.
  if (reason.empty()) reason = "system error " + std::to_string(code);
  return reason;
}

}  // namespace

Status SystemFailure(const char* operation, int code) {
  DWORD error = static_cast<DWORD>(code);
  // Replaced before the calls below, so that kind, code and reason agree; the system's text for 0
  // would report success.
  if (error == NO_ERROR) error = ERROR_GEN_FAILURE;
  return {KindOf(error), static_cast<int>(error), operation, ReasonOf(error)};
}
