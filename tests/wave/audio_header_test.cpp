// ReadAudioHeader over bytes in memory: what it finds in the RIFF family,
// why it refuses a file, where the rate is stated, and what a file of very
// many chunks costs it (reads and heap bytes, counted, not timed).

#include "wave/audio_header.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "heap_meter.h"
#include "support/wave_bytes.h"

namespace {

using namespace wavebytes;

// Reads from `bytes`, counting the calls.
struct CountedReads {
  const Bytes& bytes;
  size_t calls = 0;

  ReadAtFunction Function() {
    return [this](uint64_t offset, void* into, size_t n, size_t* got) {
      ++calls;
      *got = 0;
      if (offset >= bytes.size()) return true;
      *got = std::min<size_t>(n, bytes.size() - static_cast<size_t>(offset));
      std::memcpy(into, bytes.data() + offset, *got);
      return true;
    };
  }
};

AudioHeader Read(const Bytes& bytes) {
  CountedReads reads{bytes};
  AudioHeader header;
  EXPECT_TRUE(ReadAudioHeader(bytes.size(), reads.Function(), HeaderOptions{}, &header));
  return header;
}

// `count` empty JUNK chunks before the fmt and data chunks: every reader
// must walk them all.
Bytes ManyEmptyChunks(size_t count) {
  WaveFile wave{.sampleBytes = 40};
  const Bytes plain = WaveBytes(wave);
  Bytes bytes(plain.begin(), plain.begin() + 12);
  bytes.reserve(plain.size() + 8 * count);
  const uint8_t junk[8] = {'J', 'U', 'N', 'K', 0, 0, 0, 0};
  for (size_t i = 0; i < count; ++i) bytes.insert(bytes.end(), junk, junk + 8);
  bytes.insert(bytes.end(), plain.begin() + 12, plain.end());
  return bytes;
}

TEST(AudioHeaderTest, ManyChunksCostAReadPerWindowAndNoMemoryPerChunk) {
  constexpr size_t kChunks = 200000;  // 1.6 MB of chunk headers
  const Bytes bytes = ManyEmptyChunks(kChunks);
  CountedReads reads{bytes};
  AudioHeader header;
  const HeapMeter meter;
  ASSERT_TRUE(ReadAudioHeader(bytes.size(), reads.Function(), HeaderOptions{}, &header));
  const size_t peak = meter.PeakBytes();

  ASSERT_TRUE(header.ok()) << header.reason;
  EXPECT_EQ(header.format.bodyOffset, 12 + 8 * kChunks + 8);
  EXPECT_EQ(header.dataBytes, 40u);
  EXPECT_EQ(header.frames, 10u);
  // One read per 64 KiB window, and a few for the header and the fmt body.
  EXPECT_LE(reads.calls, bytes.size() / ChunkReads::kCapacity + 4);
  // The window and the list of statements; nothing that grows with the
  // chunks (a list of them would take megabytes).
  EXPECT_LT(peak, ChunkReads::kCapacity + 4096);
}

TEST(AudioHeaderTest, RiffFamilyFindsFormatDataAndStatements) {
  struct Case {
    const char* name;
    WaveFile wave;
    std::string container;
    uint64_t dataBytes;
  };
  const Case cases[] = {
      {"canonical", {.sampleBytes = 400}, "RIFF", 400},
      {"data before fmt", {.dataBeforeFmt = true, .sampleBytes = 400}, "RIFF", 400},
      {"unknown size runs to the end", {.dataSize = kUnknownSize, .sampleBytes = 400}, "RIFF", 400},
      {"stated size beyond the file", {.dataSize = 4000, .sampleBytes = 400}, "RIFF", 400},
      {"RF64 sized by ds64", {.containerId = "RF64", .sampleBytes = 400}, "RF64", 400},
      {"RF64 ds64 states less than follows",
       {.containerId = "RF64", .sampleBytes = 400, .ds64 = {.dataSize = 100}},
       "RF64",
       100},
      {"BW64", {.containerId = "BW64", .sampleBytes = 400}, "BW64", 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const AudioHeader header = Read(WaveBytes(c.wave));
    ASSERT_TRUE(header.ok()) << header.reason;
    EXPECT_EQ(ContainerName(header.container), c.container);
    EXPECT_EQ(header.decoded.codec, Codec::kPcm);
    EXPECT_EQ(header.decoded.sampleRate, 44100);
    EXPECT_EQ(header.dataOffset, WaveOffsets(c.wave).dataBody);
    EXPECT_EQ(header.dataBytes, c.dataBytes);
    EXPECT_EQ(header.frames, c.dataBytes / 4);
    ASSERT_EQ(header.statements.size(), 1u);
    EXPECT_EQ(header.statements[0].where, RatePlace::kFmt);
    EXPECT_EQ(header.statements[0].offset, WaveOffsets(c.wave).fmtBody + 4);
  }
}

TEST(AudioHeaderTest, FirstIxmlAndSmplAreRecordedWhereverTheyStand) {
  const WaveFile wave{.chunksBeforeFmt = {PatternChunk("iXML", 31)},
                      .sampleBytes = 40,
                      .chunksAfterData = {PatternChunk("smpl", 36), PatternChunk("iXML", 8)}};
  const Bytes bytes = WaveBytes(wave);
  const AudioHeader header = Read(bytes);
  ASSERT_TRUE(header.ok()) << header.reason;
  ASSERT_EQ(header.statements.size(), 3u);
  const RateStatement& ixml = header.statements[1];
  EXPECT_EQ(ixml.where, RatePlace::kIxml);
  EXPECT_EQ(ixml.offset, 12u + 8u);
  EXPECT_EQ(ixml.length, 31u);
  EXPECT_FALSE(ixml.decoded);
  const RateStatement& smpl = header.statements[2];
  EXPECT_EQ(smpl.where, RatePlace::kSmpl);
  EXPECT_EQ(smpl.length, 36u);
  EXPECT_EQ(std::memcmp(bytes.data() + smpl.offset - 8, "smpl", 4), 0);
}

TEST(AudioHeaderTest, RefusalsSayWhy) {
  struct Case {
    const char* name;
    Bytes bytes;
    HeaderFault fault;
    std::string reason;
  };
  const Case cases[] = {
      {"text", Bytes(100, 'x'), HeaderFault::kNotAudio, "not a WAVE, AIFF or CAF file"},
      {"RIFF of another form", WaveBytes({.formType = "AVI "}), HeaderFault::kNotAudio,
       "not a WAVE, AIFF or CAF file"},
      {"no fmt", Slice(WaveBytes({}), 0, 12), HeaderFault::kNoFormat, "no fmt chunk"},
      {"fmt of 14 bytes", WaveBytes({.fmtSize = 14}), HeaderFault::kFormatTooShort,
       "fmt chunk shorter than 16 bytes"},
      {"fmt cut off", WaveBytes({.fmtSize = 30, .dataChunk = false, .keepBytes = 40}),
       HeaderFault::kFormatCutOff, "fmt chunk cut off by the end of the file"},
      {"EXTENSIBLE in 30 bytes", WaveBytes({.formatTag = kExtensible, .fmtSize = 30}),
       HeaderFault::kExtensibleTooShort, "EXTENSIBLE fmt chunk shorter than 40 bytes"},
      {"MPEG layer 3", WaveBytes({.formatTag = 0x55, .fmtSize = 30}), HeaderFault::kUnsupportedCodec,
       "unsupported format 0x0055 (MPEG audio): the data states its own rate"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const AudioHeader header = Read(c.bytes);
    EXPECT_EQ(header.fault, c.fault);
    EXPECT_EQ(header.reason, c.reason);
  }
}

TEST(AudioHeaderTest, ReadFailureIsReported) {
  const Bytes bytes = WaveBytes({.sampleBytes = 40});
  const ReadAtFunction failing = [](uint64_t, void*, size_t, size_t* got) {
    *got = 0;
    return false;
  };
  AudioHeader header;
  EXPECT_FALSE(ReadAudioHeader(bytes.size(), failing, HeaderOptions{}, &header));
}

}  // namespace
