// Sample memory on POSIX: anonymous pages, which the kernel hands out zeroed,
// asked for as transparent huge pages. Faulting a large buffer in 4 KiB pages
// costs more than the copy itself; in 2 MiB pages it is cheap.

#include <cstdint>

#include <sys/mman.h>

#include "wave/sample_memory.h"

namespace {

constexpr size_t kHugePage = size_t{2} << 20;
size_t failAtOrAbove = 0;  // test seam; 0 = off

size_t RoundUp(size_t bytes, size_t unit) { return (bytes + unit - 1) / unit * unit; }

}  // namespace

void* AllocateSampleMemory(size_t bytes) {
  if (bytes == 0) return nullptr;
  if (failAtOrAbove != 0 && bytes >= failAtOrAbove) return nullptr;
  if (bytes > SIZE_MAX - 2 * kHugePage) return nullptr;
  const size_t length = RoundUp(bytes, kHugePage);
  if (length < kHugePage * 2) {
    void* block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return block == MAP_FAILED ? nullptr : block;
  }
  // Map a huge page more than needed and give back the ends, so that the
  // block starts on a huge-page boundary and every huge page of it can be
  // backed by one.
  const size_t mapped = length + kHugePage;
  void* raw = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const uintptr_t start = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t aligned = (start + kHugePage - 1) & ~(uintptr_t{kHugePage} - 1);
  if (aligned > start) munmap(raw, aligned - start);
  const uintptr_t tail = aligned + length;
  const uintptr_t end = start + mapped;
  if (end > tail) munmap(reinterpret_cast<void*>(tail), end - tail);
  void* block = reinterpret_cast<void*>(aligned);
  madvise(block, length, MADV_HUGEPAGE);  // advice only: fine if refused
  return block;
}

void FreeSampleMemory(void* block, size_t bytes) {
  if (block == nullptr || bytes == 0) return;
  const size_t length = RoundUp(bytes, kHugePage);
  munmap(block, length < kHugePage * 2 ? bytes : length);
}

void SetSampleMemoryLimitForTesting(size_t bytes) { failAtOrAbove = bytes; }
