#ifndef VANDRUSK_WAVE_WAVE_FORMAT_H_
#define VANDRUSK_WAVE_WAVE_FORMAT_H_

/// The body of a WAVE file's fmt chunk, decoded: the format tag, the stated
/// numbers and, for WAVE_FORMAT_EXTENSIBLE, the sub-format GUID. It says which
/// codec the file declares: one whose data does not state the rate itself
/// (PCM, IEEE float, G.711 A-law and mu-law, IMA and Microsoft ADPCM, plain
/// or EXTENSIBLE), whose rate a new header rate re-declares, or any other by
/// its tag, with the reason it cannot take a new rate.

#include <cstddef>
#include <cstdint>
#include <string>

#include "wave/codec.h"

inline constexpr uint16_t kFormatPcm = 0x0001;
inline constexpr uint16_t kFormatMsAdpcm = 0x0002;
inline constexpr uint16_t kFormatIeeeFloat = 0x0003;
inline constexpr uint16_t kFormatAlaw = 0x0006;
inline constexpr uint16_t kFormatMulaw = 0x0007;
inline constexpr uint16_t kFormatImaAdpcm = 0x0011;
inline constexpr uint16_t kFormatExtensible = 0xFFFE;

/// The bytes an fmt body needs: the fields common to every format, and the
/// whole WAVEFORMATEXTENSIBLE (cbSize, valid bits, channel mask, GUID).
inline constexpr size_t kFmtCommonSize = 16;
inline constexpr size_t kFmtExtensibleSize = 40;

struct WaveFormat {
  uint16_t formatTag = 0;  // as stated: 0xFFFE for EXTENSIBLE
  uint16_t channels = 0;
  uint32_t sampleRate = 0;  // nSamplesPerSec
  uint32_t byteRate = 0;    // nAvgBytesPerSec
  uint16_t blockAlign = 0;
  uint16_t bitsPerSample = 0;
  /// EXTENSIBLE only: the sub-format GUID as stored, its first two bytes
  /// (the plain format tag when the rest is the standard suffix), and
  /// whether the rest is that suffix.
  uint8_t subFormat[16] = {};
  uint16_t subFormatTag = 0;
  bool subFormatStandard = false;
  /// The ADPCM formats: the frames of one block, wSamplesPerBlock of the
  /// extra bytes (0 when the body does not hold it).
  uint16_t samplesPerBlock = 0;
  /// The codec the tag (or EXTENSIBLE's standard sub-format) names;
  /// kUnsupported for every other tag and GUID.
  Codec codec = Codec::kUnsupported;
  bool extensible = false;  // tag 0xFFFE
};

enum class FormatFault {
  kNone,
  kTooShort,            // fewer than 16 bytes
  kExtensibleTooShort,  // EXTENSIBLE in fewer than 40 bytes
};

/// Decodes the `length` bytes of an fmt body. Fails only when the body is
/// too short for its tag; an unknown format decodes, as kUnsupported.
FormatFault DecodeWaveFormat(const uint8_t* body, size_t length, WaveFormat* format);

/// Why a decoded format cannot take a new rate, or "" when it can:
/// "unsupported format 0x0055 (MPEG audio): the data states its own rate",
/// "unsupported format 0x1234: no known byte rate rule", and for EXTENSIBLE
/// the sub-format it holds.
std::string UnsupportedReason(const WaveFormat& format);

/// Why DecodeWaveFormat failed, for a message.
const char* FormatFaultReason(FormatFault fault);

#endif  // VANDRUSK_WAVE_WAVE_FORMAT_H_
