// A canonical input written over itself: only the header and the zeros past
// the end of the file are written. Its time does not grow with the file, and
// a full disk, a read-only file or a kill during the zeros leave exactly
// what the whole rewrite would have left at that point.

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fault_support.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "support/wave_bytes.h"
#include "dialogue/io/file_channel.h"
#include "dialogue/io/output_writer.h"

namespace {

using namespace faults;

constexpr int32_t kNewRate = 8000;
constexpr uint32_t kInputRate = 44100;
constexpr uint32_t kHeld = 300000;                // sample bytes the file holds
constexpr uint32_t kStated = kHeld + (5u << 19);  // 2.5 MiB more: three pieces of zeros

// A stereo canonical input holding `held` sample bytes and stating `stated`.
Bytes Input(uint32_t held, uint32_t stated) {
  return wavebytes::WaveBytes(
      {.rate = kInputRate, .dataSize = stated, .samples = wavebytes::Pattern(held, 11)});
}

// What the finished job leaves: the new header, the samples as they were,
// zeros up to the stated end.
Bytes Complete(const Bytes& input, uint32_t stated) {
  Bytes out = input;
  if (out.size() < 44 + size_t{stated}) out.resize(44 + size_t{stated}, 0);
  wavebytes::Poke(out, 4, stated + 36);
  wavebytes::Poke(out, 24, static_cast<uint32_t>(kNewRate));
  wavebytes::Poke(out, 28, static_cast<uint32_t>(kNewRate) * 4u);
  return out;
}

// The first `limit` bytes of `complete` over `input`: a job that stopped
// writing there.
Bytes WrittenUpTo(const Bytes& input, const Bytes& complete, size_t limit) {
  Bytes out = input;
  const size_t n = std::min(limit, complete.size());
  if (out.size() < n) out.resize(n);
  std::copy(complete.begin(), complete.begin() + static_cast<std::ptrdiff_t>(n), out.begin());
  return out;
}

class CanonicalInPlaceTest : public ::testing::Test {
 protected:
  void SetUp() override { fileError = 0; }
  TempDir dir;
  std::string in = dir.File("in.wav");
  // The output names of the input: the same name and another spelling.
  std::vector<std::string> Outputs() const { return {in, dir.path() + "/./in.wav"}; }
};

TEST_F(CanonicalInPlaceTest, EightHundredMegabytesTakeOneWriteAndNoTime) {
  constexpr uint32_t kSamples = 800u << 20;
  // The header, then 800 MiB that the file system need not store (a hole),
  // with marks at the start, the middle and the end of the samples.
  const Bytes header = wavebytes::Slice(Input(0, kSamples), 0, 44);
  WriteWholeFile(in, header);
  std::filesystem::resize_file(in, 44 + uint64_t{kSamples});
  const std::vector<uint64_t> marks{44, 44 + kSamples / 2, 44 + uint64_t{kSamples} - 1};
  {
    FileChannel::OpenReadWrite(in, FileChannel::Creation::kMustExist);
    for (const uint64_t at : marks) FileChannel::WriteBytesAt(at, "M", 1);
    FileChannel::Close();
    ASSERT_EQ(fileError, 0);
  }
  ASSERT_EQ(ReadAsTheDialogue(in).dataSize, kSamples);

  for (const std::string& output : Outputs()) {
    SCOPED_TRACE(output);
    // Read for each output: the job before wrote the file, and a job refuses
    // an input changed since its header was read.
    const WaveHeaderFields fields = ReadAsTheDialogue(in);
    const child::End counted = child::Run([&] {
      writes::StartCounting();
      if (!WriteOutputFile(in, output, fields, kNewRate)) return 200;
      return writes::Counted();
    });
    ASSERT_TRUE(counted.exited);
    EXPECT_EQ(counted.code, 1) << "positioned writes of the job (200: it failed)";

    // The job's time, best of five: the whole rewrite of 800 MiB takes
    // hundreds of milliseconds at the least.
    double best = 1e9;
    std::string all;
    for (int round = 0; round < 5; ++round) {
      // Read again: the round before wrote the file, and a job refuses an
      // input changed since its header was read.
      const WaveHeaderFields now = ReadAsTheDialogue(in);
      const auto start = std::chrono::steady_clock::now();
      ASSERT_TRUE(WriteOutputFile(in, output, now, kNewRate));
      const double ms =
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
              .count();
      best = std::min(best, ms);
      all += " " + std::to_string(ms);
    }
    std::printf("in place over 800 MiB (%s): job times in ms:%s\n",
                output == in ? "same name" : "another spelling", all.c_str());
    RecordProperty(output == in ? "best_ms_same_name" : "best_ms_other_spelling",
                   std::to_string(best));
    EXPECT_LE(best, 10.0);

    EXPECT_EQ(std::filesystem::file_size(in), 44 + uint64_t{kSamples});
    FileChannel::OpenReadWrite(in, FileChannel::Creation::kMustExist);
    unsigned char now[44];
    FileChannel::ReadBytesAt(0, now, sizeof now);
    Bytes expected = header;
    wavebytes::Poke(expected, 4,
                    kSamples + 36);  // the assembled header's RIFF size counts no samples
    wavebytes::Poke(expected, 24, static_cast<uint32_t>(kNewRate));
    wavebytes::Poke(expected, 28, static_cast<uint32_t>(kNewRate) * 4u);
    EXPECT_TRUE(Bytes(now, now + 44) == expected);
    for (const uint64_t at : marks) {
      char mark = 0;
      FileChannel::ReadBytesAt(at, &mark, 1);
      EXPECT_EQ(mark, 'M') << "at " << at;
    }
    FileChannel::Close();
    EXPECT_EQ(fileError, 0);
  }
}

TEST_F(CanonicalInPlaceTest, DiskFullDuringTheZerosKeepsWhatWasWritten) {
  const Bytes input = Input(kHeld, kStated);
  const Bytes complete = Complete(input, kStated);
  const size_t size = input.size();
  for (const std::string& output : Outputs()) {
    for (const size_t limit : {size_t{0}, size_t{20}, size_t{1000}, size, size + 1000,
                               size + (size_t{3} << 19), complete.size() - 1, complete.size()}) {
      SCOPED_TRACE(testing::Message() << output << ", file size limit " << limit);
      WriteWholeFile(in, input);
      const WaveHeaderFields fields = ReadAsTheDialogue(in);
      const child::End end = child::Run([&] {
        signal(SIGXFSZ, SIG_IGN);
        const rlimit fileSize{limit, limit};
        if (setrlimit(RLIMIT_FSIZE, &fileSize) != 0) return 3;
        return JobCode(WriteOutputFile(in, output, fields, kNewRate));
      });
      ASSERT_TRUE(end.exited) << "signal " << end.signal;
      const bool fits = limit >= complete.size();
      EXPECT_EQ(end.code, JobCode(fits));
      FolderSnapshot expected;
      expected["in.wav"] = WrittenUpTo(input, complete, limit);
      EXPECT_EQ(Differences(expected, TakeSnapshot(dir.path(), Folders::kMarked)), "");
    }
  }
}

TEST_F(CanonicalInPlaceTest, ReadOnlyInputIsLeftAsItWas) {
  SKIP_UNLESS_ROOT("an input of root's that nobody may only read");
  // Run as nobody, who may read the file and the folder but write neither.
  const Bytes input = Input(kHeld, kStated);
  for (const std::string& output : Outputs()) {
    SCOPED_TRACE(output);
    WriteWholeFile(in, input);
    chmod(in.c_str(), 0644);
    chmod(dir.path().c_str(), 0755);
    const WaveHeaderFields fields = ReadAsTheDialogue(in);
    const FolderSnapshot before = TakeSnapshot(dir.path(), Folders::kMarked);
    const child::End end =
        child::Run([&] { return JobCode(WriteOutputFile(in, output, fields, kNewRate)); },
                   child::User::kNobody);
    ASSERT_TRUE(end.exited);
    ASSERT_NE(end.code, 125) << "could not become nobody";
    EXPECT_EQ(end.code, JobCode(false));
    EXPECT_EQ(Differences(before, TakeSnapshot(dir.path(), Folders::kMarked)), "");
  }
}

TEST_F(CanonicalInPlaceTest, KilledAtEveryWriteOfTheZerosLosesNothing) {
  const Bytes input = Input(kHeld, kStated);
  const Bytes complete = Complete(input, kStated);
  for (const std::string& output : Outputs()) {
    WriteWholeFile(in, input);
    const WaveHeaderFields fields = ReadAsTheDialogue(in);
    const child::End counted = child::Run([&] {
      writes::StartCounting();
      if (!WriteOutputFile(in, output, fields, kNewRate)) return 200;
      return writes::Counted();
    });
    ASSERT_TRUE(counted.exited);
    // The header, then 2.5 MiB of zeros, which the system is given in
    // pieces of 128 KiB.
    ASSERT_EQ(counted.code, 1 + 20);
    ASSERT_TRUE(ReadWholeFile(in) == complete);

    for (int call = 1; call <= counted.code; ++call) {
      for (const writes::Kill how : {writes::Kill::kBeforeTheCall, writes::Kill::kHalfwayThrough}) {
        SCOPED_TRACE(testing::Message()
                     << output << ", killed at write " << call
                     << (how == writes::Kill::kBeforeTheCall ? ", before it" : ", halfway"));
        WriteWholeFile(in, input);
        const WaveHeaderFields restored = ReadAsTheDialogue(in);
        const child::End end = child::Run([&] {
          writes::KillAtCall(call, how);
          WriteOutputFile(in, output, restored, kNewRate);
          return 0;
        });
        ASSERT_EQ(end.signal, SIGKILL) << "the job was not killed";
        const Bytes after = ReadWholeFile(in);
        ASSERT_GE(after.size(), input.size());
        ASSERT_LE(after.size(), complete.size());
        // Every byte as it was or as the finished job leaves it, and the
        // file a prefix of the finished one wherever it grew.
        size_t lost = after.size();
        for (size_t i = 0; i < after.size() && lost == after.size(); ++i) {
          const bool asBefore = i < input.size() && after[i] == input[i];
          if (!asBefore && after[i] != complete[i]) lost = i;
        }
        EXPECT_EQ(lost, after.size()) << "byte " << lost << " is neither";
      }
    }
  }
}

}  // namespace
