// write_perftest [MiB]: a micro-benchmark of the writer alone. It times
// WriteOutputFile, called in this process, on a generated WAVE file of the
// given sample size (default 512 MiB) against `cp --reflink=never` of the
// same file, in the same run, and prints the wall times, the peak resident
// memory of both and, last, "ratio <WriteOutputFile wall / cp wall>".
// It is not what a user waits for: bench/dialogue_bench.py times the whole
// program through its dialogue, and bench/batch_bench.py the batch program.
// Where sox and ffmpeg are installed, their way of declaring a new rate
// (`sox -r 22050 in out`, ffmpeg's asetrate filter) is timed in the same run
// for comparison.
//
// After one untimed warm-up round (a fresh virtual machine backs its memory
// on first touch, which the first round alone would pay for), each side runs
// five times, alternating, each time to a fresh output file after the dirty
// pages of the run before have been written back; the best time of each side
// counts. The files live in a fresh folder under /tmp.
//
// cp is started by a small helper process forked before anything large is
// allocated: a child's peak resident size includes that of the process it
// was started from, so started from here it would show this one's buffer.

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dialogue/io/output_writer.h"
#include "dialogue/io/wave_header.h"

extern char** environ;

namespace {

constexpr int kRounds = 5;

double Now() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

void Put32(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// A canonical 16-bit stereo file, written a MiB at a time so that making it
// adds nothing to this process's peak memory.
bool Generate(const std::string& path, uint32_t dataSize) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  unsigned char header[44] = {'R',  'I',  'F', 'F', 0, 0, 0,  0, 'W', 'A', 'V',  'E',  'f', 'm',
                              't',  ' ',  16,  0,   0, 0, 1,  0, 2,   0,   0x44, 0xAC, 0,   0,
                              0x10, 0xB1, 2,   0,   4, 0, 16, 0, 'd', 'a', 't',  'a'};
  Put32(header + 4, dataSize + 36);
  Put32(header + 40, dataSize);
  bool ok = write(fd, header, sizeof header) == static_cast<ssize_t>(sizeof header);
  std::vector<unsigned char> chunk(size_t{1} << 20);
  uint32_t state = 12345;
  for (uint32_t done = 0; ok && done < dataSize;) {
    for (auto& b : chunk) {
      state = state * 1664525u + 1013904223u;
      b = static_cast<unsigned char>(state >> 24);
    }
    const uint32_t n = std::min<uint32_t>(static_cast<uint32_t>(chunk.size()), dataSize - done);
    ok = write(fd, chunk.data(), n) == static_cast<ssize_t>(n);
    done += n;
  }
  return close(fd) == 0 && ok;
}

// The other programs timed against WriteOutputFile.
enum Tool { kCp, kSox, kFfmpeg, kToolCount };
const char* const kToolNames[kToolCount] = {"cp --reflink=never", "sox -r 22050",
                                            "ffmpeg -af asetrate=22050"};

struct CopyRequest {
  int tool;
  char from[256];
  char to[256];
};
struct CopyResult {
  double wall;  // negative when cp failed
  long peakKiB;
};

// The command line of `tool` copying `from` to `to`.
std::vector<std::string> CommandOf(int tool, const char* from, const char* to) {
  switch (tool) {
    case kSox: return {"sox", "-r", "22050", from, to};
    case kFfmpeg:
      return {"ffmpeg", "-nostdin",       "-v",   "error",     "-y", "-i", from,
              "-af",    "asetrate=22050", "-c:a", "pcm_s16le", to};
    default: return {"cp", "--reflink=never", from, to};
  }
}

// The helper: runs the requested program for each request and answers with
// its wall time and its peak resident size.
[[noreturn]] void CopyRunner(int requests, int results) {
  CopyRequest request;
  while (read(requests, &request, sizeof request) == static_cast<ssize_t>(sizeof request)) {
    std::vector<std::string> words = CommandOf(request.tool, request.from, request.to);
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    CopyResult result{-1, 0};
    const double start = Now();
    pid_t pid = 0;
    int status = 0;
    rusage usage;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) == 0 &&
        wait4(pid, &status, 0, &usage) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
      result.wall = Now() - start;
      result.peakKiB = usage.ru_maxrss;
    }
    if (write(results, &result, sizeof result) != static_cast<ssize_t>(sizeof result)) break;
  }
  _exit(0);
}

int toRunner = -1;
int fromRunner = -1;
pid_t runner = -1;

bool StartCopyRunner() {
  int requests[2], results[2];
  if (pipe(requests) != 0 || pipe(results) != 0) return false;
  runner = fork();
  if (runner < 0) return false;
  if (runner == 0) {
    close(requests[1]);
    close(results[0]);
    CopyRunner(requests[0], results[1]);
  }
  close(requests[0]);
  close(results[1]);
  toRunner = requests[1];
  fromRunner = results[0];
  return true;
}

// Runs `tool`; its wall time (negative when it failed), and its peak
// resident size into `peakKiB` when larger.
double TimeCopy(int tool, const std::string& from, const std::string& to, long* peakKiB) {
  CopyRequest request{};
  request.tool = tool;
  if (from.size() >= sizeof request.from || to.size() >= sizeof request.to) return -1;
  std::memcpy(request.from, from.c_str(), from.size());
  std::memcpy(request.to, to.c_str(), to.size());
  CopyResult result{-1, 0};
  if (write(toRunner, &request, sizeof request) != static_cast<ssize_t>(sizeof request) ||
      read(fromRunner, &result, sizeof result) != static_cast<ssize_t>(sizeof result))
    return -1;
  *peakKiB = std::max(*peakKiB, result.peakKiB);
  return result.wall;
}

void Settle(const std::string& remove) {
  unlink(remove.c_str());
  sync();
}

bool Installed(const char* program) {
  const std::string command = std::string("command -v ") + program + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  const long mib = argc > 1 ? std::atol(argv[1]) : 512;
  if (mib < 1 || mib > 4095) {
    std::fprintf(stderr, "usage: write_perftest [MiB, 1 to 4095]\n");
    return 2;
  }
  const uint32_t dataSize = static_cast<uint32_t>(mib) << 20;
  if (!StartCopyRunner()) {
    std::perror("write_perftest: helper");
    return 1;
  }
  char folder[] = "/tmp/vandrusk-perf-XXXXXX";
  if (mkdtemp(folder) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::string dir = folder;
  const std::string in = dir + "/in.wav", ours = dir + "/ours.wav", copy = dir + "/cp.wav";
  if (!Generate(in, dataSize)) {
    std::perror(in.c_str());
    return 1;
  }
  sync();

  WaveHeaderFields fields = ReadWaveHeader(in);
  DeriveLength(fields);

  bool present[kToolCount] = {true, Installed("sox"), Installed("ffmpeg")};
  std::vector<double> writer, times[kToolCount];
  long peakKiB[kToolCount] = {};
  bool ok = true;
  // Our writer and cp alternate; the other programs run after them, so that
  // the memory they take and give back does not land in those rounds (a
  // virtual machine may hand freed memory back to its host, and the next
  // first touch of it is slow).
  for (int round = 0; round <= kRounds && ok; ++round) {  // round 0: warm-up
    const double start = Now();
    ok = WriteOutputFile(in, ours, fields, 22050);
    writer.push_back(Now() - start);
    Settle(ours);
    const double wall = TimeCopy(kCp, in, copy, &peakKiB[kCp]);
    ok = wall >= 0;
    times[kCp].push_back(wall);
    Settle(copy);
  }
  for (int tool = kCp + 1; tool < kToolCount && ok; ++tool) {
    for (int round = 0; round <= kRounds && present[tool]; ++round) {
      const double wall = TimeCopy(tool, in, copy, &peakKiB[tool]);
      if (wall < 0) {
        std::fprintf(stderr, "write_perftest: %s failed; left out\n", kToolNames[tool]);
        present[tool] = false;
      }
      times[tool].push_back(wall);
      Settle(copy);
    }
  }
  rusage self;
  getrusage(RUSAGE_SELF, &self);
  close(toRunner);  // the helper ends at the end of its requests
  waitpid(runner, nullptr, 0);
  unlink(in.c_str());
  rmdir(dir.c_str());
  if (!ok) {
    std::fprintf(stderr, "write_perftest: a run failed\n");
    return 1;
  }

  const double bestWriter = *std::min_element(writer.begin() + 1, writer.end());
  std::printf("data size: %ld MiB; best of %d runs after a warm-up\n", mib, kRounds);
  std::printf("%-28s %9s %14s\n", "program", "wall", "peak RSS");
  std::printf("%-28s %7.3f s %10.1f MiB   (runs:", "WriteOutputFile", bestWriter,
              static_cast<double>(self.ru_maxrss) / 1024);
  for (size_t i = 1; i < writer.size(); ++i) std::printf(" %.3f", writer[i]);
  std::printf(")\n");
  double best[kToolCount] = {};
  for (int tool = 0; tool < kToolCount; ++tool) {
    if (!present[tool]) continue;
    best[tool] = *std::min_element(times[tool].begin() + 1, times[tool].end());
    std::printf("%-28s %7.3f s %10.1f MiB   (runs:", kToolNames[tool], best[tool],
                static_cast<double>(peakKiB[tool]) / 1024);
    for (size_t i = 1; i < times[tool].size(); ++i) std::printf(" %.3f", times[tool][i]);
    std::printf(")\n");
  }
  std::printf("WriteOutputFile peak RSS goal: at most %.1f MiB\n", static_cast<double>(mib + 8));
  std::printf("ratio %.3f\n", bestWriter / best[kCp]);
  return 0;
}
