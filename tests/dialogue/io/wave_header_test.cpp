/*
 * Checks how a WAV header is read, judged and turned into a length. Crafted bytes go to a
 * temporary file, ReadWaveHeader fills a WaveHeaderFields from it, CheckWaveHeader names the
 * fault, and DeriveLength adds sample count and duration as a separate step. Reading walks the
 * chunks where it can and otherwise falls back to the fixed offsets of a 44-byte header, and the
 * cases cover both ways. The global fileError is shared state: a failed read leaves it set, and
 * TestInputFile clears it before the next file.
 */
#include "dialogue/io/wave_header.h"

#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "dialogue/io/file_channel.h"
#include "wave_header_fixture.h"
#include "support/wave_test_util.h"

namespace {

using wavebytes::Bytes;
using wavebytes::CanonicalHeader;
using wavebytes::FmtBody;
using wavebytes::kUnknownSize;
using wavebytes::WaveBytes;
using wavetest::header::WaveHeaderTest;

// TestInputFile reports through its return value alone, so fileError stays 0 even for a missing
// file, whereas ReadWaveHeader on such a file leaves it set.
TEST_F(WaveHeaderTest, TestInputFileRefusals) {
  WriteWholeFile(dir.File("a*b"), {1});  // exists, but the name is refused
  WriteWholeFile(dir.File("a?b"), {1});
  for (const std::string& name :
       {dir.File("missing"), dir.path(), std::string(), dir.File("a*b"), dir.File("a?b")}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(TestInputFile(name));
    EXPECT_EQ(fileError, 0);  // the test leaves no failure behind
  }
  EXPECT_FALSE(FileExists(dir.File("missing")));
}

TEST_F(WaveHeaderTest, TestInputFileAcceptsAnyReadableFile) {
  // An empty file is enough: this step asks only whether the file opens for reading. That it isn't
  // a WAV file comes out later, in CheckWaveHeader.
  WriteWholeFile(path, {});
  fileError = 42;  // an earlier failure must not decide the test
  EXPECT_TRUE(TestInputFile(path));
  EXPECT_EQ(fileError, 0);
  EXPECT_EQ(CheckWaveHeader(ReadWaveHeader(path)), InputFault::kNotWave);
  // The file is not left open: another opener gets it.
  wavetest::HeldLock other(path);
  EXPECT_TRUE(other.held());
}

TEST_F(WaveHeaderTest, TestInputFileRefusesALockedFile) {
  WriteWholeFile(path, WaveBytes({}));
  wavetest::HeldLock lock(path);
  ASSERT_TRUE(lock.held());
  EXPECT_FALSE(TestInputFile(path));
}

// The fields of an unreadable file keep their empty values, and the empty form type is what makes
// the check answer kNotWave.
TEST_F(WaveHeaderTest, MissingFileReadsAsNothingAndIsNotCreated) {
  const WaveHeaderFields f = ReadWaveHeader(path);
  EXPECT_EQ(f.waveId, "");
  EXPECT_EQ(f.dataSize, 0u);
  EXPECT_EQ(CheckWaveHeader(f), InputFault::kNotWave);
  EXPECT_FALSE(FileExists(path));
}

TEST_F(WaveHeaderTest, AfterAnUnreadableFileTheNextPassReadsNormally) {
  ReadWaveHeader(dir.File("missing"));
  EXPECT_NE(fileError, 0);
  WriteWholeFile(path, WaveBytes({.samples = Bytes(4)}));
  // This call between the two reads matters: it clears the fileError left by the missing file, so
  // the next read starts fresh.
  ASSERT_TRUE(TestInputFile(path));
  EXPECT_EQ(CheckWaveHeader(ReadWaveHeader(path)), InputFault::kNoFault);
}

// The form type takes bytes 8 to 11, so a file needs 12 bytes to hold it whole. Shorter files give
// the part that is there: 10 bytes read as "WA", 11 as "WAV".
TEST_F(WaveHeaderTest, FilesUpToElevenBytesAreNotWave) {
  for (size_t size = 0; size <= 11; ++size) {
    SCOPED_TRACE(size);
    const WaveHeaderFields f = Read(WaveBytes({.keepBytes = size}));
    EXPECT_EQ(f.waveId, std::string("WAVE").substr(0, size > 8 ? size - 8 : 0));
    EXPECT_EQ(CheckWaveHeader(f), InputFault::kNotWave);
  }
}

// Byte 8 holds the form type, 20 the format tag, 22 the channels and 34 the bits per sample. Only
// a wrong form type, tag or bit depth is a fault; the ids at 0, 12 and 36 may be odd. The channel
// bytes {2, 1} are 0x0102 = 258, of which the low byte 2 is kept.
TEST_F(WaveHeaderTest, FixedOffsetFixtures) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    InputFault fault;
    int16_t channels;
    uint32_t dataSize;
  };
  std::vector<uint8_t> canonical = CanonicalHeader(2, 44100, 8, 4);
  // Returns a changed copy and leaves canonical alone, so each case differs from a good header in
  // one place. The patch has to fit within the header, as nothing here grows the vector.
  auto with = [&](size_t at, std::vector<uint8_t> patch) {
    std::vector<uint8_t> b = canonical;
    std::copy(patch.begin(), patch.end(), b.begin() + static_cast<long>(at));
    return b;
  };
  // The file ends at byte 34, the low half of the bit depth. The missing high half counts as 0, so
  // 16 is still read and no fault is found. The data size at 40 lies past the end and reads as 0.
  std::vector<uint8_t> thirtyFive(35, 0);
  std::memcpy(thirtyFive.data() + 8, "WAVE", 4);
  thirtyFive[20] = 1;
  thirtyFive[34] = 16;  // byte 35, the high byte, is missing
  const Case cases[] = {
      {"lower-case form type", with(8, {'w', 'a', 'v', 'e'}), InputFault::kNotWave, 2, 8},
      {"odd ids at 0, 12 and 36", with(0, {'R', 'I', 'F', 'X'}), InputFault::kNoFault, 2, 8},
      {"odd fmt id", with(12, {'f', 'm', 't', '_'}), InputFault::kNoFault, 2, 8},
      {"odd data id", with(36, {'D', 'A', 'T', 'A'}), InputFault::kNoFault, 2, 8},
      {"258 channels", with(22, {2, 1}), InputFault::kNoFault, 2, 8},
      {"floating point", with(20, {3, 0}), InputFault::kNotPcm, 2, 8},
      {"extensible", with(20, {0xFE, 0xFF}), InputFault::kNotPcm, 2, 8},
      {"8-bit", with(34, {8, 0}), InputFault::kNotSixteenBit, 2, 8},
      {"24-bit", with(34, {24, 0}), InputFault::kNotSixteenBit, 2, 8},
      {"35-byte file", thirtyFive, InputFault::kNoFault, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const WaveHeaderFields f = Read(c.bytes);
    EXPECT_EQ(CheckWaveHeader(f), c.fault);
    EXPECT_EQ(f.nChannels, c.channels);
    EXPECT_EQ(f.dataSize, c.dataSize);
  }
}

TEST_F(WaveHeaderTest, CanonicalFileFields) {
  // The file is these 44 bytes alone, yet the stated 176400 is reported: a size other than the
  // unknown marker isn't cut to what the file holds.
  const WaveHeaderFields f = Read(CanonicalHeader(2, 44100, 176400, 4));
  EXPECT_EQ(f.waveId, "WAVE");
  EXPECT_EQ(f.wFormatTag, 1);
  EXPECT_EQ(f.nChannels, 2);
  EXPECT_EQ(f.nSamplesPerSec, 44100);
  EXPECT_EQ(f.nBlockAlign, 4);
  EXPECT_EQ(f.wBitsPerSample, 16);
  EXPECT_EQ(f.dataSize, 176400u);
  EXPECT_EQ(f.dataOffset, 44u);
  EXPECT_EQ(f.fmtOffset, 20u);
}

// Offsets point at chunk bodies. With a plain fmt chunk the next chunk starts at 12 + 8 + 16 = 36;
// a LIST of 26 bytes moves it to 70, and the data body to 78. A JUNK of 25 bytes gives 78 with its
// pad byte and 77 without, so the walk has to find the next id at either place.
TEST_F(WaveHeaderTest, ChunkWalkFixtures) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    // False when the walk found no usable fmt and data pair; the offsets are then always 20 and
    // 44, whatever lies there.
    bool walked;
    uint64_t fmtOffset;
    uint64_t dataOffset;
    uint32_t dataSize;
    int32_t rate;
  };
  // Fixed offsets can land on unrelated bytes, and the odd sizes pin that. After a 14-byte fmt the
  // samples begin at 42, so the word at 40 is two zero bytes and two of 0x55: 0x55550000. In the
  // last case fmt sits 8 bytes late: the word at 24 is its chunk size 16, read as the rate, and
  // the word at 40 joins block align 4 and 16 bits into 0x00100004.
  const Case cases[] = {
      {"LIST chunk before data, as ffmpeg writes",
       WaveBytes(
           {.chunksBeforeData = {{.id = "LIST", .body = Bytes(26, 'x')}}, .samples = Bytes(8)}),
       true, 20, 78, 8, 44100},
      {"odd chunk with its pad byte",
       WaveBytes(
           {.chunksBeforeData = {{.id = "JUNK", .body = Bytes(25, 0xAA)}}, .samples = Bytes(6)}),
       true, 20, 78, 6, 44100},
      {"odd chunk without its pad byte",
       WaveBytes({.chunksBeforeData = {{.id = "JUNK", .body = Bytes(25, 0xAA), .pad = false}},
                  .samples = Bytes(6)}),
       true, 20, 77, 6, 44100},
      {"data before fmt",
       WaveBytes({.dataBeforeFmt = true, .channels = 1, .rate = 8000, .samples = Bytes(4)}), true,
       32, 20, 4, 8000},
      {"18-byte fmt chunk", WaveBytes({.rate = 22050, .fmtSize = 18, .samples = Bytes(4)}), true,
       20, 46, 4, 22050},
      {"second fmt and data chunks are not taken",
       WaveBytes(
           {.samples = Bytes(2),
            .chunksAfterData = {{.id = "fmt ", .body = FmtBody({.channels = 1, .rate = 8000})},
                                {.id = "data", .body = Bytes(4)}}}),
       true, 20, 44, 2, 44100},
      {"data running past the end of the file",
       WaveBytes({.chunksBeforeData = {{.id = "LIST", .body = Bytes(4)}},
                  .dataSize = 1000,
                  .samples = Bytes(10)}),
       true, 20, 56, 1000, 44100},
      {"fmt chunk shorter than 16: fixed offsets",
       WaveBytes({.fmtSize = 14, .samples = Bytes(4, 0x55)}), false, 20, 44, 0x55550000, 44100},
      {"no data chunk: fixed offsets, the JUNK size read as data size",
       WaveBytes({.chunksBeforeData = {{.id = "JUNK", .body = {12, 0, 0, 0}}}, .dataChunk = false}),
       false, 20, 44, 4, 44100},
      // Wrapped at 32 bits, the JUNK size would lead back to the "data" id
      // inside the long fmt body.
      {"chunk size near 4 GiB does not wrap around",
       WaveBytes({.fmtExtra = {'d', 'a', 't', 'a', 4, 0, 0, 0},
                  .chunksBeforeData = {{.id = "JUNK", .body = Bytes(8), .statedSize = 0xFFFFFFF0}},
                  .dataChunk = false}),
       false, 20, 44, 4, 44100},
      // Wrapped at 32 bits, this size would lead back to the same chunk.
      {"chunk size of 4 GiB less 8 does not come back to itself",
       WaveBytes({.chunksBeforeFmt = {{.id = "JUNK", .body = {}, .statedSize = 0xFFFFFFF8}}}),
       false, 20, 44, 0x00100004, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const WaveHeaderFields f = Read(c.bytes);
    EXPECT_EQ(f.chunksWalked, c.walked);
    EXPECT_EQ(f.fmtOffset, c.fmtOffset);
    EXPECT_EQ(f.dataOffset, c.dataOffset);
    EXPECT_EQ(f.dataSize, c.dataSize);
    EXPECT_EQ(f.nSamplesPerSec, c.rate);
    EXPECT_EQ(f.waveId, "WAVE");
  }
}

// A data size equal to the unknown marker is replaced by the bytes from the data offset to the end
// of the file, on both ways of reading. The count divides by 4 bytes per frame: 100 gives 25, 10
// gives 2.5 and goes to 2, 7 gives 1.75 and goes to 2.
TEST_F(WaveHeaderTest, UnknownDataSizeRunsToTheEndOfTheFile) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    uint32_t dataSize;
    int32_t sampleCount;  // 2 channels
  };
  const Case cases[] = {
      {"canonical", WaveBytes({.dataSize = kUnknownSize, .samples = Bytes(100)}), 100, 25},
      {"after a LIST chunk",
       WaveBytes({.chunksBeforeData = {{.id = "LIST", .body = Bytes(4)}},
                  .dataSize = kUnknownSize,
                  .samples = Bytes(10)}),
       10, 2},
      {"fixed offsets",
       WaveBytes(
           {.dataId = "DATA", .dataSize = kUnknownSize, .samples = Bytes(7), .dataPad = false}),
       7, 2},
      {"no sample bytes at all", WaveBytes({.dataSize = kUnknownSize}), 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WaveHeaderFields f = Read(c.bytes);
    EXPECT_EQ(f.dataSize, c.dataSize);
    DeriveLength(f);
    EXPECT_EQ(f.sampleCount, c.sampleCount);
  }
}

// Sizes are capped at 0xFFFFFFFE, since one more would be the marker again. The last case has 2^32
// + 16 bytes, which cut to 32 bits would read as 16. With 2 bytes per frame the cap gives
// 2147483647, the largest count an int32_t holds.
TEST_F(WaveHeaderTest, UnknownDataSizeOfFourGigabytesStaysBelowTheMarker) {
  // Sparse files: the sizes cost no disk space.
  struct Case {
    uint64_t sampleBytes;
    uint32_t dataSize;
    int32_t sampleCount;  // 1 channel
  };
  const Case cases[] = {
      {0xFFFFFFFDull, 0xFFFFFFFD, 2147483646},  // 2147483646.5 goes to the even one
      {0xFFFFFFFEull, 0xFFFFFFFE, 2147483647},
      {0xFFFFFFFFull, 0xFFFFFFFE, 2147483647},
      {0x100000010ull, 0xFFFFFFFE, 2147483647},
  };
  std::vector<uint8_t> header = CanonicalHeader(1, 44100, 0xFFFFFFFF, 2);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sampleBytes);
    // Cuts the file back to the bare header; the resize then adds exactly the sample bytes of this
    // case.
    WriteWholeFile(path, header);
    std::filesystem::resize_file(path, 44 + c.sampleBytes);
    WaveHeaderFields f = ReadWaveHeader(path);
    EXPECT_EQ(f.dataSize, c.dataSize);
    DeriveLength(f);
    EXPECT_EQ(f.sampleCount, c.sampleCount);
  }
}

// Read as signed, 0xFFFFFFFE would be -2. Unsigned, it gives 2147483647 frames of 2 bytes, and
// 0x80000000 gives 536870912 frames of 4.
TEST_F(WaveHeaderTest, LargeStatedDataSizeIsUnsigned) {
  // Between 2 and 4 GiB: a real length, not a negative one.
  WaveHeaderFields f = Read(CanonicalHeader(1, 44100, 0xFFFFFFFE, 2));
  EXPECT_EQ(f.dataSize, 0xFFFFFFFEu);
  DeriveLength(f);
  EXPECT_EQ(f.sampleCount, 2147483647);
  f = Read(CanonicalHeader(2, 44100, 0x80000000, 4));
  DeriveLength(f);
  EXPECT_EQ(f.sampleCount, 536870912);
}

// The count is the data size over channels times 2 bytes, with halves going to the even neighbour.
// The duration divides that rounded count by the rate: 10 stereo bytes give 2 / 44100, not 2.5 /
// 44100. With 0 channels the count is INT32_MIN, for 0 bytes as well as 1000, and the duration is
// negative. A rate of 0 gives an infinity with the count's sign.
TEST(DeriveLengthTest, Table) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    uint32_t dataSize;
    int16_t channels;
    int32_t rate;
    int32_t sampleCount;
    double duration;
  };
  const Case cases[] = {
      {176400, 2, 44100, 44100, 1.0},
      {10, 2, 44100, 2, 0x1.7c6f8c751f177p-15},  // 2.5 goes to the even 2
      {14, 2, 44100, 4, 0x1.7c6f8c751f177p-14},  // 3.5 goes to the even 4
      // 1527 / 44100 rounded to 64 bits, then to 53, ends one unit above the
      // quotient rounded straight to a double (...d38e9p-5).
      {6108, 2, 44100, 1527, 0x1.1ba7abd9d38eap-5},
      {6, 2, 1, 2, 2.0},   // 1.5 goes to 2
      {3, 1, 1, 2, 2.0},   // 1.5 goes to 2
      {5, 1, 1, 2, 2.0},   // 2.5 goes to 2
      {7, 1, 1, 4, 4.0},   // 3.5 goes to 4
      {13, 4, 1, 2, 2.0},  // 1.625 goes to 2
      {0, 2, 44100, 0, 0.0},
      {1000, 0, 44100, INT32_MIN, -0x1.7c6f8c751f177p+15},
      {0, 0, 44100, INT32_MIN, -0x1.7c6f8c751f177p+15},
      {4, 1, 0, 2, inf},
      {1000, 0, 0, INT32_MIN, -inf},
      {1530, 255, 8000, 3, 0x1.89374bc6a7efap-12},
      {0xFFFFFFFE, 1, 1, 2147483647, 2147483647.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.dataSize << " bytes, " << c.channels << " channels, " << c.rate << " Hz");
    WaveHeaderFields f;
    f.dataSize = c.dataSize;
    f.nChannels = c.channels;
    f.nSamplesPerSec = c.rate;
    f.wBitsPerSample = 16;
    DeriveLength(f);
    EXPECT_EQ(f.sampleCount, c.sampleCount);
    // Exact equality on purpose of the table's hexadecimal values: the 1527-frame case differs
    // from a directly rounded quotient only in the last bit.
    EXPECT_EQ(f.durationSeconds, c.duration);
  }
  // Kept out of the table because 0 / 0 is NaN, which equals nothing, itself included, so the
  // comparison above would fail.
  WaveHeaderFields nothing;
  nothing.nChannels = 1;
  nothing.wBitsPerSample = 16;
  DeriveLength(nothing);  // 0 samples at 0 Hz
  EXPECT_TRUE(std::isnan(nothing.durationSeconds));
}

}  // namespace
