// File on the Win32 file functions. A name is 8-bit text in the system's code
// page for the *A functions, or UTF-8 turned into UTF-16 for the *W ones.
// Every file call runs with the system's critical-error and open-file error
// boxes turned off, so that a failure (a drive without a medium, say) is only
// returned, never shown. Positioned I/O on disk files with an OVERLAPPED
// offset; pipes and devices through the file pointer.

#include <windows.h>

#include <algorithm>
#include <vector>

#include "wave/extended_name.h"
#include "wave/file.h"

namespace {

constexpr DWORD kMaxTransfer = 1u << 30;
constexpr size_t kCopyBuffer = size_t{4} << 20;
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Turns the error boxes off for one file call and puts the previous error
// mode back after it.
class ErrorBoxesOff {
 public:
  ErrorBoxesOff() : previous_(SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX)) {}
  ~ErrorBoxesOff() { SetErrorMode(previous_); }
  ErrorBoxesOff(const ErrorBoxesOff&) = delete;
  ErrorBoxesOff& operator=(const ErrorBoxesOff&) = delete;

 private:
  UINT previous_;
};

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
    case ERROR_GEN_FAILURE:
    case ERROR_NOT_READY: return FailureKind::kIo;
    default: return FailureKind::kOther;
  }
}

std::string ReasonOf(DWORD code) {
  char* text = nullptr;
  const DWORD length = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string reason;
  if (length > 0 && text != nullptr) reason.assign(text, length);
  if (text != nullptr) LocalFree(text);
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' ||
                             reason.back() == ' ' || reason.back() == '.'))
    reason.pop_back();
  if (reason.empty()) reason = "system error " + std::to_string(code);
  return reason;
}

Status Failure(const char* operation, DWORD code) {
  if (code == NO_ERROR) code = ERROR_GEN_FAILURE;
  return {KindOf(code), static_cast<int>(code), operation, ReasonOf(code)};
}

Status OwnFailure(const char* operation, FailureKind kind, DWORD code, const char* reason) {
  return {kind, static_cast<int>(code), operation, reason};
}

HANDLE HandleOf(intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

bool NameRefused(const std::string& name) {
  return name.empty() || name.find('\0') != std::string::npos;
}

Status BadName(const char* operation) {
  return OwnFailure(operation, FailureKind::kBadName, ERROR_INVALID_NAME,
                    "empty name or a NUL byte in it");
}

// UTF-8 to UTF-16; false when the text is not valid UTF-8.
bool Widen(const std::string& name, std::wstring* wide) {
  const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name.data(),
                                    static_cast<int>(name.size()), nullptr, 0);
  if (n <= 0) return false;
  wide->assign(static_cast<size_t>(n), L'\0');
  if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name.data(),
                          static_cast<int>(name.size()), wide->data(), n) != n)
    return false;
  // Every wide name goes to an open, create, rename or remove call.
  *wide = ExtendedName(*wide);
  return true;
}

// CreateFile in the name's own text; INVALID_HANDLE_VALUE and `*error` on
// failure.
HANDLE Create(const std::string& name, NameText text, DWORD access, DWORD share,
              DWORD disposition, DWORD flags, DWORD* error) {
  ErrorBoxesOff quiet;
  HANDLE opened = INVALID_HANDLE_VALUE;
  if (text == NameText::kUtf8) {
    std::wstring wide;
    if (!Widen(name, &wide)) {
      *error = ERROR_NO_UNICODE_TRANSLATION;
      return INVALID_HANDLE_VALUE;
    }
    opened = CreateFileW(wide.c_str(), access, share, nullptr, disposition, flags, nullptr);
  } else {
    opened = CreateFileA(name.c_str(), access, share, nullptr, disposition, flags, nullptr);
  }
  *error = opened == INVALID_HANDLE_VALUE ? GetLastError() : NO_ERROR;
  return opened;
}

// The attributes of `name`, INVALID_FILE_ATTRIBUTES and `*error` when the
// system cannot say.
DWORD AttributesOf(const std::string& name, NameText text, DWORD* error) {
  ErrorBoxesOff quiet;
  WIN32_FILE_ATTRIBUTE_DATA data;
  BOOL ok = FALSE;
  if (text == NameText::kUtf8) {
    std::wstring wide;
    if (!Widen(name, &wide)) {
      *error = ERROR_NO_UNICODE_TRANSLATION;
      return INVALID_FILE_ATTRIBUTES;
    }
    ok = GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &data);
  } else {
    ok = GetFileAttributesExA(name.c_str(), GetFileExInfoStandard, &data);
  }
  *error = ok ? NO_ERROR : GetLastError();
  return ok ? data.dwFileAttributes : INVALID_FILE_ATTRIBUTES;
}

FileIdentity IdentityOf(HANDLE handle) {
  FileIdentity identity;
  BY_HANDLE_FILE_INFORMATION information;
  BOOL ok;
  {
    ErrorBoxesOff quiet;
    ok = GetFileInformationByHandle(handle, &information);
  }
  if (!ok) return identity;
  identity.known = true;
  identity.volume = information.dwVolumeSerialNumber;
  identity.index =
      (static_cast<uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
  return identity;
}

OVERLAPPED At(uint64_t offset) {
  OVERLAPPED where{};
  where.Offset = static_cast<DWORD>(offset);
  where.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return where;
}

}  // namespace

Status File::Open(const std::string& name, const OpenOptions& options) {
  Close();
  if (NameRefused(name)) return BadName("open");
  const DWORD share = options.exclusive ? 0 : kShareAll;
  DWORD disposition = OPEN_EXISTING;  // a file is never truncated by opening
  if (options.existing == OpenOptions::Existing::kCreateIfMissing) disposition = OPEN_ALWAYS;
  if (options.existing == OpenOptions::Existing::kMustNotExist) disposition = CREATE_NEW;
  const bool readWrite = options.access == OpenOptions::Access::kReadWrite;

  DWORD error = NO_ERROR;
  HANDLE opened = Create(name, options.nameText,
                         readWrite ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ, share,
                         disposition, FILE_ATTRIBUTE_NORMAL, &error);
  bool canWrite = readWrite;
  if (opened == INVALID_HANDLE_VALUE && readWrite && options.readOnlyFallback &&
      options.existing != OpenOptions::Existing::kMustNotExist) {
    // Writing refused, or the first call failed for another reason: once
    // more with read access alone, which says whether reading is possible.
    opened = Create(name, options.nameText, GENERIC_READ, share, disposition,
                    FILE_ATTRIBUTE_NORMAL, &error);
    canWrite = false;
  }
  if (opened == INVALID_HANDLE_VALUE) {
    Status failure = Failure("open", error);
    // A folder is refused as access denied; the attributes tell it apart.
    DWORD ignored = NO_ERROR;
    const DWORD attributes = AttributesOf(name, options.nameText, &ignored);
    if (error == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
      failure.kind = FailureKind::kIsFolder;
    return failure;
  }
  {
    ErrorBoxesOff quiet;
    regular_ = GetFileType(opened) == FILE_TYPE_DISK;
  }
  if (readWrite) {
    // Pipes and devices move with the file pointer: it starts at 0.
    LARGE_INTEGER zero{};
    BOOL moved;
    {
      ErrorBoxesOff quiet;
      moved = SetFilePointerEx(opened, zero, nullptr, FILE_BEGIN);
      error = moved ? NO_ERROR : GetLastError();
    }
    if (!moved) {
      ErrorBoxesOff quiet;
      CloseHandle(opened);
      regular_ = false;
      return Failure("open", error);
    }
  }
  handle_ = reinterpret_cast<intptr_t>(opened);
  writable_ = canWrite;
  return Status::Ok();
}


Status File::ReadAt(uint64_t offset, void* into, size_t n, size_t* got) {
  *got = 0;
  if (!IsOpen())
    return OwnFailure("read", FailureKind::kOther, ERROR_INVALID_HANDLE, "the file is not open");
  if (!regular_)
    return OwnFailure("read", FailureKind::kNotSeekable, ERROR_INVALID_FUNCTION,
                      "not a disk file: no positioned reads");
  auto* bytes = static_cast<unsigned char*>(into);
  while (*got < n) {
    const DWORD ask = static_cast<DWORD>(std::min<size_t>(n - *got, kMaxTransfer));
    OVERLAPPED where = At(offset + *got);
    DWORD read = 0;
    DWORD error = NO_ERROR;
    {
      ErrorBoxesOff quiet;
      if (!ReadFile(HandleOf(handle_), bytes + *got, ask, &read, &where)) error = GetLastError();
    }
    if (error == ERROR_HANDLE_EOF) break;
    if (error != NO_ERROR) return Failure("read", error);
    if (read == 0) break;
    *got += read;
  }
  return Status::Ok();
}

Status File::Read(void* into, size_t n, size_t* got) {
  *got = 0;
  if (!IsOpen())
    return OwnFailure("read", FailureKind::kOther, ERROR_INVALID_HANDLE, "the file is not open");
  auto* bytes = static_cast<unsigned char*>(into);
  while (*got < n) {
    const DWORD ask = static_cast<DWORD>(std::min<size_t>(n - *got, kMaxTransfer));
    DWORD read = 0;
    DWORD error = NO_ERROR;
    {
      ErrorBoxesOff quiet;
      if (!ReadFile(HandleOf(handle_), bytes + *got, ask, &read, nullptr)) error = GetLastError();
    }
    if (error == ERROR_HANDLE_EOF || error == ERROR_BROKEN_PIPE) break;  // the end
    if (error != NO_ERROR) return Failure("read", error);
    if (read == 0) break;
    *got += read;
  }
  return Status::Ok();
}

Status File::WriteAll(const uint64_t* offset, const void* bytes, size_t n, size_t* written) {
  size_t ignored = 0;
  size_t& done = written != nullptr ? *written : ignored;
  done = 0;
  if (!IsOpen())
    return OwnFailure("write", FailureKind::kOther, ERROR_INVALID_HANDLE, "the file is not open");
  if (!writable_)
    return OwnFailure("write", FailureKind::kAccessDenied, ERROR_ACCESS_DENIED,
                      "the file is open for reading only");
  if (offset != nullptr && !regular_)
    return OwnFailure("write", FailureKind::kNotSeekable, ERROR_INVALID_FUNCTION,
                      "not a disk file: no positioned writes");
  const auto* from = static_cast<const unsigned char*>(bytes);
  while (done < n) {
    const DWORD ask = static_cast<DWORD>(std::min<size_t>(n - done, kMaxTransfer));
    // The offset travels in the OVERLAPPED structure; without one the write
    // goes to the file's own position.
    OVERLAPPED where = At(offset != nullptr ? *offset + done : 0);
    DWORD put = 0;
    DWORD error = NO_ERROR;
    {
      ErrorBoxesOff quiet;
      if (!WriteFile(HandleOf(handle_), from + done, ask, &put, offset != nullptr ? &where : nullptr))
        error = GetLastError();
    }
    if (error != NO_ERROR) return Failure("write", error);
    if (put == 0) return Failure("write", ERROR_HANDLE_DISK_FULL);  // no room left
    done += put;
  }
  return Status::Ok();
}

Status File::Size(uint64_t* size) const {
  *size = 0;
  if (!IsOpen())
    return OwnFailure("size", FailureKind::kOther, ERROR_INVALID_HANDLE, "the file is not open");
  LARGE_INTEGER value;
  DWORD error = NO_ERROR;
  {
    ErrorBoxesOff quiet;
    if (!GetFileSizeEx(HandleOf(handle_), &value)) error = GetLastError();
  }
  if (error != NO_ERROR) return Failure("size", error);
  *size = static_cast<uint64_t>(value.QuadPart);
  return Status::Ok();
}

Status File::Truncate(uint64_t size) {
  if (!IsOpen())
    return OwnFailure("truncate", FailureKind::kOther, ERROR_INVALID_HANDLE, "the file is not open");
  if (!regular_)
    return OwnFailure("truncate", FailureKind::kNotSeekable, ERROR_INVALID_FUNCTION,
                      "not a disk file");
  // SetEndOfFile cuts at the file pointer.
  LARGE_INTEGER to;
  to.QuadPart = static_cast<LONGLONG>(size);
  DWORD error = NO_ERROR;
  {
    ErrorBoxesOff quiet;
    if (!SetFilePointerEx(HandleOf(handle_), to, nullptr, FILE_BEGIN) ||
        !SetEndOfFile(HandleOf(handle_)))
      error = GetLastError();
  }
  return error == NO_ERROR ? Status::Ok() : Failure("truncate", error);
}

Status File::Sync() {
  if (!IsOpen())
    return OwnFailure("sync", FailureKind::kOther, ERROR_INVALID_HANDLE, "the file is not open");
  if (!regular_ || !writable_) return Status::Ok();  // nothing of ours to write through
  DWORD error = NO_ERROR;
  {
    ErrorBoxesOff quiet;
    if (!FlushFileBuffers(HandleOf(handle_))) error = GetLastError();
  }
  return error == NO_ERROR ? Status::Ok() : Failure("sync", error);
}

FileIdentity File::Identity() const {
  if (!IsOpen()) return FileIdentity{};
  return IdentityOf(HandleOf(handle_));
}

Status File::Close() {
  if (!IsOpen()) return Status::Ok();
  HANDLE handle = HandleOf(handle_);
  handle_ = -1;
  writable_ = false;
  regular_ = false;
  DWORD error = NO_ERROR;
  {
    ErrorBoxesOff quiet;
    if (!CloseHandle(handle)) error = GetLastError();
  }
  return error == NO_ERROR ? Status::Ok() : Failure("close", error);
}

Status CopyRange(File& from, uint64_t fromOffset, File& to, uint64_t toOffset, uint64_t length,
                 CopyMethod* used, const std::function<void(uint64_t done)>& progress) {
  if (used != nullptr) *used = CopyMethod::kNone;
  if (!from.IsOpen() || !to.IsOpen())
    return OwnFailure("copy", FailureKind::kOther, ERROR_INVALID_HANDLE, "the file is not open");
  if (!to.Writable())
    return OwnFailure("copy", FailureKind::kAccessDenied, ERROR_ACCESS_DENIED,
                      "the file is open for reading only");
  if (!from.IsRegular() || !to.IsRegular())
    return OwnFailure("copy", FailureKind::kNotSeekable, ERROR_INVALID_FUNCTION,
                      "not a disk file");
  uint64_t sourceSize = 0;
  Status status = from.Size(&sourceSize);
  if (!status.ok()) return status;
  if (fromOffset > sourceSize || sourceSize - fromOffset < length)
    return OwnFailure("copy", FailureKind::kIo, ERROR_HANDLE_EOF, "unexpected end of the source");
  if (length == 0) return Status::Ok();

  std::vector<unsigned char> buffer(
      static_cast<size_t>(std::min<uint64_t>(length, kCopyBuffer)));
  uint64_t copied = 0;
  while (copied < length) {
    const size_t ask = static_cast<size_t>(std::min<uint64_t>(length - copied, buffer.size()));
    size_t got = 0;
    status = from.ReadAt(fromOffset + copied, buffer.data(), ask, &got);
    if (!status.ok()) return status;
    if (got == 0)
      return OwnFailure("copy", FailureKind::kIo, ERROR_HANDLE_EOF, "unexpected end of the source");
    status = to.WriteAt(toOffset + copied, buffer.data(), got);
    if (!status.ok()) return status;
    copied += got;
    if (progress) progress(copied);
  }
  if (used != nullptr) *used = CopyMethod::kReadWrite;
  return Status::Ok();
}

Status Inspect(const std::string& name, NameText text, PathKind* kind, FileIdentity* identity) {
  *kind = PathKind::kMissing;
  if (identity != nullptr) *identity = FileIdentity{};
  if (NameRefused(name)) return BadName("inspect");
  DWORD error = NO_ERROR;
  const DWORD attributes = AttributesOf(name, text, &error);
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return Status::Ok();
    return Failure("inspect", error);
  }
  const bool folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  *kind = folder ? PathKind::kFolder
          : (attributes & FILE_ATTRIBUTE_DEVICE) != 0 ? PathKind::kOther
                                                      : PathKind::kFile;
  if (identity != nullptr) {
    // No data access at all: this opening does not conflict with any share
    // mode, so a file open elsewhere can still be told apart.
    HANDLE handle = Create(name, text, 0, kShareAll, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, &error);
    if (handle != INVALID_HANDLE_VALUE) {
      *identity = IdentityOf(handle);
      ErrorBoxesOff quiet;
      CloseHandle(handle);
    }
  }
  return Status::Ok();
}

Status RenameFile(const std::string& from, const std::string& to, NameText text, bool replace) {
  if (NameRefused(from) || NameRefused(to)) return BadName("rename");
  const DWORD flags = replace ? MOVEFILE_REPLACE_EXISTING : 0;
  BOOL ok = FALSE;
  DWORD error = NO_ERROR;
  {
    ErrorBoxesOff quiet;
    if (text == NameText::kUtf8) {
      std::wstring wideFrom;
      std::wstring wideTo;
      if (!Widen(from, &wideFrom) || !Widen(to, &wideTo)) return BadName("rename");
      ok = MoveFileExW(wideFrom.c_str(), wideTo.c_str(), flags);
    } else {
      ok = MoveFileExA(from.c_str(), to.c_str(), flags);
    }
    if (!ok) error = GetLastError();
  }
  return ok ? Status::Ok() : Failure("rename", error);
}

Status RemoveFile(const std::string& name, NameText text) {
  if (NameRefused(name)) return BadName("remove");
  BOOL ok = FALSE;
  DWORD error = NO_ERROR;
  {
    ErrorBoxesOff quiet;
    if (text == NameText::kUtf8) {
      std::wstring wide;
      if (!Widen(name, &wide)) return BadName("remove");
      ok = DeleteFileW(wide.c_str());
    } else {
      ok = DeleteFileA(name.c_str());
    }
    if (!ok) error = GetLastError();
  }
  return ok ? Status::Ok() : Failure("remove", error);
}

Status SyncFolder(const std::string& /*folder*/, NameText /*text*/) {
  // A rename is written through with the volume's metadata on Windows.
  return Status::Ok();
}
