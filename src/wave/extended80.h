#ifndef VANDRUSK_WAVE_EXTENDED80_H_
#define VANDRUSK_WAVE_EXTENDED80_H_

/// The 80-bit IEEE 754 extended numbers of AIFF's COMM chunk, big-endian:
/// a sign bit and 15 exponent bits (bias 16383), then a 64-bit significand
/// whose top bit is the integer bit, stored.

#include <cstdint>

/// The value of the 10 bytes, exactly (long double holds every 80-bit value
/// on x86, and on the systems where it is wider). False for what is no
/// rate: zero, negative, infinite, not a number, or not normalized (the
/// integer bit clear).
bool DecodeExtendedRate(const unsigned char bytes[10], long double* rate);

/// The exact 10 bytes of a positive integer.
void EncodeExtendedInteger(uint32_t value, unsigned char bytes[10]);

#endif  // VANDRUSK_WAVE_EXTENDED80_H_
