/*
 * Checks how the body of an fmt chunk is decoded, and how its codec and the reason for refusing it
 * are put into words. FmtBody lays out a body with Put16 and Put32, DecodeWaveFormat turns it into
 * a WaveFormat, and the tests compare the fields or pass them on to UnsupportedReason. A malformed
 * body shows as a FormatFault, while a well-formed one in an unsupported encoding decodes without
 * a fault and shows only in its codec and reason.
 */
#include "wave/wave_format.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "support/wave_bytes.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Overwrites two bytes in place, low byte first, and drops whatever v holds above 16 bits. The
// vector does not grow, so at + 1 must lie inside it.
void Put16(Bytes& b, size_t at, uint32_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}
// The low half goes first: 48000 is 0xBB80 and becomes 80 BB 00 00.
void Put32(Bytes& b, size_t at, uint32_t v) {
  Put16(b, at, v & 0xFFFF);
  Put16(b, at + 2, v >> 16);
}

// An fmt body of `length` bytes: the common fields, and for EXTENSIBLE the
// sub-format GUID {0000xxxx-0000-0010-8000-00AA00389B71} of `subTag`.
Bytes FmtBody(uint16_t tag, size_t length, uint16_t subTag = 0) {
  // Built whole, then cut to `length`.
  Bytes b(std::max<size_t>(length, 40), 0);
  Put16(b, 0, tag);
  Put16(b, 2, 6);
  Put32(b, 4, 48000);
  // The byte rate is the sample rate times the block align, and a block of 18 bytes is six
  // channels of three bytes.
  Put32(b, 8, 48000 * 18);
  Put16(b, 12, 18);
  Put16(b, 14, 24);
  if (tag == kFormatExtensible) {
    // The size of the extension: 22 bytes follow this field, which ends at 18, and so the whole
    // body takes 40.
    Put16(b, 16, 22);
    Put16(b, 18, 24);
    Put32(b, 20, 0x3F);
    const wavebytes::Guid guid = wavebytes::SubFormat(subTag);
    // The GUID's 16 bytes fill offsets 24 to 39, the last of the 40 that the buffer is sure to
    // have.
    std::copy(guid.begin(), guid.end(), b.begin() + 24);
  }
  // Cutting last keeps the writes above in bounds for a length such as 15; a length above 40 ends
  // in zeros.
  b.resize(length);
  return b;
}

TEST(DecodeWaveFormat, FieldsAreReadLittleEndian) {
  const Bytes body = FmtBody(kFormatExtensible, 40, kFormatPcm);
  WaveFormat f;
  ASSERT_EQ(DecodeWaveFormat(body.data(), body.size(), &f), FormatFault::kNone);
  EXPECT_EQ(f.formatTag, 0xFFFE);
  EXPECT_EQ(f.channels, 6);
  EXPECT_EQ(f.sampleRate, 48000u);
  EXPECT_EQ(f.byteRate, 864000u);
  EXPECT_EQ(f.blockAlign, 18);
  EXPECT_EQ(f.bitsPerSample, 24);
  EXPECT_EQ(f.subFormatTag, kFormatPcm);
  EXPECT_TRUE(f.subFormatStandard);
}

// The faulty rows at 15 and 39 bytes sit one below the shortest bodies that decode, 16 for the
// common fields and 40 for EXTENSIBLE. The 48-byte row shows that extra bytes after the GUID do no
// harm.
TEST(DecodeWaveFormat, EncodingsAndReasons) {
  struct Case {
    uint16_t tag;
    size_t length;
    uint16_t subTag;
    FormatFault fault;
    Codec codec;
    bool extensible;
    const char* reason;
  } const cases[] = {
      {1, 16, 0, FormatFault::kNone, Codec::kPcm, false, ""},
      {1, 18, 0, FormatFault::kNone, Codec::kPcm, false, ""},
      {3, 16, 0, FormatFault::kNone, Codec::kFloat, false, ""},
      {6, 18, 0, FormatFault::kNone, Codec::kAlaw, false, ""},
      {7, 18, 0, FormatFault::kNone, Codec::kMulaw, false, ""},
      {0x0011, 20, 0, FormatFault::kNone, Codec::kImaAdpcm, false, ""},
      {0x0002, 50, 0, FormatFault::kNone, Codec::kMsAdpcm, false, ""},
      {0xFFFE, 40, 1, FormatFault::kNone, Codec::kPcm, true, ""},
      {0xFFFE, 40, 3, FormatFault::kNone, Codec::kFloat, true, ""},
      {0xFFFE, 48, 3, FormatFault::kNone, Codec::kFloat, true, ""},
      {0xFFFE, 40, 6, FormatFault::kNone, Codec::kAlaw, true, ""},
      {0xFFFE, 40, 7, FormatFault::kNone, Codec::kMulaw, true, ""},
      {0xFFFE, 40, 0x11, FormatFault::kNone, Codec::kImaAdpcm, true, ""},
      {0xFFFE, 40, 2, FormatFault::kNone, Codec::kMsAdpcm, true, ""},
      {0x0050, 30, 0, FormatFault::kNone, Codec::kUnsupported, false,
       "unsupported format 0x0050 (MPEG audio): the data states its own rate"},
      {0x0055, 30, 0, FormatFault::kNone, Codec::kUnsupported, false,
       "unsupported format 0x0055 (MPEG audio): the data states its own rate"},
      {0x00FF, 18, 0, FormatFault::kNone, Codec::kUnsupported, false,
       "unsupported format 0x00FF (AAC): the data states its own rate"},
      {0xF1AC, 18, 0, FormatFault::kNone, Codec::kUnsupported, false,
       "unsupported format 0xF1AC (FLAC): the data states its own rate"},
      {0x0000, 16, 0, FormatFault::kNone, Codec::kUnsupported, false,
       "unsupported format 0x0000: no known byte rate rule"},
      {0xFFFE, 40, 0x55, FormatFault::kNone, Codec::kUnsupported, true,
       "unsupported format 0xFFFE (sub-format 0x0055 (MPEG audio)): the data states its own rate"},
      {0xFFFE, 40, 0x31, FormatFault::kNone, Codec::kUnsupported, true,
       "unsupported format 0xFFFE (sub-format 0x0031): no known byte rate rule"},
      {1, 15, 0, FormatFault::kTooShort, Codec::kUnsupported, false, ""},
      {0xFFFE, 39, 1, FormatFault::kExtensibleTooShort, Codec::kUnsupported, true, ""},
      {0xFFFE, 18, 1, FormatFault::kExtensibleTooShort, Codec::kUnsupported, true, ""},
  };
  for (const Case& c : cases) {
    const Bytes body = FmtBody(c.tag, c.length, c.subTag);
    WaveFormat f;
    const FormatFault fault = DecodeWaveFormat(body.data(), body.size(), &f);
    EXPECT_EQ(fault, c.fault) << std::hex << c.tag << " " << std::dec << c.length;
    // After a fault the decoded fields are not compared, so the codec, extensible and reason
    // columns of those rows have no effect.
    if (fault != FormatFault::kNone) continue;
    EXPECT_EQ(f.codec, c.codec) << std::hex << c.tag << " " << c.subTag;
    EXPECT_EQ(f.extensible, c.extensible) << std::hex << c.tag << " " << c.subTag;
    EXPECT_EQ(UnsupportedReason(f), c.reason);
  }
}

TEST(DecodeWaveFormat, ExtensibleWithAnotherGuidIsNamedByIt) {
  // PCM's tag, but not the standard suffix (an Ambisonic B-format GUID's tail).
  Bytes body = FmtBody(kFormatExtensible, 40, kFormatPcm);
  const uint8_t tail[14] = {0x00, 0x00, 0x21, 0x07, 0xD3, 0x11, 0x86,
                            0x44, 0xC8, 0xC1, 0xCA, 0x00, 0x00, 0x00};
  // Bytes 24 and 25 keep the tag 1, and the tail replaces 26 to 39. The first three GUID fields
  // are little-endian, so 01 00 00 00, 21 07 and D3 11 read as 00000001, 0721 and 11D3, while the
  // last eight bytes are printed in stored order.
  std::copy(tail, tail + 14, body.begin() + 26);
  WaveFormat f;
  ASSERT_EQ(DecodeWaveFormat(body.data(), body.size(), &f), FormatFault::kNone);
  EXPECT_EQ(f.codec, Codec::kUnsupported);
  EXPECT_FALSE(f.subFormatStandard);
  EXPECT_EQ(
      UnsupportedReason(f),
      "unsupported format 0xFFFE (sub-format {00000001-0721-11D3-8644-C8C1CA000000}): no known "
      "byte rate rule");
}

// The prefix marks a supported codec found through a sub-format; kUnsupported reads the same with
// and without it.
TEST(CodecName, IsTheJsonSpelling) {
  const struct {
    Codec codec;
    const char* plain;
    const char* extensible;
  } cases[] = {
      {Codec::kPcm, "pcm", "extensible-pcm"},
      {Codec::kFloat, "float", "extensible-float"},
      {Codec::kAlaw, "alaw", "extensible-alaw"},
      {Codec::kMulaw, "mulaw", "extensible-mulaw"},
      {Codec::kImaAdpcm, "ima-adpcm", "extensible-ima-adpcm"},
      {Codec::kMsAdpcm, "ms-adpcm", "extensible-ms-adpcm"},
      {Codec::kUnsupported, "unsupported", "unsupported"},
  };
  for (const auto& c : cases) {
    EXPECT_STREQ(CodecName(c.codec, false), c.plain);
    EXPECT_STREQ(CodecName(c.codec, true), c.extensible);
  }
}

}  // namespace
