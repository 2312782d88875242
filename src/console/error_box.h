#ifndef VANDRUSK_CONSOLE_ERROR_BOX_H_
#define VANDRUSK_CONSOLE_ERROR_BOX_H_

/// The error box: a beep, then a modal box over the add-on calls that returns
/// when dismissed.

#include <string>

#include "console/addon.h"
#include "console/numbers/numbers.h"

inline void ErrorBox(const std::string& message, const std::string& caption) {
  DefaultBeep();
  // Each box gets copies of its own texts.
  ConsoleMessageBox(message, 0, caption, 0, 0);
  SetArithmeticEnvironment();
}

#endif  // VANDRUSK_CONSOLE_ERROR_BOX_H_
