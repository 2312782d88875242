/*
 * Checks the conversion that writes a WAV file's 16-bit samples under a new sample rate. The cases
 * build an input in memory, store it, read its header fields, and pass them with both file names
 * and the rate to WriteOutputFile. The result is then compared byte for byte with an expectation
 * assembled separately. Some cases name the input itself as the output, where other rules hold
 * than for a separate file. Locks, a read-failure seam and a memory limit provoke the hard paths,
 * and a failed call must leave the output as it was, or absent.
 */
#include "dialogue/io/output_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/temp_dir.h"
#include "dialogue/io/file_channel.h"
#include "dialogue/io/file_channel_testing.h"
#include "dialogue/io/sample_memory.h"
#include "output_writer_fixture.h"
#include "support/wave_test_util.h"

namespace {

using wavebytes::CanonicalHeader;
using wavebytes::Concat;
using wavebytes::Get32;
using wavebytes::Patched;
using wavebytes::Pattern;
using wavebytes::WaveBytes;
using wavetest::writer::Bytes;
using wavetest::writer::FolderNames;
using wavetest::writer::Header;
using wavetest::writer::OutputWriterTest;

// Rate and byte rate are the little-endian words at 24 and 28: 22050 is 0x5622, and 22050 * 4 =
// 88200 is 0x15888. The RIFF size at 4 is the data size plus the 36 header bytes that follow that
// field, so 176400 + 36 = 176436.
TEST_F(OutputWriterTest, CanonicalStereoAtHalfTheRate) {
  const Bytes samples = Pattern(176400);
  ASSERT_TRUE(Convert(Concat(CanonicalHeader(2, 44100, 176400, 4), samples), 22050, out));
  const Bytes written = ReadWholeFile(out);
  ASSERT_EQ(written.size(), 44u + 176400u);
  EXPECT_EQ(Bytes(written.begin() + 24, written.begin() + 32),
            (Bytes{0x22, 0x56, 0x00, 0x00, 0x88, 0x58, 0x01, 0x00}));
  EXPECT_EQ(Get32(written, 4), 176436u);
  EXPECT_EQ(written, Concat(Header(2, 22050, 88200, 4, 176400), samples));
}

// A separate output gets a fresh 44-byte header whatever chunks the input had. The byte rate is
// rate times block align cut to 32 bits: -22050 * 4 = -88200 is 0xFFFEA778, and 0x7FFFFFFF * 32767
// keeps 0x7FFF8001. Of 258 channels (0x0102) the low byte counts, giving 2. The stated data size
// is kept even where fewer bytes follow: 10 bytes hold two whole 4-byte frames, so 8 are written.
TEST_F(OutputWriterTest, WrittenFilesByteForByte) {
  const Bytes s16 = Pattern(16, 2);
  const Bytes s10 = Pattern(10, 3);
  const Bytes withList = WaveBytes({.chunksBeforeData = {{.id = "LIST", .body = Bytes(26, 'l')}},
                                    .samples = s16,
                                    // After the data: not part of the samples.
                                    .chunksAfterData = {{.id = "JUNK", .body = Bytes(2, 'j')}}});
  const Bytes longFmt = WaveBytes({.fmtSize = 18, .samples = s16});

  struct Case {
    const char* name;
    Bytes input;
    int32_t rate;
    Bytes expected;
  };
  const Case cases[] = {
      {"rate 48000", Concat(CanonicalHeader(2, 44100, 16, 4), s16), 48000,
       Concat(Header(2, 48000, 192000, 4, 16), s16)},
      {"block align 0 gives byte rate 0", Concat(CanonicalHeader(2, 44100, 16, 0), s16), 8000,
       Concat(Header(2, 8000, 0, 0, 16), s16)},
      {"negative rate in two's complement", Concat(CanonicalHeader(2, 44100, 16, 4), s16), -22050,
       Concat(Header(2, 0xFFFFA9DE, 0xFFFEA778, 4, 16), s16)},
      {"block align -1", Concat(CanonicalHeader(2, 44100, 16, 0xFFFF), s16), 44100,
       Concat(Header(2, 44100, 0xFFFF53BC, 0xFFFF, 16), s16)},
      {"byte rate keeps its low 32 bits", Concat(CanonicalHeader(2, 44100, 16, 32767), s16),
       0x7FFFFFFF, Concat(Header(2, 0x7FFFFFFF, 0x7FFF8001, 32767, 16), s16)},
      {"258 channels stated: 2 written", Concat(CanonicalHeader(258, 44100, 16, 4), s16), 44100,
       Concat(Header(2, 44100, 176400, 4, 16), s16)},
      {"10 bytes in 2 channels: 8 written, 10 stated",
       Concat(CanonicalHeader(2, 44100, 10, 4), s10), 44100,
       Concat(Header(2, 44100, 176400, 4, 10), Bytes(s10.begin(), s10.begin() + 8))},
      {"short input padded with zeros", Concat(CanonicalHeader(2, 44100, 16, 4), Pattern(6, 4)),
       44100, Concat(Header(2, 44100, 176400, 4, 16), Concat(Pattern(6, 4), Bytes(10, 0)))},
      {"0 channels: header alone, RIFF size wraps",
       Concat(CanonicalHeader(0, 44100, 0xFFFFFFF0, 4), s16), 44100,
       Header(0, 44100, 176400, 4, 0xFFFFFFF0)},
      {"LIST chunk before data", withList, 22050, Concat(Header(2, 22050, 88200, 4, 16), s16)},
      {"18-byte fmt chunk", longFmt, 22050, Concat(Header(2, 22050, 88200, 4, 16), s16)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts without an output, so the bytes compared below can't be left over from the
    // case before.
    std::remove(out.c_str());
    EXPECT_TRUE(Convert(c.input, c.rate, out));
    EXPECT_EQ(ReadWholeFile(out), c.expected);
  }
  // Pins the expectation helper itself, on which the 0-channel case rests: 0xFFFFFFF0 + 36 is 2^32
  // + 20, which leaves 0x14 in 32 bits.
  EXPECT_EQ(Get32(Header(0, 0, 0, 0, 0xFFFFFFF0), 4), 0x14u);
}

// The expectation is the old file with two words replaced, so a change to any other byte, header
// or sample, fails the case.
TEST_F(OutputWriterTest, OverTheInputByTheSameName) {
  ASSERT_TRUE(wavetest::MakeWav("", in));
  const Bytes before = ReadWholeFile(in);
  ASSERT_TRUE(WriteOutputFile(in, in, Fields(in), 22050));
  // A canonical file changes at the two rate fields alone.
  EXPECT_EQ(ReadWholeFile(in), Patched(Patched(before, 24, 22050), 28, 88200));
}

TEST_F(OutputWriterTest, CanonicalLayoutOverItselfGetsTheCanonicalHeader) {
  // fmt at 20 and samples at 44 but a wrong RIFF size: the whole header is
  // written again, so the RIFF size is put right.
  const Bytes samples = Pattern(40);
  // Zero at offset 4 is the damage; the expected header states 40 + 36 = 76 there.
  Bytes input = Patched(Concat(CanonicalHeader(2, 44100, 40, 4), samples), 4, 0);
  WriteWholeFile(in, input);
  ASSERT_TRUE(WriteOutputFile(in, in, Fields(in), 8000));
  EXPECT_EQ(ReadWholeFile(in), Concat(Header(2, 8000, 32000, 4, 40), samples));
}

// When the output is the input and its layout isn't canonical, the chunks stay where they are and
// the samples don't move to offset 44. Only the words 4 and 8 bytes into the fmt body change, here
// to 11025 and 11025 * 4 = 44100.
TEST_F(OutputWriterTest, OverItselfWithOtherChunksOnlyTheRateFieldsChange) {
  struct Case {
    const char* name;
    const char* options;
    // Offset of the fmt body in the file. It is 20 when fmt comes first (12 bytes of RIFF header,
    // 8 of chunk header); a 60-byte bext chunk ahead of it adds 8 + 60, giving 88.
    size_t fmtBody;
  };
  const Case cases[] = {
      {"LIST before data", "--chunk LIST:26 --chunk-after JUNK:9", 20},
      {"18-byte fmt", "--fmt-size 18", 20},
      {"bext before fmt", "--chunk-first bext:60", 88},
      {"fact without pad", "--chunk fact:5 --no-pad", 20},
  };
  for (const Case& c : cases) {
    for (const bool sameName : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (sameName ? ", same name" : ", through a hard link"));
      ASSERT_TRUE(wavetest::MakeWav(std::string(c.options) + " --seconds 0.1", in));
      const std::string link = dir.File("link.wav");
      // A hard link can't be made over an existing name, so the one from an earlier pass goes
      // first.
      std::remove(link.c_str());
      if (!sameName) {
        ASSERT_TRUE(wavetest::HardLink(in, link));
      }
      const Bytes before = ReadWholeFile(in);
      const WaveHeaderFields fields = Fields(in);
      ASSERT_TRUE(fields.chunksWalked);
      ASSERT_EQ(fields.fmtOffset, c.fmtBody);
      EXPECT_TRUE(WriteOutputFile(in, sameName ? in : link, fields, 11025));
      // Read back through the input's own name even when the write went through the link: both
      // names lead to one file, so the change must show here.
      EXPECT_EQ(ReadWholeFile(in),
                Patched(Patched(before, c.fmtBody + 4, 11025), c.fmtBody + 8, 11025 * 4));
    }
  }
}

// The old output is 1 MiB and the new one 144 bytes. Writing over the start alone would leave the
// rest of the old file behind the samples.
TEST_F(OutputWriterTest, LongerOtherOutputLosesItsStaleTail) {
  WriteWholeFile(out, Pattern(1 << 20, 9));
  const Bytes samples = Pattern(100);
  ASSERT_TRUE(Convert(Concat(CanonicalHeader(1, 8000, 100, 2), samples), 16000, out));
  EXPECT_EQ(ReadWholeFile(out), Concat(Header(1, 16000, 32000, 2, 100), samples));
}

TEST_F(OutputWriterTest, SameFileUnderAnotherNameIsNotTruncated) {
  // Bytes after the samples are outside the new sizes but stay: the output
  // is the input, and cutting them would lose the input's own bytes.
  const Bytes samples = Pattern(100);
  const Bytes tail = Pattern(50, 5);
  const Bytes input = Concat(Concat(CanonicalHeader(1, 8000, 100, 2), samples), tail);
  WriteWholeFile(in, input);
  ASSERT_TRUE(wavetest::HardLink(in, dir.File("hard.wav")));
  // The same file by a longer path, by a second directory entry and by its own name. Comparing the
  // name strings would recognise only the last.
  for (const std::string& name : {dir.path() + "/./in.wav", dir.File("hard.wav"), in}) {
    SCOPED_TRACE(name);
    // Puts the 8000 Hz input back, since the pass before rewrote its header in place.
    WriteWholeFile(in, input);
    ASSERT_TRUE(WriteOutputFile(in, name, Fields(in), 16000));
    EXPECT_EQ(ReadWholeFile(in), Concat(Concat(Header(1, 16000, 32000, 2, 100), samples), tail));
  }
}

TEST_F(OutputWriterTest, InputThatCannotBeOpenedWritesNothing) {
  // The fields have to be read while the input still exists. They stay valid after its removal, so
  // the failure below comes from opening the input and not from bad fields.
  const WaveHeaderFields fields = [&] {
    WriteWholeFile(in, Concat(CanonicalHeader(2, 44100, 16, 4), Pattern(16)));
    return Fields(in);
  }();
  std::remove(in.c_str());
  EXPECT_FALSE(WriteOutputFile(in, out, fields, 8000));
  EXPECT_FALSE(FileExists(out));
  EXPECT_FALSE(FileExists(in));  // not created by the attempt

  WriteWholeFile(out, {1, 2, 3});
  EXPECT_FALSE(WriteOutputFile(in, out, fields, 8000));
  EXPECT_EQ(ReadWholeFile(out), (Bytes{1, 2, 3}));
}

// A folder, a path through a missing folder, names with wildcard characters, and an empty name.
// POSIX file systems allow * and ? in names, so the two checks at the end show that such files
// weren't created either.
TEST_F(OutputWriterTest, OutputThatCannotBeOpenedFails) {
  WriteWholeFile(in, Concat(CanonicalHeader(2, 44100, 16, 4), Pattern(16)));
  const WaveHeaderFields fields = Fields(in);
  for (const std::string& name : {dir.path(), dir.File("no/such/folder.wav"), dir.File("a*b.wav"),
                                  dir.File("a?b.wav"), std::string()}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(WriteOutputFile(in, name, fields, 8000));
  }
  EXPECT_FALSE(FileExists(dir.File("a*b.wav")));
  EXPECT_FALSE(FileExists(dir.File("a?b.wav")));
}

TEST_F(OutputWriterTest, LockedFilesFail) {
  WriteWholeFile(in, Concat(CanonicalHeader(2, 44100, 16, 4), Pattern(16)));
  const WaveHeaderFields fields = Fields(in);
  WriteWholeFile(out, {1, 2, 3});
  {
    // The lock lives only in this block, so it is released before the content is read back below.
    wavetest::HeldLock lock(out);
    ASSERT_TRUE(lock.held());
    EXPECT_FALSE(WriteOutputFile(in, out, fields, 8000));
  }
  EXPECT_EQ(ReadWholeFile(out), (Bytes{1, 2, 3}));
  {
    wavetest::HeldLock lock(in);
    ASSERT_TRUE(lock.held());
    EXPECT_FALSE(WriteOutputFile(in, out, fields, 8000));
  }
  EXPECT_EQ(ReadWholeFile(out), (Bytes{1, 2, 3}));
}

TEST_F(OutputWriterTest, ReadErrorInTheMiddleWritesNothing) {
  const Bytes input = Concat(CanonicalHeader(2, 44100, 100000, 4), Pattern(100000));
  WriteWholeFile(in, input);
  const WaveHeaderFields fields = Fields(in);
  for (const bool existing : {false, true}) {
    SCOPED_TRACE(existing ? "existing output" : "new output");
    if (existing) WriteWholeFile(out, {4, 5, 6});
    // Set after the header fields were read, so that the failure falls in the write call, about
    // halfway through the 100000 sample bytes.
    FileChannel::FailReadsAfterForTesting(50000);
    EXPECT_FALSE(WriteOutputFile(in, out, fields, 8000));
    // The seam is set through a static function and not per channel, so it is put back before the
    // results are looked at and the next pass begins.
    FileChannel::FailReadsAfterForTesting(FileChannel::kNoReadFailure);
    if (existing) {
      EXPECT_EQ(ReadWholeFile(out), (Bytes{4, 5, 6}));
    } else {
      EXPECT_FALSE(FileExists(out));
    }
  }
  EXPECT_EQ(ReadWholeFile(in), input);
}

// Without the whole block the copy runs in pieces, giving the same bytes.
class PieceWiseTest : public OutputWriterTest {
 protected:
  // 9 MiB and a bit: several pieces, the last one partial.
  static constexpr uint32_t kSamples = (9u << 20) + 8;
  // The limit refuses blocks of its own size and larger, so kSamples is just low enough to deny
  // one block for all the samples while smaller pieces still succeed. It comes last, after the
  // input is stored and its fields read.
  void SetUp() override {
    OutputWriterTest::SetUp();
    input = Concat(CanonicalHeader(2, 44100, kSamples, 4), Pattern(kSamples, 11));
    expected = Concat(Header(2, 22050, 88200, 4, kSamples), Pattern(kSamples, 11));
    WriteWholeFile(in, input);
    fields = Fields(in);
    SetSampleMemoryLimitForTesting(kSamples);  // the whole block fails
  }
  Bytes input, expected;
  // Describes the input as SetUp stored it. A test that replaces the file reads its fields anew.
  WaveHeaderFields fields;
};

TEST_F(PieceWiseTest, SameBytesAsTheWholeBlock) {
  WriteWholeFile(out, Pattern(kSamples + 1000, 3));  // longer: the tail goes
  ASSERT_TRUE(WriteOutputFile(in, out, fields, 22050));
  EXPECT_TRUE(ReadWholeFile(out) == expected);
}

TEST_F(PieceWiseTest, SmallPiecesWhenMemoryIsShort) {
  // Replaces the limit from SetUp: now blocks of 300000 bytes and more are refused too, and the
  // copy has to make do with smaller pieces.
  SetSampleMemoryLimitForTesting(300000);
  ASSERT_TRUE(WriteOutputFile(in, out, fields, 22050));
  EXPECT_TRUE(ReadWholeFile(out) == expected);
}

TEST_F(PieceWiseTest, OverTheInputItself) {
  ASSERT_TRUE(WriteOutputFile(in, in, fields, 22050));
  EXPECT_TRUE(ReadWholeFile(in) == expected);
}

// The header still states kSamples bytes while the file lacks the last 1000. The output keeps its
// full length, with zeros in place of those 1000 bytes.
TEST_F(PieceWiseTest, ShortInputPaddedWithZeros) {
  Bytes shortInput(input.begin(), input.end() - 1000);
  WriteWholeFile(in, shortInput);
  ASSERT_TRUE(WriteOutputFile(in, out, Fields(in), 22050));
  Bytes padded(expected.begin(), expected.end() - 1000);
  padded.resize(expected.size(), 0);
  EXPECT_TRUE(ReadWholeFile(out) == padded);
}

TEST_F(PieceWiseTest, ReadErrorWritesNothing) {
  // Past the first pieces: the checking pass meets it before any write.
  FileChannel::FailReadsAfterForTesting(6u << 20);
  EXPECT_FALSE(WriteOutputFile(in, out, fields, 22050));
  EXPECT_FALSE(FileExists(out));
}

TEST_F(PieceWiseTest, ReadErrorInTheCopyPassLeavesTheOutputAsItWas) {
  // Past the checking pass (the samples and the 44 header bytes it checks)
  // and half of the copy pass, when part of the copy has been written.
  const std::vector<std::pair<const char*, std::optional<Bytes>>> outputs = {
      {"new output", std::nullopt}, {"existing output", Pattern(5000, 3)}};
  for (const auto& [label, old] : outputs) {
    SCOPED_TRACE(label);
    std::filesystem::remove(out);
    if (old) WriteWholeFile(out, *old);
    // The count spans both passes: 9437192 + 44 bytes for the check, then 4718596 of the copy,
    // 14155832 in all. A smaller value could fail in the checking pass, before anything is
    // written, and miss the case meant here.
    FileChannel::FailReadsAfterForTesting(kSamples + 44 + kSamples / 2);
    EXPECT_FALSE(WriteOutputFile(in, out, fields, 22050));
    FileChannel::FailReadsAfterForTesting(FileChannel::kNoReadFailure);
    if (old) {
      EXPECT_TRUE(ReadWholeFile(out) == *old);
    } else {
      EXPECT_FALSE(FileExists(out));
    }
    // No temporary file is left beside it.
    const std::vector<std::string> names =
        old ? std::vector<std::string>{"in.wav", "out.wav"} : std::vector<std::string>{"in.wav"};
    // A partial copy under another name would show up as an extra entry in this list.
    EXPECT_EQ(FolderNames(dir), names);
  }
}

TEST_F(PieceWiseTest, WholeCopyReplacesAnExistingOutputAndLeavesNothingElse) {
  WriteWholeFile(out, Pattern(kSamples + 1000, 3));
  ASSERT_TRUE(WriteOutputFile(in, out, fields, 22050));
  EXPECT_TRUE(ReadWholeFile(out) == expected);
  EXPECT_EQ(FolderNames(dir), (std::vector<std::string>{"in.wav", "out.wav"}));
}

// A limit of 1 refuses blocks of every size from one byte up, so even the smallest piece can't be
// had. The call must report failure before an output appears.
TEST_F(PieceWiseTest, NoMemoryAtAllFails) {
  SetSampleMemoryLimitForTesting(1);
  EXPECT_FALSE(WriteOutputFile(in, out, fields, 22050));
  EXPECT_FALSE(FileExists(out));
}

}  // namespace
