#ifndef VANDRUSK_CONSOLE_SCREEN_H_
#define VANDRUSK_CONSOLE_SCREEN_H_

/// The text screen: colours, clearing, the cursor, writing text with wrapping
/// and a deferred scroll at the bottom-right cell, new lines and positioning.
/// Rows and columns are 1-based. None of these can fail.

#include <string_view>

#include "console/device.h"

/// The console set-up, once at start: takes `device` as the output and input
/// console, reads the cursor (falling back to a visible cursor of size 10),
/// colours 7 on 0, wrapPending clear. The device must outlive the program's
/// use of the console.
void SetUpConsole(console::Device* device);

/// The device the console runs on (nullptr before SetUpConsole).
console::Device* ConsoleDevice();

void SetColor(int foreground, int background);
void ClearScreen();
void SetCursorShape(int shape);
void PrintText(std::string_view text);
void NewLine();
int CursorRow();
void Locate(int row, int column);

/// The current attribute byte (background * 16 + foreground).
uint8_t CurrentAttribute();

#endif  // VANDRUSK_CONSOLE_SCREEN_H_
