#include "support/temp_dir.h"
#include "fault_support.h"

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace faults {

namespace writes {
namespace {
bool counting = false;
int calls = 0;
int killAt = 0;  // 0: none
Kill killHow = Kill::kBeforeTheCall;
}  // namespace

void StartCounting() {
  counting = true;
  calls = 0;
  killAt = 0;
}

int Counted() { return calls; }

void KillAtCall(int call, Kill how) {
  StartCounting();
  killAt = call;
  killHow = how;
}

// Called by the wrapper below for every positioned write of the process.
ssize_t Write(int fd, const void* buffer, size_t n, off_t offset) {
  if (counting) {
    ++calls;
    if (killAt != 0 && calls == killAt) {
      if (killHow == Kill::kHalfwayThrough && n / 2 > 0)
        syscall(SYS_pwrite64, fd, buffer, n / 2, offset);
      kill(getpid(), SIGKILL);
    }
  }
  return static_cast<ssize_t>(syscall(SYS_pwrite64, fd, buffer, n, offset));
}

}  // namespace writes
}  // namespace faults

// The program's positioned writes come here: a definition in the test
// program itself takes precedence over the C library's for every call the
// program makes, so the wave core is tested unchanged.
extern "C" ssize_t pwrite(int fd, const void* buffer, size_t n, off_t offset) {
  return faults::writes::Write(fd, buffer, n, offset);
}
