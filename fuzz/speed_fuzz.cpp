// A speed on any text, and any rate at it: what ParseSpeed takes as a ratio
// is the value of the text in lowest terms (decimals read again here with
// big integers), and SpeedRate's new rate, or its refusal, is the exact
// rate x numerator / denominator rounded to nearest, a half up, as big
// integers work it. Cents are held to the exactly known whole octaves.
//
// Input: 10 bytes of an 80-bit rate (big-endian, as AIFF's COMM), then the
// text of FACTOR.

#include <cstddef>
#include <cstdint>
#include <numeric>
#include <optional>
#include <string>

#include "big_nat.h"
#include "fuzz_check.h"
#include "wave/aiff_rate.h"
#include "wave/speed.h"

namespace {

constexpr int kBias = 16383;

struct Rational {
  BigNat numerator;
  BigNat denominator{1};
};

// A decimal without a sign ("12", "1.5", ".5", "5."), or nothing.
std::optional<Rational> Decimal(const std::string& text) {
  Rational value;
  bool point = false;
  bool digit = false;
  for (const char c : text) {
    if (c == '.' && !point) {
      point = true;
    } else if (c >= '0' && c <= '9') {
      digit = true;
      value.numerator.MultiplySmall(10);
      value.numerator.Add(BigNat(static_cast<uint64_t>(c - '0')));
      if (point) value.denominator.MultiplySmall(10);
    } else {
      return std::nullopt;
    }
  }
  if (!digit) return std::nullopt;
  return value;
}

// FACTOR as a ratio of two decimals or one, its sign apart; nothing for
// cents or anything else.
std::optional<Rational> Ratio(std::string text, bool* negative) {
  *negative = !text.empty() && text[0] == '-';
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) text.erase(0, 1);
  const size_t slash = text.find('/');
  const std::optional<Rational> top = Decimal(text.substr(0, slash));
  if (!top) return std::nullopt;
  if (slash == std::string::npos) return top;
  const std::optional<Rational> bottom = Decimal(text.substr(slash + 1));
  if (!bottom) return std::nullopt;
  return Rational{BigNat::Product(top->numerator, bottom->denominator),
                  BigNat::Product(top->denominator, bottom->numerator)};
}

void CheckParse(const std::string& text, const Status& status, const Speed& speed) {
  bool negative = false;
  const std::optional<Rational> ratio = Ratio(text, &negative);
  if (text.empty() || text.back() == 'c') {
    if (status.ok())
      FUZZ_CHECK(speed.kind == Speed::Kind::kCents, "'%s' is no cents", text.c_str());
    return;
  }
  if (!ratio) {
    FUZZ_CHECK(!status.ok(), "'%s' is no decimal or ratio but was taken", text.c_str());
    return;
  }
  if (ratio->denominator.IsZero() || ratio->numerator.IsZero() || negative) {
    FUZZ_CHECK(!status.ok(), "'%s' is no speed above 0 but was taken", text.c_str());
    return;
  }
  if (!status.ok()) {
    // A speed above 0 is refused only for its digits: a decimal's digits
    // or the ratio in lowest terms beyond 64 bits.
    FUZZ_CHECK(status.Message().find("too many digits") != std::string::npos, "'%s': %s",
               text.c_str(), status.Message().c_str());
    return;
  }
  FUZZ_CHECK(speed.kind == Speed::Kind::kRatio, "'%s' is a ratio", text.c_str());
  FUZZ_CHECK(speed.numerator > 0 && speed.denominator > 0 &&
                 std::gcd(speed.numerator, speed.denominator) == 1,
             "'%s' gave %llu/%llu, not in lowest terms", text.c_str(),
             static_cast<unsigned long long>(speed.numerator),
             static_cast<unsigned long long>(speed.denominator));
  // p/q = a/b exactly when p b = q a.
  FUZZ_CHECK(BigNat::Compare(BigNat::Product(BigNat(speed.numerator), ratio->denominator),
                             BigNat::Product(BigNat(speed.denominator), ratio->numerator)) == 0,
             "'%s' gave %llu/%llu, another value", text.c_str(),
             static_cast<unsigned long long>(speed.numerator),
             static_cast<unsigned long long>(speed.denominator));
}

// The rate as significand / 2^shift, or nothing for a rate a speed does
// not take (below 1 Hz, 2^32 Hz or more, not a finite positive number).
bool Exact(const Extended& rate, BigNat* significand, int* shift) {
  const int exponent = rate.ExponentField() - kBias;
  if (rate.Negative() || rate.ExponentField() == 0x7FFF || (rate.Significand() >> 63) == 0 ||
      exponent < 0 || exponent > 31)
    return false;
  *significand = BigNat(rate.Significand());
  *shift = 63 - exponent;
  return true;
}

// What the new rate must be: refused (nothing) when 0 or above 2^32 - 1.
std::optional<uint32_t> Expected(BigNat numerator, BigNat denominator) {
  if (BigNat::Compare(numerator, BigNat::Product(denominator, BigNat(uint64_t{1} << 33))) >= 0)
    return std::nullopt;
  const SmallQuotient q = DivideToSmallQuotient(numerator, denominator);
  const uint64_t rounded = q.quotient + (q.halfComparison >= 0 ? 1 : 0);
  if (rounded == 0 || rounded > 0xFFFFFFFFu) return std::nullopt;
  return static_cast<uint32_t>(rounded);
}

void CheckRate(const Extended& rate, const Speed& speed) {
  uint32_t newRate = 0;
  const Status status = SpeedRate(rate, speed, &newRate);
  BigNat significand;
  int shift = 0;
  if (!Exact(rate, &significand, &shift)) {
    FUZZ_CHECK(!status.ok(), "a rate outside 1 Hz to 2^32 Hz was taken");
    return;
  }
  std::optional<uint32_t> expected;
  if (speed.kind == Speed::Kind::kRatio) {
    BigNat denominator(speed.denominator);
    denominator.ShiftLeft(static_cast<uint64_t>(shift));
    expected = Expected(BigNat::Product(significand, BigNat(speed.numerator)), denominator);
  } else if (speed.factor.Significand() == uint64_t{1} << 63) {
    // A whole number of octaves: the factor is 2^k exactly.
    const int power = speed.factor.ExponentField() - kBias;
    BigNat denominator(1);
    if (power < 0) {
      denominator.ShiftLeft(static_cast<uint64_t>(shift - power));
    } else {
      significand.ShiftLeft(static_cast<uint64_t>(power));
      denominator.ShiftLeft(static_cast<uint64_t>(shift));
    }
    expected = Expected(significand, denominator);
  } else {
    return;  // an irrational factor: the unit tests hold its bits
  }
  FUZZ_CHECK(status.ok() == expected.has_value(), "%s where %s expected", status.Message().c_str(),
             expected ? std::to_string(*expected).c_str() : "a refusal");
  if (expected) FUZZ_CHECK(newRate == *expected, "new rate %u, not %u", newRate, *expected);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 10) return 0;
  const Extended rate = DecodeExtended80(data);
  const std::string text(reinterpret_cast<const char*>(data) + 10, size - 10);
  Speed speed;
  const Status status = ParseSpeed(text, &speed);
  CheckParse(text, status, speed);
  if (status.ok()) CheckRate(rate, speed);
  return 0;
}
