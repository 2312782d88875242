// The POSIX parts of the wave test helpers: fork, setuid, flock(1), link.

#include "wave_test_util.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace wavetest {

int Shell(const std::string& command) {
  const int status = std::system(command.c_str());
  // A command ended by a signal has no exit status and counts as -1.
  return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool HardLink(const std::string& existing, const std::string& link) {
  return ::link(existing.c_str(), link.c_str()) == 0;
}

bool MakeWav(const std::string& arguments, const std::string& path) {
  // The shell splits the arguments, while the path is held together by single quotes and so must
  // not contain one.
  return Shell(std::string(VANDRUSK_MAKEWAV) + " " + arguments + " '" + path + "'") == 0;
}

namespace {

int RunForked(const std::function<int()>& body, bool asNobody) {
  const pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    if (asNobody && geteuid() == 0) {
      const gid_t nogroup = 65534;
      // Groups go first, since after the change of user the process may no longer alter them.
      // Setting the real, effective and saved ids together leaves no way back to root.
      if (setgroups(0, nullptr) != 0 || setresgid(nogroup, nogroup, nogroup) != 0 ||
          setresuid(65534, 65534, 65534) != 0)
        _exit(125);
    }
    if (asNobody && geteuid() == 0) _exit(125);
    // _exit skips the exit handlers and stdio buffers inherited from the test. Only the low 8 bits
    // reach the parent, so body should return 0 to 255, and not 125, which marks a failed drop of
    // privileges.
    _exit(body());
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    // A signal may interrupt the wait while the child still runs, so only other errors give up.
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

int RunAsNobody(const std::function<int()>& body) { return RunForked(body, true); }
int RunInChild(const std::function<int()>& body) { return RunForked(body, false); }

void ChangeMode(const std::string& path, unsigned mode) {
  chmod(path.c_str(), static_cast<mode_t>(mode));
}

}  // namespace wavetest
