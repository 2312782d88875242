#include "wave/aiff_rate.h"

#include <bit>

namespace {

// An unsigned 128-bit number: the few operations the exact decimal needs,
// on two 64-bit halves, since 32-bit targets have no __int128.
class u128 {
 public:
  constexpr u128(uint64_t value = 0) : hi_(0), lo_(value) {}  // NOLINT: as the built-in converts

  uint64_t Low() const { return lo_; }

  friend u128 operator<<(u128 a, int n) {
    if (n == 0) return a;
    if (n >= 64) return Make(a.lo_ << (n - 64), 0);
    return Make(a.hi_ << n | a.lo_ >> (64 - n), a.lo_ << n);
  }
  friend u128 operator>>(u128 a, int n) {
    if (n == 0) return a;
    if (n >= 64) return Make(0, a.hi_ >> (n - 64));
    return Make(a.hi_ >> n, a.lo_ >> n | a.hi_ << (64 - n));
  }
  friend u128 operator&(u128 a, u128 b) { return Make(a.hi_ & b.hi_, a.lo_ & b.lo_); }
  friend u128 operator+(u128 a, u128 b) {
    const uint64_t lo = a.lo_ + b.lo_;
    return Make(a.hi_ + b.hi_ + (lo < a.lo_ ? 1 : 0), lo);
  }
  friend u128 operator-(u128 a, u128 b) {
    return Make(a.hi_ - b.hi_ - (a.lo_ < b.lo_ ? 1 : 0), a.lo_ - b.lo_);
  }
  // Times ten, as (a << 3) + (a << 1).
  u128 TimesTen() const { return (*this << 3) + (*this << 1); }
  // Divided by ten, the remainder in `*digit`: long division by 32-bit
  // pieces.
  u128 DividedByTen(unsigned* digit) const {
    const uint32_t pieces[4] = {static_cast<uint32_t>(hi_ >> 32), static_cast<uint32_t>(hi_),
                                static_cast<uint32_t>(lo_ >> 32), static_cast<uint32_t>(lo_)};
    uint64_t remainder = 0;
    uint64_t quotient[4];
    for (int i = 0; i < 4; ++i) {
      const uint64_t part = remainder << 32 | pieces[i];
      quotient[i] = part / 10;
      remainder = part % 10;
    }
    *digit = static_cast<unsigned>(remainder);
    return Make(quotient[0] << 32 | quotient[1], quotient[2] << 32 | quotient[3]);
  }
  friend bool operator==(u128 a, u128 b) { return a.hi_ == b.hi_ && a.lo_ == b.lo_; }
  friend bool operator<(u128 a, u128 b) { return a.hi_ != b.hi_ ? a.hi_ < b.hi_ : a.lo_ < b.lo_; }
  friend bool operator>(u128 a, u128 b) { return b < a; }
  friend bool operator<=(u128 a, u128 b) { return !(b < a); }

 private:
  static u128 Make(uint64_t hi, uint64_t lo) {
    u128 value;
    value.hi_ = hi;
    value.lo_ = lo;
    return value;
  }

  uint64_t hi_;
  uint64_t lo_;
};

constexpr int kBias = 16383;
constexpr uint64_t kIntegerBit = uint64_t{1} << 63;

int Exponent(const Extended& rate) { return rate.ExponentField(); }

// The power of two of the significand's last bit: the value is
// significand * 2^LastBitPower.
int LastBitPower(const Extended& rate) { return Exponent(rate) - kBias - 63; }

}  // namespace

Extended DecodeExtended80(const unsigned char in[10]) {
  const auto signAndExponent = static_cast<uint16_t>(in[0] << 8 | in[1]);
  uint64_t significand = 0;
  for (int i = 2; i < 10; ++i) significand = significand << 8 | in[i];
  return Extended::FromFields((signAndExponent & 0x8000) != 0,
                              static_cast<uint16_t>(signAndExponent & 0x7FFF), significand);
}

void EncodeExtended80(const Extended& value, unsigned char out[10]) {
  const auto signAndExponent =
      static_cast<uint16_t>((value.Negative() ? 0x8000 : 0) | value.ExponentField());
  out[0] = static_cast<unsigned char>(signAndExponent >> 8);
  out[1] = static_cast<unsigned char>(signAndExponent);
  for (int i = 0; i < 8; ++i)
    out[2 + i] = static_cast<unsigned char>(value.Significand() >> (56 - 8 * i));
}

const char* AiffRateProblem(const Extended& rate) {
  const int exponent = Exponent(rate);
  if (exponent == 0x7FFF) {
    return (rate.Significand() & ~kIntegerBit) == 0 ? "the rate is infinite"
                                                    : "the rate is not a number";
  }
  if (rate.Significand() == 0) return "the rate is zero";
  if (rate.Negative()) return "the rate is negative";
  // A non-zero exponent without the integer bit (an "unnormal") is no
  // number the x87 accepts; a zero exponent is a denormal, far below 1.
  if (exponent != 0 && !(rate.Significand() & kIntegerBit))
    return "the rate is not a normal number";
  if (exponent < kBias) return "the rate is below 1 Hz";
  if (exponent >= kBias + 32) return "the rate is 2^32 Hz or more";
  return nullptr;
}

int CompareAiffRate(const Extended& rate, uint64_t value) {
  const int power = LastBitPower(rate);
  const uint64_t m = rate.Significand();
  if (power >= 0) {
    // m * 2^power with m < 2^64: beyond any uint64_t once it needs more bits.
    if (m != 0 && std::bit_width(m) + power > 64) return 1;
    const uint64_t whole = m << power;
    return whole < value ? -1 : whole > value ? 1 : 0;
  }
  const int shift = -power;
  const uint64_t whole = shift >= 64 ? 0 : m >> shift;
  const bool fraction = shift >= 64 ? m != 0 : (m & ((uint64_t{1} << shift) - 1)) != 0;
  if (whole != value) return whole < value ? -1 : 1;
  return fraction ? 1 : 0;
}

bool AiffRateIsInteger(const Extended& rate, uint32_t* value) {
  if (AiffRateProblem(rate) != nullptr) return false;
  const int shift = -LastBitPower(rate);  // 32 to 63 for a valid rate
  if ((rate.Significand() & ((uint64_t{1} << shift) - 1)) != 0) return false;
  *value = static_cast<uint32_t>(rate.Significand() >> shift);
  return true;
}

uint32_t NearestIntegerAiffRate(const Extended& rate) {
  const int shift = -LastBitPower(rate);
  const u128 half = u128(1) << (shift - 1);
  const u128 rounded = (u128(rate.Significand()) + half) >> shift;
  // 2^32 - 1/2 and above round to 2^32, which no uint32_t holds.
  return rounded > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(rounded.Low());
}

namespace {

// A non-negative number held as a whole part and a fraction of kFractionBits
// bits, multiplied by ten one digit at a time.
constexpr int kFractionBits = 66;
const u128 kFractionMask = (u128(1) << kFractionBits) - 1;

struct Scaled {
  u128 whole;
  u128 fraction;  // below 2^kFractionBits

  explicit Scaled(u128 fixed) : whole(fixed >> kFractionBits), fraction(fixed & kFractionMask) {}
  void TimesTen() {
    const u128 f = fraction.TimesTen();
    whole = whole.TimesTen() + (f >> kFractionBits);
    fraction = f & kFractionMask;
  }
};

std::string Digits(u128 n) {
  std::string text;
  do {
    unsigned digit = 0;
    n = n.DividedByTen(&digit);
    text.insert(text.begin(), static_cast<char>('0' + digit));
  } while (!(n == 0));
  return text;
}

}  // namespace

std::string AiffRateDecimal(const Extended& rate) {
  // The rate is m * 2^e, 1 <= rate < 2^32, so -63 <= e <= -32. As a fixed
  // point number of 66 fraction bits it is m * 2^(e + 66), below 2^98; the
  // reals that round to it lie within half a step of the last bit on each
  // side, and half of that below a power of two, where the step below is
  // half as large. With an even significand the bounds themselves round to
  // it too (ties to even).
  const int shift = LastBitPower(rate) + kFractionBits;  // 3 to 34
  const uint64_t m = rate.Significand();
  const u128 fixed = u128(m) << shift;
  const u128 above = u128(1) << (shift - 1);
  const u128 below = m == kIntegerBit ? u128(1) << (shift - 2) : above;
  const bool inclusive = (m & 1) == 0;

  Scaled value(fixed);
  Scaled low(fixed - below);
  Scaled high(fixed + above);
  const u128 half = u128(1) << (kFractionBits - 1);
  // 21 significant digits tell any two 80-bit numbers apart, and the rate
  // has at least one digit before the point: the loop ends by 20 places.
  for (int places = 0;; ++places) {
    const bool lowExact = low.fraction == 0;
    const bool highExact = high.fraction == 0;
    const u128 first = inclusive && lowExact ? low.whole : low.whole + 1;
    const u128 last = inclusive || !highExact ? high.whole : high.whole - 1;
    if (first <= last || places == 24) {
      u128 nearest = value.whole;
      const bool odd = (value.whole.Low() & 1) != 0;
      if (value.fraction > half || (value.fraction == half && odd)) nearest = nearest + 1;
      if (nearest < first) nearest = first;
      if (nearest > last) nearest = last;
      std::string text = Digits(nearest);
      if (places == 0) return text;
      const auto point = static_cast<size_t>(places);
      if (text.size() <= point) text.insert(0, point + 1 - text.size(), '0');
      text.insert(text.size() - point, 1, '.');
      return text;
    }
    value.TimesTen();
    low.TimesTen();
    high.TimesTen();
  }
}
