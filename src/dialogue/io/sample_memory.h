#ifndef VANDRUSK_DIALOGUE_IO_SAMPLE_MEMORY_H_
#define VANDRUSK_DIALOGUE_IO_SAMPLE_MEMORY_H_

/// Zero-filled memory for the sample buffer (GlobalAlloc on Windows, anonymous
/// pages on POSIX). One twin per platform.

#include <cstddef>

/// A zero-filled block of `bytes`, or nullptr when it cannot be had.
void* AllocateSampleMemory(size_t bytes);
void FreeSampleMemory(void* block, size_t bytes);

/// Test seam: while set, every allocation of at least `bytes` fails, as if
/// memory were exhausted. 0 turns it off.
void SetSampleMemoryLimitForTesting(size_t bytes);

#endif  // VANDRUSK_DIALOGUE_IO_SAMPLE_MEMORY_H_
