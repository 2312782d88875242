// FileChannel on POSIX: one descriptor, an own position for positioned I/O,
// and flock(2) standing in for the share modes other systems have.
//
// Failure codes kept in fileError are errno values.

#include <cerrno>
#include <climits>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "wave/file_channel.h"
#include "wave/file_channel_testing.h"

int fileError = 0;

namespace FileChannel {
namespace {

int descriptor = -1;
bool writable = false;
bool regular = false;  // positioned I/O and Seek only on regular files
uint64_t position = 0;

// Read failure seam: bytes read since it was set, and the limit.
uint64_t readFailureAfter = kNoReadFailure;
uint64_t bytesReadSinceSeam = 0;

// Linux moves at most about 2 GiB in one read or write; asking for 1 GiB at a
// time keeps every call within that on every system.
constexpr size_t kMaxTransfer = size_t{1} << 30;

void Fail(int code) { fileError = code != 0 ? code : EIO; }

// Names are passed to the system whole. The wildcard characters are refused
// here although POSIX allows them, so that a name behaves the same everywhere.
bool NameIsAcceptable(const std::string& name) {
  return !name.empty() && name.find_first_of("*?") == std::string::npos;
}

// flock is the only exclusion there is: another holder ("would block") makes
// the opening fail; a file system without such locks leaves the file open
// without one.
bool LockExclusively(int fd) {
  for (;;) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno == EINTR) continue;
    return errno != EWOULDBLOCK && errno != EAGAIN;
  }
}

void CloseDescriptor(int fd) {
  // close is not retried after EINTR on Linux: the descriptor is gone.
  if (close(fd) != 0 && errno != EINTR) Fail(errno);
}

// Opens non-blocking so that a FIFO or a terminal can never hold the program
// up, refuses folders, takes the lock, and makes the channel hold the file.
bool Adopt(int fd, bool canWrite) {
  struct stat info;
  if (fstat(fd, &info) != 0) {
    const int code = errno;
    close(fd);
    Fail(code);
    return false;
  }
  if (S_ISDIR(info.st_mode)) {
    close(fd);
    Fail(EISDIR);
    return false;
  }
  if (!LockExclusively(fd)) {
    close(fd);
    Fail(EWOULDBLOCK);
    return false;
  }
  regular = S_ISREG(info.st_mode);
  if (regular) {
    // Regular files never block anyway; plain blocking I/O reads clearer.
    const int flags = fcntl(fd, F_GETFL);
    if (flags != -1) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  }
  descriptor = fd;
  writable = canWrite;
  position = 0;
  return true;
}

int OpenRetrying(const char* name, int flags) {
  for (;;) {
    const int fd = open(name, flags, 0666);
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

// One platform read of at most `n` bytes, through the test seam.
ssize_t PlatformRead(void* into, size_t n, uint64_t at) {
  if (readFailureAfter != kNoReadFailure) {
    if (bytesReadSinceSeam >= readFailureAfter) {
      errno = EIO;
      return -1;
    }
    const uint64_t left = readFailureAfter - bytesReadSinceSeam;
    if (n > left) n = static_cast<size_t>(left);
  }
  const ssize_t got = regular ? pread(descriptor, into, n, static_cast<off_t>(at))
                              : read(descriptor, into, n);
  if (got > 0) bytesReadSinceSeam += static_cast<uint64_t>(got);
  return got;
}

// Reads until `n` bytes, the end of the file or an error. Returns false on an
// error; `*count` is what arrived either way.
bool ReadLoop(void* into, size_t n, size_t* count) {
  *count = 0;
  if (regular && position > static_cast<uint64_t>(LLONG_MAX) - n) {
    Fail(EINVAL);
    return false;
  }
  auto* bytes = static_cast<unsigned char*>(into);
  while (*count < n) {
    const size_t ask = n - *count < kMaxTransfer ? n - *count : kMaxTransfer;
    const ssize_t got = PlatformRead(bytes + *count, ask, position + *count);
    if (got < 0) {
      if (errno == EINTR) continue;
      Fail(errno);
      return false;
    }
    if (got == 0) break;
    *count += static_cast<size_t>(got);
  }
  return true;
}

bool SeekInternal(uint64_t offset) {
  if (descriptor < 0) {
    Fail(EBADF);
    return false;
  }
  if (!regular) {
    Fail(ESPIPE);
    return false;
  }
  position = offset;
  return true;
}

}  // namespace

void FailReadsAfterForTesting(uint64_t bytes) {
  readFailureAfter = bytes;
  bytesReadSinceSeam = 0;
}

bool OpenForTest(const std::string& name) {
  Close();
  if (!NameIsAcceptable(name)) {
    Fail(ENOENT);
    return false;
  }
  const int fd = OpenRetrying(name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    Fail(errno);
    return false;
  }
  return Adopt(fd, false);
}

bool OpenReadWrite(const std::string& name, Creation creation) {
  Close();
  if (!NameIsAcceptable(name)) {
    Fail(ENOENT);
    return false;
  }
  const int common = O_NONBLOCK | O_NOCTTY | O_CLOEXEC;  // never O_TRUNC
  const int create = creation == Creation::kCreateIfMissing ? O_CREAT : 0;
  int fd = OpenRetrying(name.c_str(), O_RDWR | create | common);
  bool canWrite = true;
  if (fd < 0) {
    const int code = errno;
    if (code != EACCES && code != EROFS && code != EPERM) {
      Fail(code);
      return false;
    }
    // Writing refused: a second attempt with read access alone.
    fd = OpenRetrying(name.c_str(), O_RDONLY | common);
    if (fd < 0) {
      Fail(errno);
      return false;
    }
    canWrite = false;
  }
  return Adopt(fd, canWrite);
}

size_t ReadBytes(void* into, size_t n) {
  if (descriptor < 0) {
    Fail(EBADF);
    return 0;
  }
  size_t count = 0;
  if (!ReadLoop(into, n, &count)) return 0;
  position += count;
  return count;
}

void Seek(uint64_t offset) { SeekInternal(offset); }

void Close() {
  if (descriptor < 0) return;
  const int fd = descriptor;
  descriptor = -1;
  writable = false;
  regular = false;
  position = 0;
  CloseDescriptor(fd);  // releases the lock as well
}

void WriteBytes(const void* bytes, size_t n) {
  if (descriptor < 0) {
    Fail(EBADF);
    return;
  }
  if (!writable) {
    Fail(EBADF);
    return;
  }
  if (regular && position > static_cast<uint64_t>(LLONG_MAX) - n) {
    Fail(EFBIG);
    return;
  }
  const auto* from = static_cast<const unsigned char*>(bytes);
  size_t done = 0;
  while (done < n) {
    const size_t ask = n - done < kMaxTransfer ? n - done : kMaxTransfer;
    const ssize_t put = regular
        ? pwrite(descriptor, from + done, ask, static_cast<off_t>(position + done))
        : write(descriptor, from + done, ask);
    if (put < 0) {
      if (errno == EINTR) continue;
      Fail(errno);
      break;
    }
    if (put == 0) {
      Fail(ENOSPC);  // a write that moves nothing will never finish
      break;
    }
    done += static_cast<size_t>(put);
  }
  position += done;
}

void WriteBytesAt(uint64_t offset, const void* bytes, size_t n) {
  if (SeekInternal(offset)) WriteBytes(bytes, n);
}

void ReadBytesAt(uint64_t offset, void* block, size_t n) {
  if (!SeekInternal(offset)) return;
  size_t count = 0;
  if (!ReadLoop(block, n, &count)) return;
  position += count;
  std::memset(static_cast<unsigned char*>(block) + count, 0, n - count);
}

uint64_t Size() {
  struct stat info;
  if (descriptor < 0) {
    Fail(EBADF);
    return 0;
  }
  if (fstat(descriptor, &info) != 0) {
    Fail(errno);
    return 0;
  }
  return info.st_size > 0 ? static_cast<uint64_t>(info.st_size) : 0;
}

bool Truncate(uint64_t size) {
  if (descriptor < 0 || !writable) {
    Fail(EBADF);
    return false;
  }
  if (!regular || size > static_cast<uint64_t>(LLONG_MAX)) {
    Fail(EINVAL);
    return false;
  }
  for (;;) {
    if (ftruncate(descriptor, static_cast<off_t>(size)) == 0) return true;
    if (errno != EINTR) break;
  }
  Fail(errno);
  return false;
}

FileIdentity Identity() {
  FileIdentity identity;
  struct stat info;
  if (descriptor < 0 || fstat(descriptor, &info) != 0) return identity;
  identity.known = true;
  identity.volume = static_cast<uint64_t>(info.st_dev);
  identity.index = static_cast<uint64_t>(info.st_ino);
  return identity;
}

bool IsWritable() { return descriptor >= 0 && writable; }

}  // namespace FileChannel
