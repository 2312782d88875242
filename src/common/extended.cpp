#include "common/extended.h"

#include <cmath>
#include <cstring>
#include <utility>

#include "common/wide.h"

namespace {

using namespace wide;

constexpr int kBias = 16383;
constexpr int kMaxField = 0x7FFF;
constexpr uint64_t kIntegerBit = uint64_t{1} << 63;
constexpr uint64_t kQuietBit = uint64_t{1} << 62;

// w shifted right by `count` (any), every bit shifted out ORed into bit 0, so
// that a rounding below sees whether anything was lost.
Wide ShiftRightJamming(Wide w, int64_t count) {
  if (count == 0) return w;
  if (count >= 128) return {0, (w.hi | w.lo) != 0 ? 1u : 0u};
  Wide shifted;
  uint64_t lost = 0;
  if (count >= 64) {
    const int c = static_cast<int>(count - 64);
    shifted = {0, c == 0 ? w.hi : w.hi >> c};
    lost = w.lo | (c == 0 ? 0 : w.hi << (64 - c));
  } else {
    const int c = static_cast<int>(count);
    shifted = {w.hi >> c, (w.lo >> c) | (w.hi << (64 - c))};
    lost = w.lo << (64 - c);
  }
  if (lost != 0) shifted.lo |= 1;
  return shifted;
}

// A finite non-zero value as significand * 2^(exponent - 63), the
// significand's top bit set (subnormals normalised).
struct Unpacked {
  bool negative = false;
  int exponent = 0;
  uint64_t significand = 0;
};

Unpacked Unpack(const Extended& a) {
  Unpacked u{a.Negative(), a.ExponentField() - kBias, a.Significand()};
  if (a.ExponentField() == 0) {
    // A subnormal: the exponent of the smallest normal, without the integer bit.
    const int shift = LeadingZeros(u.significand);
    u.significand <<= shift;
    u.exponent = 1 - kBias - shift;
  }
  return u;
}

// The value w * 2^(exponent - 127) (w's bit 127 set, or w zero) rounded to
// the nearest extended real, ties to even: an infinity beyond the largest
// finite value, a subnormal or zero below the smallest normal one. This is
// the one rounding every operation ends with.
Extended RoundPack(bool negative, int64_t exponent, Wide w) {
  if (w.hi == 0 && w.lo == 0) return Extended::FromFields(negative, 0, 0);
  int64_t field = exponent + kBias;
  if (field <= 0) {
    // Below the normal range the exponent stays at its minimum and the
    // significand loses its integer bit and more: shift first, round once.
    w = ShiftRightJamming(w, 1 - field);
    field = 0;
  }
  uint64_t significand = w.hi;
  constexpr uint64_t kHalf = uint64_t{1} << 63;
  if (w.lo > kHalf || (w.lo == kHalf && (significand & 1) != 0)) {
    ++significand;
    if (significand == 0) {  // carried out of the top: 2^64
      significand = kIntegerBit;
      ++field;
    }
  }
  if (field == 0 && (significand & kIntegerBit) != 0) field = 1;  // rounded up to normal
  if (field >= kMaxField) return Extended::Infinity(negative);
  return Extended::FromFields(negative, static_cast<uint16_t>(field), significand);
}

// A NaN made quiet, as the x87 passes a NaN operand on.
Extended Quiet(Extended a) {
  return Extended::FromFields(a.Negative(), kMaxField, a.Significand() | kQuietBit);
}

// The NaN result of an operation with a NaN operand: the x87 passes on the
// one with the larger significand (quieted), the first on a tie.
Extended NaNResult(Extended a, Extended b) {
  if (IsNaN(a) && IsNaN(b)) {
    const uint64_t sa = a.Significand() | kQuietBit;
    const uint64_t sb = b.Significand() | kQuietBit;
    if (sa != sb) return Quiet(sa > sb ? a : b);
    return Quiet(a.Negative() ? b : a);  // a tie goes to the positive one
  }
  return Quiet(IsNaN(a) ? a : b);
}

bool IsZero(Extended a) { return a.ExponentField() == 0 && a.Significand() == 0; }

// |a| + |b| or |a| - |b| with the sign `negative`, for |a| >= |b|.
Extended AddMagnitudes(bool negative, const Unpacked& a, const Unpacked& b, bool subtract) {
  // Both significands at bits 126-63, the smaller one aligned to the larger
  // with what falls off jammed into bit 0: 63 bits below the significand
  // are room enough for the round and sticky bits, and bit 127 for a carry.
  const Wide wa = {a.significand >> 1, a.significand << 63};
  Wide wb = {b.significand >> 1, b.significand << 63};
  wb = ShiftRightJamming(wb, a.exponent - b.exponent);
  Wide sum = subtract ? Subtract(wa, wb) : Add(wa, wb);
  if (sum.hi == 0 && sum.lo == 0) return Extended::FromFields(false, 0, 0);
  const int shift = LeadingZeros(sum);
  sum = ShiftLeft(sum, shift);
  return RoundPack(negative, int64_t{a.exponent} + 1 - shift, sum);
}

bool MagnitudeLess(const Unpacked& a, const Unpacked& b) {
  return a.exponent != b.exponent ? a.exponent < b.exponent : a.significand < b.significand;
}

}  // namespace

Extended::Extended(double value) {
  uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  const bool negative = (bits >> 63) != 0;
  const int field = static_cast<int>((bits >> 52) & 0x7FF);
  const uint64_t fraction = bits & ((uint64_t{1} << 52) - 1);
  if (field == 0x7FF) {
    // Infinity, or a NaN with its payload at the top, made quiet.
    *this = FromFields(negative, kMaxField,
                       kIntegerBit | (fraction << 11) | (fraction != 0 ? kQuietBit : 0));
  } else if (field == 0) {
    *this = FromMagnitude(false, fraction);
    if (fraction != 0) *this = Ldexp(*this, -1074);
    if (negative) *this = -*this;
  } else {
    *this = FromFields(negative, static_cast<uint16_t>(field - 1023 + kBias),
                       kIntegerBit | (fraction << 11));
  }
}

Extended::Extended(long double value) {
#if VANDRUSK_X87
  // The x87 layout itself: the significand, then sign and exponent.
  unsigned char bytes[sizeof(long double)] = {};
  std::memcpy(bytes, &value, sizeof value);
  std::memcpy(&significand_, bytes, 8);
  std::memcpy(&signExponent_, bytes + 8, 2);
#elif defined(__SIZEOF_INT128__) && __LDBL_MANT_DIG__ == 113
  // The binary128 layout (64-bit ARM): the same 15-bit exponent and bias,
  // a 112-bit fraction to round to 63 bits.
  unsigned __int128 bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  const bool negative = (bits >> 127) != 0;
  const int field = static_cast<int>((bits >> 112) & 0x7FFF);
  const unsigned __int128 fraction = bits & ((static_cast<unsigned __int128>(1) << 112) - 1);
  if (field == kMaxField) {
    const uint64_t top = static_cast<uint64_t>(fraction >> 49);
    *this = FromFields(negative, kMaxField, kIntegerBit | top | (fraction != 0 ? kQuietBit : 0));
    return;
  }
  if (field == 0 && fraction == 0) {
    *this = FromFields(negative, 0, 0);
    return;
  }
  // The 113-bit significand at bits 127-15 of a wide number, normalised.
  const unsigned __int128 significand =
      (fraction | (field != 0 ? static_cast<unsigned __int128>(1) << 112 : 0)) << 15;
  Wide w{static_cast<uint64_t>(significand >> 64), static_cast<uint64_t>(significand)};
  const int shift = LeadingZeros(w);
  w = ShiftLeft(w, shift);
  const int exponent = (field != 0 ? field : 1) - kBias - shift;
  *this = RoundPack(negative, exponent, w);
#else
  *this = Extended(static_cast<double>(value));  // long double is double here
#endif
}

double Extended::ToDouble() const {
  uint64_t bits = Negative() ? uint64_t{1} << 63 : 0;
  if (ExponentField() == kMaxField) {
    bits |= uint64_t{0x7FF} << 52;
    if (IsNaN(*this)) bits |= (uint64_t{1} << 51) | ((significand_ << 1) >> 12);
  } else if (!IsZero(*this)) {
    const Unpacked u = Unpack(*this);
    // The significand's 53 bits at the top, or fewer for a subnormal double
    // (exponent below -1022), the rest for the rounding.
    const int64_t drop = u.exponent >= -1022 ? 11 : 11 + (-1022 - int64_t{u.exponent});
    const Wide w = ShiftRightJamming({u.significand, 0}, drop);
    uint64_t kept = w.hi;
    constexpr uint64_t kHalf = uint64_t{1} << 63;
    if (w.lo > kHalf || (w.lo == kHalf && (kept & 1) != 0)) ++kept;
    if (u.exponent >= -1022) {
      // kept is 2^52 to 2^53; 2^53 after a carry moves the exponent up.
      int64_t field = u.exponent + 1023;
      if (kept >> 53 != 0) {
        kept >>= 1;
        ++field;
      }
      if (field >= 0x7FF) {
        bits |= uint64_t{0x7FF} << 52;
      } else {
        bits |= (static_cast<uint64_t>(field) << 52) | (kept & ((uint64_t{1} << 52) - 1));
      }
    } else {
      bits |= kept;  // a subnormal, or the smallest normal after a carry
    }
  }
  double value = 0;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

Extended::operator long double() const {
#if VANDRUSK_X87
  long double value = 0;
  unsigned char bytes[sizeof(long double)] = {};
  std::memcpy(bytes, &significand_, 8);
  std::memcpy(bytes + 8, &signExponent_, 2);
  std::memcpy(&value, bytes, sizeof value);
  return value;
#else
  if (IsNaN(*this)) return Negative() ? -NAN : NAN;
  if (IsInf(*this)) return Negative() ? -HUGE_VALL : HUGE_VALL;
  if (IsZero(*this)) return Negative() ? -0.0L : 0.0L;
  const Unpacked u = Unpack(*this);
  const long double magnitude =
      std::ldexp(static_cast<long double>(u.significand), u.exponent - 63);
  return u.negative ? -magnitude : magnitude;
#endif
}

uint64_t Extended::WholeMagnitude() const {
  if (IsZero(*this) || ExponentField() < kBias) return 0;
  const int exponent = ExponentField() - kBias;
  return exponent >= 63 ? significand_ : significand_ >> (63 - exponent);
}

Extended operator+(Extended a, Extended b) {
  if (IsNaN(a) || IsNaN(b)) return NaNResult(a, b);
  if (IsInf(a) || IsInf(b)) {
    if (IsInf(a) && IsInf(b) && a.Negative() != b.Negative()) return Extended::Indefinite();
    return IsInf(a) ? a : b;
  }
  if (IsZero(a) || IsZero(b)) {
    if (IsZero(a) && IsZero(b)) {
      // -0 only when both are -0 (rounding to nearest).
      return Extended::FromFields(a.Negative() && b.Negative(), 0, 0);
    }
    return IsZero(a) ? b : a;
  }
  Unpacked ua = Unpack(a);
  Unpacked ub = Unpack(b);
  if (MagnitudeLess(ua, ub)) std::swap(ua, ub);
  return AddMagnitudes(ua.negative, ua, ub, ua.negative != ub.negative);
}

Extended operator-(Extended a, Extended b) {
  if (IsNaN(a) || IsNaN(b)) return NaNResult(a, b);
  return a + -b;
}

Extended operator*(Extended a, Extended b) {
  if (IsNaN(a) || IsNaN(b)) return NaNResult(a, b);
  const bool negative = a.Negative() != b.Negative();
  if (IsInf(a) || IsInf(b)) {
    if (IsZero(a) || IsZero(b)) return Extended::Indefinite();
    return Extended::Infinity(negative);
  }
  if (IsZero(a) || IsZero(b)) return Extended::FromFields(negative, 0, 0);
  const Unpacked ua = Unpack(a);
  const Unpacked ub = Unpack(b);
  Wide product = Multiply(ua.significand, ub.significand);  // 2^126 to 2^128
  const int shift = LeadingZeros(product.hi);               // 0 or 1
  product = ShiftLeft(product, shift);
  return RoundPack(negative, int64_t{ua.exponent} + ub.exponent + 1 - shift, product);
}

Extended operator/(Extended a, Extended b) {
  if (IsNaN(a) || IsNaN(b)) return NaNResult(a, b);
  const bool negative = a.Negative() != b.Negative();
  if (IsInf(a)) return IsInf(b) ? Extended::Indefinite() : Extended::Infinity(negative);
  if (IsInf(b)) return Extended::FromFields(negative, 0, 0);
  if (IsZero(b)) return IsZero(a) ? Extended::Indefinite() : Extended::Infinity(negative);
  if (IsZero(a)) return Extended::FromFields(negative, 0, 0);
  const Unpacked ua = Unpack(a);
  const Unpacked ub = Unpack(b);
  // Long division, one quotient bit a step: the 64 bits of the significand,
  // then the round bit; the remainder says whether anything lies beyond.
  // The dividend is doubled when it is the smaller, so the first bit is 1.
  const uint64_t divisor = ub.significand;
  int64_t exponent = int64_t{ua.exponent} - ub.exponent;
  uint64_t remainder = ua.significand - divisor;  // modulo 2^64: right either way
  if (ua.significand < divisor) {
    remainder = (ua.significand << 1) - divisor;
    --exponent;
  }
  uint64_t quotient = 1;
  uint64_t roundBit = 0;
  for (int step = 0; step < 64; ++step) {
    const bool carry = (remainder >> 63) != 0;  // 2 * remainder reaches 2^64
    remainder <<= 1;
    uint64_t bit = 0;
    if (carry || remainder >= divisor) {
      remainder -= divisor;
      bit = 1;
    }
    if (step < 63) {
      quotient = (quotient << 1) | bit;
    } else {
      roundBit = bit;
    }
  }
  const Wide w{quotient, (roundBit << 63) | (remainder != 0 ? 1u : 0u)};
  return RoundPack(negative, exponent, w);
}

bool operator==(Extended a, Extended b) {
  if (IsNaN(a) || IsNaN(b)) return false;
  if (IsZero(a) && IsZero(b)) return true;
  return a.significand_ == b.significand_ && a.signExponent_ == b.signExponent_;
}

bool operator<(Extended a, Extended b) {
  if (IsNaN(a) || IsNaN(b)) return false;
  if (IsZero(a) && IsZero(b)) return false;
  if (a.Negative() != b.Negative()) return a.Negative();
  // Same sign: the encodings order as the magnitudes (subnormals below
  // normals, infinity above all).
  const bool magnitudeLess = a.ExponentField() != b.ExponentField()
                                 ? a.ExponentField() < b.ExponentField()
                                 : a.significand_ < b.significand_;
  const bool magnitudeEqual =
      a.ExponentField() == b.ExponentField() && a.significand_ == b.significand_;
  return a.Negative() ? !magnitudeLess && !magnitudeEqual : magnitudeLess;
}

int Classify(Extended a) {
  if (a.ExponentField() == kMaxField) return IsNaN(a) ? FP_NAN : FP_INFINITE;
  if (a.ExponentField() == 0) return a.significand_ == 0 ? FP_ZERO : FP_SUBNORMAL;
  return FP_NORMAL;
}

Extended Floor(Extended a) {
  if (IsNaN(a)) return Quiet(a);
  if (IsInf(a) || IsZero(a)) return a;
  const int exponent = a.ExponentField() - kBias;
  if (exponent >= 63) return a;  // no fraction bits
  if (exponent < 0) return a.Negative() ? Extended(-1) : Extended::FromFields(false, 0, 0);
  const uint64_t fractionMask = (uint64_t{1} << (63 - exponent)) - 1;
  const bool hasFraction = (a.significand_ & fractionMask) != 0;
  uint64_t whole = a.significand_ & ~fractionMask;
  int field = a.ExponentField();
  if (a.Negative() && hasFraction) {
    // One more in magnitude; a carry out of the top doubles the value.
    whole += fractionMask + 1;
    if (whole == 0) {
      whole = kIntegerBit;
      ++field;
    }
  }
  return Extended::FromFields(a.Negative(), static_cast<uint16_t>(field), whole);
}

Extended Ldexp(Extended a, int power) {
  if (IsNaN(a)) return Quiet(a);
  if (IsInf(a) || IsZero(a)) return a;
  const Unpacked u = Unpack(a);
  // Far beyond either end of the range every power gives the same result.
  const int64_t clamped = power < -70000 ? -70000 : power > 70000 ? 70000 : power;
  return RoundPack(u.negative, u.exponent + clamped, {u.significand, 0});
}

Extended Frexp(Extended a, int* power) {
  if (!IsFinite(a) || IsZero(a)) {
    *power = 0;
    return IsNaN(a) ? Quiet(a) : a;
  }
  const Unpacked u = Unpack(a);
  *power = u.exponent + 1;
  return Extended::FromFields(u.negative, kBias - 1, u.significand);
}

bool IsOddWhole(Extended a) {
  if (!IsFinite(a) || IsZero(a)) return false;
  const int exponent = a.ExponentField() - kBias;
  if (exponent < 0 || exponent > 63) return false;
  return ((a.significand_ >> (63 - exponent)) & 1) != 0;
}

#if VANDRUSK_X87
bool IsNaN(long double a) { return std::isnan(a); }
bool IsInf(long double a) { return std::isinf(a); }
bool IsFinite(long double a) { return std::isfinite(a); }
bool SignBit(long double a) { return std::signbit(a); }
int Classify(long double a) { return std::fpclassify(a); }
long double Fabs(long double a) { return std::fabs(a); }
long double CopySign(long double a, long double sign) { return std::copysign(a, sign); }
long double Floor(long double a) { return std::floor(a); }
long double Ldexp(long double a, int power) { return std::ldexp(a, power); }
long double Frexp(long double a, int* power) { return std::frexp(a, power); }
bool IsOddWhole(long double a) { return std::fmod(a, 2.0L) != 0; }
#endif
