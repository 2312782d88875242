// Faults around the job: a full disk, outputs that cannot be written, inputs
// that go away or break between the header read and the job, and memory too
// short for the whole sample block. Every case checks what WriteOutputFile
// reports and every byte of every file in the test's folder afterwards.

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fault_support.h"
#include "sanitizer_build.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "dialogue/io/file_channel.h"
#include "dialogue/io/file_channel_testing.h"
#include "dialogue/io/output_writer.h"
#include "dialogue/io/sample_memory.h"

namespace {

using namespace faults;
using wavebytes::CanonicalHeader;
using wavebytes::Concat;
using wavebytes::Pattern;
using wavebytes::PatternChunk;
using wavebytes::Poke;
using wavebytes::WaveBytes;

constexpr int32_t kNewRate = 22050;
constexpr uint32_t kInputRate = 44100;
// Sample bytes of the inputs: large enough for the piece-wise copy to need
// several pieces of the smallest size (64 KiB).
constexpr uint32_t kSampleBytes = 300000;
// The allocation seam's limit that leaves only 64 KiB pieces.
constexpr size_t kSmallPiecesOnly = (size_t{64} << 10) + 1;

enum class Layout { kCanonical, kWalked };
enum class Copy { kWholeBlock, kPieces };

const char* Name(Layout layout) { return layout == Layout::kCanonical ? "canonical" : "walked"; }
const char* Name(Copy copy) { return copy == Copy::kWholeBlock ? "whole block" : "pieces"; }

// A stereo 16-bit input: canonical, or with a LIST chunk between fmt and
// data so that the chunk walk places the samples at 80.
Bytes Input(Layout layout, const Bytes& samples) {
  std::vector<wavebytes::Chunk> between;
  if (layout == Layout::kWalked) between.push_back(PatternChunk("LIST", 26, 5));
  return WaveBytes({.rate = kInputRate, .chunksBeforeData = between, .samples = samples});
}

// The output for a distinct file: the canonical header with the new rate
// and the byte rate 4 × rate, then the samples.
Bytes Converted(const Bytes& samples, int32_t rate = kNewRate) {
  return Concat(
      CanonicalHeader(2, static_cast<uint32_t>(rate), static_cast<uint32_t>(samples.size()), 4),
      samples);
}

// The input written over itself: the canonical one gets the converted
// header over its own; the walked one only new rate fields in its fmt body.
Bytes OverItself(Layout layout, const Bytes& input, const Bytes& samples) {
  if (layout == Layout::kCanonical) return Converted(samples);
  Bytes out = input;
  Poke(out, 24, static_cast<uint32_t>(kNewRate));
  Poke(out, 28, static_cast<uint32_t>(kNewRate) * 4u);
  return out;
}

// In a child, sets up the copy mode before the job.
void UseCopy(Copy copy, size_t sampleBytes) {
  if (copy == Copy::kPieces) SetSampleMemoryLimitForTesting(sampleBytes);
}

// A job run as nobody that had to fail: it ran, reported the failure, and
// left every file below `root` as `before` shows it.
void ExpectFailedAndUnchanged(const child::End& end, const FolderSnapshot& before,
                              const std::string& root) {
  ASSERT_TRUE(end.exited);
  ASSERT_NE(end.code, child::kCouldNotDropPrivileges) << "could not become nobody";
  EXPECT_EQ(end.code, JobCode(false));
  EXPECT_EQ(Differences(before, TakeSnapshot(root, Folders::kMarked)), "");
}

class FaultTest : public ::testing::Test {
 protected:
  void SetUp() override { fileError = 0; }
  void TearDown() override {
    SetSampleMemoryLimitForTesting(0);
    FileChannel::FailReadsAfterForTesting(FileChannel::kNoReadFailure);
  }
  // Lets nobody read, write and create in the folder, so that only the
  // fault under test can stop the job.
  void OpenFolderToEveryone() { chmod(dir.path().c_str(), 0777); }

  TempDir dir;
  std::string in = dir.File("in.wav");
  std::string out = dir.File("out.wav");
  Bytes samples = Pattern(kSampleBytes, 3);
};

// ---------------------------------------------------------------------------
// A full disk: a file size limit, with SIGXFSZ ignored, makes the write that
// crosses it short and every later one fail.

enum class Target { kNewFile, kShorterFile, kLongerFile, kTheInput };

const char* Name(Target target) {
  switch (target) {
    case Target::kNewFile: return "new file";
    case Target::kShorterFile: return "shorter existing file";
    case Target::kLongerFile: return "longer existing file";
    case Target::kTheInput: return "the input itself";
  }
  return "";
}

// `old` with the first `limit` bytes of `content` written over it.
Bytes WrittenUpTo(Bytes old, const Bytes& content, size_t limit) {
  const size_t n = std::min(limit, content.size());
  if (old.size() < n) old.resize(n);
  std::copy(content.begin(), content.begin() + static_cast<std::ptrdiff_t>(n), old.begin());
  return old;
}

TEST_F(FaultTest, DiskFullKeepsWhatWasWrittenAndTouchesNothingElse) {
  int cases = 0;
  for (const Layout layout : {Layout::kCanonical, Layout::kWalked}) {
    for (const Target target :
         {Target::kNewFile, Target::kShorterFile, Target::kLongerFile, Target::kTheInput}) {
      for (const Copy copy : {Copy::kWholeBlock, Copy::kPieces}) {
        const Bytes input = Input(layout, samples);
        const bool itself = target == Target::kTheInput;
        const Bytes content = itself ? OverItself(layout, input, samples) : Converted(samples);
        // Where the job's last write ends: over a walked input itself, the
        // end of the two rate fields; over a canonical one whose sizes agree,
        // the end of the header, as its samples are already in place.
        size_t writeEnd = content.size();
        if (itself) writeEnd = layout == Layout::kWalked ? 32 : 44;
        std::vector<size_t> limits{0, 20, 26, 44, 1000, 100000, writeEnd - 1, content.size() - 1};
        std::sort(limits.begin(), limits.end());
        limits.erase(std::unique(limits.begin(), limits.end()), limits.end());
        for (const size_t limit : limits) {
          // A limit beyond the last write of the job over a walked input
          // tells nothing new; over a canonical one it shows that the bytes
          // the job need not write do not make it fail.
          if (limit >= writeEnd && !(itself && layout == Layout::kCanonical)) continue;
          const bool reached = limit < writeEnd;
          SCOPED_TRACE(testing::Message() << Name(layout) << ", " << Name(target) << ", "
                                          << Name(copy) << ", file size limit " << limit);
          std::filesystem::remove_all(out);
          WriteWholeFile(in, input);
          Bytes old;
          if (target == Target::kShorterFile) old = Pattern(100, 9);
          if (target == Target::kLongerFile) old = Pattern(content.size() + 5000, 9);
          if (target == Target::kShorterFile || target == Target::kLongerFile)
            WriteWholeFile(out, old);
          const std::string output = itself ? in : out;
          const WaveHeaderFields fields = ReadAsTheDialogue(in);
          // Over the input itself the job's few positioned writes keep what
          // they wrote. Any other output is written under a temporary name
          // and renamed only once whole: a failed job leaves the folder as it
          // was, an existing output unchanged and no temporary file.
          FolderSnapshot expected = TakeSnapshot(dir.path(), Folders::kMarked);
          if (itself)
            expected[std::filesystem::path(output).filename().string()] =
                WrittenUpTo(input, content, limit);

          const child::End end = child::Run([&] {
            UseCopy(copy, kSampleBytes);
            signal(SIGXFSZ, SIG_IGN);
            const rlimit fileSize{limit, limit};
            if (setrlimit(RLIMIT_FSIZE, &fileSize) != 0) return 3;
            return JobCode(WriteOutputFile(in, output, fields, kNewRate));
          });
          ASSERT_TRUE(end.exited) << "signal " << end.signal;
          if (reached) {
            EXPECT_EQ(end.code, JobCode(false)) << "a short write must be reported";
          } else {
            EXPECT_EQ(end.code, JobCode(true)) << "no write of the job reached the limit";
          }
          EXPECT_EQ(Differences(expected, TakeSnapshot(dir.path(), Folders::kMarked)), "");
          ++cases;
        }
      }
    }
  }
  RecordProperty("cases", cases);
}

// ---------------------------------------------------------------------------
// Outputs that cannot be written. The job runs as nobody in a folder nobody
// may write to, so that only the fault itself can stop it.

struct RefusedOutput {
  const char* name;
  std::function<std::string(const TempDir&)> prepare;  // returns the output name
};

TEST_F(FaultTest, OutputThatCannotBeWrittenIsReportedAndNothingChanges) {
  SKIP_UNLESS_ROOT("files and folders of root's that nobody may not write");
  const RefusedOutput cases[] = {
      {"read-only file",
       [](const TempDir& d) {
         WriteWholeFile(d.File("out.wav"), Pattern(5000, 9));
         chmod(d.File("out.wav").c_str(), 0444);
         return d.File("out.wav");
       }},
      {"folder",
       [](const TempDir& d) {
         mkdir(d.File("out.wav").c_str(), 0777);
         WriteWholeFile(d.File("out.wav/inside"), Pattern(50, 4));
         chmod(d.File("out.wav/inside").c_str(), 0666);
         return d.File("out.wav");
       }},
      {"missing folder in the path", [](const TempDir& d) { return d.File("missing/out.wav"); }},
      {"name with an asterisk",
       [](const TempDir& d) {
         // A file of that very name exists and nobody would be allowed to
         // write it: only the refusal of the name keeps the job away.
         WriteWholeFile(d.File("out*.wav"), Pattern(5000, 9));
         chmod(d.File("out*.wav").c_str(), 0666);
         return d.File("out*.wav");
       }},
      {"name with a question mark",
       [](const TempDir& d) {
         WriteWholeFile(d.File("out?.wav"), Pattern(5000, 9));
         chmod(d.File("out?.wav").c_str(), 0666);
         return d.File("out?.wav");
       }},
      {"new name in a folder that refuses new files",
       [](const TempDir& d) {
         mkdir(d.File("closed").c_str(), 0755);
         return d.File("closed/out.wav");
       }},
      {"the input itself, read-only",
       [](const TempDir& d) {
         chmod(d.File("in.wav").c_str(), 0444);
         return d.File("in.wav");
       }},
      {"the input itself under another spelling, read-only",
       [](const TempDir& d) {
         chmod(d.File("in.wav").c_str(), 0444);
         return d.path() + "/./in.wav";
       }},
  };
  int count = 0;
  for (const Layout layout : {Layout::kCanonical, Layout::kWalked}) {
    for (const Copy copy : {Copy::kWholeBlock, Copy::kPieces}) {
      for (const RefusedOutput& c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << ", " << Name(layout) << ", " << Name(copy));
        TempDir d;
        chmod(d.path().c_str(), 0777);
        const std::string input = d.File("in.wav");
        WriteWholeFile(input, Input(layout, samples));
        chmod(input.c_str(), 0644);
        const std::string output = c.prepare(d);
        const WaveHeaderFields fields = ReadAsTheDialogue(input);
        const FolderSnapshot before = TakeSnapshot(d.path(), Folders::kMarked);
        const child::End end = child::Run(
            [&] {
              UseCopy(copy, kSampleBytes);
              return JobCode(WriteOutputFile(input, output, fields, kNewRate));
            },
            child::User::kNobody);
        ASSERT_NO_FATAL_FAILURE(ExpectFailedAndUnchanged(end, before, d.path()));
        ++count;
      }
    }
  }
  RecordProperty("cases", count);
}

TEST_F(FaultTest, OutputLockedByAnotherProcessIsReportedAndNothingChanges) {
  SKIP_UNLESS_ROOT("a folder of root's that nobody may not write");
  for (const Layout layout : {Layout::kCanonical, Layout::kWalked}) {
    for (const Copy copy : {Copy::kWholeBlock, Copy::kPieces}) {
      SCOPED_TRACE(testing::Message() << Name(layout) << ", " << Name(copy));
      OpenFolderToEveryone();
      WriteWholeFile(in, Input(layout, samples));
      chmod(in.c_str(), 0644);
      WriteWholeFile(out, Pattern(5000, 9));
      chmod(out.c_str(), 0666);  // nobody may write it: only the lock refuses
      const WaveHeaderFields fields = ReadAsTheDialogue(in);
      const FolderSnapshot before = TakeSnapshot(dir.path(), Folders::kMarked);
      const HeldLock lock(out);
      ASSERT_TRUE(lock.held());
      const child::End end = child::Run(
          [&] {
            UseCopy(copy, kSampleBytes);
            return JobCode(WriteOutputFile(in, out, fields, kNewRate));
          },
          child::User::kNobody);
      ASSERT_NO_FATAL_FAILURE(ExpectFailedAndUnchanged(end, before, dir.path()));
    }
  }
}

// ---------------------------------------------------------------------------
// The input goes away or breaks after its header was read: nothing may be
// written, and no empty file may appear under the input's name.

enum class Breakage { kVanished, kUnreadable, kLocked, kReadFailsAtOnce, kReadFailsMidway };

const char* Name(Breakage fault) {
  switch (fault) {
    case Breakage::kVanished: return "vanished";
    case Breakage::kUnreadable: return "unreadable";
    case Breakage::kLocked: return "locked by another process";
    case Breakage::kReadFailsAtOnce: return "read fails at its first byte";
    case Breakage::kReadFailsMidway: return "read fails midway";
  }
  return "";
}

TEST_F(FaultTest, InputBrokenAfterTheHeaderReadWritesNothing) {
  SKIP_UNLESS_ROOT("an input of root's that nobody may not read");
  int count = 0;
  for (const Breakage fault : {Breakage::kVanished, Breakage::kUnreadable, Breakage::kLocked,
                               Breakage::kReadFailsAtOnce, Breakage::kReadFailsMidway}) {
    for (const Layout layout : {Layout::kCanonical, Layout::kWalked}) {
      for (const Target target : {Target::kNewFile, Target::kLongerFile, Target::kTheInput}) {
        // Written over itself, a walked input is not read at all (only its
        // rate fields change), so a failing read cannot reach it.
        const bool readFault =
            fault == Breakage::kReadFailsAtOnce || fault == Breakage::kReadFailsMidway;
        if (readFault && layout == Layout::kWalked && target == Target::kTheInput) continue;
        for (const Copy copy : {Copy::kWholeBlock, Copy::kPieces}) {
          SCOPED_TRACE(testing::Message() << Name(fault) << ", " << Name(layout) << ", "
                                          << Name(target) << ", " << Name(copy));
          TempDir d;
          chmod(d.path().c_str(), 0777);  // nobody could create files here
          const std::string input = d.File("in.wav");
          const std::string output = target == Target::kTheInput ? input : d.File("out.wav");
          WriteWholeFile(input, Input(layout, samples));
          chmod(input.c_str(), 0644);
          if (target == Target::kLongerFile) {
            WriteWholeFile(output, Pattern(kSampleBytes + 5000, 9));
            chmod(output.c_str(), 0666);
          }
          const WaveHeaderFields fields = ReadAsTheDialogue(input);
          if (fault == Breakage::kVanished) std::remove(input.c_str());
          if (fault == Breakage::kUnreadable) chmod(input.c_str(), 0600);
          const FolderSnapshot before = TakeSnapshot(d.path(), Folders::kMarked);
          std::unique_ptr<HeldLock> lock;
          if (fault == Breakage::kLocked) {
            lock = std::make_unique<HeldLock>(input);
            ASSERT_TRUE(lock->held());
          }
          const child::End end = child::Run(
              [&] {
                UseCopy(copy, kSampleBytes);
                if (fault == Breakage::kReadFailsAtOnce) FileChannel::FailReadsAfterForTesting(0);
                if (fault == Breakage::kReadFailsMidway)
                  FileChannel::FailReadsAfterForTesting(kSampleBytes / 2 + 1);
                return JobCode(WriteOutputFile(input, output, fields, kNewRate));
              },
              child::User::kNobody);
          ASSERT_NO_FATAL_FAILURE(ExpectFailedAndUnchanged(end, before, d.path()));
          ++count;
        }
      }
    }
  }
  RecordProperty("cases", count);
}

// ---------------------------------------------------------------------------
// No memory for the whole block: the copy in pieces gives the same bytes.

// 5 MiB and a bit: pieces of every size end in a partial one.
constexpr uint32_t kLargeSampleBytes = (5u << 20) + 12;

TEST_F(FaultTest, PiecesThroughTheAllocationSeamGiveTheSameBytes) {
  struct Limit {
    const char* name;
    size_t bytes;
    bool succeeds;
  };
  const Limit limits[] = {
      {"whole block refused (4 MiB pieces)", kLargeSampleBytes, true},
      {"1 MiB pieces", (size_t{1} << 20) + 1, true},
      {"64 KiB pieces", kSmallPiecesOnly, true},
      {"not even 64 KiB", size_t{64} << 10, false},
  };
  const Bytes large = Pattern(kLargeSampleBytes, 21);
  int count = 0;
  for (const Limit& limit : limits) {
    for (const Layout layout : {Layout::kCanonical, Layout::kWalked}) {
      for (const Target target :
           {Target::kNewFile, Target::kShorterFile, Target::kLongerFile, Target::kTheInput}) {
        // A walked input over itself needs no memory at all.
        if (layout == Layout::kWalked && target == Target::kTheInput) continue;
        // Nor does a canonical one: its samples are already in place, and
        // the job succeeds under any limit.
        const bool succeeds = limit.succeeds || target == Target::kTheInput;
        SCOPED_TRACE(testing::Message()
                     << limit.name << ", " << Name(layout) << ", " << Name(target));
        std::filesystem::remove_all(out);
        const Bytes input = Input(layout, large);
        WriteWholeFile(in, input);
        if (target == Target::kShorterFile) WriteWholeFile(out, Pattern(1000, 9));
        if (target == Target::kLongerFile)
          WriteWholeFile(out, Pattern(kLargeSampleBytes + 5000, 9));
        const std::string output = target == Target::kTheInput ? in : out;
        const WaveHeaderFields fields = ReadAsTheDialogue(in);
        FolderSnapshot expected = TakeSnapshot(dir.path(), Folders::kMarked);
        if (succeeds)
          expected[std::filesystem::path(output).filename().string()] = Converted(large);

        SetSampleMemoryLimitForTesting(limit.bytes);
        const bool succeeded = WriteOutputFile(in, output, fields, kNewRate);
        SetSampleMemoryLimitForTesting(0);
        EXPECT_EQ(succeeded, succeeds);
        EXPECT_EQ(Differences(expected, TakeSnapshot(dir.path(), Folders::kMarked)), "");
        ++count;
      }
    }
  }
  RecordProperty("cases", count);
}

TEST_F(FaultTest, PiecesPadAShortInputWithZeros) {
  // The data chunk states 1000 bytes more than the file holds.
  WriteWholeFile(in, WaveBytes({.rate = kInputRate,
                                .dataSize = static_cast<uint32_t>(samples.size()) + 1000,
                                .samples = samples}));
  const WaveHeaderFields fields = ReadAsTheDialogue(in);
  Bytes padded = samples;
  padded.resize(samples.size() + 1000, 0);
  for (const size_t limit : {size_t{kSampleBytes}, kSmallPiecesOnly}) {
    SCOPED_TRACE(limit);
    std::remove(out.c_str());
    SetSampleMemoryLimitForTesting(limit);
    EXPECT_TRUE(WriteOutputFile(in, out, fields, kNewRate));
    SetSampleMemoryLimitForTesting(0);
    EXPECT_TRUE(ReadWholeFile(out) == Converted(padded));
  }
}

// The virtual size of this process in bytes.
size_t AddressSpaceInUse() {
  std::ifstream statm("/proc/self/statm");
  size_t pages = 0;
  statm >> pages;
  return pages * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

TEST_F(FaultTest, PiecesUnderAnAddressSpaceLimitGiveTheSameBytes) {
  if (kAddressSanitizerBuild)
    GTEST_SKIP() << "AddressSanitizer cannot run under an address-space limit; "
                    "the allocation seam covers this build";
#if defined(VANDRUSK_UNDER_EMULATOR)
  GTEST_SKIP() << "qemu-user keeps an address-space limit from the program it runs; "
                  "the allocation seam covers this build";
#endif
  // 48 MiB of samples; the child may map only 16 MiB more than it has, which
  // the whole block cannot fit in and 4 MiB pieces can.
  constexpr uint32_t kBytes = 48u << 20;
  constexpr size_t kHeadroom = size_t{16} << 20;
  const Bytes big = Pattern(kBytes, 31);
  for (const Target target : {Target::kNewFile, Target::kLongerFile, Target::kTheInput}) {
    SCOPED_TRACE(Name(target));
    std::remove(out.c_str());
    WriteWholeFile(in, Input(Layout::kCanonical, big));
    if (target == Target::kLongerFile) WriteWholeFile(out, Pattern(kBytes + 100000, 9));
    const std::string output = target == Target::kTheInput ? in : out;
    const WaveHeaderFields fields = ReadAsTheDialogue(in);
    FolderSnapshot expected = TakeSnapshot(dir.path(), Folders::kMarked);
    expected[std::filesystem::path(output).filename().string()] = Converted(big);
    const child::End end = child::Run([&] {
      const size_t limit = AddressSpaceInUse() + kHeadroom;
      const rlimit space{limit, limit};
      if (setrlimit(RLIMIT_AS, &space) != 0) return 3;
      // The premise: the whole block is not to be had.
      void* block = AllocateSampleMemory(kBytes);
      if (block != nullptr) {
        FreeSampleMemory(block, kBytes);
        return 4;
      }
      return JobCode(WriteOutputFile(in, output, fields, kNewRate));
    });
    ASSERT_TRUE(end.exited) << "signal " << end.signal;
    ASSERT_NE(end.code, 3) << "setrlimit failed";
    ASSERT_NE(end.code, 4) << "the whole block fitted under the limit";
    EXPECT_EQ(end.code, JobCode(true));
    EXPECT_EQ(Differences(expected, TakeSnapshot(dir.path(), Folders::kMarked)), "");
  }
}

}  // namespace
