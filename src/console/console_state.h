#ifndef VANDRUSK_CONSOLE_CONSOLE_STATE_H_
#define VANDRUSK_CONSOLE_CONSOLE_STATE_H_

/// The console module's one process-wide state, shared by the screen and the
/// keyboard operations. Internal to the module: the rest of the program goes
/// through screen.h and keyboard.h.

#include <cstdint>

#include "console/device.h"

namespace console {

struct ConsoleState {
  /// Both the output console and the input console: one device holds both.
  Device* device = nullptr;
  /// The current ScreenAttribute, 0..15 each.
  int foreground = 7;
  int background = 0;
  /// The cursor's size and visible flag as last set by the program; a
  /// temporary change (ClearScreen hiding it, ReadLine showing it) leaves
  /// these alone and sets `restoreCursor` until it is undone.
  CursorInfo cursor;
  bool restoreCursor = false;
  /// Set when a write filled the bottom-right cell: the scroll that would
  /// move past the bottom row waits for the next write or NewLine.
  bool wrapPending = false;
};

ConsoleState& State();

/// The screen as this module uses it, asked of the device anew each time;
/// false when the device cannot say. A screen more than 255 columns wide is
/// taken as 255 columns, the module's widest.
bool ScreenSize(ScreenInfo* info);

/// Puts the cursor back to the program's own setting after a temporary
/// change, if one is in force.
void RestoreCursor();

}  // namespace console

#endif  // VANDRUSK_CONSOLE_CONSOLE_STATE_H_
