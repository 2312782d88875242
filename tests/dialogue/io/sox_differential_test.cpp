// Our output for a new rate R against `sox -r R in.wav out.wav`, which also
// declares the input at another rate without resampling: for 16-bit PCM in
// one or two channels both must write the same bytes.

#include <gtest/gtest.h>

#include "support/dialogue_header.h"
#include "support/temp_dir.h"
#include "dialogue/io/output_writer.h"
#include "dialogue/io/wave_header.h"
#include "support/wave_test_util.h"

namespace {

struct Input {
  const char* name;
  // A shell command writing the input to the file named by $IN.
  std::string command;
};

std::string MakeWav(const std::string& options) {
  return std::string(VANDRUSK_MAKEWAV) + " " + options + " \"$IN\"";
}

std::string Ffmpeg(const std::string& options) {
  return "ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=frequency=440:duration=1 " + options +
         " \"$IN\"";
}

TEST(SoxDifferentialTest, SameBytesAsSox) {
  // Missing tools fail the test: it must not pass by doing nothing.
  ASSERT_EQ(wavetest::Shell("command -v sox >/dev/null"), 0) << "sox is needed";
  ASSERT_EQ(wavetest::Shell("command -v ffmpeg >/dev/null"), 0) << "ffmpeg is needed";

  const Input inputs[] = {
      {"canonical stereo 44100", MakeWav("")},
      {"canonical mono 8000", MakeWav("--channels 1 --rate 8000 --seconds 0.5")},
      {"ffmpeg default (LIST chunk)", Ffmpeg("-ac 2 -ar 44100")},
      {"ffmpeg mono (LIST chunk)", Ffmpeg("-ac 1 -ar 22050")},
      {"LIST chunk", MakeWav("--chunk LIST:26 --seconds 0.3")},
      {"fact chunk", MakeWav("--chunk fact:4 --seconds 0.3")},
      {"JUNK before fmt", MakeWav("--chunk-first JUNK:28 --seconds 0.3")},
      {"bext before fmt", MakeWav("--chunk-first bext:602 --seconds 0.3")},
      {"18-byte fmt chunk", MakeWav("--fmt-size 18 --seconds 0.3")},
      {"odd LIST chunk with its pad", MakeWav("--chunk LIST:27 --seconds 0.3")},
      {"chunks after the data",
       MakeWav("--chunk-after LIST:40 --chunk-after JUNK:10 --seconds 0.3")},
      {"everything at once",
       MakeWav("--chunk-first JUNK:28 --fmt-size 18 --chunk fact:4 --chunk LIST:30 "
               "--chunk-after JUNK:6 --seconds 0.3")},
  };
  TempDir dir;
  const std::string in = dir.File("in.wav");
  const std::string ours = dir.File("ours.wav");
  const std::string theirs = dir.File("sox.wav");
  for (const Input& input : inputs) {
    ASSERT_EQ(wavetest::Shell("IN='" + in + "'; rm -f \"$IN\"; " + input.command), 0) << input.name;
    for (const int32_t rate : {8000, 22050, 48000, 96000}) {
      SCOPED_TRACE(testing::Message() << input.name << ", rate " << rate);
      ASSERT_EQ(
          wavetest::Shell("sox -r " + std::to_string(rate) + " '" + in + "' '" + theirs + "'"), 0);
      InputFault fault = InputFault::kNoFault;
      const WaveHeaderFields fields = ReadAsTheDialogue(in, &fault);
      ASSERT_EQ(fault, InputFault::kNoFault);
      std::remove(ours.c_str());
      ASSERT_TRUE(WriteOutputFile(in, ours, fields, rate));
      const std::vector<uint8_t> expected = ReadWholeFile(theirs);
      ASSERT_GT(expected.size(), 44u);
      EXPECT_TRUE(ReadWholeFile(ours) == expected);
    }
  }
}

}  // namespace
