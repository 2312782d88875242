#ifndef VANDRUSK_CONSOLE_ADDON_H_
#define VANDRUSK_CONSOLE_ADDON_H_

/// The console-window add-on calls that dress the window and show the error
/// box. Our own small layer, one twin per platform (addon_posix.cpp on a
/// terminal, addon_win32.cpp on the Windows console). Texts are passed by
/// value: each call gets its own copy. Callers use no result but ConsoleTitle's,
/// which they release unread. The `reserved` arguments are passed as 0 and
/// read by neither twin.

#include <cstdint>
#include <string>

/// `zeroVariable`: the address of a 32-bit 0, not read afterwards.
int32_t InitConsoleTools(void* instance, int32_t reserved1, int32_t reserved2, int32_t reserved3,
                         int32_t* zeroVariable, int32_t reserved4);
/// Which toolbar, and its setting; a console window has none to show.
int32_t ConsoleToolBar(int32_t toolbar, int32_t setting);
std::string ConsoleTitle(std::string title);
int32_t ConsoleIcon(int32_t iconId);
int32_t DeleteWindowMenuItem(int32_t item);
int32_t Console80x(int32_t rows);
int32_t ConsoleMove(int32_t x, int32_t y);
int32_t ConsoleMessageBox(std::string message, int32_t reserved1, std::string caption,
                          int32_t reserved2, int32_t reserved3);

/// The system's default beep (MessageBeep(MB_OK); the bell on a terminal).
void DefaultBeep();

#endif  // VANDRUSK_CONSOLE_ADDON_H_
