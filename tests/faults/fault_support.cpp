#include "support/temp_dir.h"
#include "fault_support.h"

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

namespace fs = std::filesystem;

namespace faults {

WaveHeaderFields FieldsOf(const std::string& path) {
  WaveHeaderFields fields = ReadWaveHeader(path);
  DeriveLength(fields);
  return fields;
}

Snapshot Take(const std::string& root) {
  Snapshot snapshot;
  std::error_code error;
  for (fs::recursive_directory_iterator it(root, fs::directory_options::none, error), end;
       !error && it != end; it.increment(error)) {
    const std::string name = fs::relative(it->path(), root).string();
    if (it->is_directory()) {
      snapshot[name] = Bytes{'<', 'd', 'i', 'r', '>'};
    } else {
      snapshot[name] = ReadFile(it->path().string());
    }
  }
  return snapshot;
}

std::string Differences(const Snapshot& before, const Snapshot& after) {
  std::ostringstream out;
  for (const auto& [name, bytes] : before) {
    const auto it = after.find(name);
    if (it == after.end()) {
      out << name << " is gone; ";
    } else if (it->second != bytes) {
      size_t first = 0;
      while (first < bytes.size() && first < it->second.size() && bytes[first] == it->second[first]) ++first;
      out << name << " changed (" << bytes.size() << " -> " << it->second.size()
          << " bytes, first difference at " << first << "); ";
    }
  }
  for (const auto& [name, bytes] : after) {
    if (before.find(name) == before.end()) out << name << " appeared (" << bytes.size() << " bytes); ";
  }
  return out.str();
}

void WriteFile(const std::string& path, const Bytes& bytes) { WriteWholeFile(path, bytes); }

Bytes ReadFile(const std::string& path) { return ReadWholeFile(path); }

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
