#ifndef VANDRUSK_CONSOLE_WIN32_CONSOLE_DEVICE_H_
#define VANDRUSK_CONSOLE_WIN32_CONSOLE_DEVICE_H_

/// The Windows console as a console::Device: cells, cursor and scrolling on the
/// output console's screen buffer, key events from the console input buffer
/// "CONIN$". Every call is a direct translation to one kernel32 console call.

#include "console/device.h"

namespace console {

/// The output console: the standard output handle when it is a console (its
/// console mode can be read), otherwise the standard error handle. A HANDLE.
void* OutputConsoleHandle();

class WindowsConsoleDevice : public Device {
 public:
  /// Takes the output console, opens "CONIN$" for reading with read sharing,
  /// and sets the console modes: 3 (processed output, wrap at the end of a
  /// line) on the output console, 0 on the standard input (no line input, no
  /// echo, no processed input: Ctrl+C arrives as a key with character 3).
  WindowsConsoleDevice();
  ~WindowsConsoleDevice() override;
  WindowsConsoleDevice(const WindowsConsoleDevice&) = delete;
  WindowsConsoleDevice& operator=(const WindowsConsoleDevice&) = delete;

  bool GetScreenInfo(ScreenInfo* info) override;
  void SetCursorPosition(int row, int column) override;
  void WriteCells(int row, int column, const Cell* cells, int count) override;
  void ScrollUp(int columns, int rows, uint8_t fillAttr) override;
  void FillCharacters(uint8_t ch, int count) override;
  void FillAttributes(uint8_t attr, int count) override;
  bool GetCursorInfo(CursorSource source, CursorInfo* info) override;
  void SetCursorInfo(const CursorInfo& info) override;
  void SetTextAttribute(uint8_t attr) override;
  /// The mode makes no difference here: peeking never consumes anything.
  bool PeekEvent(InputEvent* event, PeekMode mode) override;
  void RemoveEvent() override;
  void Sleep1ms() override;

 private:
  void* output_;  // HANDLE of the output console
  void* input_;   // HANDLE of "CONIN$", INVALID_HANDLE_VALUE when it cannot be opened
};

}  // namespace console

#endif  // VANDRUSK_CONSOLE_WIN32_CONSOLE_DEVICE_H_
