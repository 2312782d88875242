// File on the Win32 file functions. A name is 8-bit text in the system's code
// page for the *A functions, or UTF-8 turned into UTF-16 for the *W ones.
// Every file call runs with the system's critical-error and open-file error
// boxes turned off, so that a failure (a drive without a medium, say) is only
// returned, never shown. Positioned I/O on disk files with an OVERLAPPED
// offset; pipes and devices through the file pointer.

#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>

#include "wave/extended_name.h"
#include "wave/file.h"
#include "wave/file_platform.h"
#include "wave/utf16.h"

namespace {

constexpr DWORD kMaxTransfer = 1u << 30;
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

HANDLE HandleOf(intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

// CreateFile in the name's own text; INVALID_HANDLE_VALUE and `*error` on
// failure.
HANDLE Create(const std::string& name, NameText text, DWORD access, DWORD share, DWORD disposition,
              DWORD flags, DWORD* error) {
  ErrorBoxesOff quiet;
  HANDLE opened = INVALID_HANDLE_VALUE;
  if (text == NameText::kUtf8) {
    const auto wide = Utf8ToUtf16(name);
    if (!wide) {
      *error = ERROR_NO_UNICODE_TRANSLATION;
      return INVALID_HANDLE_VALUE;
    }
    opened = CreateFileW(ExtendedName(*wide).c_str(), access, share, nullptr, disposition, flags,
                         nullptr);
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
    const auto wide = Utf8ToUtf16(name);
    if (!wide) {
      *error = ERROR_NO_UNICODE_TRANSLATION;
      return INVALID_FILE_ATTRIBUTES;
    }
    ok = GetFileAttributesExW(ExtendedName(*wide).c_str(), GetFileExInfoStandard, &data);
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

Status File::SystemOpen(const std::string& name, const OpenOptions& options) {
  const DWORD share = options.exclusive ? 0 : options.shared ? FILE_SHARE_READ : kShareAll;
  DWORD disposition = OPEN_EXISTING;  // a file is never truncated by opening
  if (options.existing == OpenOptions::Existing::kCreateIfMissing) disposition = OPEN_ALWAYS;
  if (options.existing == OpenOptions::Existing::kMustNotExist) disposition = CREATE_NEW;
  const bool readWrite = options.access == OpenOptions::Access::kReadWrite;

  DWORD error = NO_ERROR;
  HANDLE opened =
      Create(name, options.nameText, readWrite ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ, share,
             disposition, FILE_ATTRIBUTE_NORMAL, &error);
  bool canWrite = readWrite;
  if (opened == INVALID_HANDLE_VALUE && readWrite && options.readOnlyFallback &&
      options.existing != OpenOptions::Existing::kMustNotExist) {
    // Writing refused, or the first call failed for another reason: once
    // more with read access alone, which says whether reading is possible.
    opened = Create(name, options.nameText, GENERIC_READ, share, disposition, FILE_ATTRIBUTE_NORMAL,
                    &error);
    canWrite = false;
  }
  if (opened == INVALID_HANDLE_VALUE) {
    Status failure = SystemFailure("open", static_cast<int>(error));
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
      return SystemFailure("open", static_cast<int>(error));
    }
  }
  handle_ = reinterpret_cast<intptr_t>(opened);
  writable_ = canWrite;
  return Status::Ok();
}

Status File::SystemOpenDuplicate(std::FILE* stream) {
  const auto original = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  HANDLE copy = INVALID_HANDLE_VALUE;
  BOOL ok;
  DWORD error = NO_ERROR;
  {
    ErrorBoxesOff quiet;
    ok = original != INVALID_HANDLE_VALUE &&
         DuplicateHandle(GetCurrentProcess(), original, GetCurrentProcess(), &copy, 0, FALSE,
                         DUPLICATE_SAME_ACCESS);
    error = ok                                 ? NO_ERROR
            : original == INVALID_HANDLE_VALUE ? ERROR_INVALID_HANDLE
                                               : GetLastError();
    if (ok) regular_ = GetFileType(copy) == FILE_TYPE_DISK;
  }
  if (!ok) return SystemFailure("open", static_cast<int>(error));
  handle_ = reinterpret_cast<intptr_t>(copy);
  writable_ = false;
  return Status::Ok();
}

Status File::SystemReadAt(uint64_t offset, void* into, size_t n, size_t* got) {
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
    if (error != NO_ERROR) return SystemFailure("read", static_cast<int>(error));
    if (read == 0) break;
    *got += read;
  }
  return Status::Ok();
}

Status File::SystemRead(void* into, size_t n, size_t* got) {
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
    if (error != NO_ERROR) return SystemFailure("read", static_cast<int>(error));
    if (read == 0) break;
    *got += read;
    // A pipe's writer may send the rest much later, or never.
    if (!regular_) break;
  }
  return Status::Ok();
}

Status File::SystemWrite(const uint64_t* offset, const void* bytes, size_t n, size_t* written) {
  size_t& done = *written;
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
      if (!WriteFile(HandleOf(handle_), from + done, ask, &put,
                     offset != nullptr ? &where : nullptr))
        error = GetLastError();
    }
    if (error != NO_ERROR) return SystemFailure("write", static_cast<int>(error));
    if (put == 0) return SystemFailure("write", ERROR_HANDLE_DISK_FULL);  // no room left
    done += put;
  }
  return Status::Ok();
}

Status File::SystemWriteOnce(uint64_t offset, const void* bytes, size_t n, size_t* written) {
  OVERLAPPED where = At(offset);
  DWORD put = 0;
  DWORD error = NO_ERROR;
  {
    ErrorBoxesOff quiet;
    if (!WriteFile(HandleOf(handle_), bytes, static_cast<DWORD>(n), &put, &where))
      error = GetLastError();
  }
  if (error != NO_ERROR) return SystemFailure("write", static_cast<int>(error));
  *written = put;
  if (put != n) return SystemFailure("write", ERROR_HANDLE_DISK_FULL);  // the rest found no room
  return Status::Ok();
}

Status File::SystemSize(uint64_t* size) const {
  LARGE_INTEGER value;
  DWORD error = NO_ERROR;
  {
    ErrorBoxesOff quiet;
    if (!GetFileSizeEx(HandleOf(handle_), &value)) error = GetLastError();
  }
  if (error != NO_ERROR) return SystemFailure("size", static_cast<int>(error));
  *size = static_cast<uint64_t>(value.QuadPart);
  return Status::Ok();
}

Status File::SystemTruncate(uint64_t size) {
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
  return error == NO_ERROR ? Status::Ok() : SystemFailure("truncate", static_cast<int>(error));
}

Status File::SystemSync(bool /*dataOnly*/) {
  if (!regular_ || !writable_) return Status::Ok();  // nothing of ours to write through
  DWORD error = NO_ERROR;
  {
    ErrorBoxesOff quiet;
    if (!FlushFileBuffers(HandleOf(handle_))) error = GetLastError();
  }
  return error == NO_ERROR ? Status::Ok() : SystemFailure("sync", static_cast<int>(error));
}

// FlushFileBuffers of a volume's own handle would flush the whole volume,
// but opening a volume takes administrator rights: the file itself is
// flushed instead.
Status File::SystemSyncFileSystem() { return SystemSync(false); }

bool File::SyncFileSystemCoversOtherFiles() { return false; }

// No volume flush without administrator rights (above): every file is
// flushed alone.
bool File::SystemSyncFileSystemCovers() const { return false; }

// FlushFileBuffers of the file itself follows; there is no way to start
// its writes early without waiting for them.
Status File::SystemStartWriteback() { return Status::Ok(); }

FileIdentity File::Identity() const {
  if (!IsOpen()) return FileIdentity{};
  return IdentityOf(HandleOf(handle_));
}

Status File::SystemStamp(FileStamp* stamp) const {
  BY_HANDLE_FILE_INFORMATION information;
  DWORD error = NO_ERROR;
  {
    ErrorBoxesOff quiet;
    if (!GetFileInformationByHandle(HandleOf(handle_), &information)) error = GetLastError();
  }
  if (error != NO_ERROR) return SystemFailure("stamp", static_cast<int>(error));
  stamp->size = (static_cast<uint64_t>(information.nFileSizeHigh) << 32) | information.nFileSizeLow;
  stamp->modified = (static_cast<uint64_t>(information.ftLastWriteTime.dwHighDateTime) << 32) |
                    information.ftLastWriteTime.dwLowDateTime;
  stamp->links = information.nNumberOfLinks;
  return Status::Ok();
}

Status File::SystemTakeAccessOf(const std::string& /*model*/, NameText /*text*/) {
  // A file made in the folder gets the folder's inherited access, as the
  // replaced one did; a read-only one is never replaced.
  return Status::Ok();
}

Status File::SystemUnlock() {
  // The share mode of the opening is the only hold there is, and it cannot
  // be given up short of closing the handle.
  return Status::Ok();
}

Status File::SystemClose(intptr_t handle) {
  ErrorBoxesOff quiet;
  if (CloseHandle(HandleOf(handle))) return Status::Ok();
  return SystemFailure("close", static_cast<int>(GetLastError()));
}

Status SystemCopy(File& /*from*/, uint64_t /*fromOffset*/, uint64_t /*sourceSize*/, File& /*to*/,
                  uint64_t /*toOffset*/, uint64_t /*destinationSize*/, uint64_t /*length*/,
                  uint64_t* /*copied*/, CopyMethod* /*method*/,
                  const std::function<void(uint64_t done)>& /*progress*/) {
  // No copy of a range between two open files here: the caller reads and
  // writes.
  return Status::Ok();
}

Status SystemInspect(const std::string& name, NameText text, PathKind* kind,
                     FileIdentity* identity) {
  DWORD error = NO_ERROR;
  const DWORD attributes = AttributesOf(name, text, &error);
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return Status::Ok();
    return SystemFailure("inspect", static_cast<int>(error));
  }
  const bool folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  *kind = folder                                      ? PathKind::kFolder
          : (attributes & FILE_ATTRIBUTE_DEVICE) != 0 ? PathKind::kOther
                                                      : PathKind::kFile;
  if (identity != nullptr) {
    // No data access at all: this opening does not conflict with any share
    // mode, so a file open elsewhere can still be told apart.
    HANDLE handle =
        Create(name, text, 0, kShareAll, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, &error);
    if (handle != INVALID_HANDLE_VALUE) {
      *identity = IdentityOf(handle);
      ErrorBoxesOff quiet;
      CloseHandle(handle);
    }
  }
  return Status::Ok();
}

Status SystemRename(const std::string& from, const std::string& to, NameText text, bool replace) {
  const DWORD flags = replace ? MOVEFILE_REPLACE_EXISTING : 0;
  BOOL ok = FALSE;
  DWORD error = NO_ERROR;
  {
    ErrorBoxesOff quiet;
    if (text == NameText::kUtf8) {
      const auto wideFrom = Utf8ToUtf16(from);
      const auto wideTo = Utf8ToUtf16(to);
      if (!wideFrom || !wideTo) return SystemFailure("rename", ERROR_NO_UNICODE_TRANSLATION);
      ok = MoveFileExW(ExtendedName(*wideFrom).c_str(), ExtendedName(*wideTo).c_str(), flags);
    } else {
      ok = MoveFileExA(from.c_str(), to.c_str(), flags);
    }
    if (!ok) error = GetLastError();
  }
  return ok ? Status::Ok() : SystemFailure("rename", static_cast<int>(error));
}

Status SystemResolveLinks(const std::string& /*name*/, NameText /*text*/,
                          std::string* /*resolved*/) {
  // The name as given: ResolveLinks has already put it in `*resolved`.
  return Status::Ok();
}

// One call on `name` in the form `text` says (UTF-8 through its wide and
// extended-length form, else the ANSI code page), with no error box; its
// failure named `operation`.
template <typename WideCall, typename AnsiCall>
Status CallOnName(const char* operation, const std::string& name, NameText text, WideCall wideCall,
                  AnsiCall ansiCall) {
  BOOL ok = FALSE;
  DWORD error = NO_ERROR;
  {
    ErrorBoxesOff quiet;
    if (text == NameText::kUtf8) {
      const auto wide = Utf8ToUtf16(name);
      if (!wide) return SystemFailure(operation, ERROR_NO_UNICODE_TRANSLATION);
      ok = wideCall(ExtendedName(*wide).c_str());
    } else {
      ok = ansiCall(name.c_str());
    }
    if (!ok) error = GetLastError();
  }
  return ok ? Status::Ok() : SystemFailure(operation, static_cast<int>(error));
}

Status SystemRemove(const std::string& name, NameText text) {
  return CallOnName(
      "remove", name, text, [](const wchar_t* wide) { return DeleteFileW(wide); },
      [](const char* ansi) { return DeleteFileA(ansi); });
}

Status SystemMakeFolder(const std::string& folder, NameText text) {
  return CallOnName(
      "make folder", folder, text,
      [](const wchar_t* wide) { return CreateDirectoryW(wide, nullptr); },
      [](const char* ansi) { return CreateDirectoryA(ansi, nullptr); });
}

Status SystemSyncFolder(const std::string& /*folder*/, NameText /*text*/) {
  // A rename is written through with the volume's metadata on Windows.
  return Status::Ok();
}

std::string SystemNameAsCompared(const std::string& name, NameText text) {
  std::wstring wide;
  if (text == NameText::kUtf8) {
    wide = Utf8ToUtf16Replacing(name);
  } else {
    const int size =
        MultiByteToWideChar(CP_ACP, 0, name.data(), static_cast<int>(name.size()), nullptr, 0);
    wide.assign(static_cast<size_t>(size), L'\0');
    MultiByteToWideChar(CP_ACP, 0, name.data(), static_cast<int>(name.size()), wide.data(), size);
  }
  // The invariant locale's upper case without linguistic rules is the
  // system's own table, the one CompareStringOrdinal ignores case by.
  std::wstring upper(wide.size(), L'\0');
  const int length = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, wide.data(),
                                   static_cast<int>(wide.size()), upper.data(),
                                   static_cast<int>(upper.size()), nullptr, nullptr, 0);
  if (length <= 0) return name;
  upper.resize(static_cast<size_t>(length));
  return Utf16ToUtf8(upper);
}

std::string SystemExactFolderName(const std::string& folder, NameText text) {
  if (text != NameText::kUtf8) return folder;
  const auto wide = Utf8ToUtf16(folder);
  if (!wide) return folder;
  const std::wstring exact = ExactName(*wide);
  return exact.empty() ? folder : Utf16ToUtf8(exact);
}
