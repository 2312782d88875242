#ifndef VANDRUSK_TESTS_FAULTS_FAULT_SUPPORT_H_
#define VANDRUSK_TESTS_FAULTS_FAULT_SUPPORT_H_

/// Helpers of the fault tests: a snapshot of every file in a folder, the
/// exit code of a job run in a child process (support/child_process.h) and
/// the seam that counts the job's writes or kills it at one of them. WAVE
/// bytes come from support/wave_bytes.h.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "support/held_lock.h"
#include "support/wave_bytes.h"
#include "dialogue/io/wave_header.h"

namespace faults {

using wavebytes::Bytes;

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
