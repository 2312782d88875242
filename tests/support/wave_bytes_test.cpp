// The WAVE byte builder that every other suite builds its inputs with: a
// mistake here would turn their fixtures into other files than they claim,
// so its layouts are checked against bytes written out by hand.

#include "support/wave_bytes.h"

#include <gtest/gtest.h>

namespace {

using namespace wavebytes;

TEST(WaveBytesTest, DefaultIsTheCanonicalStereoFile) {
  const Bytes expected = {
      'R',  'I',  'F',  'F',  0x2C, 0x00, 0x00, 0x00, 'W', 'A', 'V', 'E',  // RIFF size 36 + 8
      'f',  'm',  't',  ' ',  0x10, 0x00, 0x00, 0x00,                      // fmt size 16
      0x01, 0x00, 0x02, 0x00, 0x44, 0xAC, 0x00, 0x00,                      // PCM, 2 ch, 44100 Hz
      0x10, 0xB1, 0x02, 0x00, 0x04, 0x00, 0x10, 0x00,  // 176400 B/s, align 4, 16 bits
      'd',  'a',  't',  'a',  0x08, 0x00, 0x00, 0x00,  // data size 8
      0,    7,    14,   21,   28,   35,   42,   49};   // SamplePattern(8)
  EXPECT_EQ(WaveBytes({.sampleBytes = 8}), expected);
  EXPECT_EQ(CanonicalHeader(2, 44100, 8, 4), Bytes(expected.begin(), expected.begin() + 44));
  const Offsets at = WaveOffsets({.sampleBytes = 8});
  EXPECT_EQ(at.fmtBody, 20u);
  EXPECT_EQ(at.dataBody, 44u);
  EXPECT_EQ(at.ds64Body, 0u);
}

TEST(WaveBytesTest, FmtFields) {
  // Mono 24-bit at 8000 Hz: block align 3, byte rate 24000; a channel count
  // with a high byte is stored whole.
  const Bytes mono24 = WaveBytes({.channels = 0x0101, .rate = 8000, .blockAlign = 3, .bits = 24});
  EXPECT_EQ(Slice(mono24, 20, 16), (Bytes{0x01, 0x00, 0x01, 0x01, 0x40, 0x1F, 0x00, 0x00, 0xC0,
                                          0x5D, 0x00, 0x00, 0x03, 0x00, 0x18, 0x00}));
  // Derived fields follow the stated ones; given ones win.
  const Bytes stated = WaveBytes({.formatTag = kFloat, .channels = 6, .rate = 48000, .bits = 32});
  EXPECT_EQ(Get16(stated, 20), 3u);
  EXPECT_EQ(Get16(stated, 32), 24u);
  EXPECT_EQ(Get32(stated, 28), 1152000u);
  EXPECT_EQ(Get32(WaveBytes({.byteRate = 7}), 28), 7u);
  // The byte rate wraps at 32 bits as the field does.
  EXPECT_EQ(Get32(WaveBytes({.rate = 0x7FFFFFFF, .blockAlign = 32767}), 28), 0x7FFF8001u);
  // 18 bytes: a cbSize of 0 after the 16, and the data 2 bytes later.
  const Bytes fmt18 = WaveBytes({.fmtSize = 18, .sampleBytes = 4});
  EXPECT_EQ(Get32(fmt18, 16), 18u);
  EXPECT_EQ(Get16(fmt18, 36), 0u);
  EXPECT_EQ(Slice(fmt18, 38, 4), (Bytes{'d', 'a', 't', 'a'}));
  EXPECT_EQ(WaveOffsets({.fmtSize = 18}).dataBody, 46u);
  // 14 bytes: the body cut before the sample width.
  const Bytes fmt14 = WaveBytes({.fmtSize = 14});
  EXPECT_EQ(Get32(fmt14, 16), 14u);
  EXPECT_EQ(Slice(fmt14, 34, 4), (Bytes{'d', 'a', 't', 'a'}));
}

TEST(WaveBytesTest, ExtensibleFmtChunk) {
  const WaveFile wave{.formatTag = kExtensible,
                      .channels = 6,
                      .rate = 48000,
                      .bits = 24,
                      .channelMask = 0x3F,
                      .subFormat = SubFormat(kFloat)};
  const Bytes b = WaveBytes(wave);
  EXPECT_EQ(Get32(b, 16), 40u);
  EXPECT_EQ(Get16(b, 20), 0xFFFEu);
  EXPECT_EQ(Get16(b, 32), 18u);  // 6 x 3 bytes
  EXPECT_EQ(Get16(b, 36), 22u);  // cbSize
  EXPECT_EQ(Get16(b, 38), 24u);  // valid bits
  EXPECT_EQ(Get32(b, 40), 0x3Fu);
  // KSDATAFORMAT_SUBTYPE_IEEE_FLOAT as the file holds it.
  EXPECT_EQ(Slice(b, 44, 16), (Bytes{0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00,
                                     0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}));
  EXPECT_EQ(WaveOffsets(wave).dataBody, 68u);
  // Shorter than 40: cut there.
  WaveFile cut = wave;
  cut.fmtSize = 24;
  EXPECT_EQ(Slice(WaveBytes(cut), 44, 4), (Bytes{'d', 'a', 't', 'a'}));
}

TEST(WaveBytesTest, ChunksAndPadBytes) {
  struct Case {
    const char* name;
    WaveFile wave;
    size_t fmtBody;
    size_t dataBody;
    size_t length;
    uint32_t riffSize;
  };
  const Case cases[] = {
      {"odd chunk with its pad",
       {.chunksBeforeData = {{.id = "JUNK", .body = Bytes(25, 0xAA)}}, .sampleBytes = 6},
       20,
       78,
       84,
       76},
      {"odd chunk without its pad",
       {.chunksBeforeData = {{.id = "JUNK", .body = Bytes(25, 0xAA), .pad = false}},
        .sampleBytes = 6},
       20,
       77,
       83,
       75},
      {"chunk before fmt",
       {.chunksBeforeFmt = {{.id = "bext", .body = Bytes(60, 0)}}},
       88,
       112,
       112,
       104},
      {"data before fmt", {.dataBeforeFmt = true, .sampleBytes = 4}, 32, 20, 48, 40},
      {"odd data with its pad before a LIST",
       {.sampleBytes = 3, .chunksAfterData = {{.id = "LIST", .body = Bytes(4, 'l')}}},
       20,
       44,
       60,
       52},
      {"odd data without its pad",
       {.sampleBytes = 3,
        .dataPad = false,
        .chunksAfterData = {{.id = "LIST", .body = Bytes(4, 'l')}}},
       20,
       44,
       59,
       51},
      // The RIFF size counts what the sizes state, not what follows.
      {"data size overstated", {.dataSize = 1000, .sampleBytes = 10}, 20, 44, 54, 1036},
      {"stated chunk size",
       {.chunksAfterData = {{.id = "JUNK", .body = {}, .statedSize = 0xFFFFFFF0}}},
       20,
       44,
       52,
       0xFFFFFFF0u + 44u},
      {"data size unknown", {.dataSize = kUnknownSize, .sampleBytes = 6}, 20, 44, 50, kUnknownSize},
      {"no data chunk", {.dataChunk = false}, 20, 0, 36, 28},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes b = WaveBytes(c.wave);
    const Offsets at = WaveOffsets(c.wave);
    EXPECT_EQ(at.fmtBody, c.fmtBody);
    EXPECT_EQ(at.dataBody, c.dataBody);
    EXPECT_EQ(b.size(), c.length);
    EXPECT_EQ(Get32(b, 4), c.riffSize);
    EXPECT_EQ(Slice(b, c.fmtBody - 8, 4), (Bytes{'f', 'm', 't', ' '}));
    if (c.dataBody != 0) {
      EXPECT_EQ(Slice(b, c.dataBody - 8, 4), (Bytes{'d', 'a', 't', 'a'}));
    }
  }
  // A pad byte is a zero.
  EXPECT_EQ(WaveBytes({.chunksBeforeData = {{.id = "JUNK", .body = Bytes(25, 0xAA)}}}).at(69), 0);
}

TEST(WaveBytesTest, SampleBytesAndCuts) {
  EXPECT_EQ(Slice(WaveBytes({.dataSize = 6}), 44, 100), SamplePattern(6));
  EXPECT_EQ(Slice(WaveBytes({.samples = Bytes{9, 8, 7}}), 40, 100),
            (Bytes{3, 0, 0, 0, 9, 8, 7, 0}));
  EXPECT_EQ(WaveBytes({.dataSize = kUnknownSize}).size(), 44u);
  EXPECT_EQ(WaveBytes({.sampleBytes = 100, .keepBytes = 30}),
            Slice(WaveBytes({.sampleBytes = 100}), 0, 30));
  // Seeds give other bytes, and the same seed the same ones.
  EXPECT_NE(Pattern(64, 1), Pattern(64, 2));
  EXPECT_EQ(Pattern(64, 5), Pattern(64, 5));
}

TEST(WaveBytesTest, Rf64WithDs64) {
  const WaveFile wave{.containerId = "RF64",
                      .channels = 1,
                      .sampleBytes = 10,
                      .ds64 = {.table = {{.id = "LIST", .size = 0x100000000ull}}}};
  const Bytes b = WaveBytes(wave);
  const Offsets at = WaveOffsets(wave);
  EXPECT_EQ(Slice(b, 0, 4), (Bytes{'R', 'F', '6', '4'}));
  EXPECT_EQ(Get32(b, 4), kUnknownSize);
  EXPECT_EQ(Slice(b, 12, 4), (Bytes{'d', 's', '6', '4'}));
  EXPECT_EQ(Get32(b, 16), 40u);  // 28 bytes and one table entry
  EXPECT_EQ(at.ds64Body, 20u);
  EXPECT_EQ(Get64(b, 20), b.size() - 8);
  EXPECT_EQ(Get64(b, 28), 10u);
  EXPECT_EQ(Get64(b, 36), 5u);  // 10 bytes of mono 16-bit
  EXPECT_EQ(Get32(b, 44), 1u);
  EXPECT_EQ(Slice(b, 48, 4), (Bytes{'L', 'I', 'S', 'T'}));
  EXPECT_EQ(Get64(b, 52), 0x100000000ull);
  EXPECT_EQ(at.fmtBody, 68u);
  EXPECT_EQ(at.dataBody, 92u);
  EXPECT_EQ(Get32(b, 88), kUnknownSize);
  // Every size given: stated as given.
  const Bytes given = WaveBytes({.containerId = "BW64",
                                 .sampleBytes = 4,
                                 .ds64 = {.riffSize = 1, .dataSize = 2, .sampleCount = 3}});
  EXPECT_EQ(Get64(given, 20), 1u);
  EXPECT_EQ(Get64(given, 28), 2u);
  EXPECT_EQ(Get64(given, 36), 3u);
  EXPECT_EQ(Get32(given, 16), 28u);
  // Without its ds64 chunk, fmt comes first.
  EXPECT_EQ(WaveOffsets({.containerId = "RF64", .ds64Chunk = false}).fmtBody, 20u);
}

}  // namespace
