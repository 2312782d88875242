#ifndef VANDRUSK_CONSOLE_DEVICE_H_
#define VANDRUSK_CONSOLE_DEVICE_H_

/// The character-cell console that the screen and keyboard operations run on:
/// a grid of cells with a cursor, and a queue of input events. Abstract so the
/// screen and keyboard rules can be tested on an in-memory screen; the real
/// implementations are the terminal device (POSIX) and the Windows console.
/// Rows and columns here are 0-based, as the Windows console counts them.

#include <cstdint>

namespace console {

/// One screen cell: a character byte and an attribute byte
/// (background * 16 + foreground, Windows colour bits).
struct Cell {
  uint8_t ch = ' ';
  uint8_t attr = 0x07;
};

struct ScreenInfo {
  int columns = 0;
  int rows = 0;
  int cursorRow = 0;     // 0-based
  int cursorColumn = 0;  // 0-based
};

struct CursorInfo {
  int size = 0;  // percentage of the cell, 1..100
  bool visible = false;
};

/// Control-key state bits, as the Windows console reports them in a key event.
constexpr uint32_t kRightAltPressed = 0x0001;
constexpr uint32_t kLeftAltPressed = 0x0002;
constexpr uint32_t kRightCtrlPressed = 0x0004;
constexpr uint32_t kLeftCtrlPressed = 0x0008;
constexpr uint32_t kShiftPressed = 0x0010;
constexpr uint32_t kCapsLockOn = 0x0080;

/// One event of the input queue.
struct InputEvent {
  enum class Kind { kKey, kOther };  // kOther: mouse, resize, focus, menu
  Kind kind = Kind::kOther;
  bool keyDown = false;
  uint8_t ch = 0;        // character byte, 0 for keys without one
  uint8_t scanCode = 0;  // PC keyboard set-1 make code
  uint32_t controlState = 0;
};

/// Where the start-up cursor query goes: the output console first, then the
/// standard output (the same thing on a terminal).
enum class CursorSource { kOutputConsole, kStandardOutput };

/// How far a peek may go on a device whose input is a byte stream.
/// kDecode may read bytes from the terminal to decode the next event;
/// kPresence must leave them unread and reports any waiting input as a key
/// press (scan code 0, no character), so that a key that ends the final wait
/// stays queued for whatever reads the terminal next.
enum class PeekMode { kDecode, kPresence };

class Device {
 public:
  virtual ~Device() = default;

  /// Buffer size and cursor position; false when the console cannot say.
  virtual bool GetScreenInfo(ScreenInfo* info) = 0;
  virtual void SetCursorPosition(int row, int column) = 0;
  /// Writes `count` cells (at most 255, within one row) from (row, column).
  virtual void WriteCells(int row, int column, const Cell* cells, int count) = 0;
  /// Moves rows 2..`rows` of a `columns`-wide screen up to row 1; the new
  /// bottom row becomes spaces in `fillAttr`. The cursor does not move.
  virtual void ScrollUp(int columns, int rows, uint8_t fillAttr) = 0;
  /// Sets `count` cells from row 0, column 0 to `ch` / `attr`.
  virtual void FillCharacters(uint8_t ch, int count) = 0;
  virtual void FillAttributes(uint8_t attr, int count) = 0;
  virtual bool GetCursorInfo(CursorSource source, CursorInfo* info) = 0;
  virtual void SetCursorInfo(const CursorInfo& info) = 0;
  /// The console's own attribute for text written by other means.
  virtual void SetTextAttribute(uint8_t attr) = 0;

  /// The event at the head of the input queue without removing it; false
  /// when the queue is empty.
  virtual bool PeekEvent(InputEvent* event, PeekMode mode) = 0;
  /// Removes the event at the head of the queue.
  virtual void RemoveEvent() = 0;
  /// The 1 ms pause of the key waits.
  virtual void Sleep1ms() = 0;
};

}  // namespace console

#endif  // VANDRUSK_CONSOLE_DEVICE_H_
