#include "console/numbers/numbers.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "console/numbers/decimal_digits.h"
#include "console/numbers/number_rules.h"

namespace {

// ---------------------------------------------------------------------------
// Unsigned big integers: little-endian limbs, each limb below kBase. Base 10^9
// gives decimal digits directly; base 2^32 gives binary digits.

using Limbs = std::vector<uint32_t>;

constexpr uint64_t kDecimalBase = 1000000000;
constexpr uint64_t kBinaryBase = uint64_t{1} << 32;

template <uint64_t kBase>
Limbs LimbsOf(uint64_t value) {
  Limbs limbs;
  do {
    limbs.push_back(static_cast<uint32_t>(value % kBase));
    value /= kBase;
  } while (value != 0);
  return limbs;
}

// limbs *= factor. A limb times any 32-bit factor plus the carry fits in 64
// bits for both bases.
template <uint64_t kBase>
void MultiplyLimbs(Limbs& limbs, uint32_t factor) {
  uint64_t carry = 0;
  for (uint32_t& limb : limbs) {
    const uint64_t product = uint64_t{limb} * factor + carry;
    limb = static_cast<uint32_t>(product % kBase);
    carry = product / kBase;
  }
  while (carry != 0) {
    limbs.push_back(static_cast<uint32_t>(carry % kBase));
    carry /= kBase;
  }
}

// limbs *= factor^count, as few passes as possible: the factors are gathered
// into one multiplier for as long as it stays within 32 bits.
template <uint64_t kBase>
void MultiplyByPower(Limbs& limbs, uint32_t factor, int count) {
  uint32_t gathered = 1;
  for (int i = 0; i < count; ++i) {
    if (uint64_t{gathered} * factor > std::numeric_limits<uint32_t>::max()) {
      MultiplyLimbs<kBase>(limbs, gathered);
      gathered = 1;
    }
    gathered *= factor;
  }
  if (gathered != 1) {
    MultiplyLimbs<kBase>(limbs, gathered);
  }
}

// The decimal text of base-10^9 limbs, without leading zeros.
std::string DecimalText(const Limbs& limbs) {
  std::string text = std::to_string(limbs.back());
  for (std::size_t i = limbs.size() - 1; i-- > 0;) {
    const std::string part = std::to_string(limbs[i]);
    text.append(9 - part.size(), '0');
    text += part;
  }
  return text;
}

// Adds one unit in the last place of a digit string. When a run of nines
// carries out, the string becomes 1 followed by zeros (same length) and the
// result is true: the decimal position grows by one.
bool IncrementDigits(std::string& digits) {
  for (std::size_t i = digits.size(); i-- > 0;) {
    if (digits[i] != '9') {
      ++digits[i];
      return false;
    }
    digits[i] = '0';
  }
  digits[0] = '1';
  return true;
}

bool IsOddDigit(char digit) { return ((digit - '0') & 1) != 0; }

// The magnitude of a whole `value` below 2^64, and a whole `value` within
// the range of int32_t: conversions only ever made on values inside it.
#if VANDRUSK_X87
uint64_t WholeMagnitude(long double value) { return static_cast<uint64_t>(Fabs(value)); }
int32_t WholeToInt32(long double value) { return static_cast<int32_t>(value); }
#endif
uint64_t WholeMagnitude(const Extended& value) { return value.WholeMagnitude(); }
int32_t WholeToInt32(const Extended& value) {
  // Two's complement by unsigned arithmetic, so that -2^31 needs no overflow.
  const uint32_t magnitude = static_cast<uint32_t>(value.WholeMagnitude());
  return static_cast<int32_t>(value.Negative() ? ~magnitude + 1 : magnitude);
}

// The nearest integer to `value`, ties to even, whatever the rounding mode.
// Infinities, NaNs and values of 2^63 or more (already whole) pass through.
template <class R>
R RoundHalfEven(R value) {
  if (!IsFinite(value) || Fabs(value) >= R{0x1p63L}) {
    return value;
  }
  const R below = Floor(value);
  const R fraction = value - below;  // exact
  R rounded = below;
  if (fraction > R{0.5L} || (fraction == R{0.5L} && IsOddWhole(below))) {
    rounded = below + R{1};
  }
  // Keep the sign of a value that rounds to zero, as the hardware would.
  return rounded == R{0} ? CopySign(R{0}, value) : rounded;
}

// 10^count, exact for every count up to 19.
template <class R>
R ExactPowerOfTen(unsigned count) {
  uint64_t power = 1;
  for (unsigned i = 0; i < count; ++i) {
    power *= 10;
  }
  return static_cast<R>(power);
}

// ---------------------------------------------------------------------------
// Number entry.

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The worth of a radix digit: "0" to "9", then "A" to "Z" in either case as
// 10 to 35; anything else is worth more than any base.
unsigned DigitWorth(char c) {
  if (IsDigit(c)) return static_cast<unsigned>(c - '0');
  if (c >= 'A' && c <= 'Z') return static_cast<unsigned>(c - 'A') + 10;
  if (c >= 'a' && c <= 'z') return static_cast<unsigned>(c - 'a') + 10;
  return 99;
}

// The base letter after the "&": "H" hexadecimal, "O" or "Q" octal, "B"
// binary. Without one the digits follow directly and are octal.
unsigned TakeRadixBase(std::string_view text, std::size_t& at) {
  if (at >= text.size()) return 8;
  switch (text[at]) {
    case 'H':
    case 'h': ++at; return 16;
    case 'O':
    case 'o':
    case 'Q':
    case 'q': ++at; return 8;
    case 'B':
    case 'b': ++at; return 2;
    default: return 8;  // not consumed: octal digits follow directly
  }
}

// The digits of `base` from `at`, into `number`. False when there are none
// or they do not fit in 64 bits.
bool TakeRadixDigits(std::string_view text, std::size_t& at, unsigned base, uint64_t* number) {
  const std::size_t firstDigit = at;
  bool tooLong = false;
  *number = 0;
  while (at < text.size() && DigitWorth(text[at]) < base) {
    const unsigned worth = DigitWorth(text[at]);
    if (*number > (std::numeric_limits<uint64_t>::max() - worth) / base) {
      tooLong = true;
    }
    *number = *number * base + worth;  // wraps once too long; then unused
    ++at;
  }
  return at != firstDigit && !tooLong;
}

// The type suffix of a radix number: "%", "&" or "&&", "?" to "???".
struct RadixSuffix {
  int ampersands = 0;
  bool question = false;
};

RadixSuffix TakeRadixSuffix(std::string_view text, std::size_t& at) {
  RadixSuffix suffix;
  if (at < text.size() && text[at] == '%') {
    ++at;
  } else if (at < text.size() && text[at] == '&') {
    while (at < text.size() && text[at] == '&' && suffix.ampersands < 2) {
      ++suffix.ampersands;
      ++at;
    }
  } else {
    for (int marks = 0; marks < 3 && at < text.size() && text[at] == '?'; ++marks) {
      suffix.question = true;
      ++at;
    }
  }
  return suffix;
}

// The value of the radix digits as the suffix and a leading zero type them:
// without either, a number that fits in 16 or 32 bits is read as a signed
// integer of that width. A "?" number with the top bit set is 0.
int64_t SignedRadixValue(uint64_t number, bool leadingZero, RadixSuffix suffix) {
  constexpr uint64_t kTopBit = uint64_t{1} << 63;
  if (leadingZero && !suffix.question) {
    // taken as it stands
  } else if (suffix.question) {
    if ((number & kTopBit) != 0) return 0;
  } else if (number < 0x10000) {
    if (suffix.ampersands == 0 && number >= 0x8000) number -= 0x10000;  // wraps
  } else if (number < 0x100000000) {
    if (suffix.ampersands < 2 && number >= 0x80000000) number -= 0x100000000;
  }
  // Read as a signed 64-bit integer (two's complement, well defined).
  return static_cast<int64_t>(number);
}

// The radix form, `text` starting just after the "&".
template <class R>
R ParseRadix(std::string_view text) {
  std::size_t at = 0;
  const unsigned base = TakeRadixBase(text, at);
  const std::size_t firstDigit = at;
  uint64_t number = 0;
  if (!TakeRadixDigits(text, at, base, &number)) {
    return R{0};
  }
  const bool leadingZero = text[firstDigit] == '0';
  const RadixSuffix suffix = TakeRadixSuffix(text, at);
  return static_cast<R>(SignedRadixValue(number, leadingZero, suffix));
}

// m times 10^power, one multiplication or one division in extended precision.
// The power is 5^|power| (rounded once, exact up to 5^27) times 2^|power|; the
// power of two is applied afterwards as an exact scaling, so this rounds as a
// single operation with the power of ten would.
template <class R>
R ScaleByPowerOfTen(uint64_t mantissa, int power) {
  const R m = static_cast<R>(mantissa);
  if (power >= 0) {
    return Ldexp(m * NumberRules<R>::PowerOfFive(power), power);
  }
  return Ldexp(m / NumberRules<R>::PowerOfFive(-power), power);
}

// Where the number starts: past spaces, tabs and line feeds.
std::size_t SkipBlanks(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n')) {
    ++at;
  }
  return at;
}

// The digits of a decimal number and its point, as far as they go. Counts
// are capped far beyond any threshold ValueOf uses, so that no text, however
// long, can overflow them.
struct Mantissa {
  uint64_t m = 0;               // the significant digits that enter the value
  int q = 0;                    // how many there are, at most 18
  int64_t before = 0;           // significant digits before the point
  int64_t zerosAfterPoint = 0;  // zeros between the point and the first one
  bool significant = false;
};

Mantissa TakeMantissa(std::string_view text, std::size_t& at) {
  constexpr int64_t kCountCap = 1000000;
  Mantissa mantissa;
  bool point = false;
  for (; at < text.size(); ++at) {
    const char c = text[at];
    if (c == '.' && !point) {
      point = true;
      continue;
    }
    if (!IsDigit(c)) break;
    if (!mantissa.significant && c == '0') {
      if (point && mantissa.zerosAfterPoint < kCountCap) ++mantissa.zerosAfterPoint;
      continue;
    }
    mantissa.significant = true;
    if (mantissa.q < 18) {
      mantissa.m = mantissa.m * 10 + static_cast<unsigned>(c - '0');
      ++mantissa.q;
    }
    if (!point && mantissa.before < kCountCap) ++mantissa.before;
  }
  return mantissa;
}

// The exponent after "E" or "D" (either case), growing no further than 9999;
// 0 when there is none.
int TakeExponent(std::string_view text, std::size_t& at) {
  int exponent = 0;
  if (at < text.size() &&
      (text[at] == 'E' || text[at] == 'e' || text[at] == 'D' || text[at] == 'd')) {
    ++at;
    bool negativeExponent = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
      negativeExponent = text[at] == '-';
      ++at;
    }
    for (; at < text.size() && IsDigit(text[at]); ++at) {
      exponent = std::min(exponent * 10 + (text[at] - '0'), 9999);
    }
    if (negativeExponent) exponent = -exponent;
  }
  return exponent;
}

// The magnitude the digits and the exponent state: 2^127 for a decimal
// position of 4933 or more, 0 for -4933 or less.
template <class R>
R ValueOf(const Mantissa& mantissa, int exponent) {
  if (!mantissa.significant) {
    return R{0};
  }
  const int64_t a = mantissa.before > 0 ? mantissa.before : -mantissa.zerosAfterPoint;
  const int64_t position = a + exponent;
  if (position >= 4933) {
    return R{0x1p127L};
  }
  if (position <= -4933) {
    return R{0};
  }
  return ScaleByPowerOfTen<R>(mantissa.m, static_cast<int>(position) - mantissa.q);
}

}  // namespace

// ---------------------------------------------------------------------------

template <class R>
DecimalDigits NumberRules<R>::EighteenDigits(R value) {
  int exponent = 0;
  const R fraction = Frexp(Fabs(value), &exponent);
  // |value| = mantissa * 2^exponent exactly, the mantissa a 64-bit integer.
  const uint64_t mantissa = WholeMagnitude(Ldexp(fraction, 64));
  exponent -= 64;

  // An integer whose decimal digits are those of |value|, and the power of
  // ten that scales it back: m * 2^-k = m * 5^k / 10^k.
  Limbs limbs = LimbsOf<kDecimalBase>(mantissa);
  int scale = 0;
  if (exponent >= 0) {
    MultiplyByPower<kDecimalBase>(limbs, 2, exponent);
  } else {
    MultiplyByPower<kDecimalBase>(limbs, 5, -exponent);
    scale = exponent;
  }
  const std::string all = DecimalText(limbs);

  DecimalDigits result;
  result.position = static_cast<int>(all.size()) + scale;
  result.digits = all.substr(0, 18);
  result.digits.resize(18, '0');
  if (all.size() > 18) {
    const char next = all[18];
    const bool beyondHalf = all.find_first_not_of('0', 19) != std::string::npos;
    const bool roundUp =
        next > '5' || (next == '5' && (beyondHalf || IsOddDigit(result.digits[17])));
    if (roundUp && IncrementDigits(result.digits)) {
      ++result.position;
    }
  }
  return result;
}

template <class R>
R NumberRules<R>::PowerOfFive(int exponent) {
  if (exponent <= 27) {
    uint64_t power = 1;
    for (int i = 0; i < exponent; ++i) power *= 5;
    return static_cast<R>(power);  // below 2^64: exact
  }
  Limbs limbs = LimbsOf<kBinaryBase>(1);
  MultiplyByPower<kBinaryBase>(limbs, 5, exponent);

  // Round the binary number to its top 64 bits, to nearest, ties to even.
  int topWidth = 0;
  while (topWidth < 32 && (limbs.back() >> topWidth) != 0) ++topWidth;
  const int width = 32 * static_cast<int>(limbs.size() - 1) + topWidth;
  const auto bit = [&limbs](int index) {
    return (limbs[static_cast<std::size_t>(index / 32)] >> (index % 32)) & 1u;
  };
  int shift = width - 64;  // at least 1: 5^28 needs 65 bits
  uint64_t top = 0;
  for (int index = width - 1; index >= shift; --index) {
    top = (top << 1) | bit(index);
  }
  bool below = false;
  for (int index = shift - 2; index >= 0 && !below; --index) {
    below = bit(index) != 0;
  }
  if (bit(shift - 1) != 0 && (below || (top & 1) != 0)) {
    if (top == std::numeric_limits<uint64_t>::max()) {
      top = uint64_t{1} << 63;
      ++shift;
    } else {
      ++top;
    }
  }
  return Ldexp(static_cast<R>(top), shift);
}

template <class R>
std::string NumberRules<R>::Format(R value, int digits) {
  const int n = std::clamp(digits, 1, 17);
  const int kind = Classify(value);
  if (kind == FP_ZERO || kind == FP_SUBNORMAL || kind == FP_NAN) {
    return " 0 ";
  }

  std::string kept;
  int position = 0;
  if (kind == FP_INFINITE) {
    kept.assign(static_cast<std::size_t>(n), '9');
    position = 999;
  } else {
    const DecimalDigits rounded = EighteenDigits(value);
    kept = rounded.digits.substr(0, static_cast<std::size_t>(n));
    position = rounded.position;
    // Digit n+1 alone decides; a 5 rounds up only onto an odd digit n.
    const char next = rounded.digits[static_cast<std::size_t>(n)];
    if ((next > '5' || (next == '5' && IsOddDigit(kept.back()))) && IncrementDigits(kept)) {
      ++position;
    }
  }
  while (kept.size() > 1 && kept.back() == '0') kept.pop_back();
  const int k = static_cast<int>(kept.size());
  const auto count = [](int c) { return static_cast<std::size_t>(c); };

  std::string text(1, SignBit(value) ? '-' : ' ');
  if (position >= k && position <= n) {
    text += kept;  // a whole number
    text.append(count(position - k), '0');
  } else if (position >= 1 && position < k) {
    text.append(kept, 0, count(position));
    text += '.';
    text.append(kept, count(position));
  } else if (position <= 0 && k - position <= n) {
    text += '.';  // no 0 before the point
    text.append(count(-position), '0');
    text += kept;
  } else {
    text += kept[0];
    if (k > 1) {
      text += '.';
      text.append(kept, 1);
    }
    const int power = position - 1;
    text += power >= 0 ? "E+" : "E-";
    text += std::to_string(power >= 0 ? power : -power);
  }
  text += ' ';
  return text;
}

template <class R>
R NumberRules<R>::RoundDecimals(R value, unsigned places) {
  const R scale = ExactPowerOfTen<R>(std::min(places, 18u));
  return RoundHalfEven(value * scale) / scale;
}

template <class R>
R NumberRules<R>::Parse(std::string_view text) {
  std::size_t at = SkipBlanks(text);
  if (at < text.size() && text[at] == '&') {
    return ParseRadix<R>(text.substr(at + 1));
  }
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    negative = text[at] == '-';
    ++at;
  }
  const Mantissa mantissa = TakeMantissa(text, at);
  const int exponent = TakeExponent(text, at);
  const R value = ValueOf<R>(mantissa, exponent);
  return negative ? -value : value;
}

template <class R>
int32_t NumberRules<R>::RoundToInt32(R value) {
  const R rounded = RoundHalfEven(value);
  // The range test comes first: converting anything outside it is undefined.
  // A NaN fails both comparisons.
  if (!(rounded >= R{-2147483648.0L} && rounded <= R{2147483647.0L})) {
    return std::numeric_limits<int32_t>::min();
  }
  return WholeToInt32(rounded);
}

template struct NumberRules<Extended>;
#if VANDRUSK_X87
template struct NumberRules<long double>;
#endif

// ---------------------------------------------------------------------------
// The program's own: the rules on Real.

DecimalDigits RoundToEighteenDigits(Real value) { return NumberRules<Real>::EighteenDigits(value); }
Real PowerOfFive(int exponent) { return NumberRules<Real>::PowerOfFive(exponent); }
std::string FormatNumber(Real value, int digits) {
  return NumberRules<Real>::Format(value, digits);
}
Real RoundDecimals(Real value, unsigned places) {
  return NumberRules<Real>::RoundDecimals(value, places);
}
Real ParseNumber(std::string_view text) { return NumberRules<Real>::Parse(text); }
int32_t RoundToInt32(Real value) { return NumberRules<Real>::RoundToInt32(value); }

Real ClockSeconds() {
  const TimeOfDay now = LocalTimeOfDay();
  const int32_t milliseconds =
      now.hour * 3600000 + now.minute * 60000 + now.second * 1000 + now.millisecond;
  return static_cast<Real>(milliseconds) / Real{1000};
}
