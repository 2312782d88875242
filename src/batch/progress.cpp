#include "batch/progress.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <utility>

namespace {

// Short runs print no progress at all; longer ones redraw at most this often.
constexpr double kDelaySeconds = 0.5;
constexpr double kIntervalSeconds = 0.1;

double SteadySeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

std::string ByteText(uint64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + " B";
  static constexpr const char* kUnits[] = {"KiB", "MiB", "GiB", "TiB"};
  double value = static_cast<double>(bytes) / 1024;
  size_t unit = 0;
  while (value >= 1024 && unit + 1 < sizeof kUnits / sizeof kUnits[0]) {
    value /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
  return text;
}

ProgressLine::ProgressLine(BatchOutput& output, std::optional<uint64_t> totalFiles,
                           std::function<double()> now)
    : output_(output),
      enabled_(output.ErrIsTerminal()),
      now_(now ? std::move(now) : SteadySeconds),
      start_(now_()),
      totalFiles_(totalFiles) {}

std::string ProgressLine::Text() const {
  std::string text = "vandrusk-batch: " + std::to_string(filesDone_);
  if (totalFiles_) text += "/" + std::to_string(*totalFiles_);
  text += " files";
  if (bytesCopied_ > 0) text += ", " + ByteText(bytesCopied_) + " copied";
  return text;
}

void ProgressLine::Copied(uint64_t done) {
  bytesCopied_ = done;
  Update();
}

void ProgressLine::FileDone() {
  ++filesDone_;
  Update();
}

void ProgressLine::Out(const std::string& text) {
  if (text.empty()) return;
  // Only a shared terminal needs the line out of the way.
  if (output_.OutIsTerminal()) Clear();
  output_.Out(text);
}

void ProgressLine::Err(const std::string& text) {
  Clear();
  output_.Err(text);
}

void ProgressLine::Finish() {
  Clear();
  enabled_ = false;
}

void ProgressLine::Update() {
  if (!enabled_) return;
  const double now = now_();
  if (now - start_ < kDelaySeconds) return;
  if (lastDrawn_ >= 0 && now - lastDrawn_ < kIntervalSeconds) return;
  lastDrawn_ = now;
  const std::string text = Text();
  // Carriage return, the line, and blanks over what is left of a longer
  // earlier line; no escape sequences, so any console takes it.
  std::string line = "\r" + text;
  if (text.size() < shownWidth_) line += std::string(shownWidth_ - text.size(), ' ');
  output_.Err(line);
  shownWidth_ = std::max(shownWidth_, text.size());
}

void ProgressLine::Clear() {
  if (shownWidth_ == 0) return;
  output_.Err("\r" + std::string(shownWidth_, ' ') + "\r");
  shownWidth_ = 0;
  // Drawn again at the next step, whatever the interval.
  lastDrawn_ = -1;
}
