#include "batch/report.h"

#include <gtest/gtest.h>

#include "batch/progress.h"
#include "batch_fixture.h"

namespace {

InfoRow Row(const std::string& name, uint32_t rate, uint64_t dataBytes) {
  InfoRow row;
  row.name = name;
  row.ok = true;
  row.facts.container = Container::kRiff;
  row.facts.format.formatTag = kFormatIeeeFloat;
  row.facts.format.encoding = SampleEncoding::kFloat;
  row.facts.format.channels = 1;
  row.facts.format.sampleRate = rate;
  row.facts.format.byteRate = rate * 4;
  row.facts.format.blockAlign = 4;
  row.facts.format.bitsPerSample = 32;
  row.facts.dataBytes = dataBytes;
  return row;
}

TEST(InfoTable, ColumnsAlignByCharactersNotBytes) {
  InfoRow failed;
  failed.name = "gone.wav";
  failed.error = "no such file";
  // "é" is two bytes and one character.
  const std::string table =
      InfoTable({Row("é.wav", 8000, 4 * 12345), failed, Row("longer-name.wav", 192000, 4 * 7)});
  EXPECT_EQ(table,
            "FILE             CONTAINER  FORMAT      CHANNELS    RATE  BYTE RATE  BLOCK ALIGN  BITS  FRAMES  SECONDS\n"
            "é.wav            RIFF       IEEE float         1    8000      32000            4    32   12345    1.543\n"
            "longer-name.wav  RIFF       IEEE float         1  192000     768000            4    32       7    0.000\n");
  EXPECT_EQ(InfoTable({failed}), "");
}

TEST(InfoJson, ANameThatIsNotUtf8StillGivesOneValidLine) {
  InfoRow row = Row(std::string("take\xff\xfe.wav"), 44100, 0);
  const std::string line = InfoJson(row);
  EXPECT_EQ(line.substr(0, 24), "{\"file\":\"take\xEF\xBF\xBD\xEF\xBF\xBD.wav\"");
  EXPECT_EQ(line.back(), '\n');
  EXPECT_EQ(line.find('\n'), line.size() - 1);
}

TEST(FileLine, SaysWhatHappenedInOneLine) {
  RateJob job;
  job.rate = 44100;
  job.from = 48000;
  FileResult result;
  result.oldRate = 48000;
  struct Case {
    Outcome outcome;
    bool dryRun;
    const char* line;
  } const cases[] = {
      {Outcome::kChanged, false, "changed  a b.wav  48000 -> 44100 Hz\n"},
      {Outcome::kChanged, true, "would change  a b.wav  48000 -> 44100 Hz\n"},
      {Outcome::kUnchanged, true, "unchanged  a b.wav  48000 Hz\n"},
      {Outcome::kSkipped, false, "skipped  a b.wav  48000 Hz, not 48000 Hz\n"},
      {Outcome::kFailed, false, ""},
  };
  for (const Case& c : cases) {
    result.outcome = c.outcome;
    job.dryRun = c.dryRun;
    EXPECT_EQ(FileLine("a b.wav", result, job), c.line);
  }
}

TEST(ByteText, BinaryUnitsWithOneDecimal) {
  EXPECT_EQ(ByteText(0), "0 B");
  EXPECT_EQ(ByteText(1023), "1023 B");
  EXPECT_EQ(ByteText(1024), "1.0 KiB");
  EXPECT_EQ(ByteText(1536), "1.5 KiB");
  EXPECT_EQ(ByteText(800ull << 20), "800.0 MiB");
  EXPECT_EQ(ByteText(3ull << 30), "3.0 GiB");
  EXPECT_EQ(ByteText(5ull << 40), "5.0 TiB");
}

class ProgressLineTest : public ::testing::Test {
 protected:
  ProgressLine Line(uint64_t files) {
    return ProgressLine(output, files, [this] { return now; });
  }
  CapturedOutput output;
  double now = 100;
};

TEST_F(ProgressLineTest, NothingOnAStandardErrorThatIsNoTerminal) {
  ProgressLine line = Line(3);
  now += 10;
  line.Copied(1 << 20);
  line.FileDone();
  line.Out("changed  a.wav  1 -> 2 Hz\n");
  line.Finish();
  EXPECT_EQ(output.err, "");
  EXPECT_EQ(output.out, "changed  a.wav  1 -> 2 Hz\n");
}

TEST_F(ProgressLineTest, ShownAfterAMomentThrottledAndClearedBeforeResults) {
  output.errTerminal = true;
  output.outTerminal = true;
  ProgressLine line = Line(400);
  line.FileDone();
  now += 0.2;  // a short run shows nothing
  line.FileDone();
  EXPECT_EQ(output.err, "");

  now += 0.4;
  line.FileDone();
  EXPECT_EQ(output.err, "\rvandrusk-batch: 3/400 files");
  now += 0.05;  // within the interval: not drawn again
  line.Copied(2048);
  EXPECT_EQ(output.err, "\rvandrusk-batch: 3/400 files");
  now += 0.1;
  line.Copied(3 << 20);
  EXPECT_EQ(output.err, "\rvandrusk-batch: 3/400 files\rvandrusk-batch: 3/400 files, 3.0 MiB copied");

  // A result line on the same terminal clears the line first; it comes
  // back at the next step.
  const std::string blank = "\r" + std::string(sizeof "vandrusk-batch: 3/400 files, 3.0 MiB copied" - 1, ' ') + "\r";
  output.err.clear();
  line.Out("changed  a.wav  1 -> 2 Hz\n");
  EXPECT_EQ(output.err, blank);
  EXPECT_EQ(output.out, "changed  a.wav  1 -> 2 Hz\n");
  output.err.clear();
  line.FileDone();
  EXPECT_EQ(output.err, "\rvandrusk-batch: 4/400 files, 3.0 MiB copied");

  output.err.clear();
  line.Finish();
  EXPECT_EQ(output.err, blank);
  now += 1;
  line.FileDone();
  EXPECT_EQ(output.err, blank);
}

TEST_F(ProgressLineTest, AShorterLineCoversTheLongerOne) {
  output.errTerminal = true;
  ProgressLine line = Line(10);
  now += 1;
  line.Copied(1023 * 1024 + 512);
  EXPECT_EQ(output.err, "\rvandrusk-batch: 0/10 files, 1023.5 KiB copied");
  output.err.clear();
  now += 1;
  line.Copied(1 << 20);
  EXPECT_EQ(output.err, "\rvandrusk-batch: 0/10 files, 1.0 MiB copied   ");
  // Standard output elsewhere (a pipe): no clearing for it.
  output.err.clear();
  line.Out("x\n");
  EXPECT_EQ(output.err, "");
  EXPECT_EQ(output.out, "x\n");
}

}  // namespace
