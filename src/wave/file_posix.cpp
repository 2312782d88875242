// File on POSIX: a descriptor opened with O_CLOEXEC and O_NOCTTY, and
// without blocking so that a FIFO or a terminal never holds the caller up;
// flock(2) stands in for the share modes other systems have. Positioned I/O
// with pread and pwrite, at most 1 GiB per call (Linux moves at most about
// 2 GiB in one call), every call retried after EINTR.

#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "wave/file.h"

namespace {

constexpr size_t kMaxTransfer = size_t{1} << 30;
// Writes go in pieces of this size, as cp writes. Linux takes one write of
// hundreds of MiB into the page cache several times slower than the same
// bytes in pieces: 800 MiB from one block took 1.8-2.2 s in one write and
// 0.23-0.27 s in 128 KiB pieces.
constexpr size_t kWritePiece = size_t{128} << 10;
// The read/write loop of CopyRange moves this much per call.
constexpr size_t kCopyBuffer = size_t{4} << 20;
constexpr uint64_t kLargestOffset = static_cast<uint64_t>(LLONG_MAX);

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

std::string ReasonOf(int code) {
  char buffer[256];
  // The GNU strerror_r: returns the text, which need not be in `buffer`.
  return strerror_r(code, buffer, sizeof buffer);
}

Status Failure(const char* operation, int code) {
  if (code == 0) code = EIO;
  return {KindOf(code), code, operation, ReasonOf(code)};
}

Status OwnFailure(const char* operation, FailureKind kind, int code, const char* reason) {
  return {kind, code, operation, reason};
}

int Descriptor(intptr_t handle) { return static_cast<int>(handle); }

int OpenRetrying(const char* name, int flags) {
  for (;;) {
    const int fd = open(name, flags, 0666);
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

// Only another holder of the lock ("would block") refuses the opening: a
// file system without such locks leaves the file open without one.
bool LockRefused(int fd) {
  for (;;) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return false;
    if (errno == EINTR) continue;
    return errno == EWOULDBLOCK || errno == EAGAIN;
  }
}

bool NameRefused(const std::string& name) {
  return name.empty() || name.find('\0') != std::string::npos;
}

Status BadName(const char* operation) {
  return OwnFailure(operation, FailureKind::kBadName, ENOENT, "empty name or a NUL byte in it");
}

}  // namespace

Status File::Open(const std::string& name, const OpenOptions& options) {
  Close();
  if (NameRefused(name)) return BadName("open");
  const int common = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;  // never O_TRUNC
  int existing = 0;
  if (options.existing == OpenOptions::Existing::kCreateIfMissing) existing = O_CREAT;
  if (options.existing == OpenOptions::Existing::kMustNotExist) existing = O_CREAT | O_EXCL;
  const bool readWrite = options.access == OpenOptions::Access::kReadWrite;

  int flags = (readWrite ? O_RDWR : O_RDONLY) | existing | common;
  int fd = OpenRetrying(name.c_str(), flags);
  bool canWrite = readWrite;
  if (fd < 0) {
    const int code = errno;
    const bool refused = code == EACCES || code == EROFS || code == EPERM;
    if (!readWrite || !options.readOnlyFallback || !refused ||
        options.existing == OpenOptions::Existing::kMustNotExist)
      return Failure("open", code);
    // Writing refused: a second attempt with read access alone.
    flags = O_RDONLY | common;
    fd = OpenRetrying(name.c_str(), flags);
    if (fd < 0) return Failure("open", errno);
    canWrite = false;
  }

  struct stat info;
  if (fstat(fd, &info) != 0) {
    const int code = errno;
    close(fd);
    return Failure("open", code);
  }
  if (S_ISDIR(info.st_mode)) {
    close(fd);
    return Failure("open", EISDIR);
  }
  if (options.exclusive && LockRefused(fd)) {
    close(fd);
    return OwnFailure("open", FailureKind::kInUse, EWOULDBLOCK,
                      "the file is in use by another program");
  }
  regular_ = S_ISREG(info.st_mode);
  // Regular files never block anyway; plain blocking I/O reads clearer. The
  // flags are the opening's own, so no F_GETFL is needed (F_SETFL changes
  // only the status flags among them).
  if (regular_) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  handle_ = fd;
  writable_ = canWrite;
  identity_ = {true, static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
  return Status::Ok();
}


Status File::ReadAt(uint64_t offset, void* into, size_t n, size_t* got) {
  *got = 0;
  if (!IsOpen()) return OwnFailure("read", FailureKind::kOther, EBADF, "the file is not open");
  if (!regular_) return Failure("read", ESPIPE);
  if (offset > kLargestOffset - n)
    return OwnFailure("read", FailureKind::kTooLarge, EINVAL, "offset beyond the largest file");
  auto* bytes = static_cast<unsigned char*>(into);
  while (*got < n) {
    const size_t ask = n - *got < kMaxTransfer ? n - *got : kMaxTransfer;
    const ssize_t count =
        pread(Descriptor(handle_), bytes + *got, ask, static_cast<off_t>(offset + *got));
    if (count < 0) {
      if (errno == EINTR) continue;
      return Failure("read", errno);
    }
    if (count == 0) break;
    *got += static_cast<size_t>(count);
  }
  return Status::Ok();
}

Status File::Read(void* into, size_t n, size_t* got) {
  *got = 0;
  if (!IsOpen()) return OwnFailure("read", FailureKind::kOther, EBADF, "the file is not open");
  auto* bytes = static_cast<unsigned char*>(into);
  while (*got < n) {
    const size_t ask = n - *got < kMaxTransfer ? n - *got : kMaxTransfer;
    const ssize_t count = read(Descriptor(handle_), bytes + *got, ask);
    if (count < 0) {
      if (errno == EINTR) continue;
      // A pipe or device without data right now: what arrived is all there is.
      if ((errno == EAGAIN || errno == EWOULDBLOCK) && *got > 0) break;
      return Failure("read", errno);
    }
    if (count == 0) break;
    *got += static_cast<size_t>(count);
  }
  return Status::Ok();
}

Status File::WriteAll(const uint64_t* offset, const void* bytes, size_t n, size_t* written) {
  size_t ignored = 0;
  size_t& done = written != nullptr ? *written : ignored;
  done = 0;
  if (!IsOpen()) return OwnFailure("write", FailureKind::kOther, EBADF, "the file is not open");
  if (!writable_)
    return OwnFailure("write", FailureKind::kAccessDenied, EBADF, "the file is open for reading only");
  if (offset != nullptr && !regular_) return Failure("write", ESPIPE);
  if (offset != nullptr && *offset > kLargestOffset - n)
    return OwnFailure("write", FailureKind::kTooLarge, EFBIG, "offset beyond the largest file");
  const auto* from = static_cast<const unsigned char*>(bytes);
  while (done < n) {
    const size_t ask = n - done < kWritePiece ? n - done : kWritePiece;
    const ssize_t put =
        offset != nullptr
            ? pwrite(Descriptor(handle_), from + done, ask, static_cast<off_t>(*offset + done))
            : write(Descriptor(handle_), from + done, ask);
    if (put < 0) {
      if (errno == EINTR) continue;
      return Failure("write", errno);
    }
    if (put == 0) return Failure("write", ENOSPC);  // a write that moves nothing never ends
    done += static_cast<size_t>(put);
  }
  return Status::Ok();
}

Status File::Size(uint64_t* size) const {
  *size = 0;
  if (!IsOpen()) return OwnFailure("size", FailureKind::kOther, EBADF, "the file is not open");
  struct stat info;
  if (fstat(Descriptor(handle_), &info) != 0) return Failure("size", errno);
  *size = info.st_size > 0 ? static_cast<uint64_t>(info.st_size) : 0;
  return Status::Ok();
}

Status File::Truncate(uint64_t size) {
  if (!IsOpen() || !writable_)
    return OwnFailure("truncate", FailureKind::kAccessDenied, EBADF,
                      "the file is not open for writing");
  if (!regular_ || size > kLargestOffset)
    return OwnFailure("truncate", FailureKind::kOther, EINVAL, "not a regular file, or too large");
  for (;;) {
    if (ftruncate(Descriptor(handle_), static_cast<off_t>(size)) == 0) return Status::Ok();
    if (errno != EINTR) return Failure("truncate", errno);
  }
}

Status File::Sync() {
  if (!IsOpen()) return OwnFailure("sync", FailureKind::kOther, EBADF, "the file is not open");
  for (;;) {
    if (fsync(Descriptor(handle_)) == 0) return Status::Ok();
    if (errno == EINVAL) return Status::Ok();  // a pipe or device: nothing to write through
    if (errno != EINTR) return Failure("sync", errno);
  }
}

FileIdentity File::Identity() const { return IsOpen() ? identity_ : FileIdentity{}; }

Status File::Close() {
  if (!IsOpen()) return Status::Ok();
  const int fd = Descriptor(handle_);
  handle_ = -1;
  writable_ = false;
  regular_ = false;
  identity_ = {};
  // close is not retried after EINTR on Linux: the descriptor is gone.
  if (close(fd) != 0 && errno != EINTR) return Failure("close", errno);
  return Status::Ok();  // the lock goes with the descriptor
}

namespace {

// The extents shared by both files: whole files through FICLONE, block
// aligned ranges through FICLONERANGE. False when the file system cannot.
bool Clone(int from, uint64_t fromOffset, uint64_t sourceSize, int to, uint64_t toOffset,
           uint64_t length, uint64_t destinationSize) {
  if (length == 0) return false;
  if (fromOffset == 0 && toOffset == 0 && length == sourceSize && destinationSize == 0)
    return ioctl(to, FICLONE, from) == 0;
  struct stat info;
  if (fstat(to, &info) != 0 || info.st_blksize <= 0) return false;
  const uint64_t block = static_cast<uint64_t>(info.st_blksize);
  // The range may end at the end of the source instead of on a block edge.
  const bool endAligned = length % block == 0 || fromOffset + length == sourceSize;
  if (fromOffset % block != 0 || toOffset % block != 0 || !endAligned) return false;
  file_clone_range range{};
  range.src_fd = from;
  range.src_offset = fromOffset;
  range.src_length = length;
  range.dest_offset = toOffset;
  return ioctl(to, FICLONERANGE, &range) == 0;
}

// copy_file_range until done; `*copied` counts what it moved. False with
// `*unsupported` when the kernel or the file systems cannot do it, so that
// the caller goes on with the read/write loop.
Status CopyInKernel(int from, uint64_t fromOffset, int to, uint64_t toOffset, uint64_t length,
                    uint64_t* copied, bool* unsupported,
                    const std::function<void(uint64_t)>& progress) {
  *unsupported = false;
  while (*copied < length) {
    auto in = static_cast<off_t>(fromOffset + *copied);
    auto out = static_cast<off_t>(toOffset + *copied);
    const uint64_t left = length - *copied;
    const size_t ask = left < kMaxTransfer ? static_cast<size_t>(left) : kMaxTransfer;
    const ssize_t moved = copy_file_range(from, &in, to, &out, ask, 0);
    if (moved < 0) {
      if (errno == EINTR) continue;
      if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP ||
          errno == ENOTSUP) {
        *unsupported = true;
        return Status::Ok();
      }
      return Failure("copy", errno);
    }
    if (moved == 0) return OwnFailure("copy", FailureKind::kIo, EIO, "unexpected end of the source");
    *copied += static_cast<uint64_t>(moved);
    if (progress) progress(*copied);
  }
  return Status::Ok();
}

}  // namespace

Status CopyRange(File& from, uint64_t fromOffset, File& to, uint64_t toOffset, uint64_t length,
                 CopyMethod* used, const std::function<void(uint64_t done)>& progress) {
  if (used != nullptr) *used = CopyMethod::kNone;
  if (!from.IsOpen() || !to.IsOpen())
    return OwnFailure("copy", FailureKind::kOther, EBADF, "the file is not open");
  if (!to.Writable())
    return OwnFailure("copy", FailureKind::kAccessDenied, EBADF, "the file is open for reading only");
  if (!from.IsRegular() || !to.IsRegular()) return Failure("copy", ESPIPE);
  if (fromOffset > kLargestOffset - length || toOffset > kLargestOffset - length)
    return OwnFailure("copy", FailureKind::kTooLarge, EFBIG, "offset beyond the largest file");
  uint64_t sourceSize = 0;
  uint64_t destinationSize = 0;
  Status status = from.Size(&sourceSize);
  if (status.ok()) status = to.Size(&destinationSize);
  if (!status.ok()) return status;
  if (fromOffset > sourceSize || sourceSize - fromOffset < length)
    return OwnFailure("copy", FailureKind::kIo, EIO, "unexpected end of the source");
  if (length == 0) return Status::Ok();

  const int fds[2] = {Descriptor(from.NativeHandle()), Descriptor(to.NativeHandle())};

  if (Clone(fds[0], fromOffset, sourceSize, fds[1], toOffset, length, destinationSize)) {
    if (used != nullptr) *used = CopyMethod::kClone;
    if (progress) progress(length);
    return Status::Ok();
  }

  uint64_t copied = 0;
  bool unsupported = false;
  status = CopyInKernel(fds[0], fromOffset, fds[1], toOffset, length, &copied, &unsupported,
                        progress);
  if (!status.ok()) return status;
  if (!unsupported) {
    if (used != nullptr) *used = CopyMethod::kCopyFileRange;
    return Status::Ok();
  }

  std::vector<unsigned char> buffer(static_cast<size_t>(
      length - copied < kCopyBuffer ? length - copied : kCopyBuffer));
  while (copied < length) {
    const uint64_t left = length - copied;
    const size_t ask = left < buffer.size() ? static_cast<size_t>(left) : buffer.size();
    size_t got = 0;
    status = from.ReadAt(fromOffset + copied, buffer.data(), ask, &got);
    if (!status.ok()) return status;
    if (got == 0) return OwnFailure("copy", FailureKind::kIo, EIO, "unexpected end of the source");
    status = to.WriteAt(toOffset + copied, buffer.data(), got);
    if (!status.ok()) return status;
    copied += got;
    if (progress) progress(copied);
  }
  if (used != nullptr) *used = CopyMethod::kReadWrite;
  return Status::Ok();
}

Status Inspect(const std::string& name, NameText /*text*/, PathKind* kind,
               FileIdentity* identity) {
  *kind = PathKind::kMissing;
  if (identity != nullptr) *identity = FileIdentity{};
  if (NameRefused(name)) return BadName("inspect");
  struct stat info;
  if (stat(name.c_str(), &info) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return Status::Ok();
    return Failure("inspect", errno);
  }
  *kind = S_ISREG(info.st_mode)   ? PathKind::kFile
          : S_ISDIR(info.st_mode) ? PathKind::kFolder
                                  : PathKind::kOther;
  if (identity != nullptr) {
    identity->known = true;
    identity->volume = static_cast<uint64_t>(info.st_dev);
    identity->index = static_cast<uint64_t>(info.st_ino);
  }
  return Status::Ok();
}

namespace {

// rename without replacing, in one step: renameat2 through syscall(2), which
// works whether or not the C library has a wrapper for it.
int RenameNoReplace(const char* from, const char* to) {
#ifdef SYS_renameat2
  constexpr unsigned kNoReplace = 1;  // RENAME_NOREPLACE
  return static_cast<int>(syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, kNoReplace));
#else
  errno = ENOSYS;
  return -1;
#endif
}

}  // namespace

Status RenameFile(const std::string& from, const std::string& to, NameText /*text*/,
                  bool replace) {
  if (NameRefused(from) || NameRefused(to)) return BadName("rename");
  if (replace) {
    if (rename(from.c_str(), to.c_str()) == 0) return Status::Ok();
    return Failure("rename", errno);
  }
  if (RenameNoReplace(from.c_str(), to.c_str()) == 0) return Status::Ok();
  if (errno != EINVAL && errno != ENOSYS) return Failure("rename", errno);
  // The file system cannot rename without replacing: a second name, which
  // link(2) refuses to give when it is taken, then the first name goes.
  if (link(from.c_str(), to.c_str()) != 0) return Failure("rename", errno);
  if (unlink(from.c_str()) != 0) {
    const int code = errno;
    unlink(to.c_str());
    return Failure("rename", code);
  }
  return Status::Ok();
}

Status RemoveFile(const std::string& name, NameText /*text*/) {
  if (NameRefused(name)) return BadName("remove");
  if (unlink(name.c_str()) == 0) return Status::Ok();
  return Failure("remove", errno);
}

Status SyncFolder(const std::string& folder, NameText /*text*/) {
  if (NameRefused(folder)) return BadName("sync");
  const int fd = OpenRetrying(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Failure("sync", errno);
  int code = 0;
  while (fsync(fd) != 0) {
    if (errno == EINTR) continue;
    if (errno != EINVAL) code = errno;  // EINVAL: the file system has nothing to write
    break;
  }
  close(fd);
  return code == 0 ? Status::Ok() : Failure("sync", code);
}
