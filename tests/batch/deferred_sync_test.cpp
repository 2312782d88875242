// The files changed in place, brought to the device at the end of the run:
// one kept per file system, the others left to their job, and added by
// many jobs at once.

#include "batch/deferred_sync.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/temp_dir.h"
#include "wave/file.h"

namespace {

File OpenChanged(const TempDir& dir, const std::string& name) {
  WriteWholeFile(dir.File(name), {'R', 'I', 'F', 'F'});
  File file;
  OpenOptions options;
  options.access = OpenOptions::Access::kReadWrite;
  EXPECT_TRUE(file.Open(dir.File(name), options).ok()) << name;
  return file;
}

// A file that is not kept stays open with the job that added it, which
// closes it on its own time: Add closes nothing while the jobs wait for it.
TEST(DeferredSync, KeepsOneFilePerFileSystemAndLeavesTheOthersWithTheirJob) {
  TempDir dir;
  File first = OpenChanged(dir, "a.wav");
  File second = OpenChanged(dir, "b.wav");
  DeferredSync sync;
  EXPECT_TRUE(sync.Add(std::move(first)).ok());
  EXPECT_TRUE(sync.Add(std::move(second)).ok());
  // Where one flush covers the file system, the first stands for both;
  // elsewhere each is flushed as it is added, and kept by nobody.
  EXPECT_EQ(first.IsOpen(), !File::SyncFileSystemCoversOtherFiles());
  EXPECT_TRUE(second.IsOpen());
  EXPECT_TRUE(sync.Finish().ok());
}

TEST(DeferredSync, FilesAddedByManyJobsAtOnce) {
  TempDir dir;
  DeferredSync sync;
  std::vector<std::thread> jobs;
  for (int job = 0; job < 8; ++job) {
    jobs.emplace_back([&, job] {
      for (int i = 0; i < 25; ++i) {
        File file = OpenChanged(dir, std::to_string(job) + "_" + std::to_string(i) + ".wav");
        EXPECT_TRUE(sync.Add(std::move(file)).ok());
      }
    });
  }
  for (std::thread& job : jobs) job.join();
  EXPECT_TRUE(sync.Finish().ok());
}

}  // namespace
