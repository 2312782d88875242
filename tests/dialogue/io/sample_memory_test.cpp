// The sample memory's promise: a block of the size asked for, zero-filled and
// writable to its last byte, or none at all while the test seam refuses it.

#include <cstddef>
#include <cstring>

#include <gtest/gtest.h>

#include "dialogue/io/sample_memory.h"

namespace {

// Sizes around a page and a huge page, and one large enough that the system
// maps it apart from the heap.
constexpr size_t kSizes[] = {1, 4095, 4097, (size_t{2} << 20) + 1, size_t{48} << 20};

TEST(SampleMemory, BlocksAreZeroFilledAndWritableToTheirEnd) {
  for (const size_t bytes : kSizes) {
    SCOPED_TRACE(bytes);
    // Twice, so that a block handed out again after a release is zeroed too.
    for (int pass = 0; pass < 2; ++pass) {
      auto* block = static_cast<unsigned char*>(AllocateSampleMemory(bytes));
      ASSERT_NE(block, nullptr);
      size_t nonzero = 0;
      for (size_t i = 0; i < bytes; ++i) nonzero += block[i] != 0;
      EXPECT_EQ(nonzero, 0u);
      std::memset(block, 0xA5, bytes);
      EXPECT_EQ(block[bytes - 1], 0xA5);
      FreeSampleMemory(block, bytes);
    }
  }
}

TEST(SampleMemory, TestSeamRefusesBlocksFromItsLimitUp) {
  SetSampleMemoryLimitForTesting(4096);
  EXPECT_EQ(AllocateSampleMemory(4096), nullptr);
  EXPECT_EQ(AllocateSampleMemory(size_t{1} << 20), nullptr);
  void* below = AllocateSampleMemory(4095);
  EXPECT_NE(below, nullptr);
  FreeSampleMemory(below, 4095);
  SetSampleMemoryLimitForTesting(0);
  void* again = AllocateSampleMemory(4096);
  EXPECT_NE(again, nullptr);
  FreeSampleMemory(again, 4096);
}

}  // namespace
