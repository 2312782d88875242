#ifndef VANDRUSK_TESTS_SUPPORT_WAVE_TEST_UTIL_H_
#define VANDRUSK_TESTS_SUPPORT_WAVE_TEST_UTIL_H_

/// Helpers of the file tests: the sample generator, a shell command, a
/// second name of a file and a file held by another opener. The platform
/// parts are twins: wave_test_util_posix.cpp, wave_test_util_win32.cpp.
/// WAVE bytes come from support/wave_bytes.h, child processes (POSIX) from
/// support/child_process.h.

#include <string>

#include "support/held_lock.h"

namespace wavetest {

/// Runs the sample generator with `arguments` (a shell-quoted text) and the
/// output `path`; true when it succeeded.
bool MakeWav(const std::string& arguments, const std::string& path);

/// Runs a shell command; its exit status, or -1.
int Shell(const std::string& command);

/// Gives the file `existing` the second name `link`; true when done.
bool HardLink(const std::string& existing, const std::string& link);

/// POSIX only: makes `path` readable and writable, or only readable, or neither, by
/// everyone but the owner root; folders get the search right too.
void ChangeMode(const std::string& path, unsigned mode);

/// A file held by another opener (tests/support/held_lock.h).
using ::HeldLock;

}  // namespace wavetest

#endif  // VANDRUSK_TESTS_SUPPORT_WAVE_TEST_UTIL_H_
