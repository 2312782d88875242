// rate_loop RATE THREADS LIST: the least a program can do to declare a new
// rate in place on the files named in LIST (one a line), as a yardstick for
// vandrusk-batch: open, read the 44-byte header, check that it is a
// canonical RIFF WAVE header, write the two rate fields (8 bytes at offset
// 24) with one pwrite, close; after the last file one syncfs of the file
// system that holds the first. THREADS threads take the next file from a
// shared counter. Exit status 1 when any file failed, with its name on
// stderr.

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

bool ChangeOne(const std::string& name, const unsigned char fields[8]) {
  const int fd = open(name.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  unsigned char header[44];
  bool ok = pread(fd, header, sizeof header, 0) == static_cast<ssize_t>(sizeof header) &&
            std::memcmp(header, "RIFF", 4) == 0 && std::memcmp(header + 8, "WAVEfmt ", 8) == 0 &&
            pwrite(fd, fields, 8, 24) == 8;
  if (close(fd) != 0) ok = false;
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: rate_loop RATE THREADS LIST\n");
    return 2;
  }
  const uint32_t rate = static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 10));
  const unsigned threads = static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10));
  std::vector<std::string> names;
  std::ifstream list(argv[3]);
  for (std::string name; std::getline(list, name);) names.push_back(name);
  if (rate == 0 || threads == 0 || names.empty()) {
    std::fprintf(stderr, "rate_loop: a rate, a thread count and a list of names, please\n");
    return 2;
  }
  // Stereo 16-bit: the byte rate is 4 x the rate.
  const uint32_t byteRate = rate * 4;
  unsigned char fields[8];
  for (int i = 0; i < 4; ++i) {
    fields[i] = static_cast<unsigned char>(rate >> (8 * i));
    fields[4 + i] = static_cast<unsigned char>(byteRate >> (8 * i));
  }

  std::atomic<size_t> next{0};
  std::atomic<bool> failed{false};
  auto work = [&] {
    for (size_t i; (i = next.fetch_add(1)) < names.size();) {
      if (!ChangeOne(names[i], fields)) {
        std::fprintf(stderr, "rate_loop: %s: %s\n", names[i].c_str(), std::strerror(errno));
        failed = true;
      }
    }
  };
  std::vector<std::thread> pool;
  for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work);
  work();
  for (std::thread& thread : pool) thread.join();

  const int any = open(names[0].c_str(), O_RDONLY | O_CLOEXEC);
  if (any < 0 || syncfs(any) != 0) {
    std::perror("rate_loop: syncfs");
    return 1;
  }
  close(any);
  return failed ? 1 : 0;
}
