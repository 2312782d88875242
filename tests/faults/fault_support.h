#ifndef VANDRUSK_TESTS_FAULTS_FAULT_SUPPORT_H_
#define VANDRUSK_TESTS_FAULTS_FAULT_SUPPORT_H_

/// Helpers of the fault tests: WAVE files built chunk by chunk, a snapshot of
/// every file in a folder, jobs run in child processes (as nobody, under
/// limits, or killed in the middle), and a lock held by another process.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/held_lock.h"
#include "wave/wave_header.h"

namespace faults {

using Bytes = std::vector<uint8_t>;

void Put16(Bytes& out, uint32_t v);
void Put32(Bytes& out, uint32_t v);
void PutText(Bytes& out, const char* text);  // without its NUL
void Poke32(Bytes& bytes, size_t at, uint32_t v);
uint32_t Peek32(const Bytes& bytes, size_t at);
Bytes Concat(Bytes a, const Bytes& b);
Bytes Slice(const Bytes& bytes, size_t from, size_t count);

/// `count` bytes of a pattern that differs from byte to byte and from seed
/// to seed (so bytes written in the wrong place show).
Bytes Pattern(size_t count, uint32_t seed);

/// A WAVE file assembled from its chunks, in the order added.
struct Chunk {
  std::string id;
  Bytes body;
  uint32_t statedSize;  // the size field; the body's length unless overridden
};
Chunk FmtChunk(uint16_t channels, uint32_t rate, uint32_t fmtSize = 16);
Chunk DataChunk(const Bytes& samples);
Chunk OtherChunk(const char* id, size_t size, uint32_t seed);
/// "RIFF", the size of what follows, "WAVE", then the chunks, each followed
/// by a pad byte when its body is odd.
Bytes AssembleWave(const std::vector<Chunk>& chunks);

/// What the header reader and DeriveLength give for `path`, as the dialogue
/// takes them before starting the job.
WaveHeaderFields FieldsOf(const std::string& path);

/// Every file and folder below `root`, by path relative to it: a file's
/// bytes, and a folder as the marker "<dir>". Mode changes do not show.
using Snapshot = std::map<std::string, Bytes>;
Snapshot Take(const std::string& root);
/// A readable account of how two snapshots differ (empty when equal).
std::string Differences(const Snapshot& before, const Snapshot& after);

void WriteFile(const std::string& path, const Bytes& bytes);
Bytes ReadFile(const std::string& path);

/// The outcome of a child process: its exit code, or the signal that ended it.
struct ChildEnd {
  bool exited = false;
  int code = -1;    // when exited
  int signal = 0;   // when ended by a signal
};

/// Runs `body` in a forked child and returns how it ended; the child exits
/// with what `body` returns. `asNobody` drops to the user nobody and the
/// group nogroup first (the test runs as root; root may write any file).
/// Exit code 125 means the child could not drop its privileges.
ChildEnd RunChild(const std::function<int()>& body, bool asNobody = false);

/// As RunChild, but the parent sends SIGKILL `delayMicroseconds` after the
/// fork (unless the child ended by then).
ChildEnd RunChildKilledAfter(const std::function<int()>& body, long delayMicroseconds);

/// The exit code a job child gives: 0 when WriteOutputFile reported
/// failure, 1 when it reported success.
inline int JobCode(bool succeeded) { return succeeded ? 1 : 0; }


/// The write seam of these tests: the program's positioned writes (pwrite)
/// go through a wrapper in this test program. Off by default.
namespace writes {
/// Counts the positioned writes from now on.
void StartCounting();
int Counted();
/// The `call`-th positioned write from now on (1-based) kills the process
/// with SIGKILL: before it writes anything, or after writing the first half
/// of its bytes (a torn write).
enum class Kill { kBeforeTheCall, kHalfwayThrough };
void KillAtCall(int call, Kill how);
}  // namespace writes

}  // namespace faults

#endif  // VANDRUSK_TESTS_FAULTS_FAULT_SUPPORT_H_
