// The POSIX parts of the wave test helpers: the shell, link, chmod.

#include "support/wave_test_util.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

namespace wavetest {

int Shell(const std::string& command) {
  const int status = std::system(command.c_str());
  // The wait status packs more than the exit code: exit 3 comes back as 3, while a shell ended by
  // a signal gives -1.
  return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool HardLink(const std::string& existing, const std::string& link) {
  return ::link(existing.c_str(), link.c_str()) == 0;
}

bool MakeWav(const std::string& arguments, const std::string& path) {
  // The shell splits `arguments` into words, while the single quotes keep a path with spaces
  // whole.
  return Shell(std::string(VANDRUSK_MAKEWAV) + " " + arguments + " '" + path + "'") == 0;
}

void ChangeMode(const std::string& path, unsigned mode) {
  chmod(path.c_str(), static_cast<mode_t>(mode));
}

}  // namespace wavetest
