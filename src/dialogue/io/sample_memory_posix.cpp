// Sample memory on POSIX: anonymous pages, which the kernel hands out zeroed,
// all of them faulted in by mmap itself (MAP_POPULATE) in one pass.
//
// Nearly all the cost of a large block is the first touch of its memory,
// and the page size that touches it cheapest depends on where the memory
// comes from. In a virtual machine that hands free memory back to its host
// (free page reporting), free 2 MiB blocks are the ones handed back, so a
// block of transparent huge pages is mostly memory the host must back
// afresh, slower to fault in than 4 KiB pages populated by mmap (the
// README's benchmarks give the figures). So the block does not ask for huge
// pages; where the system uses them for every mapping, it gets them.

#include <sys/mman.h>

#include "dialogue/io/sample_memory.h"

namespace {

size_t failAtOrAbove = 0;  // test seam; 0 = off

}  // namespace

void* AllocateSampleMemory(size_t bytes) {
  if (bytes == 0) return nullptr;
  if (failAtOrAbove != 0 && bytes >= failAtOrAbove) return nullptr;
  void* block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
  return block == MAP_FAILED ? nullptr : block;
}

void FreeSampleMemory(void* block, size_t bytes) {
  if (block == nullptr || bytes == 0) return;
  munmap(block, bytes);
}

void SetSampleMemoryLimitForTesting(size_t bytes) { failAtOrAbove = bytes; }
