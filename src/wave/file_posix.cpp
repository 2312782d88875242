// File on POSIX: a descriptor opened with O_CLOEXEC and O_NOCTTY, and
// without blocking so that a FIFO or a terminal never holds the caller up;
// flock(2) stands in for the share modes other systems have. Positioned I/O
// with pread and pwrite, at most 1 GiB per call (Linux moves at most about
// 2 GiB in one call), every call retried after EINTR.

#include <cerrno>
#include <string>

#include <fcntl.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <unistd.h>

#include "wave/file.h"
#include "wave/file_platform.h"

namespace {

constexpr size_t kMaxTransfer = size_t{1} << 30;
// Writes go in pieces of this size, as cp writes: Linux takes one write of
// hundreds of MiB into the page cache several times slower than the same
// bytes in pieces.
constexpr size_t kWritePiece = size_t{128} << 10;

int Descriptor(intptr_t handle) { return static_cast<int>(handle); }

int OpenRetrying(const char* name, int flags) {
  for (;;) {
    const int fd = open(name, flags, 0666);
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

// Only another holder of the lock ("would block") refuses the opening: a
// file system without such locks leaves the file open without one.
bool LockRefused(int fd, int kind) {
  for (;;) {
    if (flock(fd, kind | LOCK_NB) == 0) return false;
    if (errno == EINTR) continue;
    return errno == EWOULDBLOCK || errno == EAGAIN;
  }
}

}  // namespace

Status File::SystemOpen(const std::string& name, const OpenOptions& options) {
  // never O_TRUNC
  const int common = O_CLOEXEC | O_NOCTTY | (options.blocking ? 0 : O_NONBLOCK);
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
      return SystemFailure("open", code);
    // Writing refused: a second attempt with read access alone.
    flags = O_RDONLY | common;
    fd = OpenRetrying(name.c_str(), flags);
    if (fd < 0) return SystemFailure("open", errno);
    canWrite = false;
  }

  struct stat info;
  if (fstat(fd, &info) != 0) {
    const int code = errno;
    close(fd);
    return SystemFailure("open", code);
  }
  if (S_ISDIR(info.st_mode)) {
    close(fd);
    return SystemFailure("open", EISDIR);
  }
  const bool locked = options.exclusive || options.shared;
  if (locked && LockRefused(fd, options.exclusive ? LOCK_EX : LOCK_SH)) {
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

Status File::SystemOpenDuplicate(std::FILE* stream) {
  const int fd = fcntl(fileno(stream), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return SystemFailure("open", errno);
  struct stat info;
  if (fstat(fd, &info) != 0) {
    const int code = errno;
    close(fd);
    return SystemFailure("open", code);
  }
  regular_ = S_ISREG(info.st_mode);
  handle_ = fd;
  writable_ = false;
  identity_ = {true, static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
  return Status::Ok();
}

Status File::SystemReadAt(uint64_t offset, void* into, size_t n, size_t* got) {
  auto* bytes = static_cast<unsigned char*>(into);
  while (*got < n) {
    const size_t ask = n - *got < kMaxTransfer ? n - *got : kMaxTransfer;
    const ssize_t count =
        pread(Descriptor(handle_), bytes + *got, ask, static_cast<off_t>(offset + *got));
    if (count < 0) {
      if (errno == EINTR) continue;
      return SystemFailure("read", errno);
    }
    if (count == 0) break;
    *got += static_cast<size_t>(count);
  }
  return Status::Ok();
}

Status File::SystemRead(void* into, size_t n, size_t* got) {
  auto* bytes = static_cast<unsigned char*>(into);
  while (*got < n) {
    const size_t ask = n - *got < kMaxTransfer ? n - *got : kMaxTransfer;
    const ssize_t count = read(Descriptor(handle_), bytes + *got, ask);
    if (count < 0) {
      if (errno == EINTR) continue;
      // A pipe or device without data right now: what arrived is all there is.
      if ((errno == EAGAIN || errno == EWOULDBLOCK) && *got > 0) break;
      return SystemFailure("read", errno);
    }
    if (count == 0) break;
    *got += static_cast<size_t>(count);
    // A pipe's writer may send the rest much later, or never.
    if (!regular_) break;
  }
  return Status::Ok();
}

Status File::SystemWrite(const uint64_t* offset, const void* bytes, size_t n, size_t* written) {
  size_t& done = *written;
  const auto* from = static_cast<const unsigned char*>(bytes);
  while (done < n) {
    const size_t ask = n - done < kWritePiece ? n - done : kWritePiece;
    const ssize_t put = offset != nullptr ? pwrite(Descriptor(handle_), from + done, ask,
                                                   static_cast<off_t>(*offset + done))
                                          : write(Descriptor(handle_), from + done, ask);
    if (put < 0) {
      if (errno == EINTR) continue;
      return SystemFailure("write", errno);
    }
    if (put == 0) return SystemFailure("write", ENOSPC);  // a write that moves nothing never ends
    done += static_cast<size_t>(put);
  }
  return Status::Ok();
}

Status File::SystemWriteOnce(uint64_t offset, const void* bytes, size_t n, size_t* written) {
  for (;;) {
    const ssize_t put = pwrite(Descriptor(handle_), bytes, n, static_cast<off_t>(offset));
    if (put < 0 && errno == EINTR) continue;  // nothing was written
    if (put < 0) return SystemFailure("write", errno);
    *written = static_cast<size_t>(put);
    if (*written != n) return SystemFailure("write", ENOSPC);  // the rest found no room
    return Status::Ok();
  }
}

Status File::SystemSize(uint64_t* size) const {
  struct stat info;
  if (fstat(Descriptor(handle_), &info) != 0) return SystemFailure("size", errno);
  *size = info.st_size > 0 ? static_cast<uint64_t>(info.st_size) : 0;
  return Status::Ok();
}

Status File::SystemTruncate(uint64_t size) {
  for (;;) {
    if (ftruncate(Descriptor(handle_), static_cast<off_t>(size)) == 0) return Status::Ok();
    if (errno != EINTR) return SystemFailure("truncate", errno);
  }
}

Status File::SystemSync(bool dataOnly) {
  for (;;) {
    const int fd = Descriptor(handle_);
    if ((dataOnly ? fdatasync(fd) : fsync(fd)) == 0) return Status::Ok();
    if (errno == EINVAL) return Status::Ok();  // a pipe or device: nothing to write through
    if (errno != EINTR) return SystemFailure("sync", errno);
  }
}

Status File::SystemSyncFileSystem() {
  if (syncfs(Descriptor(handle_)) != 0) return SystemFailure("sync", errno);
  return Status::Ok();
}

bool File::SyncFileSystemCoversOtherFiles() { return true; }

// Only the file systems known to write every dirty file through in syncfs:
// their sync_fs waits for the data, then commits the journal (ext4, XFS)
// or the transaction (btrfs), which flushes the device's cache. Any other
// one (FUSE, NFS, CIFS, ...) flushes each file alone.
bool File::SystemSyncFileSystemCovers() const {
  struct statfs info;
  if (fstatfs(Descriptor(handle_), &info) != 0) return false;
  switch (static_cast<unsigned long>(info.f_type)) {
    case EXT4_SUPER_MAGIC:  // also ext2 and ext3: one number
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case TMPFS_MAGIC: return true;
    default: return false;
  }
}

Status File::SystemStartWriteback() {
  if (!regular_ || !writable_) return Status::Ok();
  // Offset 0, length 0: the whole file. SYNC_FILE_RANGE_WRITE alone starts
  // the writes and waits for none of them.
  if (sync_file_range(Descriptor(handle_), 0, 0, SYNC_FILE_RANGE_WRITE) != 0 && errno != EINVAL &&
      errno != ESPIPE)
    return SystemFailure("sync", errno);
  return Status::Ok();
}

FileIdentity File::Identity() const { return IsOpen() ? identity_ : FileIdentity{}; }

Status File::SystemStamp(FileStamp* stamp) const {
  struct stat info;
  if (fstat(Descriptor(handle_), &info) != 0) return SystemFailure("stamp", errno);
  stamp->size = info.st_size > 0 ? static_cast<uint64_t>(info.st_size) : 0;
  stamp->modified = static_cast<uint64_t>(info.st_mtim.tv_sec) * 1000000000u +
                    static_cast<uint64_t>(info.st_mtim.tv_nsec);
  stamp->links = static_cast<uint32_t>(info.st_nlink);
  return Status::Ok();
}

Status File::SystemTakeAccessOf(const std::string& model, NameText /*text*/) {
  struct stat wanted;
  struct stat own;
  if (stat(model.c_str(), &wanted) != 0) return SystemFailure("access", errno);
  if (fstat(Descriptor(handle_), &own) != 0) return SystemFailure("access", errno);
  // The owner first: a change of owner clears the set-user and set-group
  // bits, which the mode then puts back.
  if ((own.st_uid != wanted.st_uid || own.st_gid != wanted.st_gid) &&
      fchown(Descriptor(handle_), wanted.st_uid, wanted.st_gid) != 0)
    return SystemFailure("access", errno);
  if (fchmod(Descriptor(handle_), wanted.st_mode & 07777) != 0)
    return SystemFailure("access", errno);
  return Status::Ok();
}

Status File::SystemUnlock() {
  for (;;) {
    if (flock(Descriptor(handle_), LOCK_UN) == 0) return Status::Ok();
    if (errno != EINTR) return SystemFailure("unlock", errno);
  }
}

Status File::SystemClose(intptr_t handle) {
  // The lock is released first, by itself: close(2) releases it only with
  // the last reference to the open file, and another process that looks at
  // this one's descriptors (lsof, a readlink of /proc/PID/fd/N) holds one for
  // a moment. An exclusive opening of the same file right after the close
  // would then be refused as in use by another program. Unlocking a
  // descriptor that holds no lock does nothing.
  flock(Descriptor(handle), LOCK_UN);
  // close is not retried after EINTR on Linux: the descriptor is gone.
  if (close(Descriptor(handle)) != 0 && errno != EINTR) return SystemFailure("close", errno);
  return Status::Ok();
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
      return SystemFailure("copy", errno);
    }
    if (moved == 0) return EndOfSource();
    *copied += static_cast<uint64_t>(moved);
    if (progress) progress(*copied);
  }
  return Status::Ok();
}

}  // namespace

Status SystemCopy(File& from, uint64_t fromOffset, uint64_t sourceSize, File& to, uint64_t toOffset,
                  uint64_t destinationSize, uint64_t length, uint64_t* copied, CopyMethod* method,
                  const std::function<void(uint64_t done)>& progress) {
  const int in = Descriptor(SystemHandle(from));
  const int out = Descriptor(SystemHandle(to));
  if (Clone(in, fromOffset, sourceSize, out, toOffset, length, destinationSize)) {
    *copied = length;
    *method = CopyMethod::kClone;
    if (progress) progress(length);
    return Status::Ok();
  }
  bool unsupported = false;
  const Status status =
      CopyInKernel(in, fromOffset, out, toOffset, length, copied, &unsupported, progress);
  if (status.ok() && !unsupported) *method = CopyMethod::kCopyFileRange;
  return status;
}

Status SystemInspect(const std::string& name, NameText /*text*/, PathKind* kind,
                     FileIdentity* identity) {
  struct stat info;
  if (stat(name.c_str(), &info) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return Status::Ok();
    return SystemFailure("inspect", errno);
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

Status SystemRename(const std::string& from, const std::string& to, NameText /*text*/,
                    bool replace) {
  if (replace) {
    if (rename(from.c_str(), to.c_str()) == 0) return Status::Ok();
    return SystemFailure("rename", errno);
  }
  if (RenameNoReplace(from.c_str(), to.c_str()) == 0) return Status::Ok();
  if (errno != EINVAL && errno != ENOSYS) return SystemFailure("rename", errno);
  // The file system cannot rename without replacing: a second name, which
  // link(2) refuses to give when it is taken, then the first name goes.
  if (link(from.c_str(), to.c_str()) != 0) return SystemFailure("rename", errno);
  if (unlink(from.c_str()) != 0) {
    const int code = errno;
    unlink(to.c_str());
    return SystemFailure("rename", code);
  }
  return Status::Ok();
}

Status SystemResolveLinks(const std::string& name, NameText /*text*/, std::string* resolved) {
  // As many links as the system itself follows in one name (SYMLOOP_MAX).
  constexpr int kMostLinks = 40;
  std::string at = name;
  for (int followed = 0; followed <= kMostLinks; ++followed) {
    struct stat info;
    if (lstat(at.c_str(), &info) != 0) {
      if (errno == ENOENT || errno == ENOTDIR) break;  // nothing there yet
      return SystemFailure("resolve", errno);
    }
    if (!S_ISLNK(info.st_mode)) break;
    std::string target(static_cast<size_t>(info.st_size > 0 ? info.st_size : 0) + 1, '\0');
    const ssize_t length = readlink(at.c_str(), target.data(), target.size());
    if (length < 0) return SystemFailure("resolve", errno);
    target.resize(static_cast<size_t>(length));
    // A relative target is relative to the folder that holds the link.
    const size_t slash = at.rfind('/');
    at = target.front() == '/' || slash == std::string::npos ? target
                                                             : at.substr(0, slash + 1) + target;
    if (followed == kMostLinks) return SystemFailure("resolve", ELOOP);
  }
  *resolved = at;
  return Status::Ok();
}

Status SystemRemove(const std::string& name, NameText /*text*/) {
  if (unlink(name.c_str()) == 0) return Status::Ok();
  return SystemFailure("remove", errno);
}

Status SystemMakeFolder(const std::string& folder, NameText /*text*/) {
  if (mkdir(folder.c_str(), 0777) == 0) return Status::Ok();
  return SystemFailure("make folder", errno);
}

Status SystemSyncFolder(const std::string& folder, NameText /*text*/) {
  const int fd = OpenRetrying(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return SystemFailure("sync", errno);
  int code = 0;
  while (fsync(fd) != 0) {
    if (errno == EINTR) continue;
    if (errno != EINVAL) code = errno;  // EINVAL: the file system has nothing to write
    break;
  }
  close(fd);
  return code == 0 ? Status::Ok() : SystemFailure("sync", code);
}

std::string SystemNameAsCompared(const std::string& name, NameText /*text*/) { return name; }

std::string SystemExactFolderName(const std::string& folder, NameText /*text*/) { return folder; }
