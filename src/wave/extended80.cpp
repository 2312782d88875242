#include "wave/extended80.h"

#include <cmath>

#include "wave/aiff_rate.h"

// One decoding and one encoding of the 80-bit format, aiff_rate's; here
// the value as a long double for the header reader.

bool DecodeExtendedRate(const unsigned char bytes[10], long double* rate) {
  const Extended80 value = DecodeExtended80(bytes);
  const int exponent = value.signAndExponent & 0x7FFF;
  if ((value.signAndExponent & 0x8000) != 0 || exponent == 0x7FFF || value.significand == 0 ||
      (value.significand >> 63) == 0)
    return false;
  // significand x 2^(exponent - bias - 63): both steps exact.
  *rate = std::ldexp(static_cast<long double>(value.significand), exponent - 16383 - 63);
  return true;
}

void EncodeExtendedInteger(uint32_t value, unsigned char bytes[10]) {
  EncodeExtended80(Extended80FromInteger(value), bytes);
}
