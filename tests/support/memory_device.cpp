/*
 * Plays a console in memory: drawing calls write into one row-by-row vector of cells, which the
 * accessors read back with 1-based positions. Scripted events wait in a queue that PeekEvent looks
 * at and RemoveEvent shortens. Sleep1ms drives a waiting program: it counts the sleep, lets
 * onSleep act, and throws Starved once the queue has been empty for too long.
 */
#include "support/memory_device.h"

#include <algorithm>

#include "console/us_layout.h"

using console::Cell;
using console::InputEvent;

MemoryDevice::MemoryDevice(int columns, int rows)
    : columns_(columns), rows_(rows), cells_(static_cast<size_t>(columns * rows)) {
  cursor.size = 25;
  cursor.visible = true;
}

void MemoryDevice::Resize(int columns, int rows) {
  // A cell's index depends on the width, so the shared area is copied cell by cell: going from 80
  // to 100 columns moves the start of the second row from index 80 to 100.
  std::vector<Cell> resized(static_cast<size_t>(columns * rows));
  for (int r = 0; r < std::min(rows, rows_); ++r)
    for (int c = 0; c < std::min(columns, columns_); ++c)
      resized[static_cast<size_t>(r * columns + c)] = cells_[static_cast<size_t>(r * columns_ + c)];
  cells_ = std::move(resized);
  columns_ = columns;
  rows_ = rows;
  // The cursor is pulled back inside a grid that shrank.
  cursorRow_ = std::min(cursorRow_, rows - 1);
  cursorColumn_ = std::min(cursorColumn_, columns - 1);
}

bool MemoryDevice::GetScreenInfo(console::ScreenInfo* info) {
  info->columns = columns_;
  info->rows = rows_;
  info->cursorRow = cursorRow_;
  info->cursorColumn = cursorColumn_;
  return true;
}

void MemoryDevice::SetCursorPosition(int row, int column) {
  if (row < 0 || row >= rows_ || column < 0 || column >= columns_) return;
  cursorRow_ = row;
  cursorColumn_ = column;
}

void MemoryDevice::WriteCells(int row, int column, const Cell* cells, int count) {
  ++writeCalls;
  if (row < 0 || row >= rows_ || column < 0) return;
  // Cells past the right edge are dropped, not wrapped: five cells at column 78 of 80 write two.
  for (int i = 0; i < count && column + i < columns_; ++i)
    cells_[static_cast<size_t>(row * columns_ + column + i)] = cells[i];
}

void MemoryDevice::ScrollUp(int columns, int rows, uint8_t fillAttr) {
  ++scrolls;
  (void)columns;
  (void)rows;
  // The ranges overlap, but the target starts before the source, so a forward copy reads each cell
  // before overwriting it.
  std::copy(cells_.begin() + columns_, cells_.end(), cells_.begin());
  std::fill(cells_.end() - columns_, cells_.end(), Cell{' ', fillAttr});
}

void MemoryDevice::FillCharacters(uint8_t ch, int count) {
  // The count runs on across row ends: 100 on an 80-column grid fills the first row and 20 cells
  // of the second. Attributes stay as they are.
  for (int i = 0; i < count && i < columns_ * rows_; ++i) cells_[static_cast<size_t>(i)].ch = ch;
}

void MemoryDevice::FillAttributes(uint8_t attr, int count) {
  for (int i = 0; i < count && i < columns_ * rows_; ++i)
    cells_[static_cast<size_t>(i)].attr = attr;
}

bool MemoryDevice::GetCursorInfo(console::CursorSource source, console::CursorInfo* info) {
  // Each source has its own failure switch, and a failure leaves *info untouched.
  if (source == console::CursorSource::kOutputConsole ? cursorInfoFails : stdoutCursorInfoFails)
    return false;
  *info = source == console::CursorSource::kStandardOutput && stdoutCursor ? *stdoutCursor : cursor;
  return true;
}

void MemoryDevice::SetCursorInfo(const console::CursorInfo& info) {
  cursor = info;
  cursorHistory.push_back(info);
}

void MemoryDevice::SetTextAttribute(uint8_t attr) { textAttribute = attr; }

bool MemoryDevice::PeekEvent(InputEvent* event, console::PeekMode) {
  if (queue_.empty()) return false;
  *event = queue_.front();
  return true;
}

void MemoryDevice::RemoveEvent() {
  if (!queue_.empty()) queue_.pop_front();
}

void MemoryDevice::Sleep1ms() {
  ++sleeps;
  // This runs before the queue is checked, so an event pushed by the callback resets the count of
  // empty sleeps.
  if (onSleep) onSleep(sleeps);
  if (!queue_.empty()) {
    emptySleepsInARow_ = 0;
    return;
  }
  if (++emptySleepsInARow_ >= starveAfterSleeps) {
    // Cleared before the throw, so a test that catches Starved and goes on gets the full allowance
    // again.
    emptySleepsInARow_ = 0;
    throw Starved();
  }
}

void MemoryDevice::PushEvent(const InputEvent& event) { queue_.push_back(event); }

void MemoryDevice::TypeKey(uint8_t ch, uint8_t scanCode, uint32_t state) {
  InputEvent down;
  down.kind = InputEvent::Kind::kKey;
  down.keyDown = true;
  down.ch = ch;
  down.scanCode = scanCode;
  down.controlState = state;
  queue_.push_back(down);
  InputEvent up = down;
  up.keyDown = false;
  queue_.push_back(up);
}

void MemoryDevice::TypeExtended(uint8_t scanCode, uint32_t state) { TypeKey(0, scanCode, state); }

void MemoryDevice::TypeText(const std::string& text, uint32_t extraState) {
  for (unsigned char ch : text) {
    const UsKey key = UsKeyFor(ch);
    TypeKey(ch, key.scanCode, extraState | (key.shifted ? console::kShiftPressed : 0u));
  }
}

const Cell& MemoryDevice::At(int row, int column) const {
  return cells_.at(static_cast<size_t>((row - 1) * columns_ + (column - 1)));
}

std::string MemoryDevice::RowText(int row) const {
  std::string text;
  for (int c = 1; c <= columns_; ++c) text.push_back(static_cast<char>(At(row, c).ch));
  return text;
}

std::string MemoryDevice::RowTextTrimmed(int row) const {
  std::string text = RowText(row);
  // For a blank row the search gives npos, and npos + 1 wraps to 0, so the whole text is erased.
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

std::vector<uint8_t> MemoryDevice::RowAttributes(int row) const {
  std::vector<uint8_t> attrs;
  for (int c = 1; c <= columns_; ++c) attrs.push_back(At(row, c).attr);
  return attrs;
}
