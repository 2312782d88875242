// The files of the WAVE byte builder as another reader sees them: ffprobe
// names the format, rate, channels, sample width and frames, and ffmpeg
// copies out the sample bytes, which must be the ones the builder put in.
// Every other suite trusts these files to be what they claim.

#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "support/wave_bytes.h"

namespace {

using namespace wavebytes;

int Shell(const std::string& command) {
  const int status = std::system(command.c_str());
  return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(WaveBytesFfmpegTest, FfmpegReadsWhatTheBuilderDescribes) {
  // A missing tool fails the test: it must not pass by reading nothing.
  ASSERT_EQ(Shell("command -v ffprobe >/dev/null && command -v ffmpeg >/dev/null"), 0)
      << "ffmpeg is needed";
  struct Case {
    const char* name;
    WaveFile wave;
    const char* probed;  // codec|rate|channels|bits|frames
    const char* raw;     // ffmpeg's raw format of the samples
  };
  const Case cases[] = {
      {"canonical", {.sampleBytes = 4000}, "pcm_s16le|44100|2|16|1000", "s16le"},
      {"mono 8-bit, odd data with its pad",
       {.channels = 1, .rate = 8000, .bits = 8, .sampleBytes = 401},
       "pcm_u8|8000|1|8|401",
       "u8"},
      {"float 32-bit",
       {.formatTag = kFloat, .rate = 96000, .bits = 32, .fmtSize = 18, .sampleBytes = 800},
       "pcm_f32le|96000|2|32|100",
       "f32le"},
      {"EXTENSIBLE PCM 24-bit 6 channels",
       {.formatTag = kExtensible,
        .channels = 6,
        .rate = 48000,
        .bits = 24,
        .channelMask = 0x3F,
        .sampleBytes = 1800},
       "pcm_s24le|48000|6|24|100",
       "s24le"},
      {"EXTENSIBLE float",
       {.formatTag = kExtensible,
        .rate = 22050,
        .bits = 32,
        .channelMask = 3,
        .subFormat = SubFormat(kFloat),
        .sampleBytes = 800},
       "pcm_f32le|22050|2|32|100",
       "f32le"},
      {"bext, odd LIST and 18-byte fmt, JUNK after the data",
       {.chunksBeforeFmt = {{.id = "bext", .body = Bytes(602, 0)}},
        .rate = 8000,
        .fmtSize = 18,
        .chunksBeforeData = {{.id = "LIST", .body = Bytes(27, 'x')}},
        .sampleBytes = 400,
        .chunksAfterData = {{.id = "JUNK", .body = Bytes(5, 0)}}},
       "pcm_s16le|8000|2|16|100",
       "s16le"},
      {"RF64 with ds64",
       {.containerId = "RF64", .channels = 1, .rate = 22050, .sampleBytes = 1000},
       "pcm_s16le|22050|1|16|500",
       "s16le"},
      {"BW64 with ds64",
       {.containerId = "BW64", .rate = 32000, .sampleBytes = 1000},
       "pcm_s16le|32000|2|16|250",
       "s16le"},
  };
  TempDir dir;
  const std::string in = dir.File("in.wav");
  const std::string probed = dir.File("probed");
  const std::string raw = dir.File("samples.raw");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes file = WaveBytes(c.wave);
    WriteWholeFile(in, file);
    ASSERT_EQ(Shell("ffprobe -v error -show_entries stream=codec_name,sample_rate,channels,"
                    "bits_per_sample,duration_ts -of compact=p=0:nk=1 '" +
                    in + "' > '" + probed + "'"),
              0);
    const Bytes text = ReadWholeFile(probed);
    EXPECT_EQ(std::string(text.begin(), text.end()), std::string(c.probed) + "\n");
    ASSERT_EQ(Shell("ffmpeg -nostdin -v error -y -i '" + in + "' -c:a copy -f " + c.raw + " '" +
                    raw + "'"),
              0);
    const size_t dataBody = WaveOffsets(c.wave).dataBody;
    EXPECT_TRUE(ReadWholeFile(raw) == Slice(file, dataBody, *c.wave.sampleBytes));
  }
}

}  // namespace
