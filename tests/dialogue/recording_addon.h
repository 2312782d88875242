#ifndef VANDRUSK_TESTS_DIALOGUE_RECORDING_ADDON_H_
#define VANDRUSK_TESTS_DIALOGUE_RECORDING_ADDON_H_

/// Test twins of the add-on calls (console/addon.h) and of the local clock:
/// every call is appended, with its arguments, to one log in the order it
/// came, so a test can see the window set-up, each beep and box, and where
/// the clock was read among them. Each add-on call also leaves the x87
/// control word disturbed, as a foreign library may, so a caller that does
/// not set its arithmetic environment again is caught.

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "console/numbers/numbers.h"

namespace recording {

struct Call {
  /// The call as written: "ConsoleMessageBox(\"text\", 0, \"ERROR\", 0, 0)".
  /// InitConsoleTools shows its instance as Pointer() gives it and its fifth
  /// argument as "&" and the value it points at ("null" for none).
  std::string text;
  std::vector<std::string> textArguments;  // the text arguments alone, in order
  uint16_t controlWordAtEntry = 0;
  uint8_t attributeAtEntry = 0;  // CurrentAttribute() when the call came
};

/// A box as the user saw it, and whether the default beep came just before.
struct Box {
  std::string message;
  std::string caption;
  bool beepJustBefore = false;
};

/// The calls so far, and a hook run inside every add-on call (for the
/// message box: while the box is shown).
extern std::vector<Call> log;
extern std::function<void(const Call&)> onCall;

/// The times of day the clock twin gives, one per reading; once they run
/// out it repeats the last one (00:00:00.000 when none was given).
extern std::deque<TimeOfDay> clockReadings;

/// The text of the log, and the add-on calls alone (clock reads left out).
std::vector<std::string> Texts();
std::vector<std::string> AddonTexts();
std::vector<Box> Boxes();
std::string Pointer(const void* pointer);

/// Appends a call to the log (for the twins).
void Append(std::string text, std::vector<std::string> textArguments);
constexpr char kClockRead[] = "LocalTimeOfDay()";

/// Empties the log and the clock script and drops the hook.
void Reset();

/// The control word each add-on call leaves behind: 53-bit significand,
/// rounding toward zero.
constexpr uint16_t kDisturbedControlWord = 0x0E7F;

}  // namespace recording

#endif  // VANDRUSK_TESTS_DIALOGUE_RECORDING_ADDON_H_
