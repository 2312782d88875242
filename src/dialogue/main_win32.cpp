// The Windows console program's entry: the console module is set up on the
// Windows console, the arithmetic environment established, and the dialogue
// run with the program's instance handle. The command line is not read; the
// dialogue's result is the exit code.

#include <windows.h>

#include "console/win32/console_device.h"
#include "console/numbers/numbers.h"
#include "console/screen.h"
#include "dialogue/dialogue.h"

int main() {
  // Lives until the process ends; its destructor closes "CONIN$".
  static console::WindowsConsoleDevice device;
  SetUpConsole(&device);
  SetArithmeticEnvironment();
  return WINMAIN(GetModuleHandleA(nullptr), nullptr, "", 0);
}
