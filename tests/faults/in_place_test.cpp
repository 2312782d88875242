// The input written over itself, whole and interrupted: no byte of the
// original may be lost beyond what the rules change. A walked input may
// differ only in its two rate fields; a canonical one in its header fields
// and in the sample region, whose bytes are written back with themselves
// (and zeros past the end when it states more than it holds).

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "fault_support.h"
#include "sanitizer_build.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "dialogue/io/file_channel.h"
#include "dialogue/io/output_writer.h"
#include "dialogue/io/sample_memory.h"

namespace {

using namespace faults;
using wavebytes::FmtBody;
using wavebytes::Get32;
using wavebytes::Pattern;
using wavebytes::PatternChunk;
using wavebytes::Poke;
using wavebytes::WaveBytes;

constexpr int32_t kNewRate = 11025;
constexpr uint32_t kInputRate = 48000;
constexpr uint32_t kSampleBytes = 300000;  // stereo: 75000 frames
// Only 64 KiB pieces: five of them for the samples above.
constexpr size_t kSmallPiecesOnly = (size_t{64} << 10) + 1;

enum class Layout { kCanonical, kListBeforeData, kListAfterData, kDataBeforeFmt };
enum class Size { kExact, kUnknown, kUnderstated, kOverstated };
enum class Copy { kWholeBlock, kPieces };
// The output named exactly as the input, or the same file by another name.
enum class Spelling { kSameName, kOtherSpelling };

struct Case {
  std::string name;
  Layout layout;
  Size size;
};

// Every layout with every stated size, except where the file would no longer
// be a WAVE file the program accepts: with the data chunk first, a stated
// size other than the true one hides the fmt chunk from the chunk walk, and
// the fixed offsets then read sample bytes as the format.
const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = [] {
    const std::pair<Layout, const char*> layouts[] = {
        {Layout::kCanonical, "canonical"},
        {Layout::kListBeforeData, "LIST before the data"},
        {Layout::kListAfterData, "LIST after the data"},
        {Layout::kDataBeforeFmt, "data before fmt"},
    };
    const std::pair<Size, const char*> sizes[] = {
        {Size::kExact, ""},
        {Size::kUnknown, ", size 0xFFFFFFFF"},
        {Size::kUnderstated, ", size understated"},
        {Size::kOverstated, ", size overstated"},
    };
    std::vector<Case> all;
    for (const auto& [layout, layoutName] : layouts)
      for (const auto& [size, sizeName] : sizes)
        if (layout != Layout::kDataBeforeFmt || size == Size::kExact)
          all.push_back({std::string(layoutName) + sizeName, layout, size});
    return all;
  }();
  return cases;
}

const Case& CaseOf(Layout layout, Size size) {
  for (const Case& c : Cases())
    if (c.layout == layout && c.size == size) return c;
  std::abort();  // a pair the list leaves out
}

constexpr uint32_t kMisstatedBy = 400;  // a whole number of frames

uint32_t StatedSize(Size size, uint32_t actual) {
  switch (size) {
    case Size::kExact: return actual;
    case Size::kUnknown: return 0xFFFFFFFFu;
    case Size::kUnderstated: return actual - kMisstatedBy;
    case Size::kOverstated: return actual + kMisstatedBy;
  }
  return actual;
}

Bytes Original(const Case& c, const Bytes& samples) {
  wavebytes::WaveFile wave{.rate = kInputRate,
                           .dataSize = StatedSize(c.size, static_cast<uint32_t>(samples.size())),
                           .samples = samples};
  // 40 bytes with its header: the sizes to the end of the file stay whole frames.
  const wavebytes::Chunk list = PatternChunk("LIST", 32, 8);
  switch (c.layout) {
    case Layout::kCanonical: break;
    case Layout::kListBeforeData: wave.chunksBeforeData = {list}; break;
    case Layout::kListAfterData: wave.chunksAfterData = {list}; break;
    case Layout::kDataBeforeFmt: wave.dataBeforeFmt = true; break;
  }
  return WaveBytes(wave);
}

// The file after a complete job, worked out from the layout as built: fmt
// body at 20 and samples at 44 is the canonical layout, whatever follows.
Bytes Rewritten(const Case& c, const Bytes& original) {
  const bool canonical = c.layout == Layout::kCanonical || c.layout == Layout::kListAfterData;
  if (!canonical) {
    const size_t fmtBody = c.layout == Layout::kDataBeforeFmt ? 12 + 8 + kSampleBytes + 8 : 20;
    Bytes out = original;
    Poke(out, fmtBody + 4, static_cast<uint32_t>(kNewRate));
    Poke(out, fmtBody + 8, static_cast<uint32_t>(kNewRate) * 4u);
    return out;
  }
  // 0xFFFFFFFF: the data runs to the end of the file.
  const uint32_t stated = Get32(original, 40);
  const uint32_t dataSize =
      stated == 0xFFFFFFFFu ? static_cast<uint32_t>(original.size() - 44) : stated;
  Bytes out = original;
  if (out.size() < 44 + size_t{dataSize}) out.resize(44 + size_t{dataSize}, 0);
  Poke(out, 4, dataSize + 36);
  const Bytes fmt = FmtBody({.rate = static_cast<uint32_t>(kNewRate)});
  std::copy(fmt.begin(), fmt.end(), out.begin() + 20);
  Poke(out, 16, 16);
  Poke(out, 40, dataSize);
  return out;
}

// After an interrupted job: every byte is either the original's or what the
// complete job leaves there, and the file is no shorter than it was.
std::string LostBytes(const Bytes& original, const Bytes& complete, const Bytes& actual) {
  if (actual.size() < original.size() || actual.size() > std::max(original.size(), complete.size()))
    return "size " + std::to_string(actual.size()) + ", was " + std::to_string(original.size());
  for (size_t i = 0; i < actual.size(); ++i) {
    const bool asBefore = i < original.size() && actual[i] == original[i];
    if (!asBefore && actual[i] != complete[i]) return "byte " + std::to_string(i) + " lost";
  }
  return "";
}

const char* Name(Copy copy) { return copy == Copy::kWholeBlock ? "whole block" : "pieces"; }
const char* Name(Spelling spelling) {
  return spelling == Spelling::kSameName ? "same name" : "another spelling";
}

class InPlaceTest : public ::testing::Test {
 protected:
  void SetUp() override { fileError = 0; }
  void TearDown() override { SetSampleMemoryLimitForTesting(0); }

  // The job in this process or a child: the input over itself, named as
  // it was or spelled another way.
  bool Job(Copy copy, Spelling spelling, const WaveHeaderFields& fields) {
    if (copy == Copy::kPieces) SetSampleMemoryLimitForTesting(kSmallPiecesOnly);
    const std::string output = spelling == Spelling::kSameName ? in : dir.path() + "/./in.wav";
    const bool succeeded = WriteOutputFile(in, output, fields, kNewRate);
    SetSampleMemoryLimitForTesting(0);
    return succeeded;
  }

  TempDir dir;
  std::string in = dir.File("in.wav");
  Bytes samples = Pattern(kSampleBytes, 17);
};

// Every case of the table in both copy modes and under both spellings.
struct JobRun {
  const Case* c;
  Copy copy;
  Spelling spelling;
};

std::vector<JobRun> EveryRun() {
  std::vector<JobRun> runs;
  for (const Case& c : Cases())
    for (const Copy copy : {Copy::kWholeBlock, Copy::kPieces})
      for (const Spelling spelling : {Spelling::kSameName, Spelling::kOtherSpelling})
        runs.push_back({&c, copy, spelling});
  return runs;
}

testing::Message Describe(const JobRun& run) {
  return testing::Message() << run.c->name << ", " << Name(run.copy) << ", " << Name(run.spelling);
}

TEST_F(InPlaceTest, OnlyWhatTheRulesChangeDiffers) {
  for (const JobRun& run : EveryRun()) {
    SCOPED_TRACE(Describe(run));
    const Bytes original = Original(*run.c, samples);
    WriteWholeFile(in, original);
    const WaveHeaderFields fields = ReadAsTheDialogue(in);
    ASSERT_EQ(CheckWaveHeader(fields), ::InputFault::kNoFault);
    FolderSnapshot expected = TakeSnapshot(dir.path(), Folders::kMarked);
    expected["in.wav"] = Rewritten(*run.c, original);
    EXPECT_TRUE(Job(run.copy, run.spelling, fields));
    EXPECT_EQ(Differences(expected, TakeSnapshot(dir.path(), Folders::kMarked)), "");
  }
}

TEST_F(InPlaceTest, KilledAtEveryWriteLosesNothing) {
  int kills = 0;
  for (const JobRun& run : EveryRun()) {
    SCOPED_TRACE(Describe(run));
    const Bytes original = Original(*run.c, samples);
    const Bytes complete = Rewritten(*run.c, original);
    WriteWholeFile(in, original);
    const WaveHeaderFields fields = ReadAsTheDialogue(in);

    // How many positioned writes the job makes, from a complete run.
    const child::End counted = child::Run([&] {
      writes::StartCounting();
      if (!Job(run.copy, run.spelling, fields)) return 200;
      return writes::Counted();
    });
    ASSERT_TRUE(counted.exited);
    ASSERT_NE(counted.code, 200) << "the job failed";
    ASSERT_GE(counted.code, 1) << "the write seam saw no write";
    ASSERT_TRUE(ReadWholeFile(in) == complete);

    for (int call = 1; call <= counted.code; ++call) {
      for (const writes::Kill how : {writes::Kill::kBeforeTheCall, writes::Kill::kHalfwayThrough}) {
        SCOPED_TRACE(testing::Message()
                     << "killed at write " << call << " of " << counted.code
                     << (how == writes::Kill::kBeforeTheCall ? ", before it" : ", halfway"));
        WriteWholeFile(in, original);
        // Written anew, the input is read anew, as a job refuses one changed
        // since its header was read.
        const WaveHeaderFields restored = ReadAsTheDialogue(in);
        const child::End end = child::Run([&] {
          writes::KillAtCall(call, how);
          Job(run.copy, run.spelling, restored);
          return 0;
        });
        ASSERT_EQ(end.signal, SIGKILL) << "the job was not killed";
        const FolderSnapshot after = TakeSnapshot(dir.path(), Folders::kMarked);
        ASSERT_EQ(after.size(), 1u) << "another file appeared";
        EXPECT_EQ(LostBytes(original, complete, after.at("in.wav")), "");
        ++kills;
      }
    }
  }
  RecordProperty("kills", kills);
}

TEST_F(InPlaceTest, KilledAtRandomMomentsOverALargeFileLosesNothing) {
  // 32 MiB of samples (eight 4 MiB pieces); moments drawn over the span of an
  // uninterrupted job. Under AddressSanitizer every byte the test itself
  // compares costs many times more, so there 8 MiB (two pieces) serve.
  constexpr uint32_t kBytes = kAddressSanitizerBuild ? 8u << 20 : 32u << 20;
  constexpr int kMoments = 8;
  const Bytes big = Pattern(kBytes, 23);
  std::mt19937 random(20261220);
  int killedMidway = 0;
  int runs = 0;
  // The canonical layouts, whose samples are already in place, and one that
  // holds only half the samples and states four times that: the job writes
  // the header and the zeros up to the stated end, so it lasts long enough
  // to be killed (the other two end in moments).
  struct Input {
    const Case& c;
    Bytes original;
  };
  const Bytes halfData = WaveBytes({.rate = kInputRate,
                                    .dataSize = 2 * kBytes,
                                    .samples = wavebytes::Slice(big, 0, kBytes / 2)});
  const Case& canonical = CaseOf(Layout::kCanonical, Size::kExact);
  const Case& listAfter = CaseOf(Layout::kListAfterData, Size::kExact);
  const Input inputs[] = {{canonical, Original(canonical, big)},
                          {listAfter, Original(listAfter, big)},
                          {CaseOf(Layout::kCanonical, Size::kOverstated), halfData}};
  for (const Input& input : inputs) {
    const Case& c = input.c;
    for (const Copy copy : {Copy::kWholeBlock, Copy::kPieces}) {
      SCOPED_TRACE(testing::Message()
                   << c.name << ", " << Name(copy) << ", " << input.original.size() << " bytes");
      const Bytes& original = input.original;
      WriteWholeFile(in, original);
      const WaveHeaderFields fields = ReadAsTheDialogue(in);
      Bytes complete = Rewritten(c, original);
      const auto start = std::chrono::steady_clock::now();
      const child::End whole = child::Run([&] {
        if (copy == Copy::kPieces) SetSampleMemoryLimitForTesting(kBytes);  // 4 MiB pieces
        return JobCode(WriteOutputFile(in, in, fields, kNewRate));
      });
      const long span = static_cast<long>(std::chrono::duration_cast<std::chrono::microseconds>(
                                              std::chrono::steady_clock::now() - start)
                                              .count());
      ASSERT_EQ(whole.code, JobCode(true));
      ASSERT_TRUE(ReadWholeFile(in) == complete);

      std::uniform_int_distribution<long> moment(0, span);
      for (int i = 0; i < kMoments; ++i) {
        const long at = moment(random);
        SCOPED_TRACE(testing::Message() << "killed " << at << " us after the start of " << span);
        WriteWholeFile(in, original);
        const WaveHeaderFields restored = ReadAsTheDialogue(in);
        const child::End end = child::RunKilledAfter(
            [&] {
              if (copy == Copy::kPieces) SetSampleMemoryLimitForTesting(kBytes);
              return JobCode(WriteOutputFile(in, in, restored, kNewRate));
            },
            at);
        ++runs;
        if (end.signal == SIGKILL)
          ++killedMidway;
        else
          EXPECT_EQ(end.code, JobCode(true));
        const FolderSnapshot after = TakeSnapshot(dir.path(), Folders::kMarked);
        ASSERT_EQ(after.size(), 1u) << "another file appeared";
        EXPECT_EQ(LostBytes(original, complete, after.at("in.wav")), "");
      }
    }
  }
  // The moments lie within the span of a whole job: if none of them ended
  // one before it finished, the kills tested nothing.
  EXPECT_GE(killedMidway, 1);
  RecordProperty("killed_midway", killedMidway);
  std::printf("random kills: %d of %d ended the job before it finished\n", killedMidway, runs);
}

}  // namespace
