#ifndef VANDRUSK_CONSOLE_TERMINAL_TERMINAL_DEVICE_H_
#define VANDRUSK_CONSOLE_TERMINAL_TERMINAL_DEVICE_H_

/// The console device on a POSIX terminal: keys from the controlling
/// terminal (/dev/tty) in raw mode, cells drawn with escape sequences from a
/// shadow grid that the program's writes keep. Also what the terminal's
/// add-on layer needs: raw output, a redraw and a hold-back of queued keys.
/// (terminal_device.cpp)

#include <string>
#include <string_view>

#include "console/device.h"

/// Opens the terminal and puts it in raw mode; at SIGTERM, SIGHUP and SIGINT
/// its modes are put back before the process ends. Returns nullptr with the
/// reason in `*whyNot` when the process has no terminal. Call once.
console::Device* OpenTerminalDevice(std::string* whyNot);

/// Puts the terminal's modes back, resets the colours and shows the cursor;
/// the screen keeps what it shows. Safe to call more than once.
void RestoreTerminal();

/// The open terminal device, nullptr when none is open.
console::Device* TerminalDevice();

/// Sends `bytes` to the terminal as they are (escape sequences, the bell).
void TerminalSend(std::string_view bytes);

/// The terminal's size in cells as the device uses it (at most 255 columns).
void TerminalSize(int* columns, int* rows);

/// Draws the whole screen again from the shadow grid, the cursor as it was.
void TerminalRedraw();

/// Takes every key byte that is queued now out of the terminal and the
/// decoder, so that keys typed from here on come first; TerminalPutBackKeys
/// puts them in front of whatever is still to be read.
std::string TerminalHoldBackKeys();
void TerminalPutBackKeys(const std::string& bytes);

#endif  // VANDRUSK_CONSOLE_TERMINAL_TERMINAL_DEVICE_H_
