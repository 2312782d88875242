#ifndef VANDRUSK_WAVE_AIFF_FORMAT_H_
#define VANDRUSK_WAVE_AIFF_FORMAT_H_

/// The body of an AIFF or AIFF-C file's COMM chunk, decoded: channels,
/// frames, sample size, the 80-bit rate and (AIFF-C) the compression type,
/// and whether the rate of that compression can be re-declared.

#include <cstddef>
#include <cstdint>
#include <optional>

#include "common/extended.h"
#include "wave/audio_format.h"

/// The bytes of COMM's body the decoding needs: 18, and 22 with AIFF-C's
/// compression type.
inline constexpr size_t kCommSize = 18;
inline constexpr size_t kCommCompressedSize = 22;

struct CommFormat {
  AudioFormat format;
  /// numSampleFrames; ima4: the packets it counts x 64.
  uint64_t frames = 0;
  /// The 80-bit rate as stated, when it is a rate (positive, finite, the
  /// integer bit set); the format's sampleRate is then its value.
  std::optional<Extended> rate;
};

/// Decodes the first kCommSize bytes of `body` (kCommCompressedSize for
/// AIFF-C: `compressed`). The verdict refuses a rate that is none, a
/// compression of no known byte rate rule, and no channels or bits.
FormatVerdict DecodeCommFormat(const uint8_t* body, bool compressed, CommFormat* comm);

#endif  // VANDRUSK_WAVE_AIFF_FORMAT_H_
