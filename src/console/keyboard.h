#ifndef VANDRUSK_CONSOLE_KEYBOARD_H_
#define VANDRUSK_CONSOLE_KEYBOARD_H_

/// The keyboard: classification of the input queue's head into key presses,
/// the one-line editor of the prompts and the final key wait.

#include <cstdint>
#include <string>

#include "console/device.h"

/// One classified key press.
struct KeyPress {
  enum class Kind { kCharacter, kExtended };
  Kind kind = Kind::kCharacter;
  uint8_t ch = 0;
  uint8_t scanCode = 0;
};

/// The classification of a single key-down event with a character byte or
/// without one, by the Alt, Esc, modifier and Caps Lock rules. Returns false
/// when the event never counts as a key press (key-ups, lone modifier and lock
/// keys, other events).
bool ClassifyEvent(const console::InputEvent& event, KeyPress* press);

/// Looks at the head of the input queue, removing events that are no key
/// press, and reports the first key press without removing it.
bool PeekKeyPress(KeyPress* press, console::PeekMode mode = console::PeekMode::kDecode);

/// Edits one line from the cursor on; returns the typed bytes without Enter.
std::string ReadLine();

/// Returns once a key press is waiting, leaving it queued.
void WaitForKey();

#endif  // VANDRUSK_CONSOLE_KEYBOARD_H_
