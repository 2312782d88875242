#include "support/temp_dir.h"
#include "fault_support.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace fs = std::filesystem;

namespace faults {

void Put16(Bytes& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

void Put32(Bytes& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void PutText(Bytes& out, const char* text) {
  out.insert(out.end(), text, text + std::strlen(text));
}

void Poke32(Bytes& bytes, size_t at, uint32_t v) {
  for (size_t i = 0; i < 4; ++i) bytes.at(at + i) = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t Peek32(const Bytes& bytes, size_t at) {
  uint32_t v = 0;
  for (size_t i = 0; i < 4; ++i) v |= static_cast<uint32_t>(bytes.at(at + i)) << (8 * i);
  return v;
}

Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Bytes Slice(const Bytes& bytes, size_t from, size_t count) {
  if (from >= bytes.size()) return {};
  const size_t n = std::min(count, bytes.size() - from);
  return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(from),
               bytes.begin() + static_cast<std::ptrdiff_t>(from + n));
}

Bytes Pattern(size_t count, uint32_t seed) {
  Bytes bytes(count);
  uint32_t state = seed * 2654435761u + 12345u;
  for (uint8_t& b : bytes) {
    state = state * 1103515245u + 12345u;
    b = static_cast<uint8_t>(state >> 24);
  }
  return bytes;
}

Chunk FmtChunk(uint16_t channels, uint32_t rate, uint32_t fmtSize) {
  Bytes body;
  Put16(body, 1);
  Put16(body, channels);
  Put32(body, rate);
  Put32(body, rate * 2u * channels);
  Put16(body, 2u * channels);
  Put16(body, 16);
  body.resize(fmtSize, 0);
  return {"fmt ", body, fmtSize};
}

Chunk DataChunk(const Bytes& samples) {
  return {"data", samples, static_cast<uint32_t>(samples.size())};
}

Chunk OtherChunk(const char* id, size_t size, uint32_t seed) {
  return {id, Pattern(size, seed), static_cast<uint32_t>(size)};
}

Bytes AssembleWave(const std::vector<Chunk>& chunks) {
  Bytes rest;
  PutText(rest, "WAVE");
  for (const Chunk& chunk : chunks) {
    PutText(rest, chunk.id.c_str());
    Put32(rest, chunk.statedSize);
    rest.insert(rest.end(), chunk.body.begin(), chunk.body.end());
    if (chunk.body.size() % 2 != 0) rest.push_back(0);
  }
  Bytes file;
  PutText(file, "RIFF");
  Put32(file, static_cast<uint32_t>(rest.size()));
  return Concat(file, rest);
}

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

namespace {

ChildEnd Reap(pid_t child) {
  ChildEnd end;
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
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

[[noreturn]] void RunBody(const std::function<int()>& body, bool asNobody) {
  if (asNobody && geteuid() == 0) {
    const gid_t nogroup = 65534;
    const uid_t nobody = 65534;
    if (setgroups(0, nullptr) != 0 || setresgid(nogroup, nogroup, nogroup) != 0 ||
        setresuid(nobody, nobody, nobody) != 0 || geteuid() == 0)
      _exit(125);
  }
  _exit(body());
}

}  // namespace

ChildEnd RunChild(const std::function<int()>& body, bool asNobody) {
  const pid_t child = fork();
  if (child < 0) return {};
  if (child == 0) RunBody(body, asNobody);
  return Reap(child);
}

ChildEnd RunChildKilledAfter(const std::function<int()>& body, long delayMicroseconds) {
  const pid_t child = fork();
  if (child < 0) return {};
  if (child == 0) RunBody(body, false);
  timespec delay{delayMicroseconds / 1000000, (delayMicroseconds % 1000000) * 1000};
  while (nanosleep(&delay, &delay) != 0 && errno == EINTR) {
  }
  kill(child, SIGKILL);  // harmless when it has ended: it is a zombie until reaped
  return Reap(child);
}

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
