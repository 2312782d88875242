/*
 * Works out expected results for reading, rounding and printing extended-precision numbers with
 * whole-number arithmetic on their bits. ReferenceParseNumber turns text into an exact fraction of
 * two big integers and rounds it once, or hands text that starts with an ampersand to ParseRadix.
 * ReferenceRoundToInt32 and ReferenceEighteenDigits take a value apart with BitsOf, and
 * ReferenceFormatNumber lays out the digits of the latter. SelfTestNumberReferences runs these
 * functions over fixed tables and aborts on the first difference, so it belongs before other use
 * of them.
 */
#include "reference_numbers.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "big_nat.h"

// Relies on the 80-bit x87 layout on a little-endian host: 8 bytes of significand with its integer
// bit stored, then 15 bits of exponent and the sign. Further bytes of the type are padding and are
// ignored.
ExtendedBits BitsOf(long double value) {
  unsigned char bytes[sizeof(long double)] = {};
  std::memcpy(bytes, &value, sizeof(long double));
  ExtendedBits bits;
  std::memcpy(&bits.significand, bytes, 8);
  const int top = bytes[8] | (bytes[9] << 8);
  bits.exponentField = top & 0x7FFF;
  bits.negative = (top & 0x8000) != 0;
  return bits;
}

// The reverse of BitsOf. The buffer starts zeroed, so the padding bytes have a fixed content.
long double FromBits(const ExtendedBits& bits) {
  unsigned char bytes[sizeof(long double)] = {};
  std::memcpy(bytes, &bits.significand, 8);
  const int top = bits.exponentField | (bits.negative ? 0x8000 : 0);
  bytes[8] = static_cast<unsigned char>(top & 0xFF);
  bytes[9] = static_cast<unsigned char>(top >> 8);
  long double value = 0;
  std::memcpy(&value, bytes, sizeof(long double));
  return value;
}

// This format stores the integer bit, so it can contradict the exponent: it should be clear for
// exponent field 0 and set for the others. 1.0 has field 16383 and significand 2^63, which agree.
bool IsUnsupportedEncoding(const ExtendedBits& bits) {
  const bool integerBit = (bits.significand >> 63) != 0;
  return bits.exponentField == 0 ? integerBit : !integerBit;
}

namespace {

// These two bound the integers of exactly 18 digits: from 10^17 up to, but not including, 10^18.
constexpr uint64_t kTenTo17 = 100000000000000000ull;
constexpr uint64_t kTenTo18 = 1000000000000000000ull;

// 10^e is 5^e * 2^e, so the second factor is a mere shift.
BigNat PowerOfTen(unsigned exponent) {
  BigNat power = PowerOfFiveExact(exponent);
  power.ShiftLeft(exponent);
  return power;
}

// A 64-bit significand fits a long double whole, so scaling it by a power of two loses nothing
// while the result stays in the normal range.
long double Compose(uint64_t significand, int64_t exponent) {
  return std::ldexp(static_cast<long double>(significand), static_cast<int>(exponent));
}

// A carriage return is not a blank here, so "\r7" reads as 0 while "\t\n7" reads as 7.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

// The worth of a radix digit character, or 99 for none.
int DigitWorth(char c) {
  // Letters beyond the base get a worth too, up to 35 for Z. The caller's comparison with the base
  // ends the digits, and 99 is above every base used.
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  return 99;
}

// `i` is the position just after the ampersand. Without a base letter the digits are octal, so
// "&53042" and "&O53042" are both 22050.
ReferenceNumber ParseRadix(std::string_view text, size_t i) {
  ReferenceNumber result;
  result.radix = true;
  result.kind = ReferenceNumber::Kind::kZero;
  int base = 8;
  if (i < text.size()) {
    const char c = text[i];
    if (c == 'H' || c == 'h') {
      base = 16;
      ++i;
    } else if (c == 'O' || c == 'o' || c == 'Q' || c == 'q') {
      base = 8;
      ++i;
    } else if (c == 'B' || c == 'b') {
      base = 2;
      ++i;
    }
  }
  uint64_t bits = 0;
  bool tooLong = false;
  size_t digitCount = 0;
  bool firstDigitZero = false;
  while (i < text.size() && DigitWorth(text[i]) < base) {
    const unsigned worth = static_cast<unsigned>(DigitWorth(text[i]));
    if (digitCount == 0) firstDigitZero = text[i] == '0';
    ++digitCount;
    // Asks before multiplying whether the next digit still fits in 64 bits. Sixteen hex digits F
    // just fit; a seventeenth sets the flag, which is then kept.
    if (bits > (UINT64_MAX - worth) / static_cast<unsigned>(base)) tooLong = true;
    bits = bits * static_cast<unsigned>(base) + worth;  // wraps harmlessly once tooLong
    ++i;
  }
  // No digits, as in "&" or "&HZZ", and too many digits both give zero.
  if (digitCount == 0 || tooLong) return result;
  int ampersands = 0;
  bool question = false;
  if (i < text.size()) {
    // Only the characters directly after the digits count as a suffix; what follows them is
    // ignored.
    if (text[i] == '&') {
      ampersands = i + 1 < text.size() && text[i + 1] == '&' ? 2 : 1;
    } else if (text[i] == '?') {
      question = true;
    }
  }
  int64_t value = 0;
  // A leading zero digit turns off the narrowing to 16 or 32 bits: "&H0AC44" stays 44100 where
  // "&HAC44" becomes negative.
  if (firstDigitZero && !question) {
    value = static_cast<int64_t>(bits);
  } else if (question) {
    // With a question mark the value is taken as unsigned, and one with its top bit set becomes 0
    // instead of negative.
    value = (bits >> 63) != 0 ? 0 : static_cast<int64_t>(bits);
  } else if (bits < 65536) {
    value = static_cast<int64_t>(bits);
    // Up to 16 bits the digits are read as a signed 16-bit integer unless an ampersand follows:
    // &HAC44 is 44100 - 65536 = -21436, and &HAC44& is 44100.
    if (ampersands == 0 && bits >= 32768) value -= 65536;
  } else if (bits < (uint64_t{1} << 32)) {
    value = static_cast<int64_t>(bits);
    // Between 17 and 32 bits only a double ampersand prevents the signed reading: &H80000000 and
    // &H80000000& give -2147483648, &H80000000&& gives 2147483648.
    if (ampersands != 2 && bits >= (uint64_t{1} << 31)) value -= int64_t{1} << 32;
  } else {
    // Wider values are read as signed 64-bit integers, so sixteen hex digits F give -1.
    value = static_cast<int64_t>(bits);
  }
  if (value == 0) return result;
  result.kind = ReferenceNumber::Kind::kExact;
  result.value = static_cast<long double>(value);
  result.negative = value < 0;
  return result;
}

}  // namespace

// Reads the longest leading part that forms a number and ignores the rest, so "8000Hz" is 8000 and
// "abc" is 0. The ampersand is looked for before the sign, so a signed radix number is not
// recognised and gives zero.
ReferenceNumber ReferenceParseNumber(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  if (i < text.size() && text[i] == '&') return ParseRadix(text, i + 1);

  ReferenceNumber result;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  uint64_t m = 0;
  int q = 0;
  int64_t significantBeforePoint = 0;
  int64_t zerosAfterPoint = 0;  // before the first significant digit
  bool seenPoint = false;
  bool seenSignificant = false;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '.') {
      if (seenPoint) break;
      seenPoint = true;
      ++i;
      continue;
    }
    if (c < '0' || c > '9') break;
    ++i;
    // Leading zeros take no room among the 18 digits. Those after the point are counted, because
    // they move the first significant digit down.
    if (!seenSignificant && c == '0') {
      if (seenPoint) ++zerosAfterPoint;
      continue;
    }
    seenSignificant = true;
    // Digits after the 18th are cut off, not rounded, which also keeps `m` below 10^18. The count
    // before the point goes on, so the size of a longer number is kept.
    if (q < 18) {
      m = m * 10 + static_cast<unsigned>(c - '0');
      ++q;
    }
    if (!seenPoint) ++significantBeforePoint;
  }
  int64_t e = 0;
  if (i < text.size() && (text[i] == 'E' || text[i] == 'e' || text[i] == 'D' || text[i] == 'd')) {
    ++i;
    bool exponentNegative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
      exponentNegative = text[i] == '-';
      ++i;
    }
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      e = e * 10 + (text[i] - '0');
      // The cap keeps a long run of exponent digits from overflowing. An exponent letter with no
      // digits after it leaves e at 0, so "1e" is 1.
      if (e > 9999) e = 9999;
      ++i;
    }
    if (exponentNegative) e = -e;
  }
  result.negative = negative;
  result.m = m;
  result.q = q;
  if (m == 0) {
    result.kind = ReferenceNumber::Kind::kZero;
    return result;
  }
  // Places the point so that the value is 0.DDD * 10^a before the exponent is added. 44100.5 has a
  // = 5; 0.05 has one zero after the point and a = -1.
  const int64_t a = significantBeforePoint > 0 ? significantBeforePoint : -zerosAfterPoint;
  const int64_t ae = a + e;
  result.decimalExponent = ae;
  // Too large for the fraction below: the result is fixed at 2^127 with the sign, not infinity.
  // "1e5000" gets here with a + e = 5001.
  if (ae >= 4933) {
    result.kind = ReferenceNumber::Kind::kLarge;
    result.value = negative ? -0x1p127L : 0x1p127L;
    return result;
  }
  if (ae <= -4933) {
    result.kind = ReferenceNumber::Kind::kZero;
    return result;
  }
  // The power of ten that goes with the integer `m`: 44100.5 has m = 441005, q = 6 and ae = 5, so
  // k = -1 and the fraction is 441005 / 10.
  const int64_t k = ae - q;
  BigNat num(m);
  BigNat den(1);
  // The power goes above or below the line according to its sign, so both parts stay whole and the
  // only rounding is the one that follows.
  if (k >= 0) {
    num = BigNat::Product(num, PowerOfTen(static_cast<unsigned>(k)));
  } else {
    den = PowerOfTen(static_cast<unsigned>(-k));
  }
  uint64_t significand = 0;
  int64_t exponent = 0;
  RoundRationalTo64Bits(num, den, &significand, &exponent);
  // Within the normal range the correctly rounded value; below it (only
  // reachable for k far below -27) the guide is left at 0.
  if (exponent + 63 >= -16382) result.value = Compose(significand, exponent);
  // The fraction was rounded as a magnitude; ties to even treat both signs alike, so the sign can
  // be put on last.
  if (negative) result.value = -result.value;
  // 27 is the limit because 5^27 still fits a 64-bit significand and 5^28 does not, so up to there
  // a long double holds the power of ten without error.
  result.kind =
      k >= -27 && k <= 27 ? ReferenceNumber::Kind::kExact : ReferenceNumber::Kind::kApproximate;
  return result;
}

// Rounds to the nearest integer with ties to even. Infinity, NaN and results outside the int32
// range give INT32_MIN.
int32_t ReferenceRoundToInt32(long double value) {
  const ExtendedBits bits = BitsOf(value);
  if (bits.exponentField == 0x7FFF) return INT32_MIN;  // infinity or NaN
  if (bits.significand == 0) return 0;
  // magnitude = significand * 2^power
  const int64_t power = (bits.exponentField == 0 ? 1 : bits.exponentField) - 16383 - 63;
  if (power >= 0) return INT32_MIN;  // at least 2^63 (the integer bit is set)
  const uint64_t shift = static_cast<uint64_t>(-power);
  uint64_t whole = 0;
  // The shift is at least 1 here, so `half` is well defined, and below 64, so the shifts stay
  // legal.
  if (shift < 64) {
    whole = bits.significand >> shift;
    const uint64_t fraction = bits.significand & ((uint64_t{1} << shift) - 1);
    const uint64_t half = uint64_t{1} << (shift - 1);
    // A tie goes to the even neighbour: 44101.5 has an odd whole part and becomes 44102, while
    // 44100.5 stays 44100.
    if (fraction > half || (fraction == half && (whole & 1u) != 0)) ++whole;
  } else if (shift == 64) {
    // magnitude below 1: rounds up when above one half
    const uint64_t half = uint64_t{1} << 63;
    // With a shift of 64 the magnitude is significand / 2^64. Exactly one half goes to the even 0,
    // and a larger shift means less than one half, which leaves 0.
    if (bits.significand > half) whole = 1;
  }
  if (bits.negative) {
    // The negative side reaches one further than the positive one, so 2147483648 is still allowed.
    // The negation is done in 64 bits because that magnitude does not fit an int32.
    if (whole > 2147483648u) return INT32_MIN;
    return static_cast<int32_t>(-static_cast<int64_t>(whole));
  }
  if (whole > 2147483647u) return INT32_MIN;
  return static_cast<int32_t>(whole);
}

// Gives 18 digits and a position such that the magnitude is about 0.DDD * 10^position: 44100 is
// "441000000000000000" with position 5. The value must be finite and not zero, since the logarithm
// needs a positive number.
ReferenceDigits ReferenceEighteenDigits(long double value) {
  const ExtendedBits bits = BitsOf(value);
  const int64_t power = (bits.exponentField == 0 ? 1 : bits.exponentField) - 16383 - 63;
  const long double magnitude = std::fabs(value);
  // A first guess of the decimal position, corrected exactly below.
  int position = static_cast<int>(std::floor(std::log10(magnitude))) + 1;
  // Repeats until the quotient has exactly 18 digits. For 44100 the guess is 5, s is 13 and 44100
  // * 10^13 is already in range.
  for (;;) {
    // floor(magnitude * 10^(18 - position)) = significand * 2^(power + s) * 5^s
    const int s = 18 - position;
    BigNat num(bits.significand);
    BigNat den(1);
    if (s >= 0) {
      // The power of ten is split: its fives go in here, and its twos join the binary exponent in
      // `twos`, so a single shift covers both.
      num = BigNat::Product(num, PowerOfFiveExact(static_cast<unsigned>(s)));
    } else {
      den = PowerOfFiveExact(static_cast<unsigned>(-s));
    }
    const int64_t twos = power + s;
    if (twos >= 0) {
      num.ShiftLeft(static_cast<uint64_t>(twos));
    } else {
      den.ShiftLeft(static_cast<uint64_t>(-twos));
    }
    // num >= den * 2^64 means that the quotient would need more than 64 bits, so the position is
    // raised before dividing.
    BigNat limit = den;
    limit.ShiftLeft(64);
    if (BigNat::Compare(num, limit) >= 0) {
      ++position;
      continue;
    }
    const SmallQuotient q = DivideToSmallQuotient(num, den);
    if (q.quotient >= kTenTo18) {
      ++position;
      continue;
    }
    if (q.quotient < kTenTo17) {
      --position;
      continue;
    }
    uint64_t rounded = q.quotient;
    // Rounds to nearest with ties to even; the comparison with one half comes from the exact
    // remainder.
    if (q.halfComparison > 0 || (q.halfComparison == 0 && (rounded & 1u) != 0)) ++rounded;
    // Rounding up eighteen nines gives 10^18, which has 19 digits. It is turned into 10^17 with
    // the position one higher, the same value.
    if (rounded == kTenTo18) {
      rounded = kTenTo17;
      ++position;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%018llu", static_cast<unsigned long long>(rounded));
    return ReferenceDigits{text, position};
  }
}

// Prints at most n significant digits, with a minus or a space in front and a space behind. `n`
// must be from 1 to 17, because the digit after the last one kept is read from the 18.
std::string ReferenceFormatNumber(long double value, int n) {
  const ExtendedBits bits = BitsOf(value);
  // The shift drops the integer bit; with the highest exponent field, fraction bits left over mean
  // NaN and none mean infinity.
  const bool nan = bits.exponentField == 0x7FFF && (bits.significand << 1) != 0;
  const bool infinite = bits.exponentField == 0x7FFF && !nan;
  if (nan || bits.exponentField == 0) return " 0 ";  // NaN, zeros, subnormals

  std::string digits;
  int position = 0;
  if (infinite) {
    // Infinity is shown as n nines with position 999, which the last layout below turns into
    // 9.99999999999999E+998 for n = 15.
    digits.assign(static_cast<size_t>(n), '9');
    position = 999;
  } else {
    const ReferenceDigits exact = ReferenceEighteenDigits(value);
    position = exact.position;
    digits = exact.digits.substr(0, static_cast<size_t>(n));
    // Rounds a second time, from the 18 digits, and looks at one digit only. 1234567890123445.5 at
    // 15 digits has a 5 next after an even 4 and so stays at ...344, though more than half was
    // dropped.
    const int next = exact.digits[static_cast<size_t>(n)] - '0';
    const int last = digits.back() - '0';
    if (next > 5 || (next == 5 && last % 2 == 1)) {
      size_t i = digits.size();
      while (i > 0 && digits[i - 1] == '9') digits[--i] = '0';
      // Only nines were there and they are now zeros: 999 becomes 000, then 100 with the position
      // raised by one.
      if (i == 0) {
        digits.insert(digits.begin(), '1');
        digits.pop_back();
        ++position;
      } else {
        ++digits[i - 1];
      }
    }
  }
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  const int k = static_cast<int>(digits.size());

  std::string text = bits.negative ? "-" : " ";
  // A whole number that fits n places: 44100 is "441" with position 5 and gets two zeros back.
  // 1E+15 at n = 15 has position 16 and falls through to the exponent form.
  if (position >= k && position <= n) {
    text += digits;
    text.append(static_cast<size_t>(position - k), '0');
  } else if (position >= 1 && position < k) {
    // The point falls within the digits: "105" with position 2 gives 10.5.
    text += digits.substr(0, static_cast<size_t>(position));
    text += '.';
    text += digits.substr(static_cast<size_t>(position));
  } else if (position <= 0 && k - position <= n) {
    // Below 1 no zero is written before the point, and the zeros after it count towards n. At n =
    // 15, 10^-15 needs 15 places and is written out; 10^-16 needs 16 and gets an exponent.
    text += '.';
    text.append(static_cast<size_t>(-position), '0');
    text += digits;
  } else {
    text += digits[0];
    if (k > 1) {
      text += '.';
      text += digits.substr(1);
    }
    // The position counts from a point before the first digit, here it stands after it, so the
    // exponent is one less: 12345678 at 7 digits has position 8 and gives 1.234568E+7.
    const int shown = position - 1;
    text += 'E';
    text += shown >= 0 ? '+' : '-';
    text += std::to_string(shown >= 0 ? shown : -shown);
  }
  text += ' ';
  return text;
}

namespace {

// Stops the process, since checks against a faulty reference would mean nothing.
[[noreturn]] void ReferenceWrong(const char* what, const std::string& input, const std::string& got,
                                 const std::string& expected) {
  std::fprintf(stderr, "reference self-test failed (%s): input [%s] gave [%s], expected [%s]\n",
               what, input.c_str(), got.c_str(), expected.c_str());
  std::abort();
}

std::string Show(long double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.21Lg", value);
  return text;
}

}  // namespace

// The expected texts and values are written out by hand rather than computed, and cover ties, the
// changes of layout, and the suffixes and sign limits of radix numbers.
void SelfTestNumberReferences() {
  struct FormatCase {
    long double value;
    int n;
    const char* text;
  };
  const long double inf = __builtin_infl();
  const FormatCase formats[] = {
      {0.0L, 15, " 0 "},
      {2.0L, 7, " 2 "},
      {-1.0L, 7, "-1 "},
      {32767.0L, 7, " 32767 "},
      {-32768.0L, 7, "-32768 "},
      {44100.0L, 15, " 44100 "},
      {2147483647.0L, 15, " 2147483647 "},
      {-2147483648.0L, 15, "-2147483648 "},
      {10.5L, 15, " 10.5 "},
      {0.5L, 15, " .5 "},
      {0.05L, 15, " .05 "},
      {-0.25L, 15, "-.25 "},
      {1.0L / 3.0L, 15, " .333333333333333 "},
      {2.0L / 3.0L, 15, " .666666666666667 "},
      {123456789012345.0L, 15, " 123456789012345 "},
      {1234567890123456.0L, 15, " 1.23456789012346E+15 "},
      {1234567890123445.0L, 15, " 1.23456789012344E+15 "},
      {1234567890123445.5L, 15, " 1.23456789012344E+15 "},
      {1e15L, 15, " 1E+15 "},
      {1e-15L, 15, " .000000000000001 "},
      {1e-16L, 15, " 1E-16 "},
      {1.25e-16L, 15, " 1.25E-16 "},
      {12345678.0L, 7, " 1.234568E+7 "},
      {inf, 15, " 9.99999999999999E+998 "},
      {-inf, 15, "-9.99999999999999E+998 "},
      {-0.0L, 15, " 0 "},
      {__builtin_nanl(""), 15, " 0 "},
  };
  for (const FormatCase& c : formats) {
    const std::string got = ReferenceFormatNumber(c.value, c.n);
    if (got != c.text) ReferenceWrong("FormatNumber", Show(c.value), got, c.text);
  }
  // The largest finite value, digit by digit: 1.18973149535723176502e+4932.
  const ReferenceDigits largest = ReferenceEighteenDigits(__LDBL_MAX__);
  if (largest.digits != "118973149535723177" || largest.position != 4933)
    ReferenceWrong("18 digits", "LDBL_MAX", largest.digits, "118973149535723177 @4933");

  struct ParseCase {
    const char* text;
    long double value;
    int32_t rate;
  };
  const ParseCase parses[] = {
      {"44100", 44100, 44100},
      {"  22050", 22050, 22050},
      {"+48000", 48000, 48000},
      {"00044100", 44100, 44100},
      {"44100.", 44100, 44100},
      {"44100.5", 44100.5L, 44100},
      {"44101.5", 44101.5L, 44102},
      {"44100.51", 44100.51L, 44101},
      {"8000Hz", 8000, 8000},
      {"22,050", 22, 22},
      {"22 050", 22, 22},
      {"1.2.3", 1.2L, 1},
      {"1e4", 10000, 10000},
      {"4.41D4", 44100, 44100},
      {"2.205E+4", 22050, 22050},
      {"1e", 1, 1},
      {"&H5622", 22050, 22050},
      {"&h5622", 22050, 22050},
      {"&O53042", 22050, 22050},
      {"&53042", 22050, 22050},
      {"&B101", 5, 5},
      {"&HAC44", -21436, -21436},
      {"&HAC44&", 44100, 44100},
      {"&H0AC44", 44100, 44100},
      {"&HAC44?", 44100, 44100},
      {"&HFFFF", -1, -1},
      {"&HFFFF&", 65535, 65535},
      {"&HZZ", 0, 0},
      {"&", 0, 0},
      {"&H", 0, 0},
      {"abc", 0, 0},
      {"0x1F", 0, 0},
      {"- 5", 0, 0},
      {".", 0, 0},
      {"", 0, 0},
      {"   ", 0, 0},
      {"-1", -1, -1},
      {"0.5", 0.5L, 0},
      {"1.5", 1.5L, 2},
      {"3000000000", 3000000000.0L, INT32_MIN},
      {"1e5000", 0x1p127L, INT32_MIN},
      {"1e-5000", 0, 0},
      {"\t\n7", 7, 7},
      {"\r7", 0, 0},
  };
  for (const ParseCase& c : parses) {
    const ReferenceNumber got = ReferenceParseNumber(c.text);
    // A zero result is known by its kind, so the value is set to 0 here whatever the field holds.
    const long double value = got.kind == ReferenceNumber::Kind::kZero ? 0 : got.value;
    // Compared without tolerance: the literals are rounded to the same type, so a correct
    // reference has to match them exactly.
    if (value != c.value) ReferenceWrong("ParseNumber", c.text, Show(value), Show(c.value));
    const int32_t rate = ReferenceRoundToInt32(value);
    if (rate != c.rate)
      ReferenceWrong("RoundToInt32", c.text, std::to_string(rate), std::to_string(c.rate));
  }
}
