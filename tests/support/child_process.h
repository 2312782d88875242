#ifndef VANDRUSK_TESTS_SUPPORT_CHILD_PROCESS_H_
#define VANDRUSK_TESTS_SUPPORT_CHILD_PROCESS_H_

/// POSIX only: test code run in a forked child, as the same user or as the
/// unprivileged user nobody, so that limits (file size, address space),
/// kills and refusals that root would pass stay out of the test process
/// itself. (child_process_posix.cpp)

#include <functional>

namespace child {

/// How a child ended: its exit code, or the signal that ended it.
struct End {
  bool exited = false;
  int code = -1;   // when exited
  int signal = 0;  // when ended by a signal
};

enum class User { kSame, kNobody };

/// The exit code of a child that could not become nobody.
inline constexpr int kCouldNotDropPrivileges = 125;

/// Runs `body` in a forked child, which exits with what `body` returns.
/// User::kNobody drops to the user nobody and the group nogroup first, with
/// no supplementary groups; only root can do that, so a test that needs it
/// starts with SKIP_UNLESS_ROOT. The child shares no memory with the test
/// afterwards.
End Run(const std::function<int()>& body, User user = User::kSame);

/// As Run, but the parent sends SIGKILL `delayMicroseconds` after the fork
/// (unless the child ended by then).
End RunKilledAfter(const std::function<int()>& body, long delayMicroseconds);

/// Run(body, User::kNobody): its exit code, or -1 when it did not exit or
/// could not drop its privileges.
int AsNobody(const std::function<int()>& body);
/// Run(body): its exit code, or -1 when it did not exit.
int InChild(const std::function<int()>& body);

bool RunningAsRoot();

}  // namespace child

/// Skips the current test, with the reason, unless it runs as root: what it
/// checks (a file refused to nobody, say) can only be set up by root.
#define SKIP_UNLESS_ROOT(why)                                             \
  do {                                                                    \
    if (!::child::RunningAsRoot()) GTEST_SKIP() << "needs root: " << why; \
  } while (false)

#endif  // VANDRUSK_TESTS_SUPPORT_CHILD_PROCESS_H_
