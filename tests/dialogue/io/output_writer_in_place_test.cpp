// The job over a canonical input itself writes only what differs. The file
// it leaves must be the one a whole rewrite leaves: what the copy to a
// distinct file holds, followed by whatever the input held beyond it. The
// copy to a distinct file reads every sample byte, so it stands as the
// reference here for every size the input may state.

#include <string>

#include <gtest/gtest.h>

#include "output_writer_fixture.h"
#include "support/wave_bytes.h"
#include "support/wave_test_util.h"

namespace {

using wavetest::writer::Header;
using wavetest::writer::OutputWriterTest;
namespace wb = wavebytes;

// The whole rewrite's result: the distinct copy, then the input's own bytes
// past its end.
wb::Bytes WholeRewrite(const wb::Bytes& input, const wb::Bytes& copy) {
  wb::Bytes out = copy;
  if (input.size() > copy.size()) out.insert(out.end(), input.begin() + copy.size(), input.end());
  return out;
}

struct Case {
  const char* name;
  wb::Bytes input;
};

std::vector<Case> Cases() {
  const wb::Bytes samples = wb::SamplePattern(4000);
  return {
      {"sizes agree", wb::WaveBytes({.samples = samples})},
      {"understated", wb::WaveBytes({.dataSize = 3000, .samples = samples})},
      {"overstated", wb::WaveBytes({.dataSize = 6000, .samples = samples})},
      {"overstated by more than a piece of zeros",
       wb::WaveBytes({.dataSize = (5u << 20) + 4, .samples = samples})},
      {"0xFFFFFFFF", wb::WaveBytes({.dataSize = wb::kUnknownSize, .samples = samples})},
      {"odd stated size, overstated", wb::WaveBytes({.dataSize = 4403, .samples = samples})},
      {"odd stated size, understated", wb::WaveBytes({.dataSize = 3001, .samples = samples})},
      {"odd number of sample bytes",
       wb::WaveBytes({.dataSize = 4001, .samples = wb::SamplePattern(4001), .dataPad = false})},
      {"no channels: no samples copied", wb::WaveBytes({.channels = 0, .samples = samples})},
      {"no samples stated", wb::WaveBytes({.dataSize = 0, .samples = samples})},
      {"258 channels: the channel byte is 2",
       wb::WaveBytes({.channels = 258, .blockAlign = 4, .samples = samples})},
      {"block align 0", wb::WaveBytes({.blockAlign = 0, .samples = samples})},
      {"wrong RIFF size", wb::WaveBytes({.riffSize = 7, .samples = samples})},
      {"a chunk after the data",
       wb::WaveBytes({.samples = samples, .chunksAfterData = {wb::PatternChunk("LIST", 30)}})},
      {"overstated into a chunk after the data",
       wb::WaveBytes({.dataSize = 4020,
                      .samples = samples,
                      .chunksAfterData = {wb::PatternChunk("LIST", 30)}})},
      {"header only, stating samples", wb::WaveBytes({.dataSize = 100, .sampleBytes = 0})},
      {"cut inside the header", wb::WaveBytes({.sampleBytes = 0, .keepBytes = 36})},
      {"cut inside the data header", wb::WaveBytes({.dataSize = 64, .keepBytes = 42})},
  };
}

TEST_F(OutputWriterTest, OverACanonicalInputItselfTheFileIsTheWholeRewrites) {
  const std::string link = dir.File("link.wav");
  const std::string copy = dir.File("copy.wav");
  for (const Case& c : Cases()) {
    WriteWholeFile(in, c.input);
    const WaveHeaderFields fields = Fields(in);
    ASSERT_EQ(CheckWaveHeader(fields), InputFault::kNoFault) << c.name;
    ASSERT_TRUE(fields.fmtOffset == 20 && fields.dataOffset == 44) << c.name;
    std::remove(copy.c_str());
    ASSERT_TRUE(WriteOutputFile(in, copy, fields, 11025)) << c.name;
    const wb::Bytes expected = WholeRewrite(c.input, ReadWholeFile(copy));

    for (const int spelling : {0, 1, 2}) {
      const char* names[] = {"same name", "another spelling", "a hard link"};
      SCOPED_TRACE(std::string(c.name) + ", " + names[spelling]);
      WriteWholeFile(in, c.input);
      std::remove(link.c_str());
      std::string output = in;
      if (spelling == 1) output = dir.path() + "/./in.wav";
      if (spelling == 2) {
        ASSERT_TRUE(wavetest::HardLink(in, link));
        output = link;
      }
      // Written anew, the input is read anew: a job refuses an input changed
      // since its header was read.
      EXPECT_TRUE(WriteOutputFile(in, output, Fields(in), 11025));
      const wb::Bytes after = ReadWholeFile(in);
      EXPECT_EQ(after.size(), expected.size());
      EXPECT_TRUE(after == expected);
    }
  }
}

TEST_F(OutputWriterTest, OverACanonicalInputItselfNeedsNoSampleMemory) {
  // Not even a piece of the copy could be had: the samples are not moved.
  const wb::Bytes input = wb::WaveBytes({.dataSize = 3000, .samples = wb::SamplePattern(2000)});
  WriteWholeFile(in, input);
  const WaveHeaderFields fields = Fields(in);
  SetSampleMemoryLimitForTesting(1);
  EXPECT_TRUE(WriteOutputFile(in, in, fields, 8000));
  SetSampleMemoryLimitForTesting(0);
  wb::Bytes expected = wb::Concat(Header(2, 8000, 32000, 4, 3000), wb::SamplePattern(2000));
  expected.resize(44 + 3000, 0);
  EXPECT_EQ(ReadWholeFile(in), expected);
}

TEST_F(OutputWriterTest, InputGoneBeforeTheJobOverItselfIsNotCreated) {
  WriteWholeFile(in, wb::WaveBytes({.sampleBytes = 40}));
  const WaveHeaderFields fields = Fields(in);
  std::remove(in.c_str());
  for (const std::string& output : {in, dir.path() + "/./in.wav"}) {
    SCOPED_TRACE(output);
    EXPECT_FALSE(WriteOutputFile(in, output, fields, 8000));
    EXPECT_FALSE(FileExists(in));
  }
}

TEST_F(OutputWriterTest, InputHeldByAnotherProgramIsNotRewrittenInPlace) {
  const wb::Bytes input = wb::WaveBytes({.dataSize = 100, .sampleBytes = 40});
  WriteWholeFile(in, input);
  const WaveHeaderFields fields = Fields(in);
  const wavetest::HeldLock lock(in);
  ASSERT_TRUE(lock.held());
  EXPECT_FALSE(WriteOutputFile(in, in, fields, 8000));
  EXPECT_NE(fileError, 0);
  EXPECT_EQ(ReadWholeFile(in), input);
}

}  // namespace
