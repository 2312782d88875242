#ifndef VANDRUSK_TESTS_WAVE_WAVE_TEST_UTIL_H_
#define VANDRUSK_TESTS_WAVE_WAVE_TEST_UTIL_H_

/// Helpers of the wave tests: WAVE bytes built by hand, the sample generator,
/// code run as an unprivileged user, and a lock held by another process.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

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

/// Runs `body` in a forked child as the user nobody (when running as root)
/// and returns its result, or -1 when the child could not run or drop its
/// privileges. The child shares no memory with the test afterwards.
int RunAsNobody(const std::function<int()>& body);

/// Runs `body` in a forked child of the same user and returns its result,
/// or -1; for limits (file size, say) that must not touch the test itself.
int RunInChild(const std::function<int()>& body);

/// Makes `path` readable and writable, or only readable, or neither, by
/// everyone but the owner root; folders get the search right too.
void ChangeMode(const std::string& path, unsigned mode);

/// Holds an exclusive flock(1) lock on `path` from another process while it
/// lives: `flock path sleep 30`, killed at the end.
class HeldLock {
 public:
  explicit HeldLock(const std::string& path);
  ~HeldLock();
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;
  /// True once the other process holds the lock.
  bool held() const { return held_; }

 private:
  std::string path_;
  pid_t child_ = -1;
  bool held_ = false;
};

}  // namespace wavetest

#endif  // VANDRUSK_TESTS_WAVE_WAVE_TEST_UTIL_H_
