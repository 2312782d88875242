// FileChannel on the Win32 file functions. The two openings are CreateFileA
// with share mode 0, so nobody else may have the file open while the channel
// holds it. Every file call runs with the system's critical-error and
// open-file error boxes turned off, so a failure is only recorded.
//
// Failure codes kept in fileError are Win32 error codes.

#include <windows.h>

#include <algorithm>
#include <cstring>

#include "wave/file_channel.h"
#include "wave/file_channel_testing.h"

int fileError = 0;

namespace FileChannel {
namespace {

HANDLE handle = INVALID_HANDLE_VALUE;
bool writable = false;

// Read failure seam: bytes read since it was set, and the limit.
uint64_t readFailureAfter = kNoReadFailure;
uint64_t bytesReadSinceSeam = 0;

// The most one ReadFile or WriteFile call is asked to move; larger transfers
// take several calls.
constexpr DWORD kMaxTransfer = 1u << 30;

// Turns the system's error boxes off for one file call and puts the previous
// error mode back after it.
class ErrorBoxesOff {
 public:
  ErrorBoxesOff() : previous_(SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX)) {}
  ~ErrorBoxesOff() { SetErrorMode(previous_); }
  ErrorBoxesOff(const ErrorBoxesOff&) = delete;
  ErrorBoxesOff& operator=(const ErrorBoxesOff&) = delete;

 private:
  UINT previous_;
};

void Fail(DWORD code) { fileError = code != 0 ? static_cast<int>(code) : -1; }

bool IsOpen() { return handle != INVALID_HANDLE_VALUE; }

// A name the openings refuse before any system call: empty, holding a
// wildcard, or holding a NUL byte (the system would see a shorter name and
// open another file). A long name is passed whole.
bool NameAcceptable(const std::string& name) {
  return !name.empty() && name.find_first_of(std::string("*?\0", 3)) == std::string::npos;
}

HANDLE Create(const std::string& name, DWORD access, DWORD disposition, DWORD* error) {
  ErrorBoxesOff quiet;
  HANDLE opened = CreateFileA(name.c_str(), access, 0, nullptr, disposition,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  *error = opened == INVALID_HANDLE_VALUE ? GetLastError() : NO_ERROR;
  return opened;
}

// Moves the file pointer from the start; NO_ERROR on success, else the error.
// The low dword alone cannot tell a failure from a valid offset, so the last
// error decides.
DWORD MovePointer(uint64_t offset) {
  LONG high = static_cast<LONG>(static_cast<uint32_t>(offset >> 32));
  ErrorBoxesOff quiet;
  SetLastError(NO_ERROR);
  const DWORD low =
      SetFilePointer(handle, static_cast<LONG>(static_cast<uint32_t>(offset)), &high, FILE_BEGIN);
  return low == INVALID_SET_FILE_POINTER ? GetLastError() : NO_ERROR;
}

uint64_t CurrentPosition() {
  LONG high = 0;
  ErrorBoxesOff quiet;
  const DWORD low = SetFilePointer(handle, 0, &high, FILE_CURRENT);
  return (static_cast<uint64_t>(static_cast<uint32_t>(high)) << 32) | low;
}

bool IsDiskFile() {
  ErrorBoxesOff quiet;
  return GetFileType(handle) == FILE_TYPE_DISK;
}

// Seek's work; false (failure recorded) when the position was not set.
bool SeekTo(uint64_t offset) {
  if (!IsOpen()) {
    Fail(ERROR_INVALID_HANDLE);
    return false;
  }
  if (!IsDiskFile()) {
    Fail(ERROR_INVALID_FUNCTION);
    return false;
  }
  const DWORD error = MovePointer(offset);
  if (error != NO_ERROR) {
    Fail(error);
    return false;
  }
  return true;
}

// One ReadFile of at most `n` bytes, through the test seam. NO_ERROR or the
// error.
DWORD PlatformRead(void* into, DWORD n, DWORD* read) {
  *read = 0;
  if (readFailureAfter != kNoReadFailure) {
    if (bytesReadSinceSeam >= readFailureAfter) return ERROR_READ_FAULT;
    const uint64_t left = readFailureAfter - bytesReadSinceSeam;
    if (n > left) n = static_cast<DWORD>(left);
  }
  DWORD error = NO_ERROR;
  {
    ErrorBoxesOff quiet;
    if (!ReadFile(handle, into, n, read, nullptr)) error = GetLastError();
  }
  bytesReadSinceSeam += *read;
  return error;
}

// Reads until `n` bytes, the end of the file or an error. Returns false (the
// failure recorded) on an error; *got is the count read.
bool ReadLoop(void* into, size_t n, size_t* got) {
  *got = 0;
  if (!IsOpen()) {
    Fail(ERROR_INVALID_HANDLE);
    return false;
  }
  auto* bytes = static_cast<unsigned char*>(into);
  while (*got < n) {
    const DWORD ask = static_cast<DWORD>(std::min<size_t>(n - *got, kMaxTransfer));
    DWORD read = 0;
    const DWORD error = PlatformRead(bytes + *got, ask, &read);
    if (error == ERROR_HANDLE_EOF || error == ERROR_BROKEN_PIPE) break;  // the end
    if (error != NO_ERROR) {
      Fail(error);
      return false;
    }
    if (read == 0) break;
    *got += read;
  }
  return true;
}

}  // namespace

void FailReadsAfterForTesting(uint64_t bytes) {
  readFailureAfter = bytes;
  bytesReadSinceSeam = 0;
}

bool OpenForTest(const std::string& name) {
  Close();
  if (!NameAcceptable(name)) {
    Fail(ERROR_INVALID_NAME);
    return false;
  }
  DWORD error = NO_ERROR;
  HANDLE opened = Create(name, GENERIC_READ, OPEN_EXISTING, &error);
  if (opened == INVALID_HANDLE_VALUE) {
    Fail(error);
    return false;
  }
  handle = opened;
  writable = false;
  return true;
}

bool OpenReadWrite(const std::string& name, Creation creation) {
  Close();
  if (!NameAcceptable(name)) {
    Fail(ERROR_INVALID_NAME);
    return false;
  }
  // An input must not come into being just because it was looked at.
  const DWORD disposition = creation == Creation::kMustExist ? OPEN_EXISTING : OPEN_ALWAYS;
  DWORD error = NO_ERROR;
  HANDLE opened = Create(name, GENERIC_READ | GENERIC_WRITE, disposition, &error);
  const bool canWrite = opened != INVALID_HANDLE_VALUE;
  if (!canWrite) opened = Create(name, GENERIC_READ, disposition, &error);
  if (opened == INVALID_HANDLE_VALUE) {
    Fail(error);
    return false;
  }
  handle = opened;
  writable = canWrite;
  error = MovePointer(0);
  if (error != NO_ERROR) {
    Close();
    Fail(error);
    return false;
  }
  return true;
}

size_t ReadBytes(void* into, size_t n) {
  size_t got = 0;
  return ReadLoop(into, n, &got) ? got : 0;
}

void Seek(uint64_t offset) { SeekTo(offset); }

void Close() {
  if (!IsOpen()) return;
  {
    ErrorBoxesOff quiet;
    CloseHandle(handle);
  }
  handle = INVALID_HANDLE_VALUE;
  writable = false;
}

void WriteBytes(const void* bytes, size_t n) {
  if (!IsOpen()) {
    Fail(ERROR_INVALID_HANDLE);
    return;
  }
  if (!writable) {
    Fail(ERROR_ACCESS_DENIED);
    return;
  }
  const auto* from = static_cast<const unsigned char*>(bytes);
  size_t done = 0;
  while (done < n) {
    const DWORD ask = static_cast<DWORD>(std::min<size_t>(n - done, kMaxTransfer));
    DWORD written = 0;
    DWORD error = NO_ERROR;
    {
      ErrorBoxesOff quiet;
      if (!WriteFile(handle, from + done, ask, &written, nullptr)) error = GetLastError();
    }
    if (error != NO_ERROR) {
      Fail(error);
      return;
    }
    if (written == 0) {  // a short write: no room left
      Fail(ERROR_HANDLE_DISK_FULL);
      return;
    }
    done += written;
  }
}

void WriteBytesAt(uint64_t offset, const void* bytes, size_t n) {
  if (SeekTo(offset)) WriteBytes(bytes, n);
}

void ReadBytesAt(uint64_t offset, void* block, size_t n) {
  if (!SeekTo(offset)) return;
  size_t got = 0;
  if (!ReadLoop(block, n, &got)) return;
  std::memset(static_cast<unsigned char*>(block) + got, 0, n - got);
}

uint64_t Size() {
  if (!IsOpen()) {
    Fail(ERROR_INVALID_HANDLE);
    return 0;
  }
  LARGE_INTEGER size;
  DWORD error = NO_ERROR;
  {
    ErrorBoxesOff quiet;
    if (!GetFileSizeEx(handle, &size)) error = GetLastError();
  }
  if (error != NO_ERROR) {
    Fail(error);
    return 0;
  }
  return static_cast<uint64_t>(size.QuadPart);
}

bool Truncate(uint64_t size) {
  // SetEndOfFile cuts at the file pointer; the position is put back after.
  const uint64_t position = CurrentPosition();
  if (!SeekTo(size)) return false;
  DWORD error = NO_ERROR;
  {
    ErrorBoxesOff quiet;
    if (!SetEndOfFile(handle)) error = GetLastError();
  }
  MovePointer(position);
  if (error != NO_ERROR) {
    Fail(error);
    return false;
  }
  return true;
}

FileIdentity Identity() {
  FileIdentity identity;
  if (!IsOpen()) return identity;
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

bool IsWritable() { return IsOpen() && writable; }

}  // namespace FileChannel
