#include "wave/extended80.h"

#include <cmath>

#include "wave/big_endian.h"

namespace {
constexpr int kBias = 16383;
constexpr uint16_t kExponentMask = 0x7FFF;
constexpr uint64_t kIntegerBit = uint64_t{1} << 63;
}  // namespace

bool DecodeExtendedRate(const unsigned char bytes[10], long double* rate) {
  const uint16_t signAndExponent = big_endian::Get16(bytes);
  const uint64_t significand = big_endian::Get64(bytes + 2);
  const int exponent = signAndExponent & kExponentMask;
  if ((signAndExponent & 0x8000) != 0 || exponent == kExponentMask || significand == 0 ||
      (significand & kIntegerBit) == 0)
    return false;
  // significand x 2^(exponent - bias - 63): both steps exact.
  *rate = std::ldexp(static_cast<long double>(significand), exponent - kBias - 63);
  return true;
}

void EncodeExtendedInteger(uint32_t value, unsigned char bytes[10]) {
  int top = 31;
  while (top > 0 && (value >> top) == 0) --top;
  const uint64_t significand = value == 0 ? 0 : uint64_t{value} << (63 - top);
  const uint16_t exponent = value == 0 ? 0 : static_cast<uint16_t>(kBias + top);
  big_endian::Put16(bytes, exponent);
  big_endian::Put64(bytes + 2, significand);
}
