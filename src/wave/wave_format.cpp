#include "wave/wave_format.h"

#include <cstdio>
#include <cstring>

#include "wave/little_endian.h"

namespace {

// Where WAVEFORMATEXTENSIBLE keeps its sub-format GUID in the fmt body.
constexpr size_t kSubFormatOffset = 24;

// Every KSDATAFORMAT_SUBTYPE_* that stands for a plain format tag is
// {0000xxxx-0000-0010-8000-00AA00389B71}: as stored, the tag's two bytes and
// then these fourteen.
constexpr uint8_t kStandardSuffix[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                         0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// The GUID in its registry spelling, {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}:
// the first three groups are stored little-endian, the last two as bytes.
std::string GuidText(const uint8_t* g) {
  char text[40];
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                static_cast<unsigned>(little_endian::Get32(g)),
                static_cast<unsigned>(little_endian::Get16(g + 4)),
                static_cast<unsigned>(little_endian::Get16(g + 6)), g[8], g[9], g[10], g[11], g[12],
                g[13], g[14], g[15]);
  return text;
}

std::string TagText(uint16_t tag) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%04X", static_cast<unsigned>(tag));
  return text;
}

}  // namespace

namespace {

// The tags whose data does not state its rate, plain or as EXTENSIBLE's
// sub-format.
struct Taken {
  uint16_t tag;
  Codec codec;
};
constexpr Taken kTaken[] = {
    {kFormatPcm, Codec::kPcm},           {kFormatIeeeFloat, Codec::kFloat},
    {kFormatAlaw, Codec::kAlaw},         {kFormatMulaw, Codec::kMulaw},
    {kFormatImaAdpcm, Codec::kImaAdpcm}, {kFormatMsAdpcm, Codec::kMsAdpcm},
};

// The tags refused by name: their data states the rate itself.
struct Refused {
  uint16_t tag;
  const char* name;
};
constexpr Refused kRefused[] = {
    {0x0050, "MPEG audio"}, {0x0055, "MPEG audio"}, {0x00FF, "AAC"}, {0x1600, "AAC"},
    {0x1602, "AAC"},        {0x1610, "AAC"},        {0xA106, "AAC"}, {0xF1AC, "FLAC"},
};

Codec CodecOf(uint16_t tag) {
  for (const Taken& t : kTaken)
    if (t.tag == tag) return t.codec;
  return Codec::kUnsupported;
}

// "0x0055" and, for a tag refused by name, " (MPEG audio)".
std::string NamedTag(uint16_t tag) {
  std::string text = TagText(tag);
  for (const Refused& r : kRefused)
    if (r.tag == tag) return text + " (" + r.name + ")";
  return text;
}

bool RefusedByName(uint16_t tag) {
  for (const Refused& r : kRefused)
    if (r.tag == tag) return true;
  return false;
}

// cbSize at 16, then wSamplesPerBlock at 18: the ADPCM formats' extra bytes,
// and EXTENSIBLE's Samples union, which holds the same for ADPCM.
constexpr size_t kSamplesPerBlockOffset = 18;

}  // namespace

FormatFault DecodeWaveFormat(const uint8_t* body, size_t length, WaveFormat* format) {
  *format = WaveFormat{};
  if (length < kFmtCommonSize) return FormatFault::kTooShort;
  format->formatTag = little_endian::Get16(body + 0);
  format->channels = little_endian::Get16(body + 2);
  format->sampleRate = little_endian::Get32(body + 4);
  format->byteRate = little_endian::Get32(body + 8);
  format->blockAlign = little_endian::Get16(body + 12);
  format->bitsPerSample = little_endian::Get16(body + 14);
  if (length >= kSamplesPerBlockOffset + 2 && little_endian::Get16(body + 16) >= 2)
    format->samplesPerBlock = little_endian::Get16(body + kSamplesPerBlockOffset);

  format->extensible = format->formatTag == kFormatExtensible;
  if (!format->extensible) {
    format->codec = CodecOf(format->formatTag);
  } else {
    if (length < kFmtExtensibleSize) return FormatFault::kExtensibleTooShort;
    const uint8_t* guid = body + kSubFormatOffset;
    std::memcpy(format->subFormat, guid, sizeof format->subFormat);
    format->subFormatTag = little_endian::Get16(guid);
    format->subFormatStandard = std::memcmp(guid + 2, kStandardSuffix, sizeof kStandardSuffix) == 0;
    if (format->subFormatStandard) format->codec = CodecOf(format->subFormatTag);
  }
  if (!IsAdpcm(format->codec)) format->samplesPerBlock = 0;
  return FormatFault::kNone;
}

const char* CodecName(Codec codec, bool extensible) {
  switch (codec) {
    case Codec::kPcm: return extensible ? "extensible-pcm" : "pcm";
    case Codec::kFloat: return extensible ? "extensible-float" : "float";
    case Codec::kAlaw: return extensible ? "extensible-alaw" : "alaw";
    case Codec::kMulaw: return extensible ? "extensible-mulaw" : "mulaw";
    case Codec::kImaAdpcm: return extensible ? "extensible-ima-adpcm" : "ima-adpcm";
    case Codec::kMsAdpcm: return extensible ? "extensible-ms-adpcm" : "ms-adpcm";
    case Codec::kUnsupported: break;
  }
  return "unsupported";
}

std::string UnsupportedReason(const WaveFormat& format) {
  if (format.codec != Codec::kUnsupported) return "";
  std::string reason = "unsupported format " + NamedTag(format.formatTag);
  uint16_t tag = format.formatTag;
  if (format.formatTag == kFormatExtensible) {
    // The GUID the fmt chunk holds; a standard one is named by its tag.
    reason += " (sub-format ";
    reason += format.subFormatStandard ? NamedTag(format.subFormatTag) : GuidText(format.subFormat);
    reason += ")";
    if (!format.subFormatStandard) return reason + ": no known byte rate rule";
    tag = format.subFormatTag;
  }
  return reason +
         (RefusedByName(tag) ? ": the data states its own rate" : ": no known byte rate rule");
}

const char* FormatFaultReason(FormatFault fault) {
  switch (fault) {
    case FormatFault::kTooShort: return "fmt chunk shorter than 16 bytes";
    case FormatFault::kExtensibleTooShort: return "EXTENSIBLE fmt chunk shorter than 40 bytes";
    case FormatFault::kNone: break;
  }
  return "";
}
