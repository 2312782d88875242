#include <windows.h>

#include "batch/batch_output.h"
#include "wave/utf16.h"

namespace {

bool IsConsole(HANDLE handle) {
  DWORD mode = 0;
  return handle != INVALID_HANDLE_VALUE && handle != nullptr && GetConsoleMode(handle, &mode) != 0;
}

// A console gets UTF-16 through WriteConsoleW, whatever its code page, so
// that every name shows as given; a pipe or a file gets the UTF-8 bytes.
class Stream {
 public:
  explicit Stream(DWORD which) : handle_(GetStdHandle(which)), console_(IsConsole(handle_)) {}

  bool console() const { return console_; }

  bool Write(const std::string& text) {
    if (text.empty() || handle_ == INVALID_HANDLE_VALUE || handle_ == nullptr) return true;
    if (console_) {
      const std::wstring wide = Utf8ToUtf16Replacing(text);
      DWORD done = 0;
      return WriteConsoleW(handle_, wide.data(), static_cast<DWORD>(wide.size()), &done, nullptr) !=
             0;
    }
    size_t at = 0;
    while (at < text.size()) {
      DWORD done = 0;
      if (!WriteFile(handle_, text.data() + at, static_cast<DWORD>(text.size() - at), &done,
                     nullptr) ||
          done == 0)
        return false;
      at += done;
    }
    return true;
  }

 private:
  HANDLE handle_;
  bool console_;
};

class Win32Output : public BatchOutput {
 public:
  Win32Output() : out_(STD_OUTPUT_HANDLE), err_(STD_ERROR_HANDLE) {}

  void Out(const std::string& text) override {
    buffer_ += text;
    // A console shows each line at once; a pipe gets blocks.
    if (out_.console() || buffer_.size() >= 65536) FlushBuffer();
  }
  void Err(const std::string& text) override {
    FlushBuffer();
    err_.Write(text);
  }
  bool OutIsTerminal() const override { return out_.console(); }
  bool ErrIsTerminal() const override { return err_.console(); }
  bool Flush() override {
    FlushBuffer();
    return ok_;
  }

 private:
  void FlushBuffer() {
    if (!out_.Write(buffer_)) ok_ = false;
    buffer_.clear();
  }

  Stream out_;
  Stream err_;
  std::string buffer_;
  bool ok_ = true;
};

}  // namespace

std::unique_ptr<BatchOutput> MakeStandardOutput() { return std::make_unique<Win32Output>(); }
