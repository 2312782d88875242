// The sample buffer from the global heap: GlobalAlloc with GMEM_ZEROINIT gives
// a fixed, zero-filled block.

#include <windows.h>

#include "dialogue/io/sample_memory.h"

namespace {

size_t limitForTesting = 0;  // 0: no limit

}  // namespace

void* AllocateSampleMemory(size_t bytes) {
  if (limitForTesting != 0 && bytes >= limitForTesting) return nullptr;
  return GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, bytes);
}

void FreeSampleMemory(void* block, size_t /*bytes*/) {
  if (block != nullptr) GlobalFree(block);
}

void SetSampleMemoryLimitForTesting(size_t bytes) { limitForTesting = bytes; }
