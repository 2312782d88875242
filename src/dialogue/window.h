#ifndef VANDRUSK_CONSOLE_WINDOW_H_
#define VANDRUSK_CONSOLE_WINDOW_H_

/// The window set-up sequence, run once before the dialogue's first pass, and
/// the error box: a beep, then a modal box that returns when dismissed.

#include <string>

void SetUpWindow(void* instance);
void ErrorBox(const std::string& message, const std::string& caption);

#endif  // VANDRUSK_CONSOLE_WINDOW_H_
