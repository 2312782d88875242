// delay_fs SOURCE MOUNTPOINT MICROSECONDS [FUSE options]: the folder SOURCE
// seen again at MOUNTPOINT, through FUSE, with every open and create
// waiting MICROSECONDS first: storage where each file costs a round trip,
// as on a network share, for bench/archive_bench.py. Everything else passes
// straight through to SOURCE. The daemon runs one thread per request in
// flight, so that waits of concurrent opens overlap as on a real share.
// Unmount with `fusermount3 -u MOUNTPOINT`.

#define FUSE_USE_VERSION 31

#include <dirent.h>
#include <fcntl.h>
#include <fuse.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::string source;
useconds_t delay = 0;

std::string Real(const char* path) { return source + path; }

int Errno(int result) { return result < 0 ? -errno : result; }

int GetAttr(const char* path, struct stat* st, fuse_file_info* fi) {
  if (fi != nullptr) return Errno(fstat(static_cast<int>(fi->fh), st));
  return Errno(lstat(Real(path).c_str(), st));
}

int ReadDir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*,
            fuse_readdir_flags) {
  DIR* dir = opendir(Real(path).c_str());
  if (dir == nullptr) return -errno;
  while (const dirent* entry = readdir(dir)) {
    struct stat st {};
    st.st_ino = entry->d_ino;
    st.st_mode = static_cast<mode_t>(DTTOIF(entry->d_type));
    if (fill(buffer, entry->d_name, &st, 0, static_cast<fuse_fill_dir_flags>(0)) != 0) break;
  }
  closedir(dir);
  return 0;
}

int Open(const char* path, fuse_file_info* fi) {
  usleep(delay);
  const int fd = open(Real(path).c_str(), fi->flags);
  if (fd < 0) return -errno;
  fi->fh = static_cast<uint64_t>(fd);
  return 0;
}

int Create(const char* path, mode_t mode, fuse_file_info* fi) {
  usleep(delay);
  const int fd = open(Real(path).c_str(), fi->flags, mode);
  if (fd < 0) return -errno;
  fi->fh = static_cast<uint64_t>(fd);
  return 0;
}

int Read(const char*, char* into, size_t n, off_t offset, fuse_file_info* fi) {
  return static_cast<int>(
      Errno(static_cast<int>(pread(static_cast<int>(fi->fh), into, n, offset))));
}

int Write(const char*, const char* bytes, size_t n, off_t offset, fuse_file_info* fi) {
  return static_cast<int>(
      Errno(static_cast<int>(pwrite(static_cast<int>(fi->fh), bytes, n, offset))));
}

int Release(const char*, fuse_file_info* fi) { return Errno(close(static_cast<int>(fi->fh))); }

int Fsync(const char*, int dataOnly, fuse_file_info* fi) {
  const int fd = static_cast<int>(fi->fh);
  return Errno(dataOnly ? fdatasync(fd) : fsync(fd));
}

int StatFs(const char* path, struct statvfs* st) { return Errno(statvfs(Real(path).c_str(), st)); }
int Rename(const char* from, const char* to, unsigned int flags) {
  if (flags != 0) return -EINVAL;
  return Errno(rename(Real(from).c_str(), Real(to).c_str()));
}
int Unlink(const char* path) { return Errno(unlink(Real(path).c_str())); }
int MkDir(const char* path, mode_t mode) { return Errno(mkdir(Real(path).c_str(), mode)); }
int RmDir(const char* path) { return Errno(rmdir(Real(path).c_str())); }
int Truncate(const char* path, off_t size, fuse_file_info* fi) {
  if (fi != nullptr) return Errno(ftruncate(static_cast<int>(fi->fh), size));
  return Errno(truncate(Real(path).c_str(), size));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: delay_fs SOURCE MOUNTPOINT MICROSECONDS [FUSE options]\n");
    return 2;
  }
  char* real = realpath(argv[1], nullptr);
  if (real == nullptr) {
    std::perror(argv[1]);
    return 2;
  }
  source = real;
  std::free(real);
  delay = static_cast<useconds_t>(std::strtoul(argv[3], nullptr, 10));

  fuse_operations operations{};
  operations.getattr = GetAttr;
  operations.readdir = ReadDir;
  operations.open = Open;
  operations.create = Create;
  operations.read = Read;
  operations.write = Write;
  operations.release = Release;
  operations.fsync = Fsync;
  operations.statfs = StatFs;
  operations.rename = Rename;
  operations.unlink = Unlink;
  operations.mkdir = MkDir;
  operations.rmdir = RmDir;
  operations.truncate = Truncate;

  // fuse_main gets the mount point and the options; the daemon stays in the
  // foreground only when asked (-f).
  std::vector<char*> args = {argv[0], argv[2]};
  for (int i = 4; i < argc; ++i) args.push_back(argv[i]);
  return fuse_main(static_cast<int>(args.size()), args.data(), &operations, nullptr);
}
