// FileChannel on Win32: what the share modes, the error mode and the 64-bit
// file pointer do there. Runs under Wine in the cross build.

#include <windows.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "dialogue/io/file_channel.h"
#include "dialogue/io/file_channel_testing.h"

namespace {

using FileChannel::Creation;

// Another opener of a file, as another program would hold it: a handle with
// the given access and share mode, closed at the end of the scope.
class OtherOpener {
 public:
  OtherOpener(const std::string& path, DWORD access, DWORD share)
      : handle_(CreateFileA(path.c_str(), access, share, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr)) {}
  ~OtherOpener() {
    if (ok()) CloseHandle(handle_);
  }
  OtherOpener(const OtherOpener&) = delete;
  OtherOpener& operator=(const OtherOpener&) = delete;
  bool ok() const { return handle_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE handle_;
};

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

class FileChannelWin32Test : public ::testing::Test {
 protected:
  void SetUp() override {
    fileError = 0;
    file = dir.File("f.wav");
    WriteWholeFile(file, {1, 2, 3, 4, 5, 6, 7, 8});
  }
  void TearDown() override {
    FileChannel::Close();
    FileChannel::FailReadsAfterForTesting(FileChannel::kNoReadFailure);
  }
  TempDir dir;
  std::string file;
};

TEST_F(FileChannelWin32Test, FileOpenElsewhereRefusesBothOpenings) {
  // Even a reader that shares everything keeps the channel out: its openings
  // share with nobody.
  struct Holder {
    const char* label;
    DWORD access;
  };
  for (const Holder holder : {Holder{"reader", GENERIC_READ}, Holder{"writer", GENERIC_WRITE}}) {
    SCOPED_TRACE(holder.label);
    OtherOpener other(file, holder.access, kShareAll);
    ASSERT_TRUE(other.ok());
    fileError = 0;
    EXPECT_FALSE(FileChannel::OpenForTest(file));
    EXPECT_EQ(fileError, ERROR_SHARING_VIOLATION);
    fileError = 0;
    EXPECT_FALSE(FileChannel::OpenReadWrite(file, Creation::kMustExist));
    EXPECT_EQ(fileError, ERROR_SHARING_VIOLATION);
  }
  // Once the other opener is gone the file opens again.
  fileError = 0;
  EXPECT_TRUE(FileChannel::OpenForTest(file));
  EXPECT_EQ(fileError, 0);
}

TEST_F(FileChannelWin32Test, OpenChannelKeepsOthersOut) {
  for (const bool testOpening : {true, false}) {
    SCOPED_TRACE(testOpening ? "test opening" : "read-write opening");
    ASSERT_TRUE(testOpening ? FileChannel::OpenForTest(file)
                            : FileChannel::OpenReadWrite(file, Creation::kMustExist));
    OtherOpener other(file, GENERIC_READ, kShareAll);
    EXPECT_FALSE(other.ok());
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    FileChannel::Close();
  }
  OtherOpener after(file, GENERIC_READ, kShareAll);
  EXPECT_TRUE(after.ok());
}

TEST_F(FileChannelWin32Test, ErrorModeIsPutBackAfterEveryCall) {
  for (const UINT before : {UINT{0}, UINT{SEM_NOGPFAULTERRORBOX}}) {
    SetErrorMode(before);
    EXPECT_FALSE(FileChannel::OpenForTest(dir.File("missing.wav")));
    EXPECT_EQ(GetErrorMode(), before);
    ASSERT_TRUE(FileChannel::OpenReadWrite(file, Creation::kMustExist));
    uint8_t block[4];
    FileChannel::ReadBytesAt(2, block, sizeof block);
    FileChannel::WriteBytesAt(0, "ab", 2);
    EXPECT_EQ(FileChannel::Size(), 8u);
    EXPECT_TRUE(FileChannel::Identity().known);
    FileChannel::Close();
    EXPECT_EQ(GetErrorMode(), before);
  }
  SetErrorMode(0);
}

TEST_F(FileChannelWin32Test, FolderFailsTheTestOpening) {
  EXPECT_FALSE(FileChannel::OpenForTest(dir.path()));
  EXPECT_NE(fileError, 0);
}

TEST_F(FileChannelWin32Test, InputOpeningCreatesNothing) {
  const std::string missing = dir.File("gone.wav");
  EXPECT_FALSE(FileChannel::OpenReadWrite(missing, Creation::kMustExist));
  EXPECT_NE(fileError, 0);
  EXPECT_FALSE(FileExists(missing));
  fileError = 0;
  EXPECT_TRUE(FileChannel::OpenReadWrite(missing, Creation::kCreateIfMissing));
  EXPECT_TRUE(FileChannel::IsWritable());
  FileChannel::Close();
  EXPECT_EQ(fileError, 0);
  EXPECT_TRUE(FileExists(missing));
}

TEST_F(FileChannelWin32Test, OffsetsBeyondFourGigabytesUseTheHighDword) {
  // A write at 5 GiB + 3 lands there, not at 1 GiB + 3 (the low dword alone).
  constexpr uint64_t kFar = (uint64_t{5} << 30) + 3;
  ASSERT_TRUE(FileChannel::OpenReadWrite(file, Creation::kMustExist));
  FileChannel::WriteBytesAt(kFar, "xy", 2);
  ASSERT_EQ(fileError, 0);
  EXPECT_EQ(FileChannel::Size(), kFar + 2);
  uint8_t block[4] = {9, 9, 9, 9};
  FileChannel::ReadBytesAt(kFar - 1, block, sizeof block);
  EXPECT_EQ(fileError, 0);
  EXPECT_EQ(std::vector<uint8_t>(block, block + 4), (std::vector<uint8_t>{0, 'x', 'y', 0}));
  FileChannel::ReadBytesAt(uint64_t{1} << 30, block, 1);
  EXPECT_EQ(block[0], 0);  // nothing was written at the low dword's offset
  EXPECT_TRUE(FileChannel::Truncate(8));
  EXPECT_EQ(FileChannel::Size(), 8u);
  FileChannel::Close();
  EXPECT_EQ(ReadWholeFile(file), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST_F(FileChannelWin32Test, TruncateKeepsThePosition) {
  ASSERT_TRUE(FileChannel::OpenReadWrite(file, Creation::kMustExist));
  FileChannel::Seek(2);
  EXPECT_TRUE(FileChannel::Truncate(5));
  FileChannel::WriteBytes("z", 1);
  FileChannel::Close();
  EXPECT_EQ(fileError, 0);
  EXPECT_EQ(ReadWholeFile(file), (std::vector<uint8_t>{1, 2, 'z', 4, 5}));
}

TEST_F(FileChannelWin32Test, IdentityByVolumeAndFileIndex) {
  const std::string other = dir.File("g.wav");
  WriteWholeFile(other, {0});
  // The same file under a second spelling: a "." folder step, back slashes.
  std::string spelled = dir.path() + "\\.\\f.wav";

  ASSERT_TRUE(FileChannel::OpenForTest(file));
  const FileChannel::FileIdentity first = FileChannel::Identity();
  FileChannel::Close();
  ASSERT_TRUE(FileChannel::OpenForTest(spelled));
  const FileChannel::FileIdentity again = FileChannel::Identity();
  FileChannel::Close();
  ASSERT_TRUE(FileChannel::OpenForTest(other));
  const FileChannel::FileIdentity second = FileChannel::Identity();
  FileChannel::Close();

  ASSERT_TRUE(first.known && again.known && second.known);
  EXPECT_EQ(first.volume, again.volume);
  EXPECT_EQ(first.index, again.index);
  EXPECT_EQ(first.volume, second.volume);
  EXPECT_NE(first.index, second.index);
  EXPECT_FALSE(FileChannel::Identity().known);  // closed
}

TEST_F(FileChannelWin32Test, OverlongNameIsRefusedNotCut) {
  // The 8-bit calls take names up to MAX_PATH; a longer one is passed whole
  // and refused. Were it cut to 255 characters, it would open the file that
  // bears the cut name.
  const std::string folder = dir.File(std::string(150, 'a'));
  ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr));
  std::string longName = folder + "\\" + std::string(120, 'b');
  ASSERT_GT(longName.size(), size_t{MAX_PATH});
  const std::string cut = longName.substr(0, 255);
  WriteWholeFile(cut, {1, 2, 3});
  ASSERT_TRUE(FileExists(cut));

  EXPECT_FALSE(FileChannel::OpenForTest(longName));
  EXPECT_NE(fileError, 0);
  fileError = 0;
  EXPECT_FALSE(FileChannel::OpenReadWrite(longName, Creation::kCreateIfMissing));
  EXPECT_NE(fileError, 0);
  FileChannel::WriteBytes("x", 1);
  FileChannel::Close();
  EXPECT_EQ(ReadWholeFile(cut), (std::vector<uint8_t>{1, 2, 3}));
}

TEST_F(FileChannelWin32Test, CharacterDeviceDoesNotSeek) {
  // "NUL" is a character device (GetFileType): the test opening takes it,
  // Seek and the positioned read refuse it.
  ASSERT_TRUE(FileChannel::OpenForTest("NUL"));
  fileError = 0;
  FileChannel::Seek(0);
  EXPECT_NE(fileError, 0);
  fileError = 0;
  uint8_t block[2] = {7, 7};
  FileChannel::ReadBytesAt(0, block, sizeof block);
  EXPECT_NE(fileError, 0);
  EXPECT_EQ(block[0], 7);  // a refused positioned read leaves the block alone
  FileChannel::Close();
}

TEST_F(FileChannelWin32Test, ReadFailureSeamFailsTheReadThatCrossesIt) {
  ASSERT_TRUE(FileChannel::OpenReadWrite(file, Creation::kMustExist));
  FileChannel::FailReadsAfterForTesting(3);
  uint8_t block[8] = {};
  EXPECT_EQ(FileChannel::ReadBytes(block, 2), 2u);
  EXPECT_EQ(fileError, 0);
  EXPECT_EQ(FileChannel::ReadBytes(block, 4), 0u);  // 1 byte arrives, then a fault
  EXPECT_NE(fileError, 0);
  FileChannel::FailReadsAfterForTesting(FileChannel::kNoReadFailure);
  fileError = 0;
  uint8_t whole[10];
  FileChannel::ReadBytesAt(0, whole, sizeof whole);
  EXPECT_EQ(fileError, 0);
  EXPECT_EQ(std::vector<uint8_t>(whole, whole + 10),
            (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 0, 0}));
}

}  // namespace
