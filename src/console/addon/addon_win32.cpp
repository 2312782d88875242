// The console-window add-on calls on the Windows console: title, icon,
// system-menu items, size and place of the window, the message box and the
// beep, each done with the user32/kernel32 call that has that effect. Results
// mean nothing to the callers; a call that cannot act (no console window, as
// under a console without one) does nothing.

#include <windows.h>

#include <algorithm>

#include "console/addon.h"
#include "console/win32/console_device.h"

namespace {

// The console window the calls dress, taken by InitConsoleTools. GetConsoleWindow
// is asked again when it had none then (a console attached later).
HWND consoleWindow = nullptr;

HWND ConsoleWindow() {
  if (consoleWindow == nullptr) consoleWindow = GetConsoleWindow();
  return consoleWindow;
}

SHORT Short(int value) { return static_cast<SHORT>(value); }

}  // namespace

int32_t InitConsoleTools(void* /*instance*/, int32_t /*reserved1*/, int32_t /*reserved2*/,
                         int32_t /*reserved3*/, int32_t* /*zeroVariable*/, int32_t /*reserved4*/) {
  // Stock icons and the console window need no instance handle; the window
  // is all that is kept.
  consoleWindow = GetConsoleWindow();
  return consoleWindow != nullptr ? 1 : 0;
}

int32_t ConsoleToolBar(int32_t /*toolbar*/, int32_t /*setting*/) {
  // A console window has no toolbar that a program could add to or arrange,
  // so there is nothing to show: the call only reports success.
  return 1;
}

std::string ConsoleTitle(std::string title) {
  // The result is the title the window had before, as a text of its own.
  char previous[1024] = {};
  const DWORD length = GetConsoleTitleA(previous, sizeof previous);
  SetConsoleTitleA(title.c_str());
  return std::string(previous, length < sizeof previous ? length : 0);
}

int32_t ConsoleIcon(int32_t iconId) {
  HWND window = ConsoleWindow();
  // A stock icon (IDI_APPLICATION for 0x7F00) is shared by the system and is
  // never released.
  HICON icon = LoadIconA(nullptr, MAKEINTRESOURCEA(iconId));
  if (window == nullptr || icon == nullptr) return 0;
  SendMessageA(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
  SendMessageA(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
  return 1;
}

// `item` names what to remove from the console window's system menu:
// - a positive value: the item with that command (SC_RESTORE, SC_SIZE,
//   SC_MAXIMIZE, ...), by command;
// - 0: no item; nothing is removed;
// - -1: the last item of the menu, -2: the one before it, counted from the
//   end at the time of the call, by position. On the Windows console window
//   the menu ends with "Defaults" and "Properties", the console's own
//   settings dialogs: removing -2 and then -1 takes both away, so the window
//   layout cannot be changed from the menu.
int32_t DeleteWindowMenuItem(int32_t item) {
  HWND window = ConsoleWindow();
  if (item == 0 || window == nullptr) return 0;
  HMENU menu = GetSystemMenu(window, FALSE);
  if (menu == nullptr) return 0;
  BOOL removed = FALSE;
  if (item > 0) {
    removed = DeleteMenu(menu, static_cast<UINT>(item), MF_BYCOMMAND);
  } else {
    const int count = GetMenuItemCount(menu);
    const int64_t position = int64_t{count} + item;
    if (count > 0 && position >= 0)
      removed = DeleteMenu(menu, static_cast<UINT>(position), MF_BYPOSITION);
  }
  if (removed) DrawMenuBar(window);
  return removed ? 1 : 0;
}

int32_t Console80x(int32_t rows) {
  HANDLE output = console::OutputConsoleHandle();
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (rows < 1 || rows > 0x7FFF || !GetConsoleScreenBufferInfo(output, &info)) return 0;
  constexpr int kColumns = 80;
  // The window must lie inside the buffer at every moment: first shrink the
  // window (at the top-left corner) to what fits both the old and the new
  // buffer, then size the buffer, then grow the window to the whole buffer.
  // This order works whether the console grows or shrinks.
  const int windowColumns = info.srWindow.Right - info.srWindow.Left + 1;
  const int windowRows = info.srWindow.Bottom - info.srWindow.Top + 1;
  const SMALL_RECT interim{0, 0, Short(std::min(windowColumns, kColumns) - 1),
                           Short(std::min(windowRows, static_cast<int>(rows)) - 1)};
  SetConsoleWindowInfo(output, TRUE, &interim);
  const BOOL sized = SetConsoleScreenBufferSize(output, COORD{Short(kColumns), Short(rows)});
  const SMALL_RECT full{0, 0, Short(kColumns - 1), Short(rows - 1)};
  const BOOL windowed = SetConsoleWindowInfo(output, TRUE, &full);
  return sized && windowed ? 1 : 0;
}

int32_t ConsoleMove(int32_t x, int32_t y) {
  HWND window = ConsoleWindow();
  RECT frame;
  if (window == nullptr || !GetWindowRect(window, &frame)) return 0;
  // 0x7FFF in either coordinate centres the window on the work area in that
  // direction; any other value is the position in pixels.
  constexpr int32_t kCentre = 0x7FFF;
  RECT area;
  if (!SystemParametersInfoA(SPI_GETWORKAREA, 0, &area, 0)) {
    area = RECT{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  }
  const int left =
      x == kCentre ? area.left + (area.right - area.left - (frame.right - frame.left)) / 2 : x;
  const int top =
      y == kCentre ? area.top + (area.bottom - area.top - (frame.bottom - frame.top)) / 2 : y;
  return SetWindowPos(window, nullptr, left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE)
             ? 1
             : 0;
}

int32_t ConsoleMessageBox(std::string message, int32_t /*reserved1*/, std::string caption,
                          int32_t /*reserved2*/, int32_t /*reserved3*/) {
  // Owned by the console window, so the box is modal to it; the texts go
  // as they are (a backslash and an n stay two characters).
  return MessageBoxA(ConsoleWindow(), message.c_str(), caption.c_str(), MB_OK);
}

void DefaultBeep() { MessageBeep(MB_OK); }
