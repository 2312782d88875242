#ifndef VANDRUSK_WAVE_AUDIO_FORMAT_H_
#define VANDRUSK_WAVE_AUDIO_FORMAT_H_

/// A file's sample format, the same fields whatever the container states
/// them in, and the verdict of a format decoder on it. The decoders are pure
/// functions on a format chunk's bytes: DecodeWaveFormat (wave_format.h) and
/// TakeWaveFormat below for the WAVE family, DecodeCommFormat (aiff_format.h)
/// and DecodeDescFormat (caf_format.h).

#include <cstdint>
#include <string>

#include "wave/codec.h"
#include "wave/wave_format.h"

/// The decoded format, the same fields whatever the container states them in.
struct AudioFormat {
  Codec codec = Codec::kUnsupported;
  /// WAVE family (RIFF, RF64, BW64, W64): the fmt chunk, decoded; its
  /// formatTag is the tag as stated (0xFFFE for EXTENSIBLE, `wave.extensible`).
  /// AIFF and CAF: the fields a WAVE fmt would state for the same format.
  WaveFormat wave;
  /// AIFF-C: the compression type; CAF: the desc format id ("lpcm", "alaw",
  /// "ima4", ...); AIFF: "NONE". Zeros for the WAVE family.
  char fourCc[4] = {0, 0, 0, 0};
  /// The sample bytes are big-endian (AIFF, AIFF-C "twos"/"in24"..., CAF
  /// without the little-endian flag).
  bool bigEndian = false;
  uint32_t channels = 0;
  /// The stated rate, exactly: nSamplesPerSec for the WAVE family, the
  /// 80-bit extended of COMM, the double of desc. Every 80-bit value is held
  /// exactly (long double is 80 bits on x86 and wider elsewhere).
  long double sampleRate = 0;
  uint32_t bitsPerSample = 0;
  /// The bytes of one block: one frame for PCM, float and G.711; one ADPCM
  /// block; CAF's mBytesPerPacket (0 there means packets of varying size).
  uint32_t blockAlign = 0;
  /// The frames one block holds: 1 except for ADPCM (the fmt's extra bytes,
  /// 64 for ima4) and CAF's mFramesPerPacket.
  uint32_t framesPerBlock = 0;
};

/// Why a file cannot be read as one whose rate this code can re-declare.
enum class HeaderFault {
  kNone,
  kNotAudio,            // no container this reader knows
  kNoFormat,            // no fmt, COMM or desc chunk
  kFormatTooShort,      // the format chunk is shorter than its container requires
  kFormatCutOff,        // the format chunk runs past the end of the file
  kExtensibleTooShort,  // EXTENSIBLE fmt in fewer than 40 bytes
  kBadRate,             // a rate of zero, below zero, infinite or not a number
  kUnsupportedCodec,    // a format the rate cannot be re-declared for (named in the reason)
};

/// A decoder's verdict: kNone, or the fault and its reason in words.
struct FormatVerdict {
  HeaderFault fault = HeaderFault::kNone;
  std::string reason;

  bool ok() const { return fault == HeaderFault::kNone; }
};

/// The format of a decoded WAVE fmt `wave` (whole and of a taken length):
/// its codec, and for ADPCM the frames of a block, as stated or from the
/// block's size. Refused for a codec the rate cannot be re-declared for.
FormatVerdict TakeWaveFormat(const WaveFormat& wave, AudioFormat* format);

/// Refuses a rate that is none: zero, negative, infinite or not a number,
/// `what` ("COMM", "desc") naming the chunk that states it.
FormatVerdict CheckStatedRate(long double rate, const char* what);

/// Fills `format->wave` with the fields a WAVE fmt would state for the same
/// format (the rate to the nearest whole number), so that a front end shows
/// every container alike.
void FillWaveEquivalent(AudioFormat* format);

/// The whole number nearest a rate (or a period) that is none, halves
/// rounded up, within 32 bits: 0 below one half and for a NaN, 2^32 - 1 from
/// 2^32 - 1/2 up. (COMM's 80-bit rate has its exact twin,
/// NearestIntegerAiffRate, in integers: a long double 64 bits wide would
/// round it before this could.)
uint32_t NearestWholeRate(long double rate);

/// The byte rate of a WAVE fmt at `rate`, by the codec's rule: block align x
/// rate for PCM, float and G.711; for the ADPCM formats rate x block align /
/// frames per block, rounded down. It may not fit the 32 bits of the field.
uint64_t ByteRateAt(const AudioFormat& format, uint32_t rate);

#endif  // VANDRUSK_WAVE_AUDIO_FORMAT_H_
