#ifndef VANDRUSK_WAVE_CAF_FORMAT_H_
#define VANDRUSK_WAVE_CAF_FORMAT_H_

/// The body of a CAF file's desc chunk, decoded: the double rate, the format
/// id and flags, the packet sizes, and whether the rate of that format can
/// be re-declared.

#include <cstddef>
#include <cstdint>

#include "wave/audio_format.h"

/// The bytes of desc's body.
inline constexpr size_t kDescSize = 32;

/// Decodes the kDescSize bytes of `body`; `*statedRate` is mSampleRate as
/// stated. The verdict refuses a rate that is none, a format of no known
/// byte rate rule, and packets of no fixed size.
FormatVerdict DecodeDescFormat(const uint8_t* body, AudioFormat* format, double* statedRate);

#endif  // VANDRUSK_WAVE_CAF_FORMAT_H_
