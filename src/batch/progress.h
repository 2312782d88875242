#ifndef VANDRUSK_BATCH_PROGRESS_H_
#define VANDRUSK_BATCH_PROGRESS_H_

/// The self-updating progress line on standard error: files done (of the
/// total, when it is known before the run) and bytes copied. Shown only on a terminal, and only
/// once the work has taken more than a moment; cleared before each result line and at the end, so
/// it never mixes with what is printed.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "batch/batch_output.h"

class ProgressLine {
 public:
  /// `now` gives seconds on a steady clock; the real one when empty.
  ProgressLine(BatchOutput& output, std::optional<uint64_t> totalFiles,
               std::function<double()> now = {});

  /// The run has `done` bytes copied so far.
  void Copied(uint64_t done);
  /// One more FILE is finished.
  void FileDone();
  /// Writes a result line to standard output, with the progress line
  /// cleared first when both share the terminal.
  void Out(const std::string& text);
  /// Writes an error line the same way.
  void Err(const std::string& text);
  /// Clears the line for good.
  void Finish();

  /// The text of the line as it stands, for tests.
  std::string Text() const;

 private:
  void Update();
  void Clear();

  BatchOutput& output_;
  bool enabled_;
  std::function<double()> now_;
  double start_;
  double lastDrawn_ = -1;
  std::optional<uint64_t> totalFiles_;
  uint64_t filesDone_ = 0;
  uint64_t bytesCopied_ = 0;
  size_t shownWidth_ = 0;  // characters on screen, 0 when cleared
};

/// "512 B", "1.5 KiB", "35.2 MiB", "1.2 GiB".
std::string ByteText(uint64_t bytes);

#endif  // VANDRUSK_BATCH_PROGRESS_H_
