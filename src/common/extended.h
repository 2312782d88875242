#ifndef VANDRUSK_COMMON_EXTENDED_H_
#define VANDRUSK_COMMON_EXTENDED_H_

/// The 80-bit IEEE 754 extended real (sign, 15-bit exponent, 64-bit
/// significand with its explicit integer bit) in integer arithmetic, so that
/// every processor computes what the x87 computes with a 64-bit significand,
/// rounding to nearest with ties to even and every exception masked.
/// `Real` is the type the number rules and the dialogue compute with: the
/// x87's own long double on x86, this type elsewhere.

#include <concepts>
#include <cstdint>
#include <type_traits>

#if defined(__i386__) || defined(__x86_64__)
#define VANDRUSK_X87 1
#else
#define VANDRUSK_X87 0
#endif

class Extended {
 public:
  /// +0.
  constexpr Extended() = default;
  /// Every integer up to 64 bits is exact.
  template <std::integral T>
  constexpr Extended(T value) {  // NOLINT: converts as the built-in types do
    if constexpr (std::is_signed_v<T>) {
      const bool negative = value < 0;
      // The magnitude in unsigned arithmetic: no overflow for the minimum.
      uint64_t magnitude = static_cast<uint64_t>(static_cast<int64_t>(value));
      if (negative) magnitude = ~magnitude + 1;
      *this = FromMagnitude(negative, magnitude);
    } else {
      *this = FromMagnitude(false, static_cast<uint64_t>(value));
    }
  }
  /// Exact: every double is an extended real.
  Extended(double value);  // NOLINT
  /// Exact where long double is the x87 type; elsewhere (a 128-bit type)
  /// rounded to 64 bits and the extended exponent range.
  Extended(long double value);  // NOLINT

  static constexpr Extended FromFields(bool negative, uint16_t exponentField,
                                       uint64_t significand) {
    Extended e;
    e.significand_ = significand;
    e.signExponent_ = static_cast<uint16_t>((negative ? 0x8000 : 0) | (exponentField & 0x7FFF));
    return e;
  }
  constexpr uint64_t Significand() const { return significand_; }
  constexpr uint16_t ExponentField() const { return signExponent_ & 0x7FFF; }
  constexpr bool Negative() const { return (signExponent_ & 0x8000) != 0; }

  static constexpr Extended Infinity(bool negative = false) {
    return FromFields(negative, 0x7FFF, uint64_t{1} << 63);
  }
  /// The x87's default NaN, the result of every invalid operation.
  static constexpr Extended Indefinite() { return FromFields(true, 0x7FFF, uint64_t{3} << 62); }

  /// Rounded to the nearest double, ties to even (subnormal doubles too).
  double ToDouble() const;
  /// Exact where long double is the x87 type or wider.
  explicit operator long double() const;
  /// The magnitude of a value already whole and below 2^64.
  uint64_t WholeMagnitude() const;

  friend Extended operator+(Extended a, Extended b);
  friend Extended operator-(Extended a, Extended b);
  friend Extended operator*(Extended a, Extended b);
  friend Extended operator/(Extended a, Extended b);
  friend constexpr Extended operator-(Extended a) {
    a.signExponent_ ^= 0x8000;
    return a;
  }
  Extended& operator+=(Extended b) { return *this = *this + b; }
  Extended& operator-=(Extended b) { return *this = *this - b; }
  Extended& operator*=(Extended b) { return *this = *this * b; }
  Extended& operator/=(Extended b) { return *this = *this / b; }

  /// IEEE comparisons: a NaN is unordered with everything, -0 equals +0.
  friend bool operator==(Extended a, Extended b);
  friend bool operator<(Extended a, Extended b);
  friend bool operator<=(Extended a, Extended b) { return a < b || a == b; }
  friend bool operator>(Extended a, Extended b) { return b < a; }
  friend bool operator>=(Extended a, Extended b) { return b < a || a == b; }

  // The <cmath> functions the number rules use, found by argument lookup.
  friend bool IsNaN(Extended a) { return a.ExponentField() == 0x7FFF && a.significand_ << 1 != 0; }
  friend bool IsInf(Extended a) { return a.ExponentField() == 0x7FFF && a.significand_ << 1 == 0; }
  friend bool IsFinite(Extended a) { return a.ExponentField() != 0x7FFF; }
  friend bool SignBit(Extended a) { return a.Negative(); }
  /// FP_ZERO, FP_SUBNORMAL, FP_NORMAL, FP_INFINITE or FP_NAN.
  friend int Classify(Extended a);
  friend Extended Fabs(Extended a) {
    a.signExponent_ &= 0x7FFF;
    return a;
  }
  friend Extended CopySign(Extended a, Extended sign) {
    a.signExponent_ =
        static_cast<uint16_t>((a.signExponent_ & 0x7FFF) | (sign.signExponent_ & 0x8000));
    return a;
  }
  /// The largest whole number not above `a`.
  friend Extended Floor(Extended a);
  /// a * 2^power, rounded once.
  friend Extended Ldexp(Extended a, int power);
  /// A fraction of magnitude in [0.5, 1) and `*power` with a = fraction * 2^power.
  friend Extended Frexp(Extended a, int* power);
  /// True for a whole number that is odd (false for NaNs and infinities).
  friend bool IsOddWhole(Extended a);

 private:
  static constexpr Extended FromMagnitude(bool negative, uint64_t magnitude) {
    if (magnitude == 0) return FromFields(negative, 0, 0);
    int shift = 0;
    while ((magnitude >> 63) == 0) {
      magnitude <<= 1;
      ++shift;
    }
    return FromFields(negative, static_cast<uint16_t>(16383 + 63 - shift), magnitude);
  }

  uint64_t significand_ = 0;
  uint16_t signExponent_ = 0;  // bit 15 the sign, bits 0-14 the biased exponent
};

#if VANDRUSK_X87
using Real = long double;
// The same functions on the x87's own type, for code written for either.
bool IsNaN(long double a);
bool IsInf(long double a);
bool IsFinite(long double a);
bool SignBit(long double a);
int Classify(long double a);
long double Fabs(long double a);
long double CopySign(long double a, long double sign);
long double Floor(long double a);
long double Ldexp(long double a, int power);
long double Frexp(long double a, int* power);
bool IsOddWhole(long double a);
#else
using Real = Extended;
#endif

#endif  // VANDRUSK_COMMON_EXTENDED_H_
