#include <gtest/gtest.h>

#include <cstdint>

#include "batch/rate_job.h"

namespace {

FileIdentity Made(uint64_t volume, uint64_t index) { return FileIdentity{true, volume, index}; }

// Past the few thousand kept unsorted, the identities are merged into the
// sorted ones: every one inserted, before and after a merge, is found, and
// no other (the next index, the same index on another volume, an unknown
// identity) is.
TEST(MadeFiles, FindsEveryFileMadeAcrossMergesAndNoOther) {
  MadeFiles made;
  constexpr uint64_t kFiles = 10000;
  // Indices out of order, as a file system hands them out over folders.
  for (uint64_t i = 0; i < kFiles; ++i) made.Insert(Made(2049, (i * 7919) % kFiles * 2));
  made.Insert(Made(66305, 6));
  for (uint64_t i = 0; i < kFiles; ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(made.Contains(Made(2049, i * 2)));
    EXPECT_FALSE(made.Contains(Made(2049, i * 2 + 1)));
  }
  EXPECT_TRUE(made.Contains(Made(66305, 6)));
  EXPECT_FALSE(made.Contains(Made(66305, 8)));
  EXPECT_FALSE(made.Contains(Made(66306, 6)));
  EXPECT_FALSE(made.Contains(FileIdentity{false, 2049, 0}));
  made.Insert(FileIdentity{false, 7, 7});
  EXPECT_FALSE(made.Contains(FileIdentity{true, 7, 7}));
}

}  // namespace
