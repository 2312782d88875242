#ifndef VANDRUSK_WAVE_LITTLE_ENDIAN_H_
#define VANDRUSK_WAVE_LITTLE_ENDIAN_H_

/// The little-endian fields of RIFF files, read from and written to bytes.
/// The signed reads are two's complement conversions, defined in C++20.

#include <cstdint>

namespace little_endian {

inline uint16_t Get16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

inline uint32_t Get32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

inline uint64_t Get64(const unsigned char* p) {
  return static_cast<uint64_t>(Get32(p)) | static_cast<uint64_t>(Get32(p + 4)) << 32;
}

inline int16_t GetSigned16(const unsigned char* p) { return static_cast<int16_t>(Get16(p)); }
inline int32_t GetSigned32(const unsigned char* p) { return static_cast<int32_t>(Get32(p)); }

inline void Put16(unsigned char* p, uint16_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}

inline void Put32(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

}  // namespace little_endian

#endif  // VANDRUSK_WAVE_LITTLE_ENDIAN_H_
