#ifndef VANDRUSK_BATCH_BATCH_OUTPUT_H_
#define VANDRUSK_BATCH_BATCH_OUTPUT_H_

/// Where vandrusk-batch's text goes: results on standard output, errors and
/// the progress line on standard error, all UTF-8 (on POSIX, bytes as
/// given). Abstract so the run can be checked without the process's own
/// streams; StandardOutput is the real one (standard_output_posix.cpp,
/// standard_output_win32.cpp, which writes UTF-16 to a console).

#include <memory>
#include <string>

class BatchOutput {
 public:
  virtual ~BatchOutput() = default;
  virtual void Out(const std::string& text) = 0;
  virtual void Err(const std::string& text) = 0;
  virtual bool OutIsTerminal() const = 0;
  virtual bool ErrIsTerminal() const = 0;
  /// Writes out what is buffered; false when standard output could not take
  /// it all (a closed pipe, a full disk).
  virtual bool Flush() = 0;
};

/// The process's standard output and standard error.
std::unique_ptr<BatchOutput> MakeStandardOutput();

#endif  // VANDRUSK_BATCH_BATCH_OUTPUT_H_
