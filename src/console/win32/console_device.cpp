/*
 * Drives a Windows console through kernel32 calls, with drawing and cursor changes going to one
 * output handle and key events read from a separate input handle. Both handles are obtained once,
 * in the constructor, and the other methods reuse them. Rows and columns are 0-based and come in
 * row first, so they pass through small helpers that reorder and narrow them. Input takes two
 * steps: a peek that leaves the event queued, then a removal.
 */
#include "console/win32/console_device.h"

#include <windows.h>

#include <algorithm>

namespace console {
namespace {

HANDLE AsHandle(void* handle) { return static_cast<HANDLE>(handle); }

SHORT Short(int value) { return static_cast<SHORT>(value); }

// COORD holds X before Y, so the arguments swap: Coord(1, 80) gives X = 80, Y = 1, which as a size
// means one row of 80 cells.
COORD Coord(int row, int column) { return COORD{Short(column), Short(row)}; }

}  // namespace

void* OutputConsoleHandle() {
  HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  // Reading the mode fails for a file or pipe, which is how redirected standard output is
  // detected; the mode value itself is not used.
  if (!GetConsoleMode(output, &mode)) output = GetStdHandle(STD_ERROR_HANDLE);
  return output;
}

WindowsConsoleDevice::WindowsConsoleDevice()
    : output_(OutputConsoleHandle()),
      input_(CreateFileA("CONIN$", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                         nullptr)) {
  SetConsoleMode(AsHandle(output_), ENABLE_PROCESSED_OUTPUT | ENABLE_WRAP_AT_EOL_OUTPUT);
  SetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), 0);
}

WindowsConsoleDevice::~WindowsConsoleDevice() {
  // Only the input handle was opened here; the output one is a standard handle of the process and
  // stays open.
  if (AsHandle(input_) != INVALID_HANDLE_VALUE) CloseHandle(AsHandle(input_));
}

bool WindowsConsoleDevice::GetScreenInfo(ScreenInfo* info) {
  CONSOLE_SCREEN_BUFFER_INFO buffer;
  if (!GetConsoleScreenBufferInfo(AsHandle(output_), &buffer)) return false;
  info->columns = buffer.dwSize.X;
  info->rows = buffer.dwSize.Y;
  info->cursorRow = buffer.dwCursorPosition.Y;
  info->cursorColumn = buffer.dwCursorPosition.X;
  return true;
}

void WindowsConsoleDevice::SetCursorPosition(int row, int column) {
  SetConsoleCursorPosition(AsHandle(output_), Coord(row, column));
}

void WindowsConsoleDevice::WriteCells(int row, int column, const Cell* cells, int count) {
  constexpr int kMaxPiece = 255;
  // Bounds the copy to the fixed array below; cells past the 255th are not drawn.
  count = std::min(count, kMaxPiece);
  if (count <= 0) return;
  CHAR_INFO piece[kMaxPiece];
  for (int i = 0; i < count; ++i) {
    piece[i].Char.AsciiChar = static_cast<CHAR>(cells[i].ch);
    piece[i].Attributes = cells[i].attr;
  }
  // The right edge is inclusive: 3 cells from column 10 end at column 12.
  SMALL_RECT target{Short(column), Short(row), Short(column + count - 1), Short(row)};
  WriteConsoleOutputA(AsHandle(output_), piece, Coord(1, count), Coord(0, 0), &target);
}

void WindowsConsoleDevice::ScrollUp(int columns, int rows, uint8_t fillAttr) {
  if (rows < 2) {
    // A one-row screen has nothing to move: its only row becomes blank.
    DWORD done = 0;
    // A negative count would turn into a huge unsigned one, so it becomes 0.
    const DWORD cells = static_cast<DWORD>(std::max(columns, 0));
    FillConsoleOutputCharacterA(AsHandle(output_), ' ', cells, Coord(0, 0), &done);
    FillConsoleOutputAttribute(AsHandle(output_), fillAttr, cells, Coord(0, 0), &done);
    return;
  }
  CHAR_INFO fill;
  fill.Char.AsciiChar = ' ';
  fill.Attributes = fillAttr;
  // Rows 2..rows (0-based 1..rows-1) move to the top; the console fills the
  // uncovered bottom row with `fill`.
  SMALL_RECT moved{0, 1, Short(columns - 1), Short(rows - 1)};
  ScrollConsoleScreenBufferA(AsHandle(output_), &moved, nullptr, Coord(0, 0), &fill);
}

void WindowsConsoleDevice::FillCharacters(uint8_t ch, int count) {
  DWORD done = 0;
  // The fill runs on from the end of a row into the next, so columns * rows cells cover that many
  // full rows from the top left.
  FillConsoleOutputCharacterA(AsHandle(output_), static_cast<CHAR>(ch),
                              static_cast<DWORD>(std::max(count, 0)), Coord(0, 0), &done);
}

void WindowsConsoleDevice::FillAttributes(uint8_t attr, int count) {
  DWORD done = 0;
  FillConsoleOutputAttribute(AsHandle(output_), attr, static_cast<DWORD>(std::max(count, 0)),
                             Coord(0, 0), &done);
}

bool WindowsConsoleDevice::GetCursorInfo(CursorSource source, CursorInfo* info) {
  // With standard output redirected, any source but kOutputConsole asks a handle that is no
  // console, and the call returns false.
  HANDLE handle =
      source == CursorSource::kOutputConsole ? AsHandle(output_) : GetStdHandle(STD_OUTPUT_HANDLE);
  CONSOLE_CURSOR_INFO cursor;
  if (!GetConsoleCursorInfo(handle, &cursor)) return false;
  info->size = static_cast<int>(cursor.dwSize);
  info->visible = cursor.bVisible != FALSE;
  return true;
}

void WindowsConsoleDevice::SetCursorInfo(const CursorInfo& info) {
  CONSOLE_CURSOR_INFO cursor;
  cursor.dwSize = static_cast<DWORD>(info.size);
  cursor.bVisible = info.visible ? TRUE : FALSE;
  SetConsoleCursorInfo(AsHandle(output_), &cursor);
}

void WindowsConsoleDevice::SetTextAttribute(uint8_t attr) {
  SetConsoleTextAttribute(AsHandle(output_), attr);
}

bool WindowsConsoleDevice::PeekEvent(InputEvent* event, PeekMode /*mode*/) {
  INPUT_RECORD record;
  DWORD count = 0;
  // An empty queue is a successful peek with a count of 0, so both are tested.
  if (!PeekConsoleInputA(AsHandle(input_), &record, 1, &count) || count == 0) return false;
  *event = InputEvent{};
  if (record.EventType == KEY_EVENT) {
    const KEY_EVENT_RECORD& key = record.Event.KeyEvent;
    event->kind = InputEvent::Kind::kKey;
    event->keyDown = key.bKeyDown != FALSE;
    event->ch = static_cast<uint8_t>(key.uChar.AsciiChar);
    event->scanCode = static_cast<uint8_t>(key.wVirtualScanCode & 0xFF);
    event->controlState = key.dwControlKeyState;
  }
  // Mouse, focus and other non-key records also return true, with a default event, so the caller
  // can remove them and reach the keys behind.
  return true;
}

void WindowsConsoleDevice::RemoveEvent() {
  INPUT_RECORD record;
  DWORD count = 0;
  // Waits when the queue is empty, so call it after PeekEvent has returned true.
  ReadConsoleInputA(AsHandle(input_), &record, 1, &count);
}

void WindowsConsoleDevice::Sleep1ms() { Sleep(1); }

}  // namespace console
