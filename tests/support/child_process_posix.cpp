/*
 * Forks a child, runs the body in it and turns its wait status into an End. The child leaves
 * through _exit in RunBody, so only the parent goes on to Reap. A failed fork gives a default End,
 * which the int wrappers report as -1.
 */
#include "support/child_process.h"

#include <grp.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

namespace child {
namespace {

End Reap(pid_t pid) {
  End end;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return end;
  }
  if (WIFEXITED(status)) {
    end.exited = true;
    end.code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    end.signal = WTERMSIG(status);
  }
  return end;
}

[[noreturn]] void RunBody(const std::function<int()>& body, User user) {
  if (user == User::kNobody) {
    const gid_t nogroup = 65534;
    const uid_t nobody = 65534;
    // Groups go before the user: without root's uid, setgroups and setresgid would be refused.
    if (setgroups(0, nullptr) != 0 || setresgid(nogroup, nogroup, nogroup) != 0 ||
        setresuid(nobody, nobody, nobody) != 0 || geteuid() != nobody)
      _exit(kCouldNotDropPrivileges);
  }
  // _exit skips the atexit handlers and stdio buffers inherited from the parent. Only the low 8
  // bits arrive: 256 reads as 0.
  _exit(body());
}

}  // namespace

End Run(const std::function<int()>& body, User user) {
  const pid_t pid = fork();
  if (pid < 0) return {};
  if (pid == 0) RunBody(body, user);
  return Reap(pid);
}

End RunKilledAfter(const std::function<int()>& body, long delayMicroseconds) {
  const pid_t pid = fork();
  if (pid < 0) return {};
  if (pid == 0) RunBody(body, User::kSame);
  // 1500000 becomes 1 s and 500000000 ns.
  timespec delay{delayMicroseconds / 1000000, (delayMicroseconds % 1000000) * 1000};
  while (nanosleep(&delay, &delay) != 0 && errno == EINTR) {
  }
  kill(pid, SIGKILL);  // harmless when it has ended: it is a zombie until reaped
  return Reap(pid);
}

int AsNobody(const std::function<int()>& body) {
  const End end = Run(body, User::kNobody);
  // A body that itself returns 125 also gives -1.
  return end.exited && end.code != kCouldNotDropPrivileges ? end.code : -1;
}

int InChild(const std::function<int()>& body) {
  const End end = Run(body);
  return end.exited ? end.code : -1;
}

bool RunningAsRoot() { return geteuid() == 0; }

}  // namespace child
