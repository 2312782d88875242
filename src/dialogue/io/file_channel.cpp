// FileChannel over one File: the program's single open file, its own
// position for positioned I/O, the name rule of both openings, the test
// seam for failing reads, and every failure recorded in fileError.

#include "dialogue/io/file_channel.h"

#include <cstring>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#endif

#include "dialogue/io/file_channel_codes.h"
#include "dialogue/io/file_channel_testing.h"
#include "wave/file.h"
#include "wave/own_failure_codes.h"

int fileError = 0;

namespace FileChannel {

// A closed channel, a seek on a pipe and a refused name are the core's own
// failures of the same kind, with its codes; the rest are the dialogue's.
#ifdef _WIN32
const OwnFailureCodes kOwnFailureCodes = {kCoreFailureCodes.notOpen, kCoreFailureCodes.notSeekable,
                                          kCoreFailureCodes.badName, ERROR_READ_FAULT,
                                          ERROR_ACCESS_DENIED,       ERROR_NOT_ENOUGH_MEMORY,
                                          ERROR_FILE_INVALID};
#else
const OwnFailureCodes kOwnFailureCodes = {kCoreFailureCodes.notOpen,
                                          kCoreFailureCodes.notSeekable,
                                          kCoreFailureCodes.badName,
                                          EIO,
                                          EACCES,
                                          ENOMEM,
                                          ESTALE};
#endif

int FileErrorOf(const Status& status) {
  if (status.ok()) return 0;
  return status.code != 0 ? status.code : kOwnFailureCodes.readFault;
}

namespace {

File file;
uint64_t position = 0;

// Read failure seam: bytes read since it was set, and the limit.
uint64_t readFailureAfter = kNoReadFailure;
uint64_t bytesReadSinceSeam = 0;

void Fail(int code) { fileError = code != 0 ? code : kOwnFailureCodes.readFault; }

// Records a failed Status; true when it was ok.
bool Check(const Status& status) {
  if (status.ok()) return true;
  fileError = FileErrorOf(status);
  return false;
}

// A name both openings refuse without asking the system: empty, or holding
// a wildcard (legal on POSIX, refused so that a name behaves the same
// everywhere). A name is passed whole, never shortened.
bool NameIsAcceptable(const std::string& name) {
  return !name.empty() && name.find_first_of("*?") == std::string::npos;
}

bool Open(const std::string& name, const OpenOptions& options) {
  Close();
  if (!NameIsAcceptable(name)) {
    Fail(kOwnFailureCodes.refusedName);
    return false;
  }
  position = 0;
  return Check(file.Open(name, options));
}

// A read at the position (disk files) or at the file's own position (pipes
// and devices), through the seam: once its limit is reached, the next
// platform read fails. False (recorded) on a failure; `*got` is what arrived.
bool Read(void* into, size_t n, size_t* got) {
  *got = 0;
  size_t ask = n;
  if (readFailureAfter != kNoReadFailure && n > 0) {
    if (bytesReadSinceSeam >= readFailureAfter) {
      Fail(kOwnFailureCodes.readFault);
      return false;
    }
    const uint64_t left = readFailureAfter - bytesReadSinceSeam;
    if (ask > left) ask = static_cast<size_t>(left);
  }
  const Status status =
      file.IsRegular() ? file.ReadAt(position, into, ask, got) : file.Read(into, ask, got);
  bytesReadSinceSeam += *got;
  if (!Check(status)) return false;
  if (*got == ask && ask < n) {  // the seam cut the read short: the rest fails
    Fail(kOwnFailureCodes.readFault);
    return false;
  }
  return true;
}

bool SeekInternal(uint64_t offset) {
  if (!file.IsOpen()) {
    Fail(kOwnFailureCodes.closed);
    return false;
  }
  if (!file.IsRegular()) {
    Fail(kOwnFailureCodes.notSeekable);
    return false;
  }
  position = offset;
  return true;
}

}  // namespace

bool AcceptsName(const std::string& name) { return NameIsAcceptable(name); }

void FailReadsAfterForTesting(uint64_t bytes) {
  readFailureAfter = bytes;
  bytesReadSinceSeam = 0;
}

bool OpenForTest(const std::string& name) {
  OpenOptions options;
  options.access = OpenOptions::Access::kRead;
  options.existing = OpenOptions::Existing::kMustExist;
  options.exclusive = true;
  return Open(name, options);
}

bool OpenReadWrite(const std::string& name, Creation creation) {
  OpenOptions options;
  options.access = OpenOptions::Access::kReadWrite;
  options.existing = creation == Creation::kCreateIfMissing
                         ? OpenOptions::Existing::kCreateIfMissing
                     : creation == Creation::kMustExist ? OpenOptions::Existing::kMustExist
                                                        : OpenOptions::Existing::kMustNotExist;
  options.exclusive = true;
  options.readOnlyFallback = true;
  return Open(name, options);
}

size_t ReadBytes(void* into, size_t n) {
  if (!file.IsOpen()) {
    Fail(kOwnFailureCodes.closed);
    return 0;
  }
  size_t got = 0;
  if (!Read(into, n, &got)) return 0;
  position += got;
  return got;
}

void Seek(uint64_t offset) { SeekInternal(offset); }

void Close() {
  position = 0;
  if (file.IsOpen()) Check(file.Close());  // releases the lock as well
}

void WriteBytes(const void* bytes, size_t n) {
  size_t written = 0;
  const Status status = file.IsRegular() ? file.WriteAt(position, bytes, n, &written)
                                         : file.Write(bytes, n, &written);
  position += written;
  Check(status);
}

void WriteBytesAt(uint64_t offset, const void* bytes, size_t n) {
  if (SeekInternal(offset)) WriteBytes(bytes, n);
}

void ReadBytesAt(uint64_t offset, void* block, size_t n) {
  if (!SeekInternal(offset)) return;
  size_t got = 0;
  if (!Read(block, n, &got)) return;
  position += got;
  std::memset(static_cast<unsigned char*>(block) + got, 0, n - got);
}

uint64_t Size() {
  uint64_t size = 0;
  return Check(file.Size(&size)) ? size : 0;
}

bool Truncate(uint64_t size) { return Check(file.Truncate(size)); }

FileIdentity Identity() { return file.Identity(); }

bool IsWritable() { return file.Writable(); }

bool Apply(const std::function<Status(File&)>& operation) {
  if (!file.IsOpen()) {
    Fail(kOwnFailureCodes.closed);
    return false;
  }
  return Check(operation(file));
}

}  // namespace FileChannel
