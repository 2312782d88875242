#ifndef VANDRUSK_TESTS_FAULTS_FAULT_SUPPORT_H_
#define VANDRUSK_TESTS_FAULTS_FAULT_SUPPORT_H_

/// Helpers of the fault tests: the exit code of a job run in a child process
/// (support/child_process.h) and the seam that counts the job's writes or
/// kills it at one of them. WAVE bytes come from support/wave_bytes.h, folder
/// snapshots from support/folder_snapshot.h.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "support/dialogue_header.h"
#include "support/folder_snapshot.h"
#include "support/held_lock.h"
#include "support/temp_dir.h"
#include "support/wave_bytes.h"

namespace faults {

using wavebytes::Bytes;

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
