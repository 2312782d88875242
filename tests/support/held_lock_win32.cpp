#include "support/held_lock.h"

#include <windows.h>

HeldLock::HeldLock(const std::string& path) : path_(path) {
  // A reader that lets everybody else in: the program's openings, which
  // share with nobody, must still be refused.
  HANDLE handle = CreateFileA(path.c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  held_ = handle != INVALID_HANDLE_VALUE;
  if (held_) handle_ = handle;
}

HeldLock::~HeldLock() {
  if (held_) CloseHandle(static_cast<HANDLE>(handle_));
}
