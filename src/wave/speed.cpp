#include "wave/speed.h"

#include <numeric>
#include <string_view>

#include "common/wide.h"

namespace {

using wide::Wide;

constexpr uint64_t kMaxRate = 0xFFFFFFFFu;

// A decimal without a sign, as a fraction in lowest terms.
struct Fraction {
  uint64_t numerator = 0;
  uint64_t denominator = 1;
};

enum class Read { kOk, kMalformed, kTooLong };

// "12", "1.001", ".5", "5." : digits with at most one point, at least one
// digit. Trailing zeros of the fraction count for nothing, so "1.5000"
// needs no more room than "1.5".
Read ReadDecimal(std::string_view text, Fraction* out) {
  std::string_view whole = text;
  std::string_view fraction;
  if (const size_t point = text.find('.'); point != std::string_view::npos) {
    whole = text.substr(0, point);
    fraction = text.substr(point + 1);
  }
  if (whole.empty() && fraction.empty()) return Read::kMalformed;
  for (const std::string_view part : {whole, fraction})
    for (const char c : part)
      if (c < '0' || c > '9') return Read::kMalformed;
  while (!fraction.empty() && fraction.back() == '0') fraction.remove_suffix(1);

  uint64_t numerator = 0;
  uint64_t denominator = 1;
  for (const std::string_view part : {whole, fraction}) {
    for (const char c : part) {
      if (__builtin_mul_overflow(numerator, uint64_t{10}, &numerator) ||
          __builtin_add_overflow(numerator, static_cast<uint64_t>(c - '0'), &numerator))
        return Read::kTooLong;
    }
  }
  for (size_t i = 0; i < fraction.size(); ++i)
    if (__builtin_mul_overflow(denominator, uint64_t{10}, &denominator)) return Read::kTooLong;
  const uint64_t common = std::gcd(numerator, denominator);
  *out = {numerator / common, denominator / common};
  return Read::kOk;
}

Status Refused(const std::string& text, const std::string& why) {
  return RefusedContent("'" + text + "' is not a speed: " + why);
}

Status Malformed(const std::string& text) {
  return Refused(text, "a decimal (1.001), a ratio (432/440) or cents (-31.77c)");
}

Status TooLong(const std::string& text) {
  return Refused(text, "too many digits to work with exactly");
}

constexpr uint64_t kMaxCentsDenominator = 100'000'000'000'000;

// ln 2 rounded to the 64 bits of the significand.
constexpr Extended kLn2 = Extended::FromFields(false, 0x3FFE, 0xB17217F7D1CF79ACu);

// 2^(cents/1200) for cents = numerator / denominator. The whole octaves
// are split off exactly in integers; the rest, a fraction f in [0, 1),
// gives 2^f = e^(f ln 2) by its Taylor series: f ln 2 < 0.7, so 25 terms
// take the sum far below the last bit. Every step is an operation of
// Extended, which rounds the same on every processor.
Extended PowerOfTwoCents(int64_t numerator, int64_t denominator) {
  const int64_t octave = 1200 * denominator;
  int64_t octaves = numerator / octave;
  int64_t rest = numerator % octave;
  if (rest < 0) {
    rest += octave;
    --octaves;
  }
  const Extended y = Extended(rest) / Extended(octave) * kLn2;
  Extended sum = 1;
  Extended term = 1;
  for (int k = 1; k <= 25; ++k) {
    term = term * y / Extended(k);
    sum += term;
  }
  return Ldexp(sum, static_cast<int>(octaves));
}

Status ParseCents(const std::string& text, bool negative, std::string_view body, Speed* speed) {
  Fraction cents;
  const Read read = ReadDecimal(body, &cents);
  if (read == Read::kMalformed) return Malformed(text);
  // 14 decimals of a cent at most: then the cents, and 1200 times their
  // denominator (an octave), fit in 63 bits.
  if (read == Read::kTooLong || cents.denominator > kMaxCentsDenominator) return TooLong(text);
  if (cents.numerator > uint64_t{kMaxSpeedCents} * cents.denominator)
    return Refused(text, "cents from -" + std::to_string(kMaxSpeedCents) + "c to +" +
                             std::to_string(kMaxSpeedCents) + "c (32 octaves)");
  const auto magnitude = static_cast<int64_t>(cents.numerator);
  speed->kind = Speed::Kind::kCents;
  speed->factor =
      PowerOfTwoCents(negative ? -magnitude : magnitude, static_cast<int64_t>(cents.denominator));
  return Status::Ok();
}

Status ParseRatio(const std::string& text, bool negative, std::string_view body, Speed* speed) {
  Fraction top;
  Fraction bottom;  // 1 for a decimal alone
  bottom.numerator = 1;
  const size_t slash = body.find('/');
  Read read = ReadDecimal(body.substr(0, slash), &top);
  if (read == Read::kOk && slash != std::string_view::npos)
    read = ReadDecimal(body.substr(slash + 1), &bottom);
  if (read == Read::kMalformed) return Malformed(text);
  if (read == Read::kTooLong) return TooLong(text);
  if (bottom.numerator == 0) return Refused(text, "its divisor is 0");
  if (top.numerator == 0 || negative) return Refused(text, "it must be above 0");

  // (a/b) / (c/d) = (a d) / (b c), the common factors taken out first so
  // that what fits in lowest terms is not refused for its product.
  const uint64_t ac = std::gcd(top.numerator, bottom.numerator);
  const uint64_t bd = std::gcd(top.denominator, bottom.denominator);
  uint64_t numerator = 0;
  uint64_t denominator = 0;
  if (__builtin_mul_overflow(top.numerator / ac, bottom.denominator / bd, &numerator) ||
      __builtin_mul_overflow(top.denominator / bd, bottom.numerator / ac, &denominator))
    return TooLong(text);
  const uint64_t common = std::gcd(numerator, denominator);
  speed->kind = Speed::Kind::kRatio;
  speed->numerator = numerator / common;
  speed->denominator = denominator / common;
  return Status::Ok();
}

std::string Hz(uint64_t rate) { return std::to_string(rate) + " Hz"; }

Status TooHigh(const Speed& speed, const std::string& rate) {
  return RefusedContent("speed " + speed.text + " makes the new rate " + rate + ": above " +
                        Hz(kMaxRate) + ", the most a header states");
}

Status RoundsToZero(const Speed& speed) {
  return RefusedContent("speed " + speed.text + " makes the new rate 0 Hz");
}

// rate x numerator / denominator, to the nearest whole number, a half up.
// rate = significand x 2^(exponent - 63) with exponent 0 to 31, so the
// divisor denominator x 2^(63 - exponent) fits in 127 bits and twice the
// remainder in 128.
Status RatioRate(const Extended& rate, const Speed& speed, uint32_t* newRate) {
  const int exponent = rate.ExponentField() - 16383;
  const Wide dividend = wide::Multiply(rate.Significand(), speed.numerator);
  const Wide divisor = wide::ShiftLeft(Wide{0, speed.denominator}, 63 - exponent);
  Wide remainder;
  Wide quotient = wide::Divide(dividend, divisor, &remainder);
  if (!wide::Less(wide::ShiftLeft(remainder, 1), divisor))
    quotient = wide::Add(quotient, Wide{0, 1});
  if (quotient.hi != 0) return TooHigh(speed, "more than " + Hz(UINT64_MAX));
  if (quotient.lo > kMaxRate) return TooHigh(speed, Hz(quotient.lo));
  if (quotient.lo == 0) return RoundsToZero(speed);
  *newRate = static_cast<uint32_t>(quotient.lo);
  return Status::Ok();
}

Status CentsRate(const Extended& rate, const Speed& speed, uint32_t* newRate) {
  // One rounding of the product to 64 bits, then the half up. From 1 to
  // 2^32 the sum with 0.5 is exact, or rounds without passing a whole
  // number; below 1 it would lose the product's lowest bits (a hair below
  // a half would round up to 1), so a product below a half is 0.
  const Extended product = rate * speed.factor;
  if (product < Extended(0.5)) return RoundsToZero(speed);
  if (!(product < Extended(kMaxRate) + Extended(0.5))) {
    if (!(product < Ldexp(Extended(1), 64))) return TooHigh(speed, "more than " + Hz(UINT64_MAX));
    // From 2^63 on, 64 bits hold whole numbers alone: no half to add (which
    // could round up to 2^64).
    const Extended whole =
        product < Ldexp(Extended(1), 63) ? Floor(product + Extended(0.5)) : product;
    return TooHigh(speed, Hz(whole.WholeMagnitude()));
  }
  const uint64_t rounded = Floor(product + Extended(0.5)).WholeMagnitude();
  if (rounded == 0) return RoundsToZero(speed);
  *newRate = static_cast<uint32_t>(rounded);
  return Status::Ok();
}

}  // namespace

Status ParseSpeed(const std::string& text, Speed* speed) {
  *speed = Speed{};
  std::string_view body = text;
  bool negative = false;
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  const bool cents = !body.empty() && body.back() == 'c';
  if (cents) body.remove_suffix(1);
  const Status parsed =
      cents ? ParseCents(text, negative, body, speed) : ParseRatio(text, negative, body, speed);
  if (!parsed.ok()) {
    *speed = Speed{};
    return parsed;
  }
  speed->text = text;
  return Status::Ok();
}

Status SpeedRate(const Extended& rate, const Speed& speed, uint32_t* newRate) {
  // A header's rate of 1 Hz to 2^32 Hz (not included): a finite number with
  // its integer bit set and an unbiased exponent of 0 to 31.
  const int exponent = rate.ExponentField() - 16383;
  if (rate.Negative() || rate.ExponentField() == 0x7FFF || (rate.Significand() >> 63) == 0 ||
      exponent < 0 || exponent > 31)
    return RefusedContent("a speed takes a rate of 1 Hz to " + Hz(kMaxRate) + ", not the file's");
  return speed.kind == Speed::Kind::kRatio ? RatioRate(rate, speed, newRate)
                                           : CentsRate(rate, speed, newRate);
}
