// The wave core alone, as a front end other than the dialogue uses it: a
// file's layout read through File and ParseWaveLayout, its rate changed by
// PatchRateFields. Linked with vandrusk_wave only (no FileChannel, no
// fileError).

#include <string>

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "support/wave_bytes.h"
#include "support/wave_layout.h"
#include "wave/file.h"
#include "wave/rate_fields.h"

namespace {

using namespace wavebytes;

// Each case builds a file, patches its rate through one open File, then compares the whole file
// with a copy of the original bytes changed in memory, so a stray write anywhere fails.
TEST(RatePatchCoreTest, WalkedFileGetsNewRateFieldsAndNothingElse) {
  struct Case {
    const char* name;
    WaveFile wave;
  };
  // The layouts put the fmt body at different offsets or surround it with other chunks, so the
  // offset has to come from the parsed layout.
  const Case cases[] = {
      {"canonical", {.sampleBytes = 400}},
      {"LIST before the data",
       {.chunksBeforeData = {PatternChunk("LIST", 26)}, .sampleBytes = 400}},
      {"data before fmt", {.dataBeforeFmt = true, .sampleBytes = 400}},
      {"bext first, odd chunk without pad",
       {.chunksBeforeFmt = {PatternChunk("bext", 60)},
        .chunksBeforeData = {{.id = "fact", .body = Bytes(5, 1), .pad = false}},
        .sampleBytes = 400}},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.File("in.wav");
    const Bytes original = WaveBytes(c.wave);
    WriteWholeFile(path, original);

    File file;
    OpenOptions options;
    options.access = OpenOptions::Access::kReadWrite;
    options.exclusive = true;
    ASSERT_TRUE(file.Open(path, options).ok());
    uint64_t size = 0;
    ASSERT_TRUE(file.Size(&size).ok());
    WaveLayout layout;
    // The lambda holds file by reference, so file must stay open while ParseWaveLayout reads
    // through it.
    const ReadAtFunction readAt = [&file](uint64_t offset, void* into, size_t n, size_t* got) {
      return file.ReadAt(offset, into, n, got);
    };
    ASSERT_TRUE(ParseWaveLayout(size, readAt, ParseOptions{}, &layout));
    ASSERT_TRUE(layout.fmt.has_value());
    const auto fmtBody = static_cast<size_t>(layout.chunks[*layout.fmt].bodyOffset);
    // The parsed offset is checked against the builder's own, because the expected bytes below are
    // placed with it too.
    EXPECT_EQ(fmtBody, WaveOffsets(c.wave).fmtBody);

    // 22050 * 4 = 88200 bytes per second, the second field.
    ASSERT_TRUE(PatchRateFields(file, fmtBody, 22050, 22050 * 4).ok());
    // The opening was exclusive, so it ends before the path is read again.
    ASSERT_TRUE(file.Close().ok());
    Bytes expected = Patched(original, fmtBody + kRateFieldsInFmt, 22050);
    // The byte rate sits directly after the 4-byte sample rate.
    Poke(expected, fmtBody + kRateFieldsInFmt + 4, 22050 * 4);
    EXPECT_EQ(ReadWholeFile(path), expected);
  }
}

TEST(RatePatchCoreTest, ReadOnlyOpeningRefusesThePatch) {
  TempDir dir;
  const std::string path = dir.File("in.wav");
  const Bytes original = WaveBytes({.sampleBytes = 4});
  WriteWholeFile(path, original);
  File file;
  ASSERT_TRUE(file.Open(path, OpenOptions{}).ok());  // read access alone
  // 20 is where a canonical file's fmt body starts: 12 bytes of RIFF header, then 8 of chunk
  // header.
  EXPECT_EQ(PatchRateFields(file, 20, 8000, 32000).kind, FailureKind::kAccessDenied);
  file.Close();
  EXPECT_EQ(ReadWholeFile(path), original);
}

TEST(RatePatchCoreTest, EncodesLittleEndian) {
  unsigned char out[8];
  // The first value has four different bytes, so any wrong order shows; the second has its top bit
  // set.
  EncodeRateFields(0x11223344u, 0xFFFFFFFEu, out);
  EXPECT_EQ(Bytes(out, out + 8), (Bytes{0x44, 0x33, 0x22, 0x11, 0xFE, 0xFF, 0xFF, 0xFF}));
}

}  // namespace
