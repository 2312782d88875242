// File, the wave core's own file access: the opening rules, positioned I/O,
// the kinds of failure, CopyRange, RenameFile and Inspect. The cases that
// need POSIX itself are in file_posix_test.cpp.

#include "wave/file.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "support/wave_bytes.h"
#include "support/wave_test_util.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Access = OpenOptions::Access;
using Existing = OpenOptions::Existing;

// The shared and nameText fields keep their defaults here; a test that needs them sets them on the
// value it gets back.
OpenOptions Options(Access access, Existing existing, bool exclusive = false) {
  OpenOptions options;
  options.access = access;
  options.existing = existing;
  options.exclusive = exclusive;
  return options;
}

// Each test runs on a fixture of its own and counts on path naming nothing until the test itself
// writes there. File objects inside a test body are destroyed before the fixture, so they are
// closed before dir goes.
class FileTest : public ::testing::Test {
 protected:
  // Declared before path, because members are initialised in declaration order and path asks dir
  // for its name.
  TempDir dir;
  std::string path = dir.File("f.bin");
};

// Each row sets the disk up afresh, opens under one existence rule, and checks the outcome, what a
// failure carries, and what is on the disk afterwards.
TEST_F(FileTest, OpeningFollowsTheExistenceRuleAndNeverTruncates) {
  struct Case {
    const char* name;
    bool exists;
    Existing existing;
    // kNone stands for an opening that succeeds.
    FailureKind expected;
  };
  const Case cases[] = {
      {"missing, must exist", false, Existing::kMustExist, FailureKind::kNotFound},
      {"missing, created", false, Existing::kCreateIfMissing, FailureKind::kNone},
      {"missing, must not exist", false, Existing::kMustNotExist, FailureKind::kNone},
      {"there, must exist", true, Existing::kMustExist, FailureKind::kNone},
      {"there, created if missing", true, Existing::kCreateIfMissing, FailureKind::kNone},
      {"there, must not exist", true, Existing::kMustNotExist, FailureKind::kExists},
  };
  // A truncating open would show as a file shorter than these five bytes.
  const Bytes old{1, 2, 3, 4, 5};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A row can leave the file behind even where it began without one, as "missing, created" does,
    // so each row removes it first. With no file there the call returns false and does not throw.
    std::filesystem::remove(path);
    if (c.exists) WriteWholeFile(path, old);
    File file;
    const Status status = file.Open(path, Options(Access::kReadWrite, c.existing));
    EXPECT_EQ(status.kind, c.expected) << status.reason;
    // The object and the status must agree: a failed opening may not leave a handle open.
    EXPECT_EQ(file.IsOpen(), status.ok());
    if (!status.ok()) {
      // The kind alone does not say what went wrong, so a failure also has to carry a nonzero
      // code, a reason and the operation.
      EXPECT_NE(status.code, 0);
      EXPECT_FALSE(status.reason.empty());
      EXPECT_EQ(status.operation, "open");
    }
    // Runs after a refused opening too, so Close has to accept a file that is not open.
    file.Close();
    if (c.exists) {
      EXPECT_EQ(ReadWholeFile(path), old);
    } else {
      // For a file that was missing, its existence afterwards follows the outcome: a refused
      // kMustExist may not create it as a side effect, while the two rows that succeed leave an
      // empty file.
      EXPECT_EQ(FileExists(path), status.ok());
      if (status.ok()) {
        EXPECT_TRUE(ReadWholeFile(path).empty());
      }
    }
  }
}

TEST_F(FileTest, NamesRefusedBeforeAnySystemCall) {
  // The length 3 is needed: built from the bare pointer, the string would end at its first NUL and
  // hold just "a".
  const std::string withNul = dir.File(std::string("a\0b", 3));
  for (const std::string& name : {std::string(), withNul}) {
    File file;
    // Creating is allowed, so a name passed on as a C string would leave a file "a" behind, which
    // the last check looks for.
    const Status status = file.Open(name, Options(Access::kReadWrite, Existing::kCreateIfMissing));
    EXPECT_EQ(status.kind, FailureKind::kBadName);
    EXPECT_FALSE(file.IsOpen());
  }
  EXPECT_FALSE(FileExists(dir.File("a")));  // the name cut at its NUL
}

TEST_F(FileTest, FolderIsRefused) {
  File file;
  // Read access matters here: POSIX lets a folder be opened for reading, so the refusal cannot be
  // left to the open call.
  const Status status = file.Open(dir.path(), Options(Access::kRead, Existing::kMustExist));
  EXPECT_EQ(status.kind, FailureKind::kIsFolder) << status.reason;
  EXPECT_FALSE(file.IsOpen());
}

TEST_F(FileTest, PositionedReadsAndWrites) {
  File file;
  ASSERT_TRUE(file.Open(path, Options(Access::kReadWrite, Existing::kCreateIfMissing)).ok());
  EXPECT_TRUE(file.IsRegular());
  EXPECT_TRUE(file.Writable());
  // A starting value that no outcome here gives, so the check proves the call set it.
  size_t written = 99;
  // Starts 6 bytes into an empty file, so bytes 0 to 5 become a gap that reads as zeros.
  ASSERT_TRUE(file.WriteAt(6, "xyz", 3, &written).ok());
  EXPECT_EQ(written, 3u);
  // Lands before the bytes written first and must not shorten the file: the size stays 6 + 3 = 9.
  ASSERT_TRUE(file.WriteAt(0, "ab", 2).ok());
  uint64_t size = 0;
  ASSERT_TRUE(file.Size(&size).ok());
  EXPECT_EQ(size, 9u);

  // A read past the end stops there without failing.
  uint8_t block[16];
  size_t got = 0;
  // Asks for 16 bytes from offset 5 of 9 and gets 4: the last gap byte and "xyz".
  ASSERT_TRUE(file.ReadAt(5, block, sizeof block, &got).ok());
  EXPECT_EQ(Bytes(block, block + got), (Bytes{0, 'x', 'y', 'z'}));
  // The same rule with nothing left to read: success with a count of 0, so a caller has to look at
  // got and not only at the status.
  ASSERT_TRUE(file.ReadAt(100, block, sizeof block, &got).ok());
  EXPECT_EQ(got, 0u);

  // Keeps "ab" and two bytes of the gap, which is what the read by name at the end finds.
  ASSERT_TRUE(file.Truncate(4).ok());
  // The three sync calls are checked for success only; whether bytes reached the disk cannot be
  // seen from here.
  ASSERT_TRUE(file.Sync().ok());
  ASSERT_TRUE(file.SyncData().ok());
  ASSERT_TRUE(file.SyncFileSystem().ok());
  EXPECT_TRUE(file.Close().ok());
  EXPECT_FALSE(file.IsOpen());
  EXPECT_TRUE(file.Close().ok());  // closing again does nothing
  EXPECT_EQ(ReadWholeFile(path), (Bytes{'a', 'b', 0, 0}));
}

TEST_F(FileTest, OffsetsBeyondFourGigabytes) {
  // 5 GiB and 3 bytes: more than 32 bits can hold, and not at the start of a block.
  constexpr uint64_t kFar = (uint64_t{5} << 30) + 3;
  File file;
  ASSERT_TRUE(file.Open(path, Options(Access::kReadWrite, Existing::kCreateIfMissing)).ok());
  ASSERT_TRUE(file.WriteAt(kFar, "xy", 2).ok());
  // The nines would show a byte that a read should have filled and did not.
  uint8_t block[4] = {9, 9, 9, 9};
  size_t got = 0;
  // Begins one byte before the data, so the bytes up to the end are one of the gap, x and y; the
  // fourth asked for lies past the end.
  ASSERT_TRUE(file.ReadAt(kFar - 1, block, sizeof block, &got).ok());
  EXPECT_EQ(Bytes(block, block + got), (Bytes{0, 'x', 'y'}));
  ASSERT_TRUE(file.ReadAt(uint64_t{1} << 30, block, 2, &got).ok());
  EXPECT_EQ(Bytes(block, block + 2), (Bytes{0, 0}));  // not at the low 32 bits' offset
  // Drops the length of more than 5 GiB, and whatever space the gap took, once the checks are
  // done.
  ASSERT_TRUE(file.Truncate(0).ok());
}

// A change that a kill must not tear goes in one system call: the largest
// one it takes, beyond 4 GiB too; one byte more is refused before writing.
TEST_F(FileTest, WriteAtOnceWritesUpToItsLimitInOneCall) {
  constexpr uint64_t kFar = (uint64_t{5} << 30) + 3;
  // One byte over the limit: the whole buffer is the write to be refused, and the buffer without
  // its last byte is the largest one accepted.
  Bytes bytes(File::kMaxWriteAtOnce + 1);
  // i * 7 alone repeats every 256 bytes, so a piece landing 4096 bytes off would look right. The i
  // / 4093 term breaks that: byte 0 is 0, while byte 4096 is 28672 + 1, which is 1 in eight bits.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 4093);
  File file;
  ASSERT_TRUE(file.Open(path, Options(Access::kReadWrite, Existing::kCreateIfMissing)).ok());
  size_t written = 99;
  // The refusal has to come before a first piece is written, so the count must turn from 99 to 0
  // and the file stay empty.
  const Status refused = file.WriteAtOnce(0, bytes.data(), bytes.size(), &written);
  EXPECT_EQ(refused.kind, FailureKind::kTooLarge);
  EXPECT_EQ(written, 0u);
  uint64_t size = 1;
  ASSERT_TRUE(file.Size(&size).ok());
  EXPECT_EQ(size, 0u);

  // Tries the full length and an offset beyond 32 bits together.
  ASSERT_TRUE(file.WriteAtOnce(kFar, bytes.data(), File::kMaxWriteAtOnce, &written).ok());
  EXPECT_EQ(written, File::kMaxWriteAtOnce);
  Bytes back(File::kMaxWriteAtOnce);
  size_t got = 0;
  ASSERT_TRUE(file.ReadAt(kFar, back.data(), back.size(), &got).ok());
  EXPECT_EQ(got, back.size());
  // bytes is one longer than back; comparing over back's range leaves out the byte that was not
  // written.
  EXPECT_TRUE(std::equal(back.begin(), back.end(), bytes.begin()));
  // Overwrites bytes 1 and 2 in place. The read after it must find bytes 0 and 3 still from the
  // large write.
  ASSERT_TRUE(file.WriteAtOnce(kFar + 1, "ab", 2).ok());
  ASSERT_TRUE(file.ReadAt(kFar, back.data(), 4, &got).ok());
  EXPECT_EQ(Bytes(back.begin(), back.begin() + 4), (Bytes{bytes[0], 'a', 'b', bytes[3]}));
  ASSERT_TRUE(file.Truncate(0).ok());
}

TEST_F(FileTest, ClosedOrReadOnlyFileRefusesEveryOperation) {
  WriteWholeFile(path, {1, 2, 3});
  // Not opened at all, so there is no handle to pass on and the object has to refuse each call
  // itself.
  File closed;
  uint8_t block[2];
  // Begins nonzero because a refused read must still set the count to 0; a caller that looks only
  // at got then takes no stale bytes.
  size_t got = 7;
  uint64_t size = 7;
  EXPECT_FALSE(closed.ReadAt(0, block, 2, &got).ok());
  EXPECT_EQ(got, 0u);
  EXPECT_FALSE(closed.Read(block, 2, &got).ok());
  EXPECT_FALSE(closed.WriteAt(0, "x", 1).ok());
  EXPECT_FALSE(closed.WriteAtOnce(0, "x", 1).ok());
  EXPECT_FALSE(closed.Size(&size).ok());
  EXPECT_FALSE(closed.Truncate(0).ok());
  EXPECT_FALSE(closed.SyncData().ok());
  EXPECT_FALSE(closed.Unlock().ok());
  EXPECT_FALSE(closed.SyncFileSystem().ok());
  // Identity returns no Status; an identity that is not known is its way of refusing.
  EXPECT_FALSE(closed.Identity().known);

  File reader;
  ASSERT_TRUE(reader.Open(path, Options(Access::kRead, Existing::kMustExist)).ok());
  EXPECT_FALSE(reader.Writable());
  const Status refused = reader.WriteAt(0, "x", 1);
  // Both write calls must name the lack of write access as the cause; of Truncate just a failure
  // is asked.
  EXPECT_EQ(refused.kind, FailureKind::kAccessDenied);
  EXPECT_EQ(reader.WriteAtOnce(0, "x", 1).kind, FailureKind::kAccessDenied);
  EXPECT_FALSE(reader.Truncate(0).ok());
  reader.Close();
  // The refused calls, Truncate(0) among them, must have left all three bytes.
  EXPECT_EQ(ReadWholeFile(path), (Bytes{1, 2, 3}));
}

TEST_F(FileTest, ExclusiveOpeningKeepsOthersOut) {
  WriteWholeFile(path, {1});
  File first;
  // Both openings are in one process, so the hold has to work between File objects and not just
  // between programs. POSIX record locks taken with fcntl, for one, do not conflict within a
  // process.
  ASSERT_TRUE(first.Open(path, Options(Access::kReadWrite, Existing::kMustExist, true)).ok());
  File second;
  // Asks only to read and is still refused: what counts is the hold, not the access.
  const Status status = second.Open(path, Options(Access::kRead, Existing::kMustExist, true));
  EXPECT_EQ(status.kind, FailureKind::kInUse) << status.reason;
  first.Close();
  // The refused object is used again, so a failed Open must leave it able to open once the holder
  // has let go.
  EXPECT_TRUE(second.Open(path, Options(Access::kRead, Existing::kMustExist, true)).ok());
}

// A shared opening (a copy's input) and an exclusive one (a change in
// place) of one file: readers share, either kind keeps the other out, and
// the hold goes with the holder.
TEST_F(FileTest, SharedOpeningKeepsExclusiveOnesOutAndTheReverse) {
  enum class Hold { kShared, kExclusive };
  struct Case {
    Hold first;
    Hold second;
    bool secondOpens;
  };
  // Two exclusive openings are tried in the test above.
  const Case cases[] = {
      {Hold::kShared, Hold::kShared, true},
      {Hold::kShared, Hold::kExclusive, false},
      {Hold::kExclusive, Hold::kShared, false},
  };
  WriteWholeFile(path, {1});
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << static_cast<int>(c.first) << " then " << static_cast<int>(c.second));
    // Sets exclusive or shared, not both. The exclusive hold comes with write access and the
    // shared one with read access, as a change in place and a copy's input need them.
    auto options = [](Hold hold) {
      OpenOptions o = Options(hold == Hold::kExclusive ? Access::kReadWrite : Access::kRead,
                              Existing::kMustExist, hold == Hold::kExclusive);
      o.shared = hold == Hold::kShared;
      return o;
    };
    File first;
    ASSERT_TRUE(first.Open(path, options(c.first)).ok());
    File second;
    const Status status = second.Open(path, options(c.second));
    if (c.secondOpens) {
      EXPECT_TRUE(status.ok()) << status.Message();
    } else {
      EXPECT_EQ(status.kind, FailureKind::kInUse) << status.Message();
    }
    // Ends the second share where there was one, so that no hold remains before the last opening.
    second.Close();
    first.Close();
    // Opens the way second tried to. It would be refused if a hold outlived its Close.
    File after;
    EXPECT_TRUE(after.Open(path, options(c.second)).ok());
  }
}

TEST_F(FileTest, FileHeldByAnotherProgramIsInUse) {
  WriteWholeFile(path, {1});
  // Named so that it lives to the end of the test; a temporary would be gone before Open runs.
  const wavetest::HeldLock lock(path);
  // Without this check, a lock that was not taken would look like a failure of Open.
  ASSERT_TRUE(lock.held());
  File file;
  const Status status = file.Open(path, Options(Access::kRead, Existing::kMustExist, true));
  EXPECT_EQ(status.kind, FailureKind::kInUse) << status.reason;
}

TEST_F(FileTest, MovedFileKeepsItsHandle) {
  WriteWholeFile(path, {4, 5});
  File a;
  // Opened exclusively so that the end of the test can check where the hold went through both
  // moves.
  ASSERT_TRUE(a.Open(path, Options(Access::kRead, Existing::kMustExist, true)).ok());
  // Move construction has to empty a, or two destructors would close one handle.
  File b(std::move(a));
  EXPECT_FALSE(a.IsOpen());
  ASSERT_TRUE(b.IsOpen());
  File c;
  // Move assignment into a File that holds nothing; the handle must still read afterwards.
  c = std::move(b);
  uint8_t got[2] = {};
  size_t n = 0;
  ASSERT_TRUE(c.ReadAt(0, got, 2, &n).ok());
  EXPECT_EQ(Bytes(got, got + n), (Bytes{4, 5}));
  c.Close();
  // The exclusive hold went with the last owner's Close.
  File again;
  EXPECT_TRUE(again.Open(path, Options(Access::kRead, Existing::kMustExist, true)).ok());
}

// ---------------------------------------------------------------------------

TEST_F(FileTest, CopyRangeCopiesRangesAndReportsProgress) {
  const Bytes source = wavebytes::Pattern(3u << 20, 5);  // several pieces of the loop
  WriteWholeFile(path, source);
  const std::string target = dir.File("copy.bin");
  // The copy starts at offset 4, so the first four bytes must stay 0xEE and the other six be
  // overwritten.
  WriteWholeFile(target, Bytes(10, 0xEE));
  File from;
  File to;
  ASSERT_TRUE(from.Open(path, Options(Access::kRead, Existing::kMustExist)).ok());
  ASSERT_TRUE(to.Open(target, Options(Access::kReadWrite, Existing::kMustExist)).ok());

  uint64_t last = 0;
  bool monotonic = true;
  CopyMethod used = CopyMethod::kNone;
  // 3145728 - 100 = 3145628 bytes: with a start at 50, the copy also leaves out 50 bytes at the
  // back.
  const uint64_t length = source.size() - 100;
  // Each report must be greater than the one before and at most length. As last begins at 0, a
  // report of 0 would fail too.
  ASSERT_TRUE(CopyRange(from, 50, to, 4, length, &used, [&](uint64_t done) {
                monotonic = monotonic && done > last && done <= length;
                last = done;
              }).ok());
  EXPECT_NE(used, CopyMethod::kNone);
  EXPECT_TRUE(monotonic);
  // The last report has to be the full length, so that a progress display ends complete.
  EXPECT_EQ(last, length);
  from.Close();
  to.Close();
  // The source without 50 bytes at either end, behind the four kept bytes: 3145632 in all, so the
  // copy also has to lengthen the target.
  Bytes expected(source.begin() + 50, source.end() - 50);
  expected.insert(expected.begin(), 4, 0xEE);
  EXPECT_EQ(ReadWholeFile(target), expected);
}

TEST_F(FileTest, CopyRangeRefusesARangeTheSourceDoesNotHold) {
  WriteWholeFile(path, wavebytes::Pattern(100));
  const std::string target = dir.File("copy.bin");
  File from;
  File to;
  ASSERT_TRUE(from.Open(path, Options(Access::kRead, Existing::kMustExist)).ok());
  ASSERT_TRUE(to.Open(target, Options(Access::kReadWrite, Existing::kCreateIfMissing)).ok());
  // 60 + 41 = 101, one byte more than the source holds; the next copy, 60 + 40 = 100, just fits.
  const Status status = CopyRange(from, 60, to, 0, 41);
  EXPECT_EQ(status.kind, FailureKind::kIo);
  EXPECT_TRUE(CopyRange(from, 60, to, 0, 40).ok());
  // A target opened for reading only. The source does hold bytes 0 to 9, so the lack of write
  // access is what has to stop the copy.
  File reader;
  ASSERT_TRUE(reader.Open(path, Options(Access::kRead, Existing::kMustExist)).ok());
  EXPECT_EQ(CopyRange(from, 0, reader, 0, 10).kind, FailureKind::kAccessDenied);
}

// What both systems check before any system call, so that both refuse alike.

// A device: opened, but no positioned operation and no size change.
#ifdef _WIN32
constexpr const char* kDevice = "NUL";
#else
constexpr const char* kDevice = "/dev/null";
#endif

// Each status of `cases` failed as `kind`, in the operation named beside it.
struct Refusal {
  // Serves as the trace label and as the operation the status has to name.
  const char* operation;
  // The calls run while the list is being built, in the order written, so ExpectRefusals only
  // looks at finished results.
  Status status;
};
void ExpectRefusals(const std::vector<Refusal>& cases, FailureKind kind) {
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.operation);
    EXPECT_EQ(c.status.kind, kind) << c.status.reason;
    EXPECT_EQ(c.status.operation, c.operation);
    // A refusal decided before any system call still has to carry a code.
    EXPECT_NE(c.status.code, 0);
  }
}

TEST_F(FileTest, DeviceRefusesPositionedOperationsAsNotSeekable) {
  File device;
  ASSERT_TRUE(device.Open(kDevice, Options(Access::kReadWrite, Existing::kMustExist)).ok());
  ASSERT_FALSE(device.IsRegular());
  WriteWholeFile(path, wavebytes::Pattern(10));
  // The partner of the two copies. It can be read and written, so each refusal comes from the
  // device, once as the target and once as the source.
  File regular;
  ASSERT_TRUE(regular.Open(path, Options(Access::kReadWrite, Existing::kMustExist)).ok());
  uint8_t block[4];
  size_t got = 0;
  ExpectRefusals({{"read", device.ReadAt(0, block, sizeof block, &got)},
                  {"write", device.WriteAt(0, "x", 1)},
                  {"write", device.WriteAtOnce(0, "x", 1)},
                  {"truncate", device.Truncate(0)},
                  {"copy", CopyRange(regular, 0, device, 0, 4)},
                  {"copy", CopyRange(device, 0, regular, 0, 4)}},
                 FailureKind::kNotSeekable);
  // Writing at the device's own position is what it is for.
  EXPECT_TRUE(device.Write("x", 1).ok());
}

TEST_F(FileTest, OffsetsBeyondTheLargestFileAreRefusedWithoutWriting) {
  WriteWholeFile(path, wavebytes::Pattern(10));
  File file;
  ASSERT_TRUE(file.Open(path, Options(Access::kReadWrite, Existing::kMustExist)).ok());
  File other;
  ASSERT_TRUE(
      other.Open(dir.File("other.bin"), Options(Access::kReadWrite, Existing::kCreateIfMissing))
          .ok());
  // 2^63 - 1, the largest position a signed 64-bit offset can state. A range fits when offset plus
  // length is at most this.
  constexpr uint64_t kLargest = INT64_MAX;
  uint8_t block[4];
  size_t got = 0;
  // kLargest - 1 + 2 is 2^63, just over the limit. The rows near UINT64_MAX would wrap if offset
  // and length were added in 64 bits: UINT64_MAX - 1 + 2 gives 0, which looks small, so the check
  // cannot rest on that sum.
  ExpectRefusals({{"read", file.ReadAt(kLargest - 1, block, 2, &got)},
                  {"read", file.ReadAt(UINT64_MAX, block, 1, &got)},
                  {"write", file.WriteAt(kLargest, "x", 1)},
                  {"write", file.WriteAt(UINT64_MAX - 1, "xy", 2)},
                  {"truncate", file.Truncate(kLargest + 1)},
                  {"copy", CopyRange(file, 0, other, kLargest - 3, 4)},
                  {"copy", CopyRange(file, UINT64_MAX - 2, other, 0, 4)}},
                 FailureKind::kTooLarge);
  // Neither file may have grown: 10 and 0 bytes, as before.
  uint64_t size = 0;
  ASSERT_TRUE(file.Size(&size).ok());
  EXPECT_EQ(size, 10u);
  ASSERT_TRUE(other.Size(&size).ok());
  EXPECT_EQ(size, 0u);
  // The last offset that still fits is passed on to the system.
  EXPECT_NE(file.ReadAt(kLargest - 1, block, 1, &got).kind, FailureKind::kTooLarge);
}

// ---------------------------------------------------------------------------

TEST_F(FileTest, RenameReplacesOnlyWhenAsked) {
  const std::string other = dir.File("other.bin");
  WriteWholeFile(path, {1});
  WriteWholeFile(other, {2});

  // The last argument forbids replacing. The contents 1 and 2 tell the two files apart, so the
  // reads below show that neither moved.
  const Status refused = RenameFile(path, other, NameText::kSystemCodePage, false);
  EXPECT_EQ(refused.kind, FailureKind::kExists) << refused.reason;
  EXPECT_EQ(refused.WhatFailed(), "cannot be renamed: " + refused.reason);
  EXPECT_EQ(ReadWholeFile(path), Bytes{1});
  EXPECT_EQ(ReadWholeFile(other), Bytes{2});

  ASSERT_TRUE(RenameFile(path, other, NameText::kSystemCodePage, true).ok());
  EXPECT_FALSE(FileExists(path));
  EXPECT_EQ(ReadWholeFile(other), Bytes{1});

  // With nothing at the new name, a rename that may not replace goes through.
  const std::string fresh = dir.File("fresh.bin");
  ASSERT_TRUE(RenameFile(other, fresh, NameText::kSystemCodePage, false).ok());
  EXPECT_FALSE(FileExists(other));
  EXPECT_EQ(ReadWholeFile(fresh), Bytes{1});

  // path was renamed away above and is free, so the missing source is the only possible cause.
  EXPECT_EQ(RenameFile(dir.File("missing"), path, NameText::kSystemCodePage, false).kind,
            FailureKind::kNotFound);
  ASSERT_TRUE(RemoveFile(fresh, NameText::kSystemCodePage).ok());
  EXPECT_FALSE(FileExists(fresh));
  // Removing what is already gone is a failure, not a quiet success.
  EXPECT_EQ(RemoveFile(fresh, NameText::kSystemCodePage).kind, FailureKind::kNotFound);
  EXPECT_TRUE(SyncFolder(dir.path(), NameText::kSystemCodePage).ok());
}

// Folders made as mkdir -p makes them, beside a file f.bin: every missing
// folder above, nothing to do for a folder there, a file in the way refused.
TEST_F(FileTest, MakeFoldersMakesEveryMissingFolderAbove) {
  struct Case {
    const char* name;
    FailureKind kind;
    const char* madeFolder;  // a folder there afterwards; null for none
  };
  // The rows build on one another: "a/b" exists because the first row made it. Doubled and
  // trailing slashes must name the same folders as single ones.
  const Case cases[] = {
      {"a/b/c", FailureKind::kNone, "a/b/c"},
      {"a/b", FailureKind::kNone, "a/b"},  // already there
      {"d//e/", FailureKind::kNone, "d/e"},
      // POSIX makes m on the way; Windows takes the .. off the name first.
      {"m/../n", FailureKind::kNone, "n"},
      {"f.bin", FailureKind::kNotFolder, nullptr},
      {"f.bin/x", FailureKind::kNotFolder, nullptr},
  };
  WriteWholeFile(path, {1});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Status status = MakeFolders(dir.File(c.name), NameText::kUtf8);
    EXPECT_EQ(status.kind, c.kind) << status.WhatFailed();
    if (c.madeFolder != nullptr) {
      // Starts as kMissing, so kFolder has to come from Inspect.
      PathKind kind = PathKind::kMissing;
      ASSERT_TRUE(Inspect(dir.File(c.madeFolder), NameText::kUtf8, &kind, nullptr).ok());
      EXPECT_EQ(kind, PathKind::kFolder);
    }
  }
  EXPECT_EQ(ReadWholeFile(path), Bytes{1});
  // An empty name is refused as a bad name and not taken for the current folder.
  EXPECT_EQ(MakeFolders("", NameText::kUtf8).kind, FailureKind::kBadName);
}

TEST_F(FileTest, InspectTellsKindsAndIdentities) {
  WriteWholeFile(path, {1});
  const std::string link = dir.File("link.bin");
  // A second name for one file, which a comparison of paths would take for two files.
  ASSERT_TRUE(wavetest::HardLink(path, link));
  const std::string other = dir.File("other.bin");
  // The same content as path, so that identity cannot rest on what a file holds.
  WriteWholeFile(other, {1});

  PathKind kind = PathKind::kOther;
  FileIdentity identity;
  // A path that is not there is an answer and not an error: the status is ok and the identity
  // stays unknown.
  ASSERT_TRUE(Inspect(dir.File("missing"), NameText::kSystemCodePage, &kind, &identity).ok());
  EXPECT_EQ(kind, PathKind::kMissing);
  EXPECT_FALSE(identity.known);
  // Holds where the folders above are missing too, and null may be passed for an identity the
  // caller does not want.
  ASSERT_TRUE(Inspect(dir.File("no/such/folder"), NameText::kSystemCodePage, &kind, nullptr).ok());
  EXPECT_EQ(kind, PathKind::kMissing);
  ASSERT_TRUE(Inspect(dir.path(), NameText::kSystemCodePage, &kind, nullptr).ok());
  EXPECT_EQ(kind, PathKind::kFolder);

  FileIdentity byPath;
  FileIdentity byLink;
  FileIdentity byOther;
  ASSERT_TRUE(Inspect(path, NameText::kSystemCodePage, &kind, &byPath).ok());
  EXPECT_EQ(kind, PathKind::kFile);
  ASSERT_TRUE(Inspect(link, NameText::kSystemCodePage, &kind, &byLink).ok());
  ASSERT_TRUE(Inspect(other, NameText::kSystemCodePage, &kind, &byOther).ok());
  EXPECT_TRUE(byPath.SameAs(byLink));
  EXPECT_FALSE(byPath.SameAs(byOther));

  // The same identity as the file open under that name, even while it is
  // held exclusively.
  File open;
  ASSERT_TRUE(open.Open(path, Options(Access::kRead, Existing::kMustExist, true)).ok());
  FileIdentity whileOpen;
  // Asked through link, the name it was not opened by, so neither the hold nor the name may get in
  // the way.
  ASSERT_TRUE(Inspect(link, NameText::kSystemCodePage, &kind, &whileOpen).ok());
  EXPECT_TRUE(open.Identity().SameAs(whileOpen));
}

TEST_F(FileTest, Utf8NamesNameTheSameFileEverywhere) {
  // "ä" in UTF-8; on Windows it becomes UTF-16 for the wide calls.
  const std::string name = dir.File("\xC3\xA4.bin");
  OpenOptions options = Options(Access::kReadWrite, Existing::kCreateIfMissing);
  // Open takes the name's encoding from the options; Inspect, RenameFile and RemoveFile take it as
  // an argument.
  options.nameText = NameText::kUtf8;
  File file;
  ASSERT_TRUE(file.Open(name, options).ok());
  ASSERT_TRUE(file.WriteAt(0, "u", 1).ok());
  // Taken while the file is open, since a closed File knows no identity.
  const FileIdentity opened = file.Identity();
  file.Close();
  PathKind kind = PathKind::kMissing;
  FileIdentity inspected;
  ASSERT_TRUE(Inspect(name, NameText::kUtf8, &kind, &inspected).ok());
  EXPECT_EQ(kind, PathKind::kFile);
  EXPECT_TRUE(opened.SameAs(inspected));
  const std::string moved = dir.File("\xC3\xB6.bin");
  ASSERT_TRUE(RenameFile(name, moved, NameText::kUtf8, false).ok());
  ASSERT_TRUE(Inspect(moved, NameText::kUtf8, &kind, nullptr).ok());
  EXPECT_EQ(kind, PathKind::kFile);
  EXPECT_TRUE(RemoveFile(moved, NameText::kUtf8).ok());
}

// Two names give one NameAsCompared exactly when the file system itself
// takes them for one entry: a file made under the first is found under the
// second (Linux compares bytes; Windows, and Wine over a Linux folder,
// ignore case beyond ASCII too, and never fold ß to SS).
TEST_F(FileTest, NamesAsComparedAgreeWithTheFileSystem) {
  // The ß name is written as two literals because a hex escape takes in every hex digit after it,
  // and the e that follows is one.
  struct Pair {
    const char* made;
    const char* asked;
  } const pairs[] = {
      {"Take.wav", "take.wav"},
      {"take_\xC3\xA9.wav", "take_\xC3\x89.wav"},  // é, É
      {"stra\xC3\x9F"
       "e.wav",
       "STRASSE.wav"},  // ß
      {"a.wav", "b.wav"},
  };
  // kMustNotExist makes the opening fail if an earlier pair's file were still there and could
  // spoil the answer.
  OpenOptions create = Options(Access::kReadWrite, Existing::kMustNotExist);
  create.nameText = NameText::kUtf8;
  for (const Pair& pair : pairs) {
    SCOPED_TRACE(pair.asked);
    File file;
    ASSERT_TRUE(file.Open(dir.File(pair.made), create).ok());
    file.Close();
    PathKind kind = PathKind::kMissing;
    ASSERT_TRUE(Inspect(dir.File(pair.asked), NameText::kUtf8, &kind, nullptr).ok());
    // The file system's own answer is the expected value, so no platform needs a table of its own.
    const bool one = kind == PathKind::kFile;
    // Checked in both directions: names of one entry must compare equal, and names of two entries
    // must differ.
    EXPECT_EQ(
        NameAsCompared(pair.made, NameText::kUtf8) == NameAsCompared(pair.asked, NameText::kUtf8),
        one);
    ASSERT_TRUE(RemoveFile(dir.File(pair.made), NameText::kUtf8).ok());
  }
}

}  // namespace
