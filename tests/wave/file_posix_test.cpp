// File cases that need POSIX itself: an unprivileged user, file size limits,
// FIFOs, flock(1), and the copy methods of the file systems at hand.

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/child_process.h"
#include "support/temp_dir.h"
#include "support/wave_bytes.h"
#include "wave/file.h"
#include "support/wave_test_util.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Access = OpenOptions::Access;
using Existing = OpenOptions::Existing;

OpenOptions ReadWrite(Existing existing = Existing::kMustExist, bool exclusive = false) {
  OpenOptions options;
  options.access = Access::kReadWrite;
  options.existing = existing;
  options.exclusive = exclusive;
  return options;
}

class FilePosixTest : public ::testing::Test {
 protected:
  TempDir dir;
  std::string path = dir.File("f.bin");
};

TEST_F(FilePosixTest, ReadOnlyFileFallsBackToReadingOnlyWhenAsked) {
  SKIP_UNLESS_ROOT("a file of root's that nobody may only read");
  WriteWholeFile(path, {7, 8, 9});
  wavetest::ChangeMode(path, 0644);  // root's: nobody may read, not write
  const int result = child::AsNobody([&] {
    File file;
    const Status refused = file.Open(path, ReadWrite());
    if (refused.kind != FailureKind::kAccessDenied || file.IsOpen()) return 1;
    OpenOptions fallback = ReadWrite();
    fallback.readOnlyFallback = true;
    if (!file.Open(path, fallback).ok() || file.Writable()) return 2;
    uint8_t got[3] = {};
    size_t n = 0;
    if (!file.ReadAt(0, got, 3, &n).ok() || n != 3 || got[2] != 9) return 3;
    if (file.WriteAt(0, "x", 1).kind != FailureKind::kAccessDenied) return 4;
    return 0;
  });
  EXPECT_EQ(result, 0);
  EXPECT_EQ(ReadWholeFile(path), (Bytes{7, 8, 9}));
}

TEST_F(FilePosixTest, UnwritableFolderRefusesANewFile) {
  SKIP_UNLESS_ROOT("a folder of root's that nobody may not write");
  wavetest::ChangeMode(dir.path(), 0755);
  const int result = child::AsNobody([&] {
    File file;
    const Status status = file.Open(dir.File("new.bin"), ReadWrite(Existing::kCreateIfMissing));
    return status.kind == FailureKind::kAccessDenied ? 0 : 1;
  });
  EXPECT_EQ(result, 0);
  EXPECT_FALSE(FileExists(dir.File("new.bin")));
}

TEST_F(FilePosixTest, FileSizeLimitIsNoSpaceAndKeepsWhatWasWritten) {
  const int result = child::InChild([&] {
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{100, 100};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 9;
    File file;
    if (!file.Open(path, ReadWrite(Existing::kCreateIfMissing)).ok()) return 1;
    const Bytes bytes = wavebytes::Pattern(150);
    size_t written = 0;
    const Status status = file.WriteAt(0, bytes.data(), bytes.size(), &written);
    if (status.kind != FailureKind::kNoSpace || status.code != EFBIG) return 2;
    if (written != 100) return 3;
    return 0;
  });
  EXPECT_EQ(result, 0);
  EXPECT_EQ(ReadWholeFile(path), wavebytes::Pattern(100));
}

TEST_F(FilePosixTest, FifoOpensWithoutBlockingAndRefusesPositionedIo) {
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  File file;
  // No writer: a blocking opening would hang here.
  ASSERT_TRUE(file.Open(path, ReadWrite()).ok());
  EXPECT_FALSE(file.IsRegular());
  uint8_t block[4];
  size_t got = 0;
  EXPECT_EQ(file.ReadAt(0, block, sizeof block, &got).kind, FailureKind::kNotSeekable);
  EXPECT_EQ(file.WriteAt(0, "x", 1).kind, FailureKind::kNotSeekable);
  // A FIFO open for reading and writing reads back what it was given.
  ASSERT_TRUE(file.Write("ab", 2).ok());
  ASSERT_TRUE(file.Read(block, sizeof block, &got).ok());
  EXPECT_EQ(Bytes(block, block + got), (Bytes{'a', 'b'}));
}

TEST_F(FilePosixTest, ExclusiveMeansTheLockAndNothingElse) {
  WriteWholeFile(path, {1});
  File shared;
  ASSERT_TRUE(shared.Open(path, ReadWrite()).ok());
  EXPECT_EQ(wavetest::Shell("flock -n '" + path + "' true"), 0);  // no lock taken
  File exclusive;
  ASSERT_TRUE(exclusive.Open(path, ReadWrite(Existing::kMustExist, true)).ok());
  EXPECT_EQ(wavetest::Shell("flock -n '" + path + "' true"), 1);
  exclusive.Close();
  EXPECT_EQ(wavetest::Shell("flock -n '" + path + "' true"), 0);
}

// A second reference to the open file of this process's descriptor on
// `name`, found as lsof finds it, through /proc/self/fd; -1 when none is.
int DuplicateDescriptorOn(const std::string& name) {
  std::error_code error;
  const std::filesystem::path wanted = std::filesystem::canonical(name, error);
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
    std::error_code unreadable;
    if (std::filesystem::read_symlink(entry.path(), unreadable) != wanted) continue;
    return dup(std::stoi(entry.path().filename().string()));
  }
  return -1;
}

// Another reference to the open file, as a process reading /proc/PID/fd
// holds for a moment, must not keep the lock past Close: the next exclusive
// opening of the same file would be refused as in use.
TEST_F(FilePosixTest, CloseReleasesTheLockWhileTheOpenFileLivesOn) {
  WriteWholeFile(path, {1});
  File first;
  ASSERT_TRUE(first.Open(path, ReadWrite(Existing::kMustExist, true)).ok());
  const int otherReference = DuplicateDescriptorOn(path);
  ASSERT_GE(otherReference, 0);
  ASSERT_TRUE(first.Close().ok());
  File second;
  const Status reopened = second.Open(path, ReadWrite(Existing::kMustExist, true));
  close(otherReference);
  EXPECT_TRUE(reopened.ok()) << reopened.WhatFailed();
}

// A file changed in place stays open until the run's flush at its end;
// Unlock lets the next opening of it in meanwhile, whichever lock it held.
TEST_F(FilePosixTest, UnlockLetsAnotherOpeningInWhileTheFileStaysOpen) {
  struct Case {
    const char* held;
    bool exclusive;
  };
  const Case cases[] = {{"exclusive", true}, {"shared", false}};
  WriteWholeFile(path, {1, 2});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.held);
    OpenOptions options = ReadWrite(Existing::kMustExist, c.exclusive);
    options.shared = !c.exclusive;
    File first;
    ASSERT_TRUE(first.Open(path, options).ok());
    File second;
    EXPECT_EQ(second.Open(path, ReadWrite(Existing::kMustExist, true)).kind, FailureKind::kInUse);
    ASSERT_TRUE(first.Unlock().ok());
    const Status reopened = second.Open(path, ReadWrite(Existing::kMustExist, true));
    EXPECT_TRUE(reopened.ok()) << reopened.WhatFailed();
    // The first file is still open and still reads; a second Unlock, with
    // no lock left, does nothing.
    uint8_t got[2] = {};
    size_t n = 0;
    ASSERT_TRUE(first.ReadAt(0, got, 2, &n).ok());
    EXPECT_EQ(Bytes(got, got + n), (Bytes{1, 2}));
    EXPECT_TRUE(first.Unlock().ok());
  }
}

TEST_F(FilePosixTest, NotAFolderInThePath) {
  WriteWholeFile(path, {1});
  File file;
  EXPECT_EQ(file.Open(path + "/inside", ReadWrite()).kind, FailureKind::kNotFolder);
}

// ---------------------------------------------------------------------------
// CopyRange by each method the systems at hand allow.

// Copies the whole of `source` into the fresh file `target`; the method used.
CopyMethod CopyWhole(const std::string& source, const std::string& target, const Bytes& bytes) {
  File from;
  File to;
  EXPECT_TRUE(from.Open(source, ReadWrite()).ok());
  EXPECT_TRUE(to.Open(target, ReadWrite(Existing::kMustNotExist)).ok());
  CopyMethod used = CopyMethod::kNone;
  EXPECT_TRUE(CopyRange(from, 0, to, 0, bytes.size(), &used).ok());
  return used;
}

TEST_F(FilePosixTest, CopyRangeInOneFileSystemCopiesInTheKernelOrClones) {
  const Bytes bytes = wavebytes::Pattern(1u << 20, 3);
  WriteWholeFile(path, bytes);
  const CopyMethod used = CopyWhole(path, dir.File("copy.bin"), bytes);
  EXPECT_TRUE(used == CopyMethod::kCopyFileRange || used == CopyMethod::kClone);
  EXPECT_EQ(ReadWholeFile(dir.File("copy.bin")), bytes);
}

TEST_F(FilePosixTest, CopyRangeAcrossFileSystemsFallsBackToReadingAndWriting) {
  struct stat here;
  struct stat shm;
  if (stat(dir.path().c_str(), &here) != 0 || stat("/dev/shm", &shm) != 0 ||
      here.st_dev == shm.st_dev || access("/dev/shm", W_OK) != 0)
    GTEST_SKIP() << "no second file system (/dev/shm) beside " << dir.path();
  const std::string source = "/dev/shm/vandrusk-copy-" + std::to_string(getpid());
  const Bytes bytes = wavebytes::Pattern((5u << 20) + 7, 4);  // more than one loop buffer
  WriteWholeFile(source, bytes);
  const CopyMethod used = CopyWhole(source, dir.File("copy.bin"), bytes);
  std::remove(source.c_str());
  // The kernel copies across file systems of one type only.
  EXPECT_TRUE(used == CopyMethod::kReadWrite || used == CopyMethod::kCopyFileRange);
  EXPECT_EQ(ReadWholeFile(dir.File("copy.bin")), bytes);
}

TEST_F(FilePosixTest, CopyRangeClonesWhereTheFileSystemSharesExtents) {
  const Bytes bytes = wavebytes::Pattern(256u << 10, 6);
  WriteWholeFile(path, bytes);
  const CopyMethod used = CopyWhole(path, dir.File("clone.bin"), bytes);
  EXPECT_EQ(ReadWholeFile(dir.File("clone.bin")), bytes);
  if (used != CopyMethod::kClone)
    GTEST_SKIP() << "the file system of " << dir.path() << " does not clone (copied another way)";
}

TEST_F(FilePosixTest, RenameWithoutReplacingNeverReplacesEvenAcrossAHardLink) {
  // Two names of one file: renaming one onto the other must not remove it.
  WriteWholeFile(path, {1});
  const std::string link = dir.File("link.bin");
  ASSERT_TRUE(wavetest::HardLink(path, link));
  EXPECT_EQ(RenameFile(path, link, NameText::kSystemCodePage, false).kind, FailureKind::kExists);
  EXPECT_TRUE(FileExists(path));
  EXPECT_TRUE(FileExists(link));
}

}  // namespace
