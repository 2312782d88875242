// The progress line on standard error: shown on a terminal only, after a
// moment, throttled, and cleared before each result line; and its byte
// counts.

#include "batch/progress.h"

#include <gtest/gtest.h>

#include <string>

#include "batch_fixture.h"

namespace {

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
  EXPECT_EQ(output.err,
            "\rvandrusk-batch: 3/400 files\rvandrusk-batch: 3/400 files, 3.0 MiB copied");

  // A result line on the same terminal clears the line first; it comes
  // back at the next step.
  const std::string blank =
      "\r" + std::string(sizeof "vandrusk-batch: 3/400 files, 3.0 MiB copied" - 1, ' ') + "\r";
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
