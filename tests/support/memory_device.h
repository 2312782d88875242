#ifndef VANDRUSK_TESTS_SUPPORT_MEMORY_DEVICE_H_
#define VANDRUSK_TESTS_SUPPORT_MEMORY_DEVICE_H_

/// An in-memory console for tests: a grid of cells, a cursor and a scripted
/// input queue. Rows and columns of its accessors are 1-based, as the
/// program's own operations count them.

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "console/device.h"

class MemoryDevice : public console::Device {
 public:
  /// Thrown from Sleep1ms when the input queue has stayed empty for
  /// `starveAfterSleeps` sleeps in a row: a test waiting for a key that its
  /// script never supplies ends instead of hanging.
  struct Starved : std::runtime_error {
    Starved() : std::runtime_error("input queue starved") {}
  };

  MemoryDevice(int columns = 80, int rows = 30);

  // console::Device
  bool GetScreenInfo(console::ScreenInfo* info) override;
  void SetCursorPosition(int row, int column) override;
  void WriteCells(int row, int column, const console::Cell* cells, int count) override;
  void ScrollUp(int columns, int rows, uint8_t fillAttr) override;
  void FillCharacters(uint8_t ch, int count) override;
  void FillAttributes(uint8_t attr, int count) override;
  bool GetCursorInfo(console::CursorSource source, console::CursorInfo* info) override;
  void SetCursorInfo(const console::CursorInfo& info) override;
  void SetTextAttribute(uint8_t attr) override;
  bool PeekEvent(console::InputEvent* event, console::PeekMode mode) override;
  void RemoveEvent() override;
  void Sleep1ms() override;

  // Scripting the input queue.
  void PushEvent(const console::InputEvent& event);
  /// A key-down event for each byte, with its US-layout scan code and Shift
  /// state, followed by its key-up event.
  void TypeText(const std::string& text, uint32_t extraState = 0);
  void TypeKey(uint8_t ch, uint8_t scanCode, uint32_t state = 0);
  void TypeExtended(uint8_t scanCode, uint32_t state = 0);
  size_t QueuedEvents() const { return queue_.size(); }

  /// Called at each Sleep1ms with the count of sleeps so far; lets a test
  /// act while the program waits (type a key "later", resize the screen).
  std::function<void(int sleeps)> onSleep;
  int starveAfterSleeps = 100000;

  // Inspection.
  const console::Cell& At(int row, int column) const;
  std::string RowText(int row) const;  // the row's characters, trailing spaces kept
  std::string RowTextTrimmed(int row) const;
  std::vector<uint8_t> RowAttributes(int row) const;
  int cursorRow() const { return cursorRow_ + 1; }
  int cursorColumn() const { return cursorColumn_ + 1; }
  int columns() const { return columns_; }
  int rows() const { return rows_; }
  void Resize(int columns, int rows);
  console::CursorInfo cursor;                      // as last set
  std::vector<console::CursorInfo> cursorHistory;  // every SetCursorInfo, in order
  /// What the standard output reports for the cursor, when it differs from
  /// the output console (unset: the same `cursor`).
  std::optional<console::CursorInfo> stdoutCursor;
  bool cursorInfoFails = false;        // GetCursorInfo from the output console fails
  bool stdoutCursorInfoFails = false;  // ... and from the standard output
  uint8_t textAttribute = 0x07;        // as last given to SetTextAttribute
  int sleeps = 0;
  int scrolls = 0;
  int writeCalls = 0;

 private:
  int columns_;
  int rows_;
  int cursorRow_ = 0;
  int cursorColumn_ = 0;
  int emptySleepsInARow_ = 0;
  std::vector<console::Cell> cells_;
  std::deque<console::InputEvent> queue_;
};

#endif  // VANDRUSK_TESTS_SUPPORT_MEMORY_DEVICE_H_
