#include "dialogue/window.h"

#include <cstdint>
#include <string>

#include "console/addon.h"
#include "console/numbers/numbers.h"
#include "console/screen.h"

// Nothing an add-on call returns is used. Each call may leave the
// floating-point unit in a state of its own, so the program's arithmetic
// environment is set again after every one, before anything else runs.

namespace {

constexpr int32_t kIdiApplication = 0x7F00;  // the stock application icon
constexpr int32_t kScRestore = 0xF120;
constexpr int32_t kScSize = 0xF000;
constexpr int32_t kScMaximize = 0xF030;
constexpr int32_t kWindowRows = 30;
constexpr int32_t kFarthestPosition = 0x7FFF;

}  // namespace

void SetUpWindow(void* instance) {
  // The add-on wants the address of a 32-bit zero; it is not read afterwards.
  int32_t zero = 0;
  InitConsoleTools(instance, 0, 0, 0, &zero, 0);
  SetArithmeticEnvironment();
  ConsoleToolBar(0, 5);
  SetArithmeticEnvironment();
  // The previous title comes back as a text of its own, dropped unread.
  ConsoleTitle(std::string("Vandrusk"));
  SetArithmeticEnvironment();
  ConsoleIcon(kIdiApplication);
  SetArithmeticEnvironment();

  // The system-menu items that would let the window be resized.
  DeleteWindowMenuItem(kScRestore);
  SetArithmeticEnvironment();
  DeleteWindowMenuItem(0);
  SetArithmeticEnvironment();
  DeleteWindowMenuItem(kScSize);
  SetArithmeticEnvironment();
  DeleteWindowMenuItem(-2);
  SetArithmeticEnvironment();
  DeleteWindowMenuItem(-1);
  SetArithmeticEnvironment();
  DeleteWindowMenuItem(kScMaximize);
  SetArithmeticEnvironment();

  // The dialogue's text colours on the whole screen before the window takes
  // its size, 80 columns by 30 rows, and its place.
  SetColor(0, 15);
  ClearScreen();
  Console80x(kWindowRows);
  SetArithmeticEnvironment();
  ConsoleMove(kFarthestPosition, kFarthestPosition);
  SetArithmeticEnvironment();
}
