// FileChannel cases that need POSIX itself: names longer than Windows takes,
// FIFOs, flock(1) and an unprivileged user.

#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "file_channel_fixture.h"
#include "support/child_process.h"
#include "support/wave_test_util.h"

namespace {

using FileChannel::Creation;
using wavetest::channel::FileChannelTest;

TEST_F(FileChannelTest, LongNameIsPassedWhole) {
  // A name of more than 255 characters, each component short enough for the
  // file system: it must name that very file, not a shortened one. (Windows
  // refuses names this long from the 8-bit calls: tests/win32.)
  std::string path = dir.path();
  // Each round adds a slash and 60 letters, so four folders add 244 characters and the final name
  // 41 more, 285 in all. The check below therefore also needs a temporary folder whose own path
  // has at least 16 characters.
  for (int i = 0; i < 4; ++i) {
    path += "/" + std::string(60, static_cast<char>('a' + i));
    std::filesystem::create_directory(path);
  }
  path += "/" + std::string(40, 'z');
  ASSERT_GT(path.size(), 300u);
  ASSERT_TRUE(FileChannel::OpenReadWrite(path, Creation::kCreateIfMissing));
  FileChannel::WriteBytes("x", 1);
  FileChannel::Close();
  EXPECT_EQ(fileError, 0);
  EXPECT_EQ(ReadWholeFile(path), std::vector<uint8_t>{'x'});
  // The opening was allowed to create its file, so a name cut at 255 characters would have left
  // something here.
  EXPECT_FALSE(FileExists(path.substr(0, 255)));
  // The test opening creates nothing, so its success shows that it too finds the file by the full
  // name.
  EXPECT_TRUE(FileChannel::OpenForTest(path));
  EXPECT_EQ(fileError, 0);
}

TEST_F(FileChannelTest, FifoNeitherBlocksNorSeeks) {
  const std::string path = dir.File("fifo");
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  // No writer: a blocking opening would hang here.
  ASSERT_TRUE(FileChannel::OpenForTest(path));
  FileChannel::Close();
  ASSERT_TRUE(FileChannel::OpenReadWrite(path, Creation::kMustExist));
  EXPECT_EQ(fileError, 0);
  // A FIFO opens without an error but has no position: seeking and both positioned calls must
  // report one, the write included.
  FileChannel::Seek(0);
  EXPECT_NE(fileError, 0);
  fileError = 0;
  uint8_t block[4];
  FileChannel::ReadBytesAt(0, block, sizeof block);
  EXPECT_NE(fileError, 0);
  fileError = 0;
  FileChannel::WriteBytesAt(0, "x", 1);
  EXPECT_NE(fileError, 0);
}

TEST_F(FileChannelTest, OpenFileKeepsOthersOut) {
  const std::string path = dir.File("mine");
  WriteWholeFile(path, {1});
  for (const bool testOpening : {true, false}) {
    SCOPED_TRACE(testOpening ? "test opening" : "read-write opening");
    ASSERT_TRUE(testOpening ? FileChannel::OpenForTest(path)
                            : FileChannel::OpenReadWrite(path, Creation::kMustExist));
    // With -n, flock gives up at once and exits with 1 while the channel holds its lock; once it
    // gets the lock it runs true and exits with 0.
    EXPECT_EQ(wavetest::Shell("flock -n '" + path + "' true"), 1);
    FileChannel::Close();
    EXPECT_EQ(wavetest::Shell("flock -n '" + path + "' true"), 0);
  }
}

TEST_F(FileChannelTest, ReadOnlyFileFallsBackToReading) {
  SKIP_UNLESS_ROOT("a file of root's that nobody may only read");
  const std::string path = dir.File("readonly");
  WriteWholeFile(path, {7, 8, 9});
  wavetest::ChangeMode(path, 0644);  // root's: nobody may read, not write
  // The mode bits do not bind root, so the steps run as nobody. Each returns its own number on
  // failure, which tells from the result which one broke.
  const int result = child::AsNobody([&] {
    // Asking for read-write still succeeds here and leaves fileError at zero; only IsWritable
    // shows that the opening fell back.
    if (!FileChannel::OpenReadWrite(path, Creation::kCreateIfMissing)) return 1;
    if (fileError != 0 || FileChannel::IsWritable()) return 2;
    uint8_t got[3] = {};
    if (FileChannel::ReadBytes(got, 3) != 3 || got[2] != 9) return 3;
    FileChannel::WriteBytesAt(0, "x", 1);
    if (fileError == 0) return 4;
    fileError = 0;
    if (FileChannel::Truncate(0) || fileError == 0) return 5;
    FileChannel::Close();
    return 0;
  });
  EXPECT_EQ(result, 0);
  // Neither the refused write at 0 nor the refused truncation may have touched the bytes.
  EXPECT_EQ(ReadWholeFile(path), (std::vector<uint8_t>{7, 8, 9}));
}

TEST_F(FileChannelTest, UnreadableFileFailsBothOpenings) {
  SKIP_UNLESS_ROOT("a file of root's that nobody may not read");
  const std::string path = dir.File("secret");
  WriteWholeFile(path, {1});
  wavetest::ChangeMode(path, 0600);
  const int result = child::AsNobody([&] {
    if (FileChannel::OpenForTest(path) || fileError == 0) return 1;
    fileError = 0;
    // The file exists, so permission to create must not turn the refusal into a success.
    if (FileChannel::OpenReadWrite(path, Creation::kCreateIfMissing) || fileError == 0) return 2;
    return 0;
  });
  EXPECT_EQ(result, 0);
}

}  // namespace
