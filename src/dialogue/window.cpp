#include "dialogue/window.h"

#include <cstdint>
#include <functional>
#include <string>

#include "console/addon.h"
#include "console/numbers/numbers.h"
#include "console/screen.h"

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
  // Each step ends in one add-on call, whose result is not used.
  const std::function<void()> steps[] = {
      [&] { InitConsoleTools(instance, 0, 0, 0, &zero, 0); },
      [] { ConsoleToolBar(0, 5); },
      // The previous title comes back as a text of its own, dropped unread.
      [] { ConsoleTitle(std::string("Vandrusk")); },
      [] { ConsoleIcon(kIdiApplication); },
      // The system-menu items that would let the window be resized.
      [] { DeleteWindowMenuItem(kScRestore); },
      [] { DeleteWindowMenuItem(0); },
      [] { DeleteWindowMenuItem(kScSize); },
      [] { DeleteWindowMenuItem(-2); },
      [] { DeleteWindowMenuItem(-1); },
      [] { DeleteWindowMenuItem(kScMaximize); },
      // The dialogue's text colours on the whole screen before the window
      // takes its size, 80 columns by 30 rows, and its place.
      [] {
        SetColor(0, 15);
        ClearScreen();
        Console80x(kWindowRows);
      },
      [] { ConsoleMove(kFarthestPosition, kFarthestPosition); },
  };
  for (const auto& step : steps) {
    step();
    // An add-on call may leave the floating-point unit in a state of its
    // own: the program's arithmetic environment is set again before
    // anything else runs.
    SetArithmeticEnvironment();
  }
}
