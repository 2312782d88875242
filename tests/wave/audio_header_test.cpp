// ReadAudioHeader over bytes in memory: what it finds in the RIFF family,
// why it refuses a file, where the rate is stated, and what a file of very
// many chunks costs it (reads and heap bytes, counted, not timed).

#include "wave/audio_header.h"
#include "wave/header_rate.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "heap_meter.h"
#include "support/temp_dir.h"
#include "support/wave_bytes.h"
#include "wave/file.h"

namespace {

using namespace wavebytes;

// Reads from `bytes`, counting the calls.
struct CountedReads {
  // Held by reference, and the function made below captures `this`: both the bytes and the
  // CountedReads must outlive every call of that function.
  const Bytes& bytes;
  size_t calls = 0;

  ReadAtFunction Function() {
    // Keeps the contract the reader relies on: a short count in `*got`, not a failed Status, tells
    // it where the file ends.
    return [this](uint64_t offset, void* into, size_t n, size_t* got) {
      ++calls;
      *got = 0;
      // A read at or past the end succeeds with nothing read. The check also keeps the subtraction
      // below from wrapping.
      if (offset >= bytes.size()) return Status::Ok();
      *got = std::min<size_t>(n, bytes.size() - static_cast<size_t>(offset));
      std::memcpy(into, bytes.data() + offset, *got);
      return Status::Ok();
    };
  }
};

// A refused file still gives an ok Status here, with the cause in `fault` and `reason`; the Status
// fails when a read does. That is why the tests of malformed files can use this helper too, while
// the test of a failing source calls ReadAudioHeader itself. EXPECT and not ASSERT, since ASSERT
// needs a function that returns void.
AudioHeader Read(const Bytes& bytes) {
  CountedReads reads{bytes};
  AudioHeader header;
  EXPECT_TRUE(ReadAudioHeader(bytes.size(), reads.Function(), HeaderOptions{}, &header).ok());
  return header;
}

// `count` empty JUNK chunks before the fmt and data chunks: every reader
// must walk them all.
Bytes ManyEmptyChunks(size_t count) {
  // The first 12 bytes are the container id, its size and the form type. They are copied
  // unchanged, so the container's size field does not grow with the chunks put in after it, and
  // the walk has to go by the size of the file passed to the reader.
  WaveFile wave{.sampleBytes = 40};
  const Bytes plain = WaveBytes(wave);
  Bytes bytes(plain.begin(), plain.begin() + 12);
  bytes.reserve(plain.size() + 8 * count);
  const uint8_t junk[8] = {'J', 'U', 'N', 'K', 0, 0, 0, 0};
  for (size_t i = 0; i < count; ++i) bytes.insert(bytes.end(), junk, junk + 8);
  bytes.insert(bytes.end(), plain.begin() + 12, plain.end());
  return bytes;
}

// The file has 12 + 1600000 + 24 + 48 = 1600084 bytes. With windows of 65536 bytes that is 24
// whole windows, so at most 28 reads are allowed; a read for each chunk would make 200000.
TEST(AudioHeaderTest, ManyChunksCostAReadPerWindowAndNoMemoryPerChunk) {
  constexpr size_t kChunks = 200000;  // 1.6 MB of chunk headers
  const Bytes bytes = ManyEmptyChunks(kChunks);
  CountedReads reads{bytes};
  AudioHeader header;
  // Made after the file's bytes and the counter, and read straight after the call, so that the 1.6
  // MB of the test's own file do not count as memory of the reader.
  const HeapMeter meter;
  ASSERT_TRUE(ReadAudioHeader(bytes.size(), reads.Function(), HeaderOptions{}, &header).ok());
  const size_t peak = meter.PeakBytes();

  ASSERT_TRUE(header.ok()) << header.reason;
  // The fmt body comes after the container's 12 bytes, all the JUNK headers and its own 8-byte
  // header: 12 + 1600000 + 8 = 1600020. A walk that loses count at the edge of a window would miss
  // it.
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
    // A std::string, so that EXPECT_EQ below compares the text and not two pointers.
    std::string container;
    uint64_t dataBytes;
  };
  // Every file has 400 sample bytes; what varies is how their number is stated. A RIFF size of
  // 4000 is cut down to the 400 bytes that are there. A ds64 size of 100 is believed although 400
  // bytes follow, which gives 100 / 4 = 25 frames. Where a case leaves the ds64 size out, the
  // expected 400 shows that WaveBytes fills in the true one.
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
    // WaveOffsets derives the place from the description of the file, not from the reader's
    // result, so the two are independent of each other.
    EXPECT_EQ(header.dataOffset, WaveOffsets(c.wave).dataBody);
    EXPECT_EQ(header.dataBytes, c.dataBytes);
    EXPECT_EQ(header.frames, c.dataBytes / 4);
    ASSERT_EQ(header.statementPlaces.size(), 1u);
    EXPECT_EQ(header.statementPlaces[0].where, RatePlace::kFmt);
    // In the fmt body the rate comes after the 2-byte format tag and the 2-byte channel count,
    // hence + 4.
    EXPECT_EQ(header.statementPlaces[0].offset, WaveOffsets(c.wave).fmtBody + 4);
  }
}

TEST(AudioHeaderTest, FirstIxmlAndSmplAreRecordedWhereverTheyStand) {
  // Two iXML chunks, one before the fmt chunk and one at the end. Three places are expected, not
  // four: the later iXML of 8 bytes is dropped, and the length of 31 checked below tells which one
  // was kept.
  const WaveFile wave{.chunksBeforeFmt = {PatternChunk("iXML", 31)},
                      .sampleBytes = 40,
                      .chunksAfterData = {PatternChunk("smpl", 36), PatternChunk("iXML", 8)}};
  const Bytes bytes = WaveBytes(wave);
  const AudioHeader header = Read(bytes);
  ASSERT_TRUE(header.ok()) << header.reason;
  ASSERT_EQ(header.statementPlaces.size(), 3u);
  // Index 1 although this chunk stands before the fmt chunk in the file: the format's own
  // statement comes first in the list, and the others follow in file order.
  const StatementPlace& ixml = header.statementPlaces[1];
  EXPECT_EQ(ixml.where, RatePlace::kIxml);
  // The offset is that of the chunk's body: 12 bytes of container header, then the 8 bytes of the
  // chunk's own header.
  EXPECT_EQ(ixml.offset, 12u + 8u);
  EXPECT_EQ(ixml.length, 31u);
  // ReadAudioHeader only notes where this chunk lies; the rate in its text is not decoded yet, so
  // a caller must look at `decoded` before using the rate of such a place.
  EXPECT_FALSE(ixml.decoded);
  const StatementPlace& smpl = header.statementPlaces[2];
  EXPECT_EQ(smpl.where, RatePlace::kSmpl);
  EXPECT_EQ(smpl.length, 36u);
  // Checked against the file itself: the 8 bytes before a body are its chunk header, which starts
  // with the id. This holds without adding up the sizes and pad bytes in between.
  EXPECT_EQ(std::memcmp(bytes.data() + smpl.offset - 8, "smpl", 4), 0);
}

TEST(AudioHeaderTest, WideFilesFindTheStatementsAfterTheirData) {
  // The data's size field holds 0xFFFFFFFF: the walk steps by ds64's size,
  // and by its table for another chunk stated so.
  struct Case {
    const char* name;
    WaveFile wave;
  };
  // The 401 sample bytes of the first case need a pad byte, so stepping by ds64's size alone would
  // land one byte short. In the last case the iXML header states 0xFFFFFFFF as well, and the 31
  // can only come from the table in ds64.
  const Case cases[] = {
      {"RF64",
       {.containerId = "RF64",
        .sampleBytes = 401,
        .chunksAfterData = {PatternChunk("iXML", 31), PatternChunk("smpl", 36)}}},
      {"BW64",
       {.containerId = "BW64",
        .sampleBytes = 400,
        .chunksAfterData = {PatternChunk("iXML", 31), PatternChunk("smpl", 36)}}},
      {"RF64, iXML sized by the table",
       {.containerId = "RF64",
        .sampleBytes = 400,
        .chunksAfterData = {{.id = "iXML", .body = Pattern(31), .statedSize = kUnknownSize},
                            PatternChunk("smpl", 36)},
        .ds64 = {.table = {{"iXML", 31}}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes bytes = WaveBytes(c.wave);
    const AudioHeader header = Read(bytes);
    ASSERT_TRUE(header.ok()) << header.reason;
    EXPECT_EQ(header.dataBytes, c.wave.sampleBytes);
    ASSERT_EQ(header.statementPlaces.size(), 3u);
    // The first byte after the data and its pad: 401 % 2 adds 1 for the odd size, 400 % 2 adds
    // nothing.
    const uint64_t after =
        WaveOffsets(c.wave).dataBody + *c.wave.sampleBytes + *c.wave.sampleBytes % 2;
    EXPECT_EQ(header.statementPlaces[1].where, RatePlace::kIxml);
    EXPECT_EQ(header.statementPlaces[1].offset, after + 8);
    EXPECT_EQ(header.statementPlaces[1].length, 31u);
    EXPECT_EQ(header.statementPlaces[2].where, RatePlace::kSmpl);
    // From the end of the data: the iXML header (8), its body (31), its pad byte (1) and the smpl
    // header (8), so 48 bytes on.
    EXPECT_EQ(header.statementPlaces[2].offset, after + 8 + 31 + 1 + 8);
    EXPECT_EQ(header.statementPlaces[2].length, 36u);
  }
}

// A 5 GiB RF64 file on disk, sparse: its header, then at data + 4 GiB (where
// a 32-bit step of 0xFFFFFFFF and a pad byte lands) a smpl chunk that is
// only sample bytes, and after the data a real smpl and iXML chunk. The
// walk finds the real ones and reads nothing inside the data: a few KiB in
// all, whatever the samples hold.
TEST(AudioHeaderTest, FiveGigabyteRf64IsWalkedByDs64WithoutReadingItsSamples) {
  // 5368709120 bytes, more than 32 bits can state. The shift is done on a uint64_t because 5 << 30
  // does not fit in an int.
  constexpr uint64_t kDataBytes = uint64_t{5} << 30;
  // `samples` is empty while ds64 states 5 GiB, so WaveBytes builds only what stands before the
  // samples. The assertion on the size of `head` makes sure of that, since the writes below are
  // placed relative to the data's body.
  const WaveFile wave{
      .containerId = "RF64", .rate = 48000, .samples = Bytes{}, .ds64 = {.dataSize = kDataBytes}};
  const Bytes head = WaveBytes(wave);
  const uint64_t dataBody = WaveOffsets(wave).dataBody;
  ASSERT_EQ(head.size(), dataBody);
  // Only the 8 bytes of a chunk header. A walk that trusted the 32-bit field would step 0xFFFFFFFF
  // + 1 pad = 4294967296 bytes, land here and take this for a smpl chunk of 36 bytes.
  Bytes fake = {'s', 'm', 'p', 'l'};
  Put32(fake, 36);
  Bytes tail;
  // Both bodies have an even size, so no pad byte is written: the tail is 8 + 36 + 8 + 20 = 72
  // bytes. An odd size here would need one.
  for (const Chunk& chunk : {PatternChunk("smpl", 36), PatternChunk("iXML", 20)}) {
    PutText(tail, chunk.id);
    Put32(tail, static_cast<uint32_t>(chunk.body.size()));
    tail = Concat(tail, chunk.body);
  }

  TempDir dir;
  const std::string path = dir.File("long.rf64");
  {
    // This File lives only in the inner block, so the one used for writing is gone before the path
    // is opened again for reading.
    File file;
    OpenOptions options;
    options.access = OpenOptions::Access::kReadWrite;
    options.existing = OpenOptions::Existing::kMustNotExist;
    ASSERT_TRUE(file.Open(path, options).ok());
    ASSERT_TRUE(file.WriteAt(0, head.data(), head.size()).ok());
    // Still 1 GiB before the end of the data, so whatever is found here lies among the samples.
    ASSERT_TRUE(file.WriteAt(dataBody + (uint64_t{1} << 32), fake.data(), fake.size()).ok());
    ASSERT_TRUE(file.WriteAt(dataBody + kDataBytes, tail.data(), tail.size()).ok());
  }
  File file;
  ASSERT_TRUE(file.Open(path, OpenOptions{}).ok());
  uint64_t size = 0;
  ASSERT_TRUE(file.Size(&size).ok());
  // The reader is given this size and cuts the data at it. Were the file shorter than planned, the
  // checks below would fail for a reason that has nothing to do with the walk.
  ASSERT_EQ(size, dataBody + kDataBytes + tail.size());

  struct Span {
    uint64_t offset;
    size_t n;
  };
  std::vector<Span> spans;
  // Notes each request before passing it on. What is kept is the number of bytes asked for, not
  // the number received, so an oversized request shows even if the file returns less.
  const ReadAtFunction readAt = [&](uint64_t offset, void* into, size_t n, size_t* got) {
    spans.push_back({offset, n});
    return file.ReadAt(offset, into, n, got);
  };
  AudioHeader header;
  ASSERT_TRUE(ReadAudioHeader(size, readAt, HeaderOptions{}, &header).ok());
  ASSERT_TRUE(header.ok()) << header.reason;
  EXPECT_EQ(header.dataBytes, kDataBytes);
  // 5368709120 / 4 = 1342177280 frames.
  EXPECT_EQ(header.frames, kDataBytes / 4);
  ASSERT_EQ(header.statementPlaces.size(), 3u);
  // Here smpl stands before iXML in the file, and so it does in the list: the order after the
  // first entry is that of the file, not one fixed by kind.
  EXPECT_EQ(header.statementPlaces[1].where, RatePlace::kSmpl);
  EXPECT_EQ(header.statementPlaces[1].offset, dataBody + kDataBytes + 8);
  EXPECT_EQ(header.statementPlaces[2].where, RatePlace::kIxml);
  // Past the smpl header (8), its body (36) and the iXML header (8).
  EXPECT_EQ(header.statementPlaces[2].offset, dataBody + kDataBytes + 8 + 36 + 8);

  // No read starts inside the data; a window fetched from before it (the
  // header, the fmt body) takes in its first bytes.
  size_t total = 0;
  for (const Span& span : spans) {
    SCOPED_TRACE(span.offset);
    EXPECT_TRUE(span.offset < dataBody || span.offset >= dataBody + kDataBytes);
    total += span.n;
  }
  // The header's window, the chunks after the data, the fmt body again.
  EXPECT_LE(total, 3 * ChunkReads::kFirstWindow);
}

TEST(AudioHeaderTest, RefusalsSayWhy) {
  struct Case {
    const char* name;
    // The whole file as bytes. Each case is built to fail for one reason, since the walk and the
    // checks on the format stop at the first they meet.
    Bytes bytes;
    HeaderFault fault;
    std::string reason;
  };
  // Sizes worth tracing: the fmt body starts at 20, so one of 30 bytes in a file cut to 40 has
  // only 20 of them. With the data first, 8 sample bytes end at 12 + 8 + 8 = 28, where the fmt
  // header begins, and its size field is at 32, the place Patched overwrites. The data chunk named
  // in the messages is at 12, right after the container's header.
  const Case cases[] = {
      {"text", Bytes(100, 'x'), HeaderFault::kNotAudio, "not a WAVE, AIFF, CAF, FLAC or Ogg file"},
      {"RIFF of another form", WaveBytes({.formType = "AVI "}), HeaderFault::kNotAudio,
       "not a WAVE, AIFF, CAF, FLAC or Ogg file"},
      {"no fmt", Slice(WaveBytes({}), 0, 12), HeaderFault::kNoFormat, "no fmt chunk"},
      {"fmt of 14 bytes", WaveBytes({.fmtSize = 14}), HeaderFault::kFormatTooShort,
       "fmt chunk shorter than 16 bytes"},
      {"fmt cut off", WaveBytes({.fmtSize = 30, .dataChunk = false, .keepBytes = 40}),
       HeaderFault::kFormatCutOff, "fmt chunk cut off by the end of the file"},
      {"EXTENSIBLE in 30 bytes", WaveBytes({.formatTag = kExtensible, .fmtSize = 30}),
       HeaderFault::kExtensibleTooShort, "EXTENSIBLE fmt chunk shorter than 40 bytes"},
      {"MPEG layer 3", WaveBytes({.formatTag = 0x55, .fmtSize = 30}),
       HeaderFault::kUnsupportedCodec,
       "unsupported format 0x0055 (MPEG audio): the data states its own rate"},
      // A size of 0xFFFFFFFF nothing resolves ends the walk: a 4 GiB step
      // would land inside the samples.
      {"RF64 without ds64, fmt after the data",
       WaveBytes(
           {.containerId = "RF64", .dataBeforeFmt = true, .sampleBytes = 40, .ds64Chunk = false}),
       HeaderFault::kNoFormat,
       "no fmt chunk (the walk ended: data chunk at offset 12 states size 0xFFFFFFFF and ds64 "
       "gives it none: it runs to the end of the file)"},
      {"fmt of size 0xFFFFFFFF",
       Patched(WaveBytes({.dataBeforeFmt = true, .sampleBytes = 8}), 32, kUnknownSize),
       HeaderFault::kFormatCutOff, "fmt chunk cut off by the end of the file"},
      {"RIFF stream, fmt after the data",
       WaveBytes({.dataBeforeFmt = true, .dataSize = kUnknownSize, .sampleBytes = 40}),
       HeaderFault::kNoFormat,
       "no fmt chunk (the walk ended: data chunk at offset 12 states size 0xFFFFFFFF: it runs to "
       "the end of the file)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const AudioHeader header = Read(c.bytes);
    // Both are compared: `fault` is what code can branch on, `reason` is the text a person reads,
    // down to the offset at which the walk ended.
    EXPECT_EQ(header.fault, c.fault);
    EXPECT_EQ(header.reason, c.reason);
  }
}

TEST(AudioHeaderTest, ReadFailureIsReportedAsTheSourceReportedIt) {
  const Bytes bytes = WaveBytes({.sampleBytes = 40});
  // Fails on the very first read, whatever is asked, and leaves the count at 0 so that no caller
  // can take the buffer for filled.
  const ReadAtFunction failing = [](uint64_t, void*, size_t, size_t* got) {
    *got = 0;
    return OwnFailure("read", FailureKind::kIo, 5, "the test source fails here");
  };
  AudioHeader header;
  // All four fields have to come through unchanged: a reader that put its own operation or text in
  // their place would hide which source failed and how.
  const Status read = ReadAudioHeader(bytes.size(), failing, HeaderOptions{}, &header);
  EXPECT_EQ(read.kind, FailureKind::kIo);
  EXPECT_EQ(read.code, 5);
  EXPECT_EQ(read.operation, "read");
  EXPECT_EQ(read.reason, "the test source fails here");
}

}  // namespace

namespace {

// ---- Wave64, AIFF / AIFF-C and CAF ----

Bytes WaveFmt(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t blockAlign, uint16_t bits,
              Bytes extra = {}) {
  // Fields in the order and byte order of a WAVE fmt body, 16 bytes before `extra`. The rate lands
  // at byte 4 and the byte rate at byte 8, the 8 bytes that a kFmt statement covers.
  Bytes fmt;
  Put16(fmt, tag);
  Put16(fmt, channels);
  Put32(fmt, rate);
  // Block align times rate also for ADPCM, where the true byte rate is lower. At 44100 Hz and 512
  // bytes this states 22579200, so the 22355 expected for 22050 Hz in the test of the header's
  // rate bytes cannot come from scaling this old value; it has to be computed afresh.
  Put32(fmt, rate * blockAlign);
  Put16(fmt, blockAlign);
  Put16(fmt, bits);
  return Concat(fmt, extra);
}

// The 10 bytes of an 80-bit float, the form in which a COMM chunk states its rate.
const auto k44100 = wavebytes::Extended(44100);

// The cases are filled in by position, so a field added or moved here shifts the meaning of every
// row in the table below.
struct ContainerCase {
  const char* name;
  Bytes bytes;
  const char* container;
  Codec codec;
  // Four bytes, compared with their length. Wave64 has no such code, and its rows expect four zero
  // bytes, which a plain string literal would lose.
  std::string fourCc;
  bool bigEndian;
  long double rate;
  uint32_t blockAlign;
  uint32_t framesPerBlock;
  uint64_t dataBytes;
  // Not always dataBytes / blockAlign. An AIFF of 400 bytes in frames of 4 holds 100, but the 90
  // stated by COMM is taken; in CAF a pakt chunk's count of valid frames goes before the 320 that
  // its packets could hold.
  uint64_t frames;
  RatePlace where;
  // 8 for fmt (the rate and the byte rate after it), 10 for COMM (an 80-bit float), 8 for desc (a
  // double).
  uint64_t statementLength;
};

TEST(AudioHeaderTest, EveryContainerDecodesItsFormatDataAndFrames) {
  const Bytes s400 = Pattern(400);
  Bytes imaExtra;
  // The 2 is the size of the extension and 505 the frames in a block. For a mono block of 256
  // bytes that fits: (256 - 4) x 2 + 1 = 505.
  Put16(imaExtra, 2);
  Put16(imaExtra, 505);
  // How the block codecs count. Wave64 IMA: 512 / 256 = 2 blocks of 505 frames, so 1010. AIFF-C
  // ima4 has 34 bytes per channel and packet, 64 frames each: 340 / 68 = 5 packets, 320 frames.
  // When COMM states 94 packets but SSND holds 12784 / 68 = 188, the chunk's content decides: 188
  // x 64 = 12032. When COMM states 10 and only 100 bytes are there, two whole packets of 34 count
  // and the last 32 bytes do not: 128 frames.
  const ContainerCase cases[] = {
      {"W64 PCM after an odd junk chunk",
       W64Bytes({{"junk", Bytes(5, 0)}, {"fmt ", WaveFmt(1, 2, 48000, 4, 16)}, {"data", s400}}), "W64",
       Codec::kPcm, std::string(4, '\0'), false, 48000, 4, 1, 400, 100, RatePlace::kFmt, 8},
      {"W64 IMA ADPCM", W64Bytes({{"fmt ", WaveFmt(0x11, 1, 22050, 256, 4, imaExtra)}, {"data", Bytes(512)}}),
       "W64", Codec::kImaAdpcm, std::string(4, '\0'), false, 22050, 256, 505, 512, 1010, RatePlace::kFmt, 8},
      {"AIFF 16-bit, frames from COMM",
       AiffBytes("AIFF", {{"COMM", CommBody(2, 90, 16, k44100)}, {"SSND", SsndBody(s400)}}), "AIFF",
       Codec::kPcm, "NONE", true, 44100, 4, 1, 400, 90, RatePlace::kComm, 10},
      {"AIFF SSND with an offset",
       AiffBytes("AIFF", {{"COMM", CommBody(1, 396, 8, k44100)}, {"SSND", SsndBody(s400, 4)}}), "AIFF",
       Codec::kPcm, "NONE", true, 44100, 1, 1, 400, 396, RatePlace::kComm, 10},
      {"AIFF SSND offset past the file: no sample bytes",
       [&] {
         // The body begins with a big-endian 32-bit offset, so setting bytes 2 and 3 makes it
         // 0x0000FFFF. No sample bytes are left, yet the frames stay at the 400 that COMM states:
         // a frame count above zero does not mean there is data.
         Bytes ssnd = SsndBody(s400);
         ssnd[2] = 0xFF;  // an offset of 65535: past the chunk and the file
         ssnd[3] = 0xFF;
         return AiffBytes("AIFF", {{"COMM", CommBody(1, 400, 8, k44100)}, {"SSND", ssnd}});
       }(),
       "AIFF", Codec::kPcm, "NONE", true, 44100, 1, 1, 0, 400, RatePlace::kComm, 10},
      {"AIFF of a rate that is no whole number",
       AiffBytes("AIFF", {{"COMM", CommBody(1, 400, 8, wavebytes::Extended(11025.5L))}, {"SSND", SsndBody(s400)}}),
       "AIFF", Codec::kPcm, "NONE", true, 11025.5L, 1, 1, 400, 400, RatePlace::kComm, 10},
      {"AIFF-C sowt", AiffBytes("AIFC", {{"COMM", CommBody(2, 100, 16, k44100, "sowt")}, {"SSND", SsndBody(s400)}}),
       "AIFF-C", Codec::kPcm, "sowt", false, 44100, 4, 1, 400, 100, RatePlace::kComm, 10},
      {"AIFF-C ulaw stating 16 bits",
       AiffBytes("AIFC", {{"COMM", CommBody(1, 400, 16, wavebytes::Extended(8000), "ulaw")}, {"SSND", SsndBody(s400)}}),
       "AIFF-C", Codec::kMulaw, "ulaw", true, 8000, 1, 1, 400, 400, RatePlace::kComm, 10},
      {"AIFF-C fl32", AiffBytes("AIFC", {{"COMM", CommBody(2, 50, 32, k44100, "fl32")}, {"SSND", SsndBody(s400)}}),
       "AIFF-C", Codec::kFloat, "fl32", true, 44100, 8, 1, 400, 50, RatePlace::kComm, 10},
      {"AIFF-C ima4: COMM counts packets",
       AiffBytes("AIFC", {{"COMM", CommBody(2, 5, 16, k44100, "ima4")}, {"SSND", SsndBody(Bytes(340))}}),
       "AIFF-C", Codec::kImaAdpcm, "ima4", true, 44100, 68, 64, 340, 320, RatePlace::kComm, 10},
      // libsndfile's stereo ima4: COMM states half the packets SSND holds.
      {"AIFF-C ima4: COMM states fewer packets than SSND holds",
       AiffBytes("AIFC", {{"COMM", CommBody(2, 94, 16, k44100, "ima4")}, {"SSND", SsndBody(Bytes(12784))}}),
       "AIFF-C", Codec::kImaAdpcm, "ima4", true, 44100, 68, 64, 12784, 12032, RatePlace::kComm, 10},
      {"AIFF-C ima4: SSND cut short, whole packets only",
       AiffBytes("AIFC", {{"COMM", CommBody(1, 10, 16, k44100, "ima4")}, {"SSND", SsndBody(Bytes(100))}}),
       "AIFF-C", Codec::kImaAdpcm, "ima4", true, 44100, 34, 64, 100, 128, RatePlace::kComm, 10},
      {"CAF lpcm little-endian 24-bit",
       CafBytes({{"desc", DescBody(96000, "lpcm", 2, 6, 1, 2, 24)}, {"data", CafDataBody(Bytes(600))}}), "CAF",
       Codec::kPcm, "lpcm", false, 96000, 6, 1, 600, 100, RatePlace::kDesc, 8},
      {"CAF float big-endian, data to the end",
       CafBytes({{"desc", DescBody(48000, "lpcm", 1, 8, 1, 2, 32)},
                 {"data", CafDataBody(s400), UINT64_MAX}}),
       "CAF", Codec::kFloat, "lpcm", true, 48000, 8, 1, 400, 50, RatePlace::kDesc, 8},
      {"CAF alaw", CafBytes({{"desc", DescBody(8000, "alaw", 0, 1, 1, 1, 8)}, {"data", CafDataBody(s400)}}),
       "CAF", Codec::kAlaw, "alaw", false, 8000, 1, 1, 400, 400, RatePlace::kDesc, 8},
      {"CAF ima4, frames from pakt",
       [] {
         // 170 / 34 = 5 packets of 64 frames make 320, of which 300 are valid. The last two
         // numbers account for the rest: 0 frames of priming and 20 of remainder.
         Bytes pakt;
         PutBe64(pakt, 5);    // packets
         PutBe64(pakt, 300);  // valid frames
         PutBe32(pakt, 0);
         PutBe32(pakt, 20);
         return CafBytes({{"desc", DescBody(22050, "ima4", 0, 34, 64, 1, 0)},
                          {"pakt", pakt},
                          {"data", CafDataBody(Bytes(170))}});
       }(),
       "CAF", Codec::kImaAdpcm, "ima4", false, 22050, 34, 64, 170, 300, RatePlace::kDesc, 8},
  };
  for (const ContainerCase& c : cases) {
    SCOPED_TRACE(c.name);
    const AudioHeader header = Read(c.bytes);
    ASSERT_TRUE(header.ok()) << header.reason;
    EXPECT_STREQ(ContainerName(header.container), c.container);
    const AudioFormat& f = header.decoded;
    EXPECT_EQ(f.codec, c.codec);
    // `fourCc` is four characters with no terminator, so the length has to be given.
    EXPECT_EQ(std::string(f.fourCc, 4), c.fourCc);
    EXPECT_EQ(f.bigEndian, c.bigEndian);
    // An exact comparison of floating values is right here: each rate in the table, 11025.5 too,
    // has an exact binary form.
    EXPECT_EQ(f.sampleRate, c.rate);
    EXPECT_EQ(f.blockAlign, c.blockAlign);
    EXPECT_EQ(f.framesPerBlock, c.framesPerBlock);
    EXPECT_EQ(header.dataBytes, c.dataBytes);
    // Only a bound, but it matters for the SSND offset of 65535: the data's offset must not be
    // left pointing past the file.
    EXPECT_LE(header.dataOffset, c.bytes.size());
    EXPECT_EQ(header.frames, c.frames);
    ASSERT_FALSE(header.statementPlaces.empty());
    const StatementPlace& s = header.statementPlaces[0];
    EXPECT_EQ(s.where, c.where);
    EXPECT_EQ(s.length, c.statementLength);
    EXPECT_EQ(s.rate, c.rate);
    // The statement's bytes are where the header said.
    ASSERT_LE(s.offset + s.length, c.bytes.size());
    // The place is also checked against the file's bytes: a fmt rate as a little-endian 32-bit
    // number, a COMM rate as its 10 bytes. For desc only the decoded value above is checked.
    if (c.where == RatePlace::kFmt) {
      EXPECT_EQ(Get32(c.bytes, static_cast<size_t>(s.offset)), static_cast<uint32_t>(c.rate));
    } else if (c.where == RatePlace::kComm) {
      EXPECT_TRUE(std::equal(c.bytes.begin() + static_cast<long>(s.offset),
                             c.bytes.begin() + static_cast<long>(s.offset + 10),
                             wavebytes::Extended(c.rate).begin()));
    }
  }
}

TEST(AudioHeaderTest, MalformedFilesOfTheNewContainersAreRefusedWithAReason) {
  const Bytes s40 = Pattern(40);
  // NaN and infinity share the largest exponent, 0x7FFF, and differ in the bits below the leading
  // one: set for NaN, all clear for infinity.
  const std::array<uint8_t, 10> nan80 = {0x7F, 0xFF, 0xC0, 0, 0, 0, 0, 0, 0, 0};
  const std::array<uint8_t, 10> inf80 = {0x7F, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 0};
  const std::array<uint8_t, 10> zero80 = {};
  // The bytes of 44100 (0x400E, 0xAC44) with the leading bit of the mantissa cleared: 0xAC44
  // becomes 0x2C44. Decoded by plain arithmetic it would be 11332 Hz, a believable but wrong rate,
  // so the missing bit itself must lead to the refusal.
  const std::array<uint8_t, 10> unnormal80 = {0x40, 0x0E, 0x2C, 0x44, 0, 0, 0, 0, 0, 0};
  // Apart from the rate the file is consistent, 40 frames of one byte and 40 sample bytes, so
  // nothing else can be the cause of the refusal. The same goes for `cafWithRate`.
  auto aiffWithRate = [&](const std::array<uint8_t, 10>& rate) {
    return AiffBytes("AIFF", {{"COMM", CommBody(1, 40, 8, rate)}, {"SSND", SsndBody(s40)}});
  };
  auto cafWithRate = [&](double rate) {
    return CafBytes({{"desc", DescBody(rate, "lpcm", 0, 2, 1, 1, 16)}, {"data", CafDataBody(s40)}});
  };
  const Bytes aiff = aiffWithRate(k44100);
  const Bytes caf = cafWithRate(44100);
  const std::string badRate = " states no usable rate (zero, negative, infinite or not a number)";
  struct Case {
    const char* name;
    Bytes bytes;
    HeaderFault fault;
    std::string reason;
  };
  // The cuts are counted from the start. COMM: 12 + 8 and 10 of its 18 bytes. desc: 8 + 12 and 20
  // of its 32. A Wave64 header is 40 bytes with its wave GUID at 24 to 39, so 30 cuts it; 50 cuts
  // the first chunk's GUID at 40 to 55. Wave64 sizes include the 24-byte chunk header, so a size
  // of 0 would never move on. In CAF a size of -1 is allowed to the data chunk alone.
  const Case cases[] = {
      {"COMM cut off", Slice(aiff, 0, 12 + 8 + 10), HeaderFault::kFormatCutOff,
       "COMM chunk cut off by the end of the file"},
      {"COMM of 16 bytes",
       AiffBytes("AIFF",
                 {{"COMM", Slice(CommBody(1, 40, 8, k44100), 0, 16)}, {"SSND", SsndBody(s40)}}),
       HeaderFault::kFormatTooShort, "COMM chunk shorter than 18 bytes"},
      {"AIFF-C COMM without its type",
       AiffBytes("AIFC", {{"COMM", CommBody(1, 40, 8, k44100)}, {"SSND", SsndBody(s40)}}),
       HeaderFault::kFormatTooShort, "COMM chunk shorter than 22 bytes"},
      {"a chunk size past the end before COMM",
       AiffBytes("AIFF", {{"JUNK", Bytes(4), 0x7FFFFFFF}, {"COMM", CommBody(1, 40, 8, k44100)}}),
       HeaderFault::kNoFormat, "no COMM chunk"},
      {"80-bit rate zero", aiffWithRate(zero80), HeaderFault::kBadRate, "COMM" + badRate},
      {"80-bit rate NaN", aiffWithRate(nan80), HeaderFault::kBadRate, "COMM" + badRate},
      {"80-bit rate infinite", aiffWithRate(inf80), HeaderFault::kBadRate, "COMM" + badRate},
      {"80-bit rate negative", aiffWithRate(wavebytes::Extended(-44100)), HeaderFault::kBadRate,
       "COMM" + badRate},
      {"80-bit rate unnormalized", aiffWithRate(unnormal80), HeaderFault::kBadRate,
       "COMM" + badRate},
      {"AIFF-C GSM", AiffBytes("AIFC", {{"COMM", CommBody(1, 40, 8, k44100, "GSM ")}}),
       HeaderFault::kUnsupportedCodec,
       "unsupported AIFF-C compression 'GSM ': no known byte rate rule"},
      {"desc cut off", Slice(caf, 0, 8 + 12 + 20), HeaderFault::kFormatCutOff,
       "desc chunk cut off by the end of the file"},
      {"desc of 24 bytes",
       CafBytes({{"desc", Slice(DescBody(44100, "lpcm", 0, 2, 1, 1, 16), 0, 24)}}),
       HeaderFault::kFormatTooShort, "desc chunk shorter than 32 bytes"},
      {"double rate zero", cafWithRate(0), HeaderFault::kBadRate, "desc" + badRate},
      {"double rate NaN", cafWithRate(std::nan("")), HeaderFault::kBadRate, "desc" + badRate},
      {"double rate infinite", cafWithRate(HUGE_VAL), HeaderFault::kBadRate, "desc" + badRate},
      {"double rate negative", cafWithRate(-44100), HeaderFault::kBadRate, "desc" + badRate},
      {"CAF AAC", CafBytes({{"desc", DescBody(44100, "aac ", 0, 0, 1024, 2, 0)}}),
       HeaderFault::kUnsupportedCodec,
       "unsupported CAF format 'aac ': the data states its own rate"},
      {"CAF packets of varying size", CafBytes({{"desc", DescBody(44100, "lpcm", 0, 0, 1, 2, 16)}}),
       HeaderFault::kUnsupportedCodec, "desc states packets of no fixed size"},
      {"CAF negative size that is not the data's",
       CafBytes(
           {{"free", Bytes(4), UINT64_MAX}, {"desc", DescBody(44100, "lpcm", 0, 2, 1, 1, 16)}}),
       HeaderFault::kNoFormat,
       "no desc chunk (the walk ended: chunk at offset 8 states a negative size)"},
      {"W64 header cut in its wave GUID", Slice(W64Bytes({}), 0, 30), HeaderFault::kNotAudio,
       "not a WAVE, AIFF, CAF, FLAC or Ogg file"},
      {"W64 chunk GUID cut off", Slice(W64Bytes({{"fmt ", WaveFmt(1, 1, 8000, 2, 16)}}), 0, 50),
       HeaderFault::kNoFormat, "no fmt chunk"},
      {"W64 chunk of size 0, which would loop",
       W64Bytes({{"junk", {}, 0}, {"fmt ", WaveFmt(1, 1, 8000, 2, 16)}}), HeaderFault::kNoFormat,
       "no fmt chunk (the walk ended: chunk at offset 40 states a size smaller than its header)"},
      {"W64 fmt cut off", Slice(W64Bytes({{"fmt ", WaveFmt(1, 1, 8000, 2, 16)}}), 0, 40 + 24 + 10),
       HeaderFault::kFormatCutOff, "fmt chunk cut off by the end of the file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const AudioHeader header = Read(c.bytes);
    EXPECT_EQ(header.fault, c.fault);
    EXPECT_EQ(header.reason, c.reason);
    // A refused file has no new rate bytes, for the reason it was refused.
    PositionedWrite write;
    // 48000 is a rate that could be written, so the refusal comes from the header.
    // EncodeHeaderRate must pass on the header's own reason, word for word.
    const Status encoded = EncodeHeaderRate(header, 48000, &write);
    EXPECT_FALSE(encoded.ok());
    EXPECT_EQ(encoded.kind, FailureKind::kRefused);
    EXPECT_EQ(encoded.Message(), c.reason);
  }
}

TEST(AudioHeaderTest, HeaderRateBytesByContainerAndCodec) {
  Bytes imaExtra;
  Put16(imaExtra, 2);
  Put16(imaExtra, 505);
  struct Case {
    const char* name;
    Bytes bytes;
    uint32_t rate;
    // All the bytes of the statement, from its first: a fmt change rewrites the byte rate along
    // with the rate, so that the two cannot disagree.
    std::vector<uint8_t> expected;
  };
  // The numbers behind the bytes: 48000 is 0xBB80, and times 4 it is 192000 or 0x2EE00; 22050 is
  // 0x5622 and 22355 is 0x5753. In the 80-bit form the exponent is biased by 16383, so 1 has
  // 0x3FFF, 44100 has 0x3FFF + 15 = 0x400E, and 4294967295 has 0x3FFF + 31 = 0x401E with 32
  // mantissa bits set. The AIFF and CAF files hold no sample chunk and are still accepted: the
  // format is enough to state a rate.
  const Case cases[] = {
      {"fmt PCM: rate, block align x rate",
       WaveBytes({.sampleBytes = 4}),
       48000,
       {0x80, 0xBB, 0, 0, 0x00, 0xEE, 0x02, 0}},
      // 22050 x 512 / 505 = 22355.6: rounded down.
      {"fmt IMA ADPCM: rate x block align / samples per block",
       W64Bytes({{"fmt ", WaveFmt(0x11, 1, 44100, 512, 4, imaExtra)}, {"data", Bytes(512)}}),
       22050,
       {0x22, 0x56, 0, 0, 0x53, 0x57, 0, 0}},
      {"COMM 44100",
       AiffBytes("AIFF", {{"COMM", CommBody(1, 0, 16, wavebytes::Extended(48000))}}),
       44100,
       {0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}},
      {"COMM 1",
       AiffBytes("AIFF", {{"COMM", CommBody(1, 0, 16, wavebytes::Extended(48000))}}),
       1,
       {0x3F, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 0}},
      {"COMM 4294967295",
       AiffBytes("AIFF", {{"COMM", CommBody(1, 0, 16, wavebytes::Extended(48000))}}),
       4294967295u,
       {0x40, 0x1E, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}},
      {"desc 44100",
       CafBytes({{"desc", DescBody(48000, "lpcm", 0, 2, 1, 1, 16)}}),
       44100,
       {0x40, 0xE5, 0x88, 0x80, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const AudioHeader header = Read(c.bytes);
    ASSERT_TRUE(header.ok()) << header.reason;
    PositionedWrite write;
    ASSERT_TRUE(EncodeHeaderRate(header, c.rate, &write).ok());
    EXPECT_EQ(write.offset, header.statementPlaces[0].offset);
    EXPECT_EQ(std::vector<uint8_t>(write.bytes.begin(), write.bytes.end()), c.expected);
  }
}

TEST(AudioHeaderTest, HeaderRateBytesRefusedForAByteRateBeyond32BitsOrARateOfZero) {
  Bytes imaExtra;
  Put16(imaExtra, 2);
  Put16(imaExtra, 505);
  struct Case {
    const char* name;
    Bytes bytes;
    uint32_t rate;
    const char* reason;
  };
  // 65535 x 100000 = 6553500000, above the limit of 4294967295; at this block align 65537 Hz would
  // be the last rate to fit. The ADPCM product, 2199023255040 before the division, needs 64-bit
  // arithmetic: in 32 bits it would wrap to a value that seems to fit.
  const Case cases[] = {
      {"fmt PCM, block align x rate", WaveBytes({.blockAlign = 65535, .sampleBytes = 4}), 100000,
       "the new byte rate 6553500000 (block align 65535 x 100000 Hz) does not fit in 32 bits"},
      // 4294967295 x 512 / 505 = 4354501495.1: rounded down, and still too wide.
      {"fmt IMA ADPCM, rate x block align / samples per block",
       WaveBytes({.formatTag = 0x11,
                  .channels = 1,
                  .blockAlign = 512,
                  .bits = 4,
                  .fmtExtra = imaExtra,
                  .sampleBytes = 512}),
       4294967295u,
       "the new byte rate 4354501495 (block align 512 x 4294967295 Hz / 505 frames) does not fit "
       "in 32 bits"},
      {"a rate of zero", WaveBytes({.sampleBytes = 4}), 0,
       "the header cannot state a rate of 0 Hz"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The files themselves are well formed and accepted; it is the new rate that gets refused.
    const AudioHeader header = Read(c.bytes);
    ASSERT_TRUE(header.ok()) << header.reason;
    PositionedWrite write;
    const Status encoded = EncodeHeaderRate(header, c.rate, &write);
    EXPECT_EQ(encoded.kind, FailureKind::kRefused);
    EXPECT_EQ(encoded.Message(), c.reason);
    // A refusal leaves no bytes behind, so a caller that missed the Status would have nothing to
    // write.
    EXPECT_TRUE(write.bytes.empty());
  }
}

}  // namespace

namespace {

// The one rounding of a rate (or a period) that is no whole number: halves
// up, never ties to even, and clamped to what 32 bits hold.
TEST(AudioHeaderTest, NearestWholeRateRoundsHalvesUpWithin32Bits) {
  struct Case {
    long double rate;
    uint32_t nearest;
  };
  // 2.5 tells the rule from ties to even, which would give 2. 4294967295.5 would round up to
  // 4294967296, one more than 32 bits hold, so the clamp has to apply to the rounded value.
  // Negative rates and NaN give 0, which EncodeHeaderRate refuses as a rate; converting them to an
  // integer directly would be undefined.
  const Case cases[] = {
      {0.25L, 0},
      {0.5L, 1},
      {2.5L, 3},
      {22254.545454545454545L, 22255},
      {44099.5L, 44100},
      {44100.499999L, 44100},
      {4294967294.5L, 4294967295u},
      {4294967295.5L, 4294967295u},
      {1e12L, 4294967295u},
      {HUGE_VALL, 4294967295u},
      {-1.0L, 0},
      {std::nanl(""), 0},
  };
  for (const Case& c : cases) {
    // The cast is for the trace text only; the call below gets the long double.
    SCOPED_TRACE(static_cast<double>(c.rate));
    EXPECT_EQ(NearestWholeRate(c.rate), c.nearest);
  }
}

}  // namespace
