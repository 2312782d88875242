// A few hundred seeded random WAVE files converted by us and by
// `sox -r R in.wav out.wav`, which also declares the input at another rate
// without resampling. Where sox writes the canonical 44-byte header, the two
// files must be equal byte for byte.
//
// Left out of the byte-for-byte comparison: inputs of more than 2 channels.
// For them sox writes WAVE_FORMAT_EXTENSIBLE (a 40-byte fmt chunk with tag
// 0xFFFE, then a fact chunk), never the canonical header. The test checks
// that this is still so (else they belong in the comparison), that the
// format fields sox writes (channels to sample width) equal ours, and that
// the sample bytes of sox's data chunk equal ours.

#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/dialogue_header.h"
#include "support/temp_dir.h"
#include "support/wave_bytes.h"
#include "dialogue/io/output_writer.h"
#include "dialogue/io/wave_header.h"

namespace {

using wavebytes::Bytes;
using wavebytes::Get32;
using wavebytes::Put32;
using wavebytes::PutText;

constexpr int kFiles = 600;
constexpr uint32_t kSeed = 20261220;

Bytes RandomBytes(std::mt19937& random, size_t n) {
  Bytes bytes(n);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(random() >> 24);
  return bytes;
}

// A LIST INFO chunk with one or two text entries of random length, so that
// its size is odd or even.
Bytes InfoList(std::mt19937& random) {
  Bytes body;
  PutText(body, "INFO");
  const char* ids[] = {"ISFT", "ICMT", "INAM", "IART"};
  const int entries = 1 + static_cast<int>(random() % 2);
  for (int e = 0; e < entries; ++e) {
    const size_t length = 1 + random() % 40;  // with its NUL
    PutText(body, ids[random() % 4]);
    Put32(body, static_cast<uint32_t>(length));
    for (size_t i = 0; i + 1 < length; ++i)
      body.push_back(static_cast<uint8_t>('a' + random() % 26));
    body.push_back(0);
    if (length % 2 != 0 && e + 1 < entries) body.push_back(0);
  }
  return body;
}

struct Sample {
  std::string description;
  unsigned channels = 0;
  int32_t newRate = 0;
  Bytes file;
  Bytes samples;
};

int32_t RandomRate(std::mt19937& random, bool forOutput) {
  static const int32_t kCommon[] = {8000,  11025, 16000, 22050,  32000, 44100,
                                    48000, 88200, 96000, 176400, 192000};
  switch (random() % 3) {
    case 0: return kCommon[random() % std::size(kCommon)];
    case 1: return static_cast<int32_t>(1000 + random() % 400000);
    default: {
      // Anything up to the largest positive rate, spread over the magnitudes;
      // the byte rate then wraps at 32 bits, in sox as in ours.
      const int bits =
          forOutput ? 1 + static_cast<int>(random() % 31) : 1 + static_cast<int>(random() % 20);
      return static_cast<int32_t>(1 + (random() & ((uint32_t{1} << bits) - 1) & 0x7FFFFFFEu));
    }
  }
}

Sample MakeSample(std::mt19937& random, int index) {
  Sample s;
  // Two in three of 1 or 2 channels, the layouts sox writes canonically.
  s.channels = random() % 3 != 0 ? 1 + static_cast<unsigned>(random() % 2)
                                 : 3 + static_cast<unsigned>(random() % 6);
  const uint32_t rate = static_cast<uint32_t>(RandomRate(random, false));
  s.newRate = RandomRate(random, true);
  const auto frames = static_cast<uint32_t>(random() % 10 == 0 ? random() % 4 : random() % 12000);
  const bool junk = random() % 3 == 0, bext = random() % 4 == 0, list = random() % 2 == 0,
             fact = random() % 3 == 0, listAfter = random() % 4 == 0, fmt18 = random() % 3 == 0,
             factFirst = random() % 2 == 0;
  const uint32_t align = 2 * s.channels;
  s.samples = RandomBytes(random, size_t{frames} * align);

  wavebytes::WaveFile wave{
      .channels = static_cast<uint16_t>(s.channels), .rate = rate, .samples = s.samples};
  if (fmt18) wave.fmtSize = 18;  // cbSize: no extra bytes
  if (junk) wave.chunksBeforeFmt.push_back({.id = "JUNK", .body = Bytes(random() % 64, 0)});
  if (bext) wave.chunksBeforeFmt.push_back({.id = "bext", .body = Bytes(602, 0)});
  Bytes factBody;
  Put32(factBody, frames);
  if (fact && factFirst) wave.chunksBeforeData.push_back({.id = "fact", .body = factBody});
  if (list) wave.chunksBeforeData.push_back({.id = "LIST", .body = InfoList(random)});
  if (fact && !factFirst) wave.chunksBeforeData.push_back({.id = "fact", .body = factBody});
  if (listAfter) wave.chunksAfterData.push_back({.id = "LIST", .body = InfoList(random)});
  s.file = wavebytes::WaveBytes(wave);

  s.description = "#" + std::to_string(index) + ": " + std::to_string(s.channels) + " ch, " +
                  std::to_string(rate) + " Hz -> " + std::to_string(s.newRate) + ", " +
                  std::to_string(frames) + " frames" + (junk ? ", JUNK" : "") +
                  (bext ? ", bext" : "") + (fmt18 ? ", 18-byte fmt" : "") + (fact ? ", fact" : "") +
                  (list ? ", LIST" : "") + (listAfter ? ", LIST after data" : "");
  return s;
}

void WriteFile(const std::string& path, const Bytes& bytes) { WriteWholeFile(path, bytes); }

Bytes ReadFile(const std::string& path) { return ReadWholeFile(path); }

int Shell(const std::string& command) {
  const int status = std::system(command.c_str());
  return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Whether a file is the canonical 44-byte header and its data.
bool IsCanonical(const Bytes& f) {
  return f.size() >= 44 && std::memcmp(f.data(), "RIFF", 4) == 0 &&
         std::memcmp(f.data() + 8, "WAVEfmt ", 8) == 0 && Get32(f, 16) == 16 &&
         std::memcmp(f.data() + 36, "data", 4) == 0 && f.size() == 44 + size_t{Get32(f, 40)};
}

// The body of the first data chunk, walking the chunks from offset 12.
Bytes DataBody(const Bytes& f) {
  for (size_t at = 12; at + 8 <= f.size();) {
    const uint32_t size = Get32(f, at + 4);
    if (std::memcmp(f.data() + at, "data", 4) == 0 && at + 8 + size <= f.size())
      return Bytes(f.begin() + static_cast<std::ptrdiff_t>(at + 8),
                   f.begin() + static_cast<std::ptrdiff_t>(at + 8 + size));
    at += 8 + size + size % 2;
  }
  return {};
}

TEST(SoxSuiteTest, SameBytesAsSoxWhereverSoxWritesTheCanonicalHeader) {
  // A missing sox fails the suite: it must not pass by comparing nothing.
  ASSERT_EQ(Shell("command -v sox >/dev/null"), 0) << "sox is needed";
  const auto start = std::chrono::steady_clock::now();

  std::mt19937 random(kSeed);
  std::vector<Sample> samples;
  for (int i = 0; i < kFiles; ++i) samples.push_back(MakeSample(random, i));

  TempDir dir;
  const auto in = [&](int i) { return dir.File("in" + std::to_string(i) + ".wav"); };
  const auto theirs = [&](int i) { return dir.File("sox" + std::to_string(i) + ".wav"); };
  const auto ours = [&](int i) { return dir.File("ours" + std::to_string(i) + ".wav"); };
  std::string jobs;
  for (int i = 0; i < kFiles; ++i) {
    WriteFile(in(i), samples[static_cast<size_t>(i)].file);
    jobs += std::to_string(samples[static_cast<size_t>(i)].newRate) + " " + in(i) + " " +
            theirs(i) + "\n";
  }
  WriteFile(dir.File("jobs"), Bytes(jobs.begin(), jobs.end()));
  // Every sox run at once, as many side by side as there are processors.
  ASSERT_EQ(Shell("xargs -P \"$(nproc)\" -n 3 sh -c 'exec sox -r \"$0\" \"$1\" \"$2\"' < '" +
                  dir.File("jobs") + "'"),
            0)
      << "a sox run failed";

  int compared = 0, leftOut = 0;
  for (int i = 0; i < kFiles; ++i) {
    const Sample& s = samples[static_cast<size_t>(i)];
    SCOPED_TRACE(s.description);
    InputFault fault = InputFault::kNoFault;
    const WaveHeaderFields fields = ReadAsTheDialogue(in(i), &fault);
    ASSERT_EQ(fault, InputFault::kNoFault);
    ASSERT_TRUE(WriteOutputFile(in(i), ours(i), fields, s.newRate));
    const Bytes mine = ReadFile(ours(i));
    const Bytes sox = ReadFile(theirs(i));
    ASSERT_FALSE(sox.empty()) << "sox wrote nothing";
    EXPECT_TRUE(DataBody(mine) == s.samples);
    if (s.channels <= 2) {
      EXPECT_TRUE(IsCanonical(sox)) << "sox wrote another layout";
      EXPECT_TRUE(mine == sox) << "differs from sox";
      ++compared;
    } else {
      EXPECT_FALSE(IsCanonical(sox)) << "sox now writes the canonical header here";
      // Its fmt chunk still starts at 12 as ours does: channels, rate, byte
      // rate, block align and sample width sit at the same offsets.
      ASSERT_GE(sox.size(), 36u);
      EXPECT_TRUE(Bytes(mine.begin() + 22, mine.begin() + 36) ==
                  Bytes(sox.begin() + 22, sox.begin() + 36))
          << "fmt fields differ from sox";
      EXPECT_TRUE(DataBody(sox) == s.samples);
      ++leftOut;
    }
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  RecordProperty("compared", compared);
  RecordProperty("left_out", leftOut);
  std::printf(
      "%d files: %d equal to sox byte for byte, %d of 3-8 channels (sox writes "
      "WAVE_FORMAT_EXTENSIBLE) compared by their sample bytes; %.1f s\n",
      kFiles, compared, leftOut, seconds);
}

}  // namespace
