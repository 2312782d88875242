#ifndef VANDRUSK_WAVE_CANONICAL_HEADER_H_
#define VANDRUSK_WAVE_CANONICAL_HEADER_H_

/// Where the canonical 44-byte header of a PCM WAVE file puts things:
/// "RIFF" and its size, "WAVE", a fmt chunk of 16 bytes whose body starts at
/// 20, then the data chunk, whose samples start at 44.

#include <cstdint>

inline constexpr uint64_t kCanonicalFmtBody = 20;
inline constexpr uint32_t kCanonicalFmtSize = 16;
inline constexpr uint64_t kCanonicalDataBody = 44;
inline constexpr uint64_t kCanonicalHeaderSize = kCanonicalDataBody;

#endif  // VANDRUSK_WAVE_CANONICAL_HEADER_H_
