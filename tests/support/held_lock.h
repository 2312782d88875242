#ifndef VANDRUSK_TESTS_SUPPORT_HELD_LOCK_H_
#define VANDRUSK_TESTS_SUPPORT_HELD_LOCK_H_

/// Keeps `path` from the program's openings while it lives, as another
/// program would: on POSIX an exclusive flock(1) lock from another process
/// (`flock path sleep 30`, killed at the end); on Windows the file held open
/// for reading, sharing everything. (held_lock_posix.cpp / _win32.cpp)

#include <sys/types.h>

#include <string>

class HeldLock {
 public:
  explicit HeldLock(const std::string& path);
  ~HeldLock();
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;
  /// True once the other process holds the lock.
  bool held() const { return held_; }

 private:
  std::string path_;
  pid_t child_ = -1;        // POSIX: the flock(1) process
  void* handle_ = nullptr;  // Windows: the handle that holds the file open
  bool held_ = false;
};

#endif  // VANDRUSK_TESTS_SUPPORT_HELD_LOCK_H_
