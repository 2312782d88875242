#include <unistd.h>

#include <cstdio>

#include "batch/batch_output.h"

namespace {

// Standard output through stdio's buffer (10,000 result lines are not
// 10,000 writes); standard error unbuffered, as stdio keeps it.
class PosixOutput : public BatchOutput {
 public:
  PosixOutput()
      : outTerminal_(isatty(STDOUT_FILENO) == 1), errTerminal_(isatty(STDERR_FILENO) == 1) {}

  void Out(const std::string& text) override {
    std::fwrite(text.data(), 1, text.size(), stdout);
    // On a terminal shared with the progress line, each line shows at once.
    if (outTerminal_) std::fflush(stdout);
  }
  void Err(const std::string& text) override {
    // Errors follow the results they come after.
    std::fflush(stdout);
    std::fwrite(text.data(), 1, text.size(), stderr);
  }
  bool OutIsTerminal() const override { return outTerminal_; }
  bool ErrIsTerminal() const override { return errTerminal_; }
  bool Flush() override { return std::fflush(stdout) == 0 && !std::ferror(stdout); }

 private:
  bool outTerminal_;
  bool errTerminal_;
};

}  // namespace

std::unique_ptr<BatchOutput> MakeStandardOutput() { return std::make_unique<PosixOutput>(); }
