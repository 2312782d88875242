#include "console/keyboard.h"

#include <array>
#include <new>
#include <string_view>

#include "console/console_state.h"
#include "console/screen.h"

using console::ConsoleState;
using console::InputEvent;
using console::State;

namespace {

/// The letter keys, whose scan codes with Alt held give extended keys.
bool IsLetterKey(uint8_t scanCode) {
  return (scanCode >= 0x10 && scanCode <= 0x19) || (scanCode >= 0x1E && scanCode <= 0x26) ||
         (scanCode >= 0x2C && scanCode <= 0x32);
}

/// Ctrl, both Shifts, Alt, Caps Lock, Num Lock and Scroll Lock: never a key
/// press on their own. (A terminal reports none of them, nor Caps Lock's
/// state; the Windows console does.)
bool IsLoneModifier(uint8_t scanCode) {
  switch (scanCode) {
    case 0x1D:
    case 0x2A:
    case 0x36:
    case 0x38:
    case 0x3A:
    case 0x45:
    case 0x46: return true;
    default: return false;
  }
}

struct CapsLockKey {
  uint8_t scanCode;
  uint8_t unshifted;
  uint8_t shifted;
};

// The keys whose character the console reports with Caps Lock taken as a
// Shift; the correction gives them back the character their Shift state means.
// A terminal never reports Caps Lock, so there the correction never applies;
// the Windows console does report it.
constexpr CapsLockKey kCapsLockKeys[] = {
    {0x02, '1', '!'},  {0x03, '2', '@'}, {0x04, '3', '#'},  {0x05, '4', '$'}, {0x06, '5', '%'},
    {0x07, '6', '^'},  {0x08, '7', '&'}, {0x09, '8', '*'},  {0x0A, '9', '('}, {0x0B, '0', ')'},
    {0x0C, '-', '_'},  {0x0D, '=', '+'}, {0x1A, '[', '{'},  {0x1B, ']', '}'}, {0x27, ';', ':'},
    {0x28, '\'', '"'}, {0x29, '`', '~'}, {0x2B, '\\', '|'}, {0x33, ',', '<'}, {0x34, '.', '>'},
    {0x35, '/', '?'},
};

uint8_t CorrectForCapsLock(uint8_t ch, uint8_t scanCode, uint32_t controlState) {
  if ((controlState & console::kCapsLockOn) == 0) return ch;
  const bool shift = (controlState & console::kShiftPressed) != 0;
  for (const CapsLockKey& key : kCapsLockKeys) {
    if (key.scanCode != scanCode) continue;
    if (shift && ch == key.unshifted) return key.shifted;
    if (!shift && ch == key.shifted) return key.unshifted;
    return ch;
  }
  return ch;
}

/// One cell back from the cursor, for Backspace: over a deferred scroll to
/// the bottom-right cell, to the left on the row, or to the last column of
/// the row above (of row 1 itself when the cursor is on row 1).
void StepBack() {
  ConsoleState& state = State();
  console::ScreenInfo size;
  if (!console::ScreenSize(&size)) return;
  if (state.wrapPending) {
    state.wrapPending = false;
    Locate(size.rows, size.columns);
  } else if (size.cursorColumn > 0) {
    Locate(size.cursorRow + 1, size.cursorColumn);
  } else if (size.cursorRow > 0) {
    Locate(size.cursorRow, size.columns);
  } else {
    Locate(1, size.columns);
  }
}

constexpr size_t kMaxLineLength = 10000;

}  // namespace

bool ClassifyEvent(const InputEvent& event, KeyPress* press) {
  if (event.kind != InputEvent::Kind::kKey || !event.keyDown) return false;
  const uint8_t scanCode = event.scanCode;
  if (event.ch != 0) {
    // AltGr reports Right Alt, so AltGr with a letter is no character either.
    const bool alt =
        (event.controlState & (console::kLeftAltPressed | console::kRightAltPressed)) != 0;
    if (alt && IsLetterKey(scanCode)) {
      *press = {KeyPress::Kind::kExtended, 0, scanCode};
    } else {
      *press = {KeyPress::Kind::kCharacter,
                CorrectForCapsLock(event.ch, scanCode, event.controlState), scanCode};
    }
    return true;
  }
  if (scanCode == 0x01) {  // Esc without a character
    const bool capsLock = (event.controlState & console::kCapsLockOn) != 0;
    *press = {KeyPress::Kind::kCharacter, static_cast<uint8_t>(capsLock ? 27 : 0), scanCode};
    return true;
  }
  if (IsLoneModifier(scanCode)) return false;
  *press = {KeyPress::Kind::kExtended, 0, scanCode};
  return true;
}

bool PeekKeyPress(KeyPress* press, console::PeekMode mode) {
  console::Device* device = State().device;
  if (device == nullptr) return false;
  InputEvent event;
  while (device->PeekEvent(&event, mode)) {
    if (ClassifyEvent(event, press)) return true;
    device->RemoveEvent();
  }
  return false;
}

std::string ReadLine() {
  ConsoleState& state = State();
  console::Device* device = state.device;
  if (device == nullptr) return {};

  // Shown while the line is edited, at the stored size, if it was hidden.
  if (!state.cursor.visible) {
    device->SetCursorInfo({state.cursor.size, true});
    state.restoreCursor = true;
  }

  // The text is kept in place while it is typed; only Enter asks for memory.
  std::array<char, kMaxLineLength> text;
  size_t length = 0;
  for (;;) {
    device->Sleep1ms();
    KeyPress press;
    if (!PeekKeyPress(&press)) continue;
    device->RemoveEvent();
    if (press.kind != KeyPress::Kind::kCharacter || press.ch == 0) continue;

    if (press.ch == 13) {
      NewLine();
      console::RestoreCursor();
      try {
        return std::string(text.data(), length);
      } catch (const std::bad_alloc&) {
        return {};
      }
    }
    if (press.ch == 8) {
      if (length == 0) continue;
      StepBack();
      PrintText(" ");
      StepBack();
      --length;
      continue;
    }
    if (press.ch < 32) continue;  // Tab, Esc, Ctrl with a letter and the like
    if (length == kMaxLineLength) continue;
    text[length++] = static_cast<char>(press.ch);
    PrintText(std::string_view(&text[length - 1], 1));
  }
}

void WaitForKey() {
  console::Device* device = State().device;
  if (device == nullptr) return;
  KeyPress press;
  // Presence is enough: the key stays queued for whatever reads next.
  while (!PeekKeyPress(&press, console::PeekMode::kPresence)) device->Sleep1ms();
}
