#ifndef VANDRUSK_CONSOLE_US_LAYOUT_H_
#define VANDRUSK_CONSOLE_US_LAYOUT_H_

/// The US keyboard layout: which set-1 scan code types a given ASCII
/// character, and whether Shift is held for it. Used where keys arrive as
/// characters (a terminal) but the classification wants scan codes.

#include <cstdint>

struct UsKey {
  uint8_t scanCode = 0;  // 0 when no key of the layout types the character
  bool shifted = false;
};

/// The key for a character byte. Control characters map to their key with
/// Ctrl (Enter 1Ch, Backspace 0Eh, Tab 0Fh, Esc 01h, Ctrl+letter the letter).
UsKey UsKeyFor(uint8_t ch);

#endif  // VANDRUSK_CONSOLE_US_LAYOUT_H_
