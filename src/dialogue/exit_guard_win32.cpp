// On Windows nothing asks the program to end while it writes that a guard
// could hold back (closing the console window ends the process outright), so
// the guard does nothing.

#include "dialogue/exit_guard.h"

ExitGuard::ExitGuard() = default;
ExitGuard::~ExitGuard() = default;
