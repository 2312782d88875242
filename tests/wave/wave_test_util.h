#ifndef VANDRUSK_TESTS_WAVE_WAVE_TEST_UTIL_H_
#define VANDRUSK_TESTS_WAVE_WAVE_TEST_UTIL_H_

/// Helpers of the wave tests: WAVE bytes built by hand, the sample generator,
/// a second name of a file, a file held by another opener, and (POSIX only)
/// code run as an unprivileged user or in a child process. The platform
/// parts are twins: wave_test_util_posix.cpp, wave_test_util_win32.cpp.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "support/held_lock.h"

namespace wavetest {

void Append16(std::vector<uint8_t>& out, uint32_t v);
void Append32(std::vector<uint8_t>& out, uint32_t v);
void AppendText(std::vector<uint8_t>& out, const char* text);  // without its NUL
uint32_t Read32(const std::vector<uint8_t>& bytes, size_t at);

/// A canonical 44-byte header of a 16-bit PCM file.
std::vector<uint8_t> CanonicalHeader(uint16_t channels, int32_t rate, uint32_t dataSize,
                                     uint16_t blockAlign);

/// `count` bytes of a pattern that differs from byte to byte and from
/// `seed` to `seed`.
std::vector<uint8_t> Pattern(size_t count, unsigned seed = 1);

/// Runs the sample generator with `arguments` (a shell-quoted text) and the
/// output `path`; true when it succeeded.
bool MakeWav(const std::string& arguments, const std::string& path);

/// Runs a shell command; its exit status, or -1.
int Shell(const std::string& command);

/// Gives the file `existing` the second name `link`; true when done.
bool HardLink(const std::string& existing, const std::string& link);

/// POSIX only: runs `body` in a forked child as the user nobody (when running as root)
/// and returns its result, or -1 when the child could not run or drop its
/// privileges. The child shares no memory with the test afterwards.
int RunAsNobody(const std::function<int()>& body);

/// POSIX only: runs `body` in a forked child of the same user and returns its result,
/// or -1; for limits (file size, say) that must not touch the test itself.
int RunInChild(const std::function<int()>& body);

/// POSIX only: makes `path` readable and writable, or only readable, or neither, by
/// everyone but the owner root; folders get the search right too.
void ChangeMode(const std::string& path, unsigned mode);

/// A file held by another opener (tests/support/held_lock.h).
using ::HeldLock;

}  // namespace wavetest

#endif  // VANDRUSK_TESTS_WAVE_WAVE_TEST_UTIL_H_
