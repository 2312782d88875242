// The parts of File that are the same on every system: ownership of the
// handle, and the two kinds of write over the platform's write loop.

#include "wave/file.h"

File::~File() { Close(); }

File::File(File&& other) noexcept
    : handle_(other.handle_),
      writable_(other.writable_),
      regular_(other.regular_),
      identity_(other.identity_) {
  other.handle_ = -1;
  other.writable_ = false;
  other.regular_ = false;
  other.identity_ = {};
}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = other.handle_;
    writable_ = other.writable_;
    regular_ = other.regular_;
    identity_ = other.identity_;
    other.handle_ = -1;
    other.writable_ = false;
    other.regular_ = false;
    other.identity_ = {};
  }
  return *this;
}

// -1 is the closed value of both a descriptor and a HANDLE.
bool File::IsOpen() const { return handle_ != -1; }
bool File::Writable() const { return IsOpen() && writable_; }
bool File::IsRegular() const { return IsOpen() && regular_; }

Status File::WriteAt(uint64_t offset, const void* bytes, size_t n, size_t* written) {
  return WriteAll(&offset, bytes, n, written);
}

Status File::Write(const void* bytes, size_t n, size_t* written) {
  return WriteAll(nullptr, bytes, n, written);
}
