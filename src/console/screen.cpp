#include "console/screen.h"

#include <algorithm>
#include <array>

#include "console/console_state.h"

namespace console {

namespace {

constexpr int kMaxColumns = 255;

uint8_t AttributeOf(const ConsoleState& state) {
  return static_cast<uint8_t>(state.background * 16 + state.foreground);
}

/// The whole screen moves up one row; the new bottom row is blank in the
/// current colours. The cursor stays where it is.
void ScrollUp(const ScreenInfo& size) {
  ConsoleState& state = State();
  state.device->ScrollUp(size.columns, size.rows, AttributeOf(state));
}

}  // namespace

ConsoleState& State() {
  static ConsoleState state;
  return state;
}

bool ScreenSize(ScreenInfo* info) {
  Device* device = State().device;
  if (device == nullptr || !device->GetScreenInfo(info)) return false;
  if (info->columns <= 0 || info->rows <= 0) return false;
  info->columns = std::min(info->columns, kMaxColumns);
  return true;
}

void RestoreCursor() {
  ConsoleState& state = State();
  if (!state.restoreCursor) return;
  state.restoreCursor = false;
  state.device->SetCursorInfo(state.cursor);
}

}  // namespace console

using console::ConsoleState;
using console::ScreenInfo;
using console::State;

void SetUpConsole(console::Device* device) {
  ConsoleState& state = State();
  state = ConsoleState{};
  state.device = device;

  // The cursor as the console has it: from the output console, else from the
  // standard output, else a visible cursor of size 10 that the console is
  // given, so that the stored state and the console agree.
  console::CursorInfo cursor;
  if (!device->GetCursorInfo(console::CursorSource::kOutputConsole, &cursor) || cursor.size == 0) {
    if (!device->GetCursorInfo(console::CursorSource::kStandardOutput, &cursor) ||
        cursor.size == 0) {
      cursor.size = 10;
      cursor.visible = true;
      device->SetCursorInfo(cursor);
    }
  }
  state.cursor = cursor;
  // Colours 7 on 0 whatever the window shows; the console hears of a colour
  // pair only at the first SetColor.
  state.foreground = 7;
  state.background = 0;
  state.wrapPending = false;
}

console::Device* ConsoleDevice() { return State().device; }

uint8_t CurrentAttribute() { return console::AttributeOf(State()); }

void SetColor(int foreground, int background) {
  ConsoleState& state = State();
  if (foreground >= 0 && foreground <= 15) state.foreground = foreground;
  if (background >= 0 && background <= 15) state.background = background;
  if (state.device != nullptr) state.device->SetTextAttribute(CurrentAttribute());
}

void ClearScreen() {
  ConsoleState& state = State();
  if (state.device == nullptr) return;
  if (state.cursor.visible) {
    state.device->SetCursorInfo({state.cursor.size, false});
    state.restoreCursor = true;
  }
  console::ScreenInfo info;
  if (state.device->GetScreenInfo(&info) && info.columns > 0 && info.rows > 0) {
    // The whole buffer as the device has it, so that nothing of a wider
    // screen is left standing beyond the columns the module writes to.
    const int count = info.columns * info.rows;
    state.device->FillCharacters(' ', count);
    state.device->FillAttributes(CurrentAttribute(), count);
  }
  Locate(1, 1);
  console::RestoreCursor();
}

void SetCursorShape(int shape) {
  ConsoleState& state = State();
  if (shape == 0) {
    state.cursor.visible = false;
  } else if (shape < 0) {
    state.cursor.visible = true;
  } else {
    state.cursor.size = std::clamp(shape, 10, 99);
    state.cursor.visible = true;
  }
  state.restoreCursor = false;
  if (state.device != nullptr) state.device->SetCursorInfo(state.cursor);
}

void PrintText(std::string_view text) {
  if (text.empty()) return;
  ConsoleState& state = State();
  ScreenInfo size;
  if (!console::ScreenSize(&size)) return;
  const uint8_t attr = CurrentAttribute();

  // The writing position, 0-based. A cursor beyond the module's 255 columns
  // counts as past the end of its row.
  int row = size.cursorRow;
  int column = size.cursorColumn;
  const auto advance = [&](int count) {
    column += count;
    if (column < size.columns) return;
    column = 0;
    if (row < size.rows - 1) {
      ++row;
    } else {
      state.wrapPending = true;  // the scroll waits for the next write
    }
  };
  if (column >= size.columns) advance(0);

  std::array<console::Cell, console::kMaxColumns> cells;
  size_t next = 0;
  while (next < text.size()) {
    if (state.wrapPending) {
      state.wrapPending = false;
      console::ScrollUp(size);
    }
    const int piece =
        static_cast<int>(std::min(text.size() - next, static_cast<size_t>(size.columns - column)));
    for (int i = 0; i < piece; ++i) {
      cells[static_cast<size_t>(i)] = {static_cast<uint8_t>(text[next + static_cast<size_t>(i)]),
                                       attr};
    }
    state.device->WriteCells(row, column, cells.data(), piece);
    next += static_cast<size_t>(piece);
    advance(piece);
  }

  const bool wrapPending = state.wrapPending;
  Locate(row + 1, column + 1);
  state.wrapPending = wrapPending;
}

void NewLine() {
  ConsoleState& state = State();
  ScreenInfo size;
  if (!console::ScreenSize(&size)) {
    state.wrapPending = false;
    return;
  }
  if (size.cursorRow < size.rows - 1) {
    Locate(size.cursorRow + 2, 1);
    return;
  }
  if (state.wrapPending) {
    state.wrapPending = false;
    console::ScrollUp(size);
  }
  console::ScrollUp(size);
  Locate(size.rows, 1);
}

int CursorRow() {
  ScreenInfo size;
  if (!console::ScreenSize(&size)) return 1;
  return size.cursorRow + 1;
}

void Locate(int row, int column) {
  ConsoleState& state = State();
  state.wrapPending = false;
  ScreenInfo size;
  if (!console::ScreenSize(&size)) return;
  // Each coordinate by itself: out of range keeps the cursor's own.
  const int newRow = (row >= 1 && row <= size.rows) ? row - 1 : size.cursorRow;
  const int newColumn = (column >= 1 && column <= size.columns) ? column - 1 : size.cursorColumn;
  state.device->SetCursorPosition(newRow, newColumn);
}
