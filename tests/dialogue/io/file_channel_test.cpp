/*
 * Checks the FileChannel behaviour that does not depend on the platform: which names open, where
 * reads and writes land, and what fails without an open file. The channel's functions take no
 * handle, so the open file and its position are state shared by successive calls, and the fixture
 * closes it after each case. Failures show in the global fileError, which is tested only for being
 * zero or not; a case therefore clears it before a step whose error must be its own. File contents
 * are compared after Close, against what a separate read of the whole file returns.
 */
#include "dialogue/io/file_channel.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "support/wave_bytes.h"
#include "dialogue/io/file_channel_testing.h"
#include "file_channel_fixture.h"
#include "support/wave_test_util.h"

namespace {

using FileChannel::Creation;
using wavetest::HeldLock;
using wavetest::channel::FileChannelTest;

TEST_F(FileChannelTest, NamesRefusedWithoutAskingTheSystem) {
  // The wildcard characters are legal on POSIX: a system call would create
  // these files; none may appear.
  for (const std::string name : {"", "a*b", "what?", "*", "?"}) {
    SCOPED_TRACE("name '" + name + "'");
    const std::string path = name.empty() ? "" : dir.File(name);
    fileError = 0;
    // This is the opening that may create files, so a wildcard name that got through would leave
    // one behind for the check below.
    EXPECT_FALSE(FileChannel::OpenReadWrite(path, Creation::kCreateIfMissing));
    EXPECT_NE(fileError, 0);
    fileError = 0;
    EXPECT_FALSE(FileChannel::OpenForTest(path));
    EXPECT_NE(fileError, 0);
    if (!name.empty()) {
      EXPECT_FALSE(FileExists(path));
    }
  }
}

TEST_F(FileChannelTest, TestOpeningNeedsAnExistingFileAndCreatesNothing) {
  EXPECT_FALSE(FileChannel::OpenForTest(dir.File("missing")));
  EXPECT_NE(fileError, 0);
  EXPECT_FALSE(FileExists(dir.File("missing")));

  fileError = 0;
  EXPECT_FALSE(FileChannel::OpenForTest(dir.path()));  // a folder
  EXPECT_NE(fileError, 0);

  // A file of no bytes is still an existing file: the opening must not take its zero size for a
  // failure.
  WriteWholeFile(dir.File("empty"), {});
  fileError = 0;
  EXPECT_TRUE(FileChannel::OpenForTest(dir.File("empty")));
  EXPECT_EQ(fileError, 0);
  EXPECT_FALSE(FileChannel::IsWritable());
  FileChannel::WriteBytes("x", 1);  // the test opening reads only
  EXPECT_NE(fileError, 0);
}

TEST_F(FileChannelTest, ReadWriteOpeningCreatesOnlyWhenAllowed) {
  const std::string path = dir.File("new");
  EXPECT_FALSE(FileChannel::OpenReadWrite(path, Creation::kMustExist));
  EXPECT_NE(fileError, 0);
  EXPECT_FALSE(FileExists(path));

  // The refused opening above left an error, and the checks from here to Close expect none.
  fileError = 0;
  EXPECT_TRUE(FileChannel::OpenReadWrite(path, Creation::kCreateIfMissing));
  EXPECT_TRUE(FileChannel::IsWritable());
  EXPECT_EQ(FileChannel::Size(), 0u);
  FileChannel::Close();
  EXPECT_EQ(fileError, 0);
  EXPECT_TRUE(FileExists(path));

  // Permission to create does not help with a folder. fileError was found zero just above, so the
  // error seen next comes from this call.
  EXPECT_FALSE(FileChannel::OpenReadWrite(dir.path(), Creation::kCreateIfMissing));
  EXPECT_NE(fileError, 0);
}

TEST_F(FileChannelTest, OpeningNeverTruncatesAndStartsAtZero) {
  const std::string path = dir.File("data");
  WriteWholeFile(path, {1, 2, 3, 4, 5});
  // Permission to create must not empty a file that is already there; the five bytes compared at
  // the end would show it.
  ASSERT_TRUE(FileChannel::OpenReadWrite(path, Creation::kCreateIfMissing));
  uint8_t got[2] = {};
  EXPECT_EQ(FileChannel::ReadBytes(got, 2), 2u);
  EXPECT_EQ(got[0], 1);
  // Reading two bytes moved the shared position from 0 to 2, so this single byte replaces the 3
  // and leaves 4 and 5 in place.
  FileChannel::WriteBytes("\x09", 1);  // at position 2
  FileChannel::Close();
  EXPECT_EQ(fileError, 0);
  EXPECT_EQ(ReadWholeFile(path), (std::vector<uint8_t>{1, 2, 9, 4, 5}));
}

TEST_F(FileChannelTest, ReadsStopAtTheEndWithoutFailing) {
  const std::string path = dir.File("data");
  WriteWholeFile(path, {10, 11, 12});
  ASSERT_TRUE(FileChannel::OpenReadWrite(path, Creation::kMustExist));
  uint8_t got[8] = {};
  // Eight bytes are asked for and three exist: the short count tells of the end, and the next read
  // gives 0, both without an error.
  EXPECT_EQ(FileChannel::ReadBytes(got, 8), 3u);
  EXPECT_EQ(FileChannel::ReadBytes(got, 8), 0u);
  FileChannel::Seek(100);  // beyond the end is allowed
  EXPECT_EQ(FileChannel::ReadBytes(got, 8), 0u);
  EXPECT_EQ(fileError, 0);

  // The filler shows that the zeros are written by the call. From offset 1 only 11 and 12 remain,
  // so the other four of the six bytes must change from 0xEE to 0.
  uint8_t block[6] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
  FileChannel::ReadBytesAt(1, block, sizeof block);
  EXPECT_EQ(fileError, 0);
  EXPECT_EQ(std::vector<uint8_t>(block, block + 6), (std::vector<uint8_t>{11, 12, 0, 0, 0, 0}));
}

TEST_F(FileChannelTest, ClosedChannelFailsEveryOperation) {
  uint8_t byte = 0;
  // Nothing has been opened in this case. The operations that return a count, a size or a success
  // also check that it is 0 or false.
  const std::vector<std::pair<const char*, std::function<void()>>> operations = {
      {"ReadBytes", [&] { EXPECT_EQ(FileChannel::ReadBytes(&byte, 1), 0u); }},
      {"Seek", [] { FileChannel::Seek(0); }},
      {"WriteBytes", [] { FileChannel::WriteBytes("x", 1); }},
      {"WriteBytesAt", [] { FileChannel::WriteBytesAt(0, "x", 1); }},
      {"ReadBytesAt", [&] { FileChannel::ReadBytesAt(0, &byte, 1); }},
      {"Size", [] { EXPECT_EQ(FileChannel::Size(), 0u); }},
      {"Truncate", [] { EXPECT_FALSE(FileChannel::Truncate(0)); }},
  };
  for (const auto& [name, operation] : operations) {
    SCOPED_TRACE(name);
    // Cleared in each round, or the error of one operation would let the next one pass.
    fileError = 0;
    operation();
    EXPECT_NE(fileError, 0);
  }
  fileError = 0;
  FileChannel::Close();  // closing when closed is no failure
  EXPECT_EQ(fileError, 0);
  EXPECT_FALSE(FileChannel::IsWritable());
  EXPECT_FALSE(FileChannel::Identity().known);
}

TEST_F(FileChannelTest, WritesBeyondTheEndAndTruncates) {
  const std::string path = dir.File("data");
  ASSERT_TRUE(FileChannel::OpenReadWrite(path, Creation::kCreateIfMissing));
  // The file is empty, so two bytes at offset 4 make it 6 long and the gap from 0 to 3 reads as
  // zeros.
  FileChannel::WriteBytesAt(4, "ab", 2);
  EXPECT_EQ(FileChannel::Size(), 6u);
  // Lands at offset 6, right after "ab", for a size of 7. Cutting to 5 then drops both 'b' and 'c'
  // and keeps the 'a'.
  FileChannel::WriteBytes("c", 1);  // the position follows the write
  EXPECT_TRUE(FileChannel::Truncate(5));
  FileChannel::Close();
  EXPECT_EQ(fileError, 0);
  EXPECT_EQ(ReadWholeFile(path), (std::vector<uint8_t>{0, 0, 0, 0, 'a'}));
}

TEST_F(FileChannelTest, IdentityTellsTwoNamesOfOneFileApart) {
  const std::string path = dir.File("one");
  WriteWholeFile(path, {1});
  // Holds the same byte as the first file, so a difference in identity cannot come from the
  // contents.
  WriteWholeFile(dir.File("two"), {1});
  ASSERT_TRUE(wavetest::HardLink(path, dir.File("hard")));
  // Identity describes the file open at the moment, so each name gets an opening of its own; the
  // result is kept past Close for comparing.
  auto identity = [](const std::string& name) {
    EXPECT_TRUE(FileChannel::OpenForTest(name));
    const FileChannel::FileIdentity id = FileChannel::Identity();
    FileChannel::Close();
    EXPECT_TRUE(id.known);
    return id;
  };
  const auto one = identity(path);
  const auto spelled = identity(dir.path() + "/./one");
  const auto hard = identity(dir.File("hard"));
  const auto two = identity(dir.File("two"));
  // Another spelling of the path and a hard link both lead to the same file and must give its
  // index; the separate file must not.
  EXPECT_EQ(one.index, spelled.index);
  EXPECT_EQ(one.volume, spelled.volume);
  EXPECT_EQ(one.index, hard.index);
  EXPECT_NE(one.index, two.index);
}

TEST_F(FileChannelTest, FileLockedByAnotherProcessCannotBeOpened) {
  const std::string path = dir.File("locked");
  WriteWholeFile(path, {1, 2, 3});
  {
    HeldLock lock(path);
    // Without the lock really held, the refusals below would prove nothing. It is let go at the
    // end of this block, before the last opening.
    ASSERT_TRUE(lock.held());
    EXPECT_FALSE(FileChannel::OpenForTest(path));
    EXPECT_NE(fileError, 0);
    fileError = 0;
    EXPECT_FALSE(FileChannel::OpenReadWrite(path, Creation::kCreateIfMissing));
    EXPECT_NE(fileError, 0);
  }
  fileError = 0;  // free again once the other process has gone
  EXPECT_TRUE(FileChannel::OpenForTest(path));
  EXPECT_EQ(fileError, 0);
}

TEST_F(FileChannelTest, ReadFailureSeamFailsAfterTheGivenBytes) {
  const std::string path = dir.File("data");
  WriteWholeFile(path, wavebytes::Pattern(100));
  // The limit is set before the opening and must still count afterwards. The first read takes 8 of
  // the 10 bytes; the second would reach 16, so it fails whole and returns 0, not the 2 bytes
  // left.
  FileChannel::FailReadsAfterForTesting(10);
  ASSERT_TRUE(FileChannel::OpenReadWrite(path, Creation::kMustExist));
  uint8_t block[8];
  EXPECT_EQ(FileChannel::ReadBytes(block, 8), 8u);
  EXPECT_EQ(fileError, 0);
  EXPECT_EQ(FileChannel::ReadBytes(block, 8), 0u);  // crosses byte 10
  EXPECT_NE(fileError, 0);
  FileChannel::FailReadsAfterForTesting(FileChannel::kNoReadFailure);
  fileError = 0;
  // With the limit lifted the same open channel reads again. Only the count is checked, so the
  // case does not settle where a failed read leaves the position.
  EXPECT_EQ(FileChannel::ReadBytes(block, 8), 8u);
  EXPECT_EQ(fileError, 0);
}

}  // namespace
