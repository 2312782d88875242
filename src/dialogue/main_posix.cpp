// The program on a POSIX terminal: the terminal as the console, the
// arithmetic environment, then the dialogue. No command line and no
// environment are read.

#include <cstdio>
#include <string>

#include "console/numbers/numbers.h"
#include "console/screen.h"
#include "console/terminal/terminal_device.h"
#include "dialogue/dialogue.h"

int main() {
  std::string whyNot;
  console::Device* device = OpenTerminalDevice(&whyNot);
  if (device == nullptr) {
    std::fprintf(stderr, "vandrusk: %s\n", whyNot.c_str());
    return 1;
  }
  SetUpConsole(device);
  SetArithmeticEnvironment();
  const int result = WINMAIN(nullptr, nullptr, "", 0);
  RestoreTerminal();
  return result;
}
