#include "support/held_lock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

namespace {

// Whether somebody holds a lock on `path`: a lock attempt of our own would
// block.
bool Locked(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool locked = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  close(fd);  // releases a lock we got
  return locked;
}

}  // namespace

HeldLock::HeldLock(const std::string& path) : path_(path) {
  child_ = fork();
  if (child_ == 0) {
    setpgid(0, 0);  // its own group, so that its sleep ends with it
    execlp("flock", "flock", path.c_str(), "sleep", "30", static_cast<char*>(nullptr));
    _exit(127);
  }
  if (child_ < 0) return;
  setpgid(child_, child_);  // either side may get there first
  for (int i = 0; i < 500 && !held_; ++i) {
    held_ = Locked(path);
    if (!held_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

HeldLock::~HeldLock() {
  if (child_ <= 0) return;
  // The sleep holds the lock too (it inherits the descriptor): end the
  // group of both, which this helper made.
  kill(-child_, SIGKILL);
  int status = 0;
  waitpid(child_, &status, 0);
  // The sleep is not our child and may still hold the lock while it dies:
  // wait until it has let go, so that a lock taken next is not taken for it.
  for (int i = 0; i < 500 && Locked(path_); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}
