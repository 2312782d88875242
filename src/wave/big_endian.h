#ifndef VANDRUSK_WAVE_BIG_ENDIAN_H_
#define VANDRUSK_WAVE_BIG_ENDIAN_H_

/// The big-endian fields of AIFF and CAF files, read from and written to
/// bytes.

#include <cstring>
#include <cstdint>

namespace big_endian {

inline uint16_t Get16(const unsigned char* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

inline uint32_t Get32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | static_cast<uint32_t>(p[3]);
}

inline uint64_t Get64(const unsigned char* p) {
  return static_cast<uint64_t>(Get32(p)) << 32 | static_cast<uint64_t>(Get32(p + 4));
}

/// An IEEE 754 double stored big-endian (CAF's desc mSampleRate).
inline double GetDouble(const unsigned char* p) {
  const uint64_t bits = Get64(p);
  double value;
  std::memcpy(&value, &bits, sizeof value);  // std::bit_cast, which emscripten's libc++ lacks
  return value;
}

inline void Put16(unsigned char* p, uint16_t v) {
  p[0] = static_cast<unsigned char>(v >> 8);
  p[1] = static_cast<unsigned char>(v);
}

inline void Put64(unsigned char* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<unsigned char>(v >> (56 - 8 * i));
}

inline void PutDouble(unsigned char* p, double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  Put64(p, bits);
}

}  // namespace big_endian

#endif  // VANDRUSK_WAVE_BIG_ENDIAN_H_
