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
                static_cast<unsigned>(little_endian::Get32(g)), static_cast<unsigned>(little_endian::Get16(g + 4)),
                static_cast<unsigned>(little_endian::Get16(g + 6)), g[8], g[9], g[10], g[11], g[12], g[13],
                g[14], g[15]);
  return text;
}

std::string TagText(uint16_t tag) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%04X", static_cast<unsigned>(tag));
  return text;
}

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

  switch (format->formatTag) {
    case kFormatPcm:
      format->encoding = SampleEncoding::kPcm;
      break;
    case kFormatIeeeFloat:
      format->encoding = SampleEncoding::kFloat;
      break;
    case kFormatExtensible: {
      if (length < kFmtExtensibleSize) return FormatFault::kExtensibleTooShort;
      const uint8_t* guid = body + kSubFormatOffset;
      std::memcpy(format->subFormat, guid, sizeof format->subFormat);
      format->subFormatTag = little_endian::Get16(guid);
      format->subFormatStandard = std::memcmp(guid + 2, kStandardSuffix, sizeof kStandardSuffix) == 0;
      if (format->subFormatStandard && format->subFormatTag == kFormatPcm) {
        format->encoding = SampleEncoding::kExtensiblePcm;
      } else if (format->subFormatStandard && format->subFormatTag == kFormatIeeeFloat) {
        format->encoding = SampleEncoding::kExtensibleFloat;
      }
      break;
    }
    default:
      break;
  }
  return FormatFault::kNone;
}

bool HasBlockRate(SampleEncoding encoding) { return encoding != SampleEncoding::kUnsupported; }

const char* EncodingName(SampleEncoding encoding) {
  switch (encoding) {
    case SampleEncoding::kPcm:
      return "pcm";
    case SampleEncoding::kFloat:
      return "float";
    case SampleEncoding::kExtensiblePcm:
      return "extensible-pcm";
    case SampleEncoding::kExtensibleFloat:
      return "extensible-float";
    case SampleEncoding::kUnsupported:
      break;
  }
  return "unsupported";
}

std::string UnsupportedReason(const WaveFormat& format) {
  if (HasBlockRate(format.encoding)) return "";
  std::string reason = "unsupported format " + TagText(format.formatTag);
  if (format.formatTag == kFormatExtensible) {
    // The GUID the fmt chunk holds; a standard one is named by its tag.
    reason += " (sub-format ";
    reason += format.subFormatStandard ? TagText(format.subFormatTag) : GuidText(format.subFormat);
    reason += ")";
  }
  return reason + ": only PCM and IEEE float";
}

const char* FormatFaultReason(FormatFault fault) {
  switch (fault) {
    case FormatFault::kTooShort:
      return "fmt chunk shorter than 16 bytes";
    case FormatFault::kExtensibleTooShort:
      return "EXTENSIBLE fmt chunk shorter than 40 bytes";
    case FormatFault::kNone:
      break;
  }
  return "";
}
