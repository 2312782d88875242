/*
 * Checks parsing, formatting, rounding and clock reading against fixed tables, precomputed exact
 * digits and, where available, glibc's printf. A global test environment sets the arithmetic
 * control word before the first test, because the expected values rely on a 64-bit significand
 * rounded to nearest; a test that loads another word has to restore it before it ends. Typed text
 * is followed through ParseNumber into RoundToInt32, and values through RoundToEighteenDigits and
 * FormatNumber into the 7 and 15-digit texts. Real is long double on the x87 and Extended
 * elsewhere, so the tables hold Real and the x87-specific tests are compiled conditionally.
 */
#include "console/numbers/numbers.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <string_view>

#include "console/numbers/decimal_digits.h"

namespace {

// RoundToInt32 returns this for a value outside the 32-bit range, an infinity or a NaN. It is also
// the proper result for -2147483648, so the result alone does not tell the two apart.
constexpr int32_t kInt32Min = std::numeric_limits<int32_t>::min();
constexpr long double kInfinity = std::numeric_limits<long double>::infinity();
constexpr long double kNaN = std::numeric_limits<long double>::quiet_NaN();

// Every test runs in the program's arithmetic environment.
class ArithmeticEnvironment : public ::testing::Environment {
 public:
  // GoogleTest calls this once before the first test, not before each one. A test that leaves
  // another control word behind would therefore disturb those that run after it.
  void SetUp() override { SetArithmeticEnvironment(); }
};
// The registration happens while globals are initialised, before the tests are run. GoogleTest
// takes ownership of the object, so it must not be deleted here; the pointer exists just to hold
// the result of the call.
[[maybe_unused]] ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new ArithmeticEnvironment);

// The largest finite extended real, the smallest normal one and the least
// subnormal one. Where long double is a wider type its own limits lie beyond.
#if VANDRUSK_X87
const Real kLargest = LDBL_MAX;
// 2^-16382, the least value whose significand still has its top bit set. Half of it is already
// subnormal, which the format table uses.
const Real kSmallestNormal = LDBL_MIN;
const Real kLeastSubnormal = std::numeric_limits<long double>::denorm_min();
#else
// The arguments are sign, exponent field and significand. 0x7FFE is the highest exponent field of
// a finite value, since 0x7FFF marks infinities and NaNs, and all 64 significand bits are set.
const Real kLargest = Extended::FromFields(false, 0x7FFE, ~uint64_t{0});
// Exponent field 1 with just the explicit top bit set gives 2^-16382, the same value as LDBL_MIN
// on the x87.
const Real kSmallestNormal = Extended::FromFields(false, 1, uint64_t{1} << 63);
// Exponent field 0 with the lowest bit set gives 2^-16445, one step above zero.
const Real kLeastSubnormal = Extended::FromFields(false, 0, 1);
#endif

// ---------------------------------------------------------------------------

TEST(ArithmeticEnvironmentTest, SetsControlWord) {
  SetArithmeticEnvironment();
  // This test is compiled with and without VANDRUSK_X87, so the portable build has to report the
  // same word although it has no x87 word to load.
  EXPECT_EQ(ArithmeticControlWord(), 0x133F);
}

#if VANDRUSK_X87
// The word stays in force on the calling thread until another is loaded, so a caller has to follow
// this with SetArithmeticEnvironment. The volatile keeps the instruction from being dropped, and
// the memory clobber makes the compiler finish memory accesses on the proper side of it.
void LoadControlWord(uint16_t word) { asm volatile("fldcw %0" : : "m"(word) : "memory"); }

// True when 1 + 2^-63 differs from 1: the full 64-bit significand is in use.
bool FullSignificand() {
  // Without volatile the compiler could work out the sum itself, at full precision, and the
  // control word would have no effect on the answer. With a 53-bit significand the sum rounds back
  // to 1.
  volatile long double one = 1.0L;
  volatile long double sum = one + 0x1p-63L;
  return sum != one;
}

TEST(ArithmeticEnvironmentTest, RestoresFullPrecisionAfterAnotherWord) {
  // 0x027F: the 53-bit significand Windows starts with.
  LoadControlWord(0x027F);
  // The results are collected first and checked after the environment is restored, so that the
  // expectations and their messages do not run under the shortened precision.
  const bool shortened = !FullSignificand();
  const uint16_t seen = ArithmeticControlWord();
  SetArithmeticEnvironment();
  EXPECT_TRUE(shortened);
  EXPECT_EQ(seen, 0x023F);  // reserved bit 6 not reported
  EXPECT_EQ(ArithmeticControlWord(), 0x133F);
  EXPECT_TRUE(FullSignificand());
}

TEST(ArithmeticEnvironmentTest, RestoresRoundingToNearest) {
  // 0x1F3F: round toward zero, so 1 + 3*2^-64 would come out as 1 + 2^-63
  // instead of 1 + 2^-62.
  LoadControlWord(0x1F3F);
  SetArithmeticEnvironment();
  volatile long double one = 1.0L;
  // The exact sum lies halfway between 1 + 2^-63 and 1 + 2^-62. Rounding to nearest takes the
  // neighbour with an even last bit, 1 + 2^-62, while rounding toward zero would take the lower
  // one.
  volatile long double sum = one + 0x3p-64L;
  EXPECT_EQ(sum, 1.0L + 0x1p-62L);
}
#endif  // VANDRUSK_X87

TEST(ArithmeticEnvironmentTest, DivisionByZeroGivesInfinityWithoutTrap) {
  // Volatile operands force the divisions to happen at run time. If the exception were not masked,
  // the process would be stopped by a signal instead of failing an expectation.
  volatile long double zero = 0.0L;
  volatile long double minusOne = -1.0L;
  const long double quotient = minusOne / zero;
  EXPECT_TRUE(std::isinf(quotient));
  EXPECT_TRUE(std::signbit(quotient));
  // Zero over zero has no limit to tend to, so it gives a NaN and not an infinity. FormatNumber
  // shows the two differently.
  EXPECT_TRUE(std::isnan(zero / zero));
}

// ---------------------------------------------------------------------------

struct FormatCase {
  Real value;
  // The number of significant digits the text may have; the tables use 7 and 15.
  int digits;
  // The complete text: a minus sign or a space in front, then the number, then one space. A value
  // below 1 has no zero before its point.
  const char* text;
};

class FormatNumberTest : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FormatNumberTest, Text) {
  const FormatCase& c = GetParam();
  // The text is compared whole, so a missing trailing space or a wrong sign position fails as much
  // as a wrong digit does.
  EXPECT_EQ(FormatNumber(c.value, c.digits), c.text)
      << "value " << StoreAsDouble(c.value) << ", form " << c.digits;
}

// The table of display examples, each text with its sign position and space.
INSTANTIATE_TEST_SUITE_P(
    Examples, FormatNumberTest,
    ::testing::Values(FormatCase{0, 15, " 0 "}, FormatCase{2, 7, " 2 "}, FormatCase{-1, 7, "-1 "},
                      FormatCase{32767, 7, " 32767 "}, FormatCase{-32768, 7, "-32768 "},
                      FormatCase{44100, 15, " 44100 "}, FormatCase{2147483647, 15, " 2147483647 "},
                      FormatCase{-2147483648.0L, 15, "-2147483648 "}, FormatCase{3.0L, 15, " 3 "},
                      FormatCase{10.5L, 15, " 10.5 "}, FormatCase{0.5L, 15, " .5 "},
                      FormatCase{0.05L, 15, " .05 "}, FormatCase{-0.25L, 15, "-.25 "},
                      FormatCase{1.0L / 3.0L, 15, " .333333333333333 "},
                      FormatCase{2.0L / 3.0L, 15, " .666666666666667 "},
                      FormatCase{123456789012345.0L, 15, " 123456789012345 "},
                      FormatCase{1234567890123456.0L, 15, " 1.23456789012346E+15 "},
                      FormatCase{1234567890123445.0L, 15, " 1.23456789012344E+15 "},
                      FormatCase{1234567890123445.5L, 15, " 1.23456789012344E+15 "},
                      FormatCase{1e15L, 15, " 1E+15 "},
                      FormatCase{1e-15L, 15, " .000000000000001 "},
                      FormatCase{1e-16L, 15, " 1E-16 "}, FormatCase{1.25e-16L, 15, " 1.25E-16 "},
                      FormatCase{12345678, 7, " 1.234568E+7 "},
                      FormatCase{kInfinity, 15, " 9.99999999999999E+998 "},
                      FormatCase{-kInfinity, 15, "-9.99999999999999E+998 "},
                      FormatCase{kNaN, 15, " 0 "}, FormatCase{-0.0L, 15, " 0 "}));

// The cut to the form's length looks at the next digit alone, and a 5 there is a tie even if more
// digits follow. 12345.685 in 7 digits is 1234568|5 and keeps its even 8; 12345.675 is 1234567|5
// and goes up to the same text. Plain notation holds while the decimals or whole digits fit the
// form: .001234 needs 6 decimals, but .0001234567 would need 10 and gets an exponent.
INSTANTIATE_TEST_SUITE_P(
    EdgeCases, FormatNumberTest,
    ::testing::Values(
        // Infinity in the 7-digit form; a NaN with its sign bit set.
        FormatCase{kInfinity, 7, " 9.999999E+998 "}, FormatCase{-kNaN, 7, " 0 "},
        // Subnormal values show as zero; the smallest normal one does not.
        FormatCase{kLeastSubnormal, 15, " 0 "}, FormatCase{-kSmallestNormal / Real{2}, 15, " 0 "},
        // The longest texts: 15 digits and a four-digit exponent, 24 bytes.
        FormatCase{kSmallestNormal, 15, " 3.36210314311209E-4932 "},
        FormatCase{-kLargest, 15, "-1.18973149535723E+4932 "},
        // A run of nines rounded up carries into a new digit.
        FormatCase{9999999.5L, 7, " 1E+7 "}, FormatCase{99999995, 7, " 1E+8 "},
        FormatCase{999999.95L, 7, " 1000000 "}, FormatCase{.99999995L, 7, " 1 "},
        // The 7-digit form in each layout, and a tie on an even digit 7.
        FormatCase{1234567, 7, " 1234567 "}, FormatCase{12345.685L, 7, " 12345.68 "},
        FormatCase{12345.675L, 7, " 12345.68 "}, FormatCase{0.001234L, 7, " .001234 "},
        FormatCase{0.0001234567L, 7, " 1.234567E-4 "},
        FormatCase{0.00001234567L, 7, " 1.234567E-5 "}, FormatCase{1e7L, 7, " 1E+7 "},
        FormatCase{1200000, 7, " 1200000 "},
        // Trailing zeros of a whole number come back as zeros.
        FormatCase{120000000000000.0L, 15, " 120000000000000 "}, FormatCase{1e16L, 15, " 1E+16 "},
        FormatCase{-1.5e300L, 15, "-1.5E+300 "},
        // Digits 16 to 18 decide only through digit 16.
        FormatCase{0.1234567890123455L, 15, " .123456789012346 "},
        FormatCase{1234567890123454996.0L, 15, " 1.23456789012346E+18 "},
        FormatCase{1234567890123454994.0L, 15, " 1.23456789012345E+18 "},
        FormatCase{9999999999999999994.0L, 15, " 1E+19 "}));

TEST(FormatNumberTest, DurationsAndElapsedTimes) {
  // 0.125 is exact in binary, so scaling gives exactly 12.5 hundredths and the tie goes to the
  // even 12. The next line has 37.5 and goes to 38.
  EXPECT_EQ(FormatNumber(RoundDecimals(0.125L, 2), 15), " .12 ");
  EXPECT_EQ(FormatNumber(RoundDecimals(0.375L, 2), 15), " .38 ");
  EXPECT_EQ(FormatNumber(RoundDecimals(10.0L, 2), 15), " 10 ");
  // The literal is a double, slightly below 2.675, and the cast keeps that error. The scaled value
  // is thus just under 267.5 and rounds to 267, where a long double literal could behave
  // differently.
  EXPECT_EQ(FormatNumber(RoundDecimals(static_cast<long double>(2.675), 2), 15), " 2.67 ");
  // A sample rate of 0: the duration is an infinity with the sign of the
  // length, or a NaN for a length of 0.
  volatile long double zero = 0.0L;
  // The infinity passes through RoundDecimals unchanged and gets its fixed text from FormatNumber,
  // so a rate of 0 still produces something to display.
  EXPECT_EQ(FormatNumber(RoundDecimals(1000 / zero, 2), 15), " 9.99999999999999E+998 ");
  EXPECT_EQ(FormatNumber(RoundDecimals(-1000 / zero, 2), 15), "-9.99999999999999E+998 ");
  EXPECT_EQ(FormatNumber(RoundDecimals(0 / zero, 2), 15), " 0 ");
}

// ---------------------------------------------------------------------------
// The 18 digits against exact references.

struct DigitsCase {
  uint64_t mantissa;  // value = mantissa * 2^exponent, exactly
  int exponent;
  // The 18 significant digits, without sign, point or leading zeros.
  const char* digits;
  // The place of the point relative to the first digit: the value is 0.d1d2d3... times
  // 10^position. So 1.0 has position 1 and 0.5 has position 0, and the exponent shown in the text
  // is one less than the position.
  int position;
  const char* text15;     // FormatNumber(value, 15)
  const char* negative7;  // FormatNumber(-value, 7)
};

long double ValueOf(const DigitsCase& c) {
  // The conversion is exact when long double holds at least 64 significand bits, and so is the
  // scaling as long as the result stays normal. The lowest table exponent, -16445, just meets
  // this: with its top bit set the mantissa gives at least 2^63 * 2^-16445 = 2^-16382.
  return std::ldexp(static_cast<long double>(c.mantissa), c.exponent);
}

// Ties at the 18th digit, exactly representable: integers below 2^64.
TEST(RoundToEighteenDigitsTest, ExactTiesGoToEven) {
  struct Tie {
    long double value;
    const char* digits;
    int position;
  };
  // With 20 digits two are dropped: 50 is a tie and leaves the even 8, while 51 is above half and
  // raises it to 9. When eighteen nines round up, the digits become 1 and zeros and the position
  // grows from 19 to 20.
  const Tie ties[] = {
      {1234567890123456785.0L, "123456789012345678", 19},   // even: stays
      {1234567890123456775.0L, "123456789012345678", 19},   // odd: up
      {12345678901234567850.0L, "123456789012345678", 20},  // tie, 2 digits
      {12345678901234567851.0L, "123456789012345679", 20},  // just above
      {9999999999999999995.0L, "100000000000000000", 20},   // carries out
      {9999999999999999994.0L, "999999999999999999", 19},
      {0.5L, "500000000000000000", 0},
      {1.0L, "100000000000000000", 1},
  };
  for (const Tie& tie : ties) {
    // Digits and position have to be checked together, since a carry out of the top digit changes
    // both.
    const DecimalDigits got = RoundToEighteenDigits(tie.value);
    EXPECT_EQ(got.digits, tie.digits) << tie.digits;
    EXPECT_EQ(got.position, tie.position) << tie.digits;
  }
}

// Pairs of neighbouring extended reals on either side of a decimal value
// d1...d15 499 5 (times a power of ten), across the whole exponent range.
// The digits after the 18th decide whether 499 or 500 is kept, and with digit
// 15 odd that shows in the 15-digit form. Expected values computed with exact
// rational arithmetic.
const DigitsCase kHardCases[] = {
    {0xCF4F65CA7460122EULL, -16445, "544529763028279499", -4931, " 5.44529763028279E-4932 ",
     "-5.445298E-4932 "},
    {0xCF4F65CA7460122FULL, -16445, "544529763028279500", -4931, " 5.4452976302828E-4932 ",
     "-5.445298E-4932 "},
    {0xDF4F76BACDE355F1ULL, -13294, "205980619624491499", -3982, " 2.05980619624491E-3983 ",
     "-2.059806E-3983 "},
    {0xDF4F76BACDE355F2ULL, -13294, "205980619624491500", -3982, " 2.05980619624492E-3983 ",
     "-2.059806E-3983 "},
    {0xCCF1DC11A2175D84ULL, -13292, "756160904301049499", -3982, " 7.56160904301049E-3983 ",
     "-7.561609E-3983 "},
    {0xCCF1DC11A2175D85ULL, -13292, "756160904301049500", -3982, " 7.5616090430105E-3983 ",
     "-7.561609E-3983 "},
    {0xFD9706D42593AFC4ULL, -4105, "341727233806069499", -1216, " 3.41727233806069E-1217 ",
     "-3.417272E-1217 "},
    {0xFD9706D42593AFC5ULL, -4105, "341727233806069500", -1216, " 3.4172723380607E-1217 ",
     "-3.417272E-1217 "},
    {0x92043AD762721696ULL, -4105, "196765774221529499", -1216, " 1.96765774221529E-1217 ",
     "-1.967658E-1217 "},
    {0x92043AD762721697ULL, -4105, "196765774221529500", -1216, " 1.9676577422153E-1217 ",
     "-1.967658E-1217 "},
    {0xA9C3917F0D7EDA37ULL, -1001, "570820472448859499", -282, " 5.70820472448859E-283 ",
     "-5.708205E-283 "},
    {0xA9C3917F0D7EDA38ULL, -1001, "570820472448859500", -282, " 5.7082047244886E-283 ",
     "-5.708205E-283 "},
    {0xDCA67565339E2418ULL, -1002, "370961196796815499", -282, " 3.70961196796815E-283 ",
     "-3.709612E-283 "},
    {0xDCA67565339E2419ULL, -1002, "370961196796815500", -282, " 3.70961196796816E-283 ",
     "-3.709612E-283 "},
    {0xAE2FEB2C74EED24EULL, -137, "720421300418521499", -22, " 7.20421300418521E-23 ",
     "-7.204213E-23 "},
    {0xAE2FEB2C74EED24FULL, -137, "720421300418521500", -22, " 7.20421300418522E-23 ",
     "-7.204213E-23 "},
    {0xA1145CC95F35D46BULL, -139, "166552341547559499", -22, " 1.66552341547559E-23 ",
     "-1.665523E-23 "},
    {0xA1145CC95F35D46CULL, -139, "166552341547559500", -22, " 1.6655234154756E-23 ",
     "-1.665523E-23 "},
    {0xA39182337AECD8B8ULL, -4, "736646553588911500", 18, " 7.36646553588912E+17 ",
     "-7.366466E+17 "},
    {0xA39182337AECD8B9ULL, -4, "736646553588911500", 18, " 7.36646553588912E+17 ",
     "-7.366466E+17 "},
    {0xB3DC4279AB6DD9B8ULL, -4, "810019182375001500", 18, " 8.10019182375002E+17 ",
     "-8.100192E+17 "},
    {0xB3DC4279AB6DD9B9ULL, -4, "810019182375001500", 18, " 8.10019182375002E+17 ",
     "-8.100192E+17 "},
    {0xADA917F59B531310ULL, 79, "756398251685557499", 43, " 7.56398251685557E+42 ",
     "-7.563982E+42 "},
    {0xADA917F59B531311ULL, 79, "756398251685557500", 43, " 7.56398251685558E+42 ",
     "-7.563982E+42 "},
    {0x9BCCD1CEAE060C13ULL, 77, "169651260050857499", 43, " 1.69651260050857E+42 ",
     "-1.696513E+42 "},
    {0x9BCCD1CEAE060C14ULL, 77, "169651260050857500", 43, " 1.69651260050858E+42 ",
     "-1.696513E+42 "},
    {0xFBBE18C995EDD122ULL, 992, "759262778705103499", 318, " 7.59262778705103E+317 ",
     "-7.592628E+317 "},
    {0xFBBE18C995EDD123ULL, 992, "759262778705103500", 318, " 7.59262778705104E+317 ",
     "-7.592628E+317 "},
    {0xCEABF85A820C811EULL, 990, "155831983610389499", 318, " 1.55831983610389E+317 ",
     "-1.55832E+317 "},
    {0xCEABF85A820C811FULL, 990, "155831983610389500", 318, " 1.5583198361039E+317 ",
     "-1.55832E+317 "},
    {0x8C4011144E762469ULL, 6639, "348919022623437499", 2018, " 3.48919022623437E+2017 ",
     "-3.48919E+2017 "},
    {0x8C4011144E76246AULL, 6639, "348919022623437500", 2018, " 3.48919022623438E+2017 ",
     "-3.48919E+2017 "},
    {0x920F79C031811449ULL, 6640, "726747597707185499", 2018, " 7.26747597707185E+2017 ",
     "-7.267476E+2017 "},
    {0x920F79C03181144AULL, 6640, "726747597707185500", 2018, " 7.26747597707186E+2017 ",
     "-7.267476E+2017 "},
    {0x976142F1C43C53DAULL, 16272, "249940995397323499", 4918, " 2.49940995397323E+4917 ",
     "-2.49941E+4917 "},
    {0x976142F1C43C53DBULL, 16272, "249940995397323500", 4918, " 2.49940995397324E+4917 ",
     "-2.49941E+4917 "},
    {0xAD30F276D39FA9B0ULL, 16273, "571906480543127499", 4918, " 5.71906480543127E+4917 ",
     "-5.719065E+4917 "},
    {0xAD30F276D39FA9B1ULL, 16273, "571906480543127500", 4918, " 5.71906480543128E+4917 ",
     "-5.719065E+4917 "},
    {0xF4029C858042EB26ULL, 16316, "708756399204005499", 4931, " 7.08756399204005E+4930 ",
     "-7.087564E+4930 "},
    {0xF4029C858042EB27ULL, 16316, "708756399204005500", 4931, " 7.08756399204006E+4930 ",
     "-7.087564E+4930 "},
    {0xFFBA254D51F459A9ULL, 16316, "742789606400449499", 4931, " 7.42789606400449E+4930 ",
     "-7.427896E+4930 "},
    {0xFFBA254D51F459AAULL, 16316, "742789606400449500", 4931, " 7.4278960640045E+4930 ",
     "-7.427896E+4930 "},
};

TEST(RoundToEighteenDigitsTest, HardCasesMatchExactReference) {
  for (const DigitsCase& c : kHardCases) {
    const long double value = ValueOf(c);
    // The first pair shows what is at stake: mantissas one apart give ...279499 and ...279500, so
    // an error of one unit in the scaling would choose the wrong digits.
    const DecimalDigits got = RoundToEighteenDigits(value);
    EXPECT_EQ(got.digits, c.digits) << std::hex << c.mantissa << " " << std::dec << c.exponent;
    EXPECT_EQ(got.position, c.position) << c.digits;
    // With ...279499 digit 16 is a 4 and the text ends in 279. With ...279500 it is a 5 after an
    // odd 9, which rounds up and carries, and the zero left at the end is dropped to give ...28.
    EXPECT_EQ(FormatNumber(value, 15), c.text15) << c.digits;
    // The negated value shows that the sign takes the leading position without affecting the
    // digits or the rounding.
    EXPECT_EQ(FormatNumber(-value, 7), c.negative7) << c.digits;
  }
}

TEST(RoundToEighteenDigitsTest, ExtremesMatchExactReference) {
  // The limits come from the Real constants and not from ValueOf, so the check does not depend on
  // the width of long double. The expected digits stand for 1.18...E+4932 and 3.36...E-4932.
  const DecimalDigits largest = RoundToEighteenDigits(kLargest);
  EXPECT_EQ(largest.digits, "118973149535723177");
  EXPECT_EQ(largest.position, 4933);
  const DecimalDigits smallest = RoundToEighteenDigits(kSmallestNormal);
  EXPECT_EQ(smallest.digits, "336210314311209351");
  EXPECT_EQ(smallest.position, -4931);
}

#if defined(__GLIBC__) && VANDRUSK_X87
// glibc's printf is correctly rounded: an independent oracle for the digits
// (of long double, which is Real only on x86).
DecimalDigits GlibcDigits(long double value) {
  char text[64];
  // One digit before the point and 17 after it make 18 significant digits. The value must be
  // positive and finite, because the fixed offsets below leave no room for a sign or a word such
  // as "inf".
  std::snprintf(text, sizeof text, "%.17Le", value);
  DecimalDigits digits;
  digits.digits = std::string(1, text[0]) + std::string(text + 2, 17);
  // The exponent begins after the first digit, the point, 17 digits and the letter e, at index 20.
  // One is added because DecimalDigits puts the point before the first digit: 0.5 prints with e-01
  // and gets position 0.
  digits.position = std::atoi(text + 20) + 1;
  return digits;
}

TEST(RoundToEighteenDigitsTest, MatchesGlibcAcrossTheRange) {
  std::mt19937_64 random(20261220);
  // The mantissa lies between 2^63 and 2^64, so these bounds reach from the least subnormal, 2^63
  // * 2^-16508 = 2^-16445, to just below 2^16384. No value overflows to infinity.
  std::uniform_int_distribution<int> exponents(-16445 - 63, 16384 - 64);
  for (int i = 0; i < 2000; ++i) {
    const uint64_t mantissa = random() | (uint64_t{1} << 63);
    // For the lowest exponents the result is subnormal and loses mantissa bits here. That does no
    // harm, since both sides are given the value after this rounding.
    const long double value = std::ldexp(static_cast<long double>(mantissa), exponents(random));
    if (value == 0) continue;
    const DecimalDigits expected = GlibcDigits(value);
    const DecimalDigits got = RoundToEighteenDigits(value);
    ASSERT_EQ(got.digits, expected.digits) << std::hex << mantissa;
    ASSERT_EQ(got.position, expected.position) << std::hex << mantissa;
    // The limit is sign, digit, point, 14 more digits, E, exponent sign, four exponent digits and
    // the final space: 24 in total.
    ASSERT_LE(FormatNumber(-value, 15).size(), 24u);
  }
  for (const DigitsCase& c : kHardCases) {
    // Checks the table itself against glibc, so a mistyped row can be told from an error in
    // RoundToEighteenDigits.
    EXPECT_EQ(GlibcDigits(ValueOf(c)).digits, c.digits);
  }
}

TEST(RoundToEighteenDigitsTest, MatchesGlibcOnShortDecimals) {
  // Values near short decimals: the digits after the first few are zeros
  // or nines, where a slightly wrong rounding would show.
  std::mt19937_64 random(7);
  // With mantissas of up to three digits these powers keep the values finite and in the normal
  // range, so the full 64-bit significand is in use.
  std::uniform_int_distribution<int> powers(-4900, 4900);
  std::uniform_int_distribution<int> mantissas(1, 999);
  for (int i = 0; i < 600; ++i) {
    char text[32];
    std::snprintf(text, sizeof text, "%de%d", mantissas(random), powers(random));
    const long double value = std::strtold(text, nullptr);
    // The neighbours are one unit in the last place away on either side. One of them lies above
    // the short decimal and the other below, which gives the runs of zeros and nines.
    const long double values[] = {value, std::nextafter(value, 0.0L),
                                  std::nextafter(value, kInfinity)};
    for (const long double v : values) {
      const DecimalDigits expected = GlibcDigits(v);
      const DecimalDigits got = RoundToEighteenDigits(v);
      ASSERT_EQ(got.digits, expected.digits) << text;
      ASSERT_EQ(got.position, expected.position) << text;
    }
  }
}
#endif

// ---------------------------------------------------------------------------

struct RoundCase {
  Real value;
  unsigned places;
  // Mostly written as a whole number over a power of ten, so the division is the one rounding. It
  // is compared for exact equality, without a tolerance.
  Real expected;
};

TEST(RoundDecimalsTest, RoundsTheBinaryValueTiesToEven) {
  // The value is scaled, rounded to a whole number and scaled back: 123.456 to one place is
  // 1234.56, then 1235, then 123.5. The count of places is unsigned, and the row with 4000000000
  // shows that a huge count is limited before it is used for scaling.
  const RoundCase cases[] = {
      {0.125L, 2, 12 / 100.0L},  // exactly 12.5 hundredths: to even
      {0.375L, 2, 38 / 100.0L},
      {static_cast<long double>(2.675), 2, 267 / 100.0L},  // just below
      {10.0L, 2, 10.0L},
      {-0.125L, 2, -12 / 100.0L},
      {2.5L, 0, 2.0L},
      {3.5L, 0, 4.0L},
      {-2.5L, 0, -2.0L},
      {0.04L, 1, 0.0L},
      {123.456L, 1, 1235 / 10.0L},
      {1e30L, 2, 1e30L * 100 / 100},  // already whole after scaling
      // More than 18 places act as 18.
      {1.0L / 3.0L, 18, 333333333333333333.0L / 1e18L},
      {1.0L / 3.0L, 25, 333333333333333333.0L / 1e18L},
      {1.0L / 3.0L, 4000000000u, 333333333333333333.0L / 1e18L},
  };
  for (const RoundCase& c : cases) {
    EXPECT_EQ(RoundDecimals(c.value, c.places), c.expected)
        << StoreAsDouble(c.value) << " to " << c.places;
  }
}

TEST(RoundDecimalsTest, InfinitiesAndNaNsPassThrough) {
  EXPECT_EQ(RoundDecimals(kInfinity, 2), kInfinity);
  EXPECT_EQ(RoundDecimals(-kInfinity, 1), -kInfinity);
  // A NaN is not equal to itself, so EXPECT_EQ cannot be used here.
  EXPECT_TRUE(IsNaN(RoundDecimals(kNaN, 2)));
}

// ---------------------------------------------------------------------------

struct RateCase {
  std::string_view text;
  // The value before rounding to a whole number. Rows such as 441005 / 10.0L give the typed digits
  // as a whole number over a power of ten.
  Real parsed;
  // The nearest whole number, with ties to even: 44100.5 gives 44100 but 44101.5 gives 44102. A
  // value too large for 32 bits gives kInt32Min.
  int32_t rate;
};

class TypedRateTest : public ::testing::TestWithParam<RateCase> {};

TEST_P(TypedRateTest, ParsesAndRounds) {
  const RateCase& c = GetParam();
  // Parsing and rounding are checked separately, so a failure tells which step went wrong. Text
  // that does not begin a number is no error but parses as 0, and characters after a number are
  // ignored.
  const Real parsed = ParseNumber(c.text);
  EXPECT_EQ(parsed, c.parsed) << "text \"" << c.text << "\"";
  EXPECT_EQ(RoundToInt32(parsed), c.rate) << "text \"" << c.text << "\"";
}

using namespace std::string_view_literals;

// The table of typed rates, one row per text.
INSTANTIATE_TEST_SUITE_P(
    Examples, TypedRateTest,
    ::testing::Values(RateCase{"44100", 44100, 44100}, RateCase{"  22050", 22050, 22050},
                      RateCase{"+48000", 48000, 48000}, RateCase{"00044100", 44100, 44100},
                      RateCase{"44100.", 44100, 44100}, RateCase{"44100.5", 441005 / 10.0L, 44100},
                      RateCase{"44101.5", 441015 / 10.0L, 44102},
                      RateCase{"44100.51", 4410051 / 100.0L, 44101}, RateCase{"8000Hz", 8000, 8000},
                      RateCase{"22,050", 22, 22}, RateCase{"22 050", 22, 22},
                      RateCase{"1.2.3", 12 / 10.0L, 1}, RateCase{"1e4", 10000, 10000},
                      RateCase{"4.41D4", 44100, 44100}, RateCase{"2.205E+4", 22050, 22050},
                      RateCase{"1e", 1, 1}, RateCase{"&H5622", 22050, 22050},
                      RateCase{"&h5622", 22050, 22050}, RateCase{"&O53042", 22050, 22050},
                      RateCase{"&53042", 22050, 22050}, RateCase{"&B101", 5, 5},
                      RateCase{"&HAC44", -21436, -21436}, RateCase{"&HAC44&", 44100, 44100},
                      RateCase{"&H0AC44", 44100, 44100}, RateCase{"&HAC44?", 44100, 44100},
                      RateCase{"&HFFFF", -1, -1}, RateCase{"&HFFFF&", 65535, 65535},
                      RateCase{"&HZZ", 0, 0}, RateCase{"&", 0, 0}, RateCase{"&H", 0, 0},
                      RateCase{"abc", 0, 0}, RateCase{"0x1F", 0, 0}, RateCase{"- 5", 0, 0},
                      RateCase{".", 0, 0}, RateCase{"", 0, 0}, RateCase{"     ", 0, 0},
                      RateCase{"-1", -1, -1}, RateCase{"0.5", 0.5L, 0}, RateCase{"1.5", 1.5L, 2},
                      RateCase{"3000000000", 3000000000.0L, kInt32Min},
                      RateCase{"1e5000", 0x1p127L, kInt32Min}, RateCase{"1e-5000", 0, 0}));

// The count of hexadecimal digits typed, leading zeros included, sets the width that wraps. &HAC44
// has four and is read as 16 bits, 44100 - 65536 = -21436; &H0AC44 has five and stays 44100, as
// does &HAC44& through its suffix. Digits beyond 64 bits drop off the top, so &H10000000000000000
// gives 0. An exponent letter without digits is ignored, and a too large exponent gives 2^127 with
// the sign of the number.
INSTANTIATE_TEST_SUITE_P(
    EdgeCases, TypedRateTest,
    ::testing::Values(
        // Tabs and line feeds are skipped; a carriage return is not.
        RateCase{"\t44100", 44100, 44100}, RateCase{"\n \t8000", 8000, 8000},
        RateCase{"\r44100", 0, 0}, RateCase{"+-5", 0, 0}, RateCase{"-&H10", 0, 0},
        RateCase{"  &H10", 16, 16},
        // Exponent forms.
        RateCase{"1E-0", 1, 1}, RateCase{"5d+", 5, 5}, RateCase{"2e+3x", 2000, 2000},
        RateCase{"25e-1", 25 / 10.0L, 2}, RateCase{"1 e4", 1, 1}, RateCase{"e5", 0, 0},
        RateCase{".5e1", 5, 5}, RateCase{"1e0000000000000000000004", 10000, 10000},
        RateCase{"1e99999999", 0x1p127L, kInt32Min}, RateCase{"-1e99999999", -0x1p127L, kInt32Min},
        RateCase{"1e-99999999", 0, 0},
        // Significant digits: leading zeros on both sides of the point.
        RateCase{"000.000441e8", 44100, 44100}, RateCase{"0.0", 0, 0}, RateCase{"-000", 0, 0},
        // Radix forms: bases, digit worth, 16 and 32-bit wrapping, suffixes.
        RateCase{"&Q53042", 22050, 22050}, RateCase{"&o53042", 22050, 22050},
        RateCase{"&b101", 5, 5}, RateCase{"&B102", 2, 2}, RateCase{"&H1g", 1, 1},
        RateCase{"&O8", 0, 0}, RateCase{"&9", 0, 0}, RateCase{"&X12", 0, 0},
        RateCase{"&hac44", -21436, -21436}, RateCase{"&H8000", -32768, -32768},
        RateCase{"&H8000%", -32768, -32768}, RateCase{"&H7FFF", 32767, 32767},
        RateCase{"&HAC44&&", 44100, 44100}, RateCase{"&HAC44???", 44100, 44100},
        RateCase{"&H10000", 65536, 65536}, RateCase{"&H7FFFFFFF", 2147483647, 2147483647},
        RateCase{"&H80000000", -2147483648.0L, kInt32Min},
        RateCase{"&H80000000&", -2147483648.0L, kInt32Min}, RateCase{"&HFFFFFFFF", -1, -1},
        RateCase{"&HFFFFFFFF&&", 4294967295.0L, kInt32Min},
        RateCase{"&H0FFFFFFFF", 4294967295.0L, kInt32Min},
        RateCase{"&H100000000", 4294967296.0L, kInt32Min}, RateCase{"&HFFFFFFFFFFFFFFFF", -1, -1},
        RateCase{"&H0000FFFFFFFFFFFFFFFF", -1, -1},
        RateCase{"&H7FFFFFFFFFFFFFFF?", 9223372036854775807.0L, kInt32Min},
        RateCase{"&HFFFFFFFFFFFFFFFF?", 0, 0}, RateCase{"&H10000000000000000", 0, 0},
        RateCase{"&B1111111111111111111111111111111111111111111111111111111111111111", -1, -1},
        RateCase{"&1777777777777777777777", -1, -1}, RateCase{"&2000000000000000000000", 0, 0}));

// m times an exactly formed power of ten is one rounding: the correctly
// rounded value, which the compiler's own literals also are.
TEST(ParseNumberTest, ExactPowersGiveCorrectlyRoundedValues) {
  struct Case {
    std::string_view text;
    long double expected;
  };
  // Eighteen digits are below 2^60, and 10^27 fits a 64-bit significand because 5^27 is below
  // 2^64. Both factors are thus exact up to that power, which allows a comparison by equality.
  // Leading zeros do not use up the 18 digits: 0.000123456789012345678999 keeps 123456789012345678
  // and scales by 10^-21.
  const Case cases[] = {
      {"123456789012345678e9", 123456789012345678e9L},
      {"123456789012345678e27", 123456789012345678e27L},
      {"123456789012345678e-27", 123456789012345678e-27L},
      {"1e27", 1e27L},
      {"1e-27", 1e-27L},
      {"0.00000000000000000000000001", 1e-26L},
      {"9.99999999999999999999", 9.99999999999999999L},
      {"0.1", 0.1L},
      {"-2.675", -2.675L},
      {"3.14159265358979323846", 3.14159265358979323L},
      // Digits after the 18th are dropped, not rounded, but still place the
      // point.
      {"1234567890123456789", 1234567890123456780.0L},
      {"123456789012345678901234567890", 123456789012345678e12L},
      {"0.000123456789012345678999", 123456789012345678e-21L},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseNumber(c.text), c.expected) << c.text;
  }
}

TEST(ParseNumberTest, LargePowersStayWithinAnUnitOrTwo) {
  struct Case {
    std::string_view text;
    long double expected;
  };
  // Powers of ten above 10^27 no longer fit the significand, so the power is itself rounded before
  // the multiplication or division rounds again. Exact equality cannot be expected here.
  const Case cases[] = {
      {"1e4000", 1e4000L},
      {"1e-4000", 1e-4000L},
      {"123456789012345678e100", 123456789012345678e100L},
      {"4.4e-300", 4.4e-300L},
      {"9.9e4931", 9.9e4931L},
      {"123456789012345678e-4949", 123456789012345678e-4949L},
  };
  for (const Case& c : cases) {
    const long double got = static_cast<long double>(ParseNumber(c.text));
    // A unit in the last place of a normal value is between 2^-64 and 2^-63 of that value, so this
    // relative bound allows at least two units.
    EXPECT_LE(std::fabs(got - c.expected), std::fabs(c.expected) * 0x1p-62L) << c.text;
  }
}

TEST(ParseNumberTest, DecimalPositionThresholds) {
  // Here a is the position of the first significant digit: 1 for "1", 0 for ".1" and -1 for
  // "0.01". A sum of 4933 or more gives 2^127 even where, as with 1e4932, the format could still
  // hold the number.
  EXPECT_EQ(ParseNumber("1e4932"), 0x1p127L);  // a + e = 4933
  EXPECT_EQ(ParseNumber(".1e4933"), 0x1p127L);
  EXPECT_EQ(ParseNumber("-1e4932"), -0x1p127L);
  EXPECT_TRUE(IsFinite(ParseNumber("1e4931")));
  // Being finite is not enough, because the substitute 2^127 is finite too. This comparison proves
  // that the real value was formed.
  EXPECT_GT(ParseNumber("1e4931"), 1e4930L);
  EXPECT_EQ(ParseNumber("1e-4934"), 0);  // a + e = -4933
  // The first digit is at -1, so the sum is -4933 and the result is zero. In the next line it is
  // at 0, the sum is -4932 and a value remains.
  EXPECT_EQ(ParseNumber("0.01e-4932"), 0);
  EXPECT_GT(ParseNumber("0.1e-4932"), 0);
  EXPECT_GT(ParseNumber("1e-4933"), 0);                        // a + e = -4932: tiny, not zero
  EXPECT_EQ(FormatNumber(ParseNumber("1e-4933"), 15), " 0 ");  // subnormal
}

// ---------------------------------------------------------------------------

TEST(RoundToInt32Test, NearestTiesToEvenAndOutOfRange) {
  struct Case {
    Real value;
    int32_t expected;
  };
  // The range is judged after rounding. 2147483647.5 is a tie that goes to the even 2147483648,
  // which is out of range, while -2147483648.5 goes to the even -2147483648, which still fits. At
  // -2147483648.51 the nearest whole number is one too low.
  const Case cases[] = {
      {0.5L, 0},
      {1.5L, 2},
      {2.5L, 2},
      {-0.5L, 0},
      {-1.5L, -2},
      {-2.5L, -2},
      {0.49999999999999999995L, 0},
      {2147483647.0L, 2147483647},
      {2147483647.49L, 2147483647},
      {2147483647.5L, kInt32Min},
      {2147483648.0L, kInt32Min},
      {-2147483647.5L, -2147483648},
      {-2147483648.5L, -2147483648},
      {-2147483648.51L, kInt32Min},
      {1e4000L, kInt32Min},
      {kInfinity, kInt32Min},
      {-kInfinity, kInt32Min},
      {kNaN, kInt32Min},
      {kLeastSubnormal, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RoundToInt32(c.value), c.expected) << StoreAsDouble(c.value);
  }
}

TEST(StoreAsDoubleTest, RoundsToNearestEven) {
  EXPECT_EQ(StoreAsDouble(1.0L + 0x1p-60L), 1.0);
  EXPECT_EQ(StoreAsDouble(1.0L + 0x1p-53L), 1.0);            // tie: to even
  // Halfway between 1 + 2^-52 and 1 + 2^-51, where the upper neighbour has the even last bit. The
  // tie in the line above goes down for the same reason.
  EXPECT_EQ(StoreAsDouble(1.0L + 0x3p-53L), 1.0 + 0x1p-51);  // tie: to even
  // The last extended bit lifts the value just above the tie, so it must round up. Rounding in two
  // steps would lose that bit and give 1.
  EXPECT_EQ(StoreAsDouble(1.0L + 0x1p-53L + 0x1p-63L), 1.0 + 0x1p-52);
  EXPECT_EQ(StoreAsDouble(86399.9L), 86399.9);
}

// ---------------------------------------------------------------------------

long double MillisecondsOf(const TimeOfDay& time) {
  // The whole time in milliseconds, at most 86399999 for fields in range, which long double holds
  // exactly. The comparisons in the clock test thus need no tolerance.
  return time.hour * 3600000.0L + time.minute * 60000.0L + time.second * 1000.0L + time.millisecond;
}

TEST(ClockSecondsTest, SecondsSinceLocalMidnight) {
  // The clock moves on during the test, so the tested reading is taken between two others that
  // bound it.
  const TimeOfDay before = LocalTimeOfDay();
  const Real seconds = ClockSeconds();
  const TimeOfDay after = LocalTimeOfDay();
  EXPECT_GE(seconds, 0.0L);
  EXPECT_LT(seconds, 86400.0L);
  // A whole count of milliseconds, divided by 1000.
  const long double milliseconds = std::nearbyint(static_cast<long double>(seconds) * 1000);
  // Dividing the recovered count again must give the identical value, which shows that the seconds
  // carry the full precision of Real and were not narrowed to a double.
  EXPECT_EQ(Real{milliseconds} / Real{1000}, seconds);
  // If midnight passes between the readings, the later one starts again near 0 and the bounds no
  // longer apply, so they are skipped.
  if (MillisecondsOf(before) <= MillisecondsOf(after)) {  // not at midnight
    EXPECT_GE(milliseconds, MillisecondsOf(before));
    EXPECT_LE(milliseconds, MillisecondsOf(after));
  }
}

TEST(ClockSecondsTest, LocalTimeOfDayFieldsInRange) {
  // One reading serves for the checks, so the fields belong to the same moment.
  const TimeOfDay now = LocalTimeOfDay();
  EXPECT_GE(now.hour, 0);
  EXPECT_LE(now.hour, 23);
  EXPECT_GE(now.minute, 0);
  EXPECT_LE(now.minute, 59);
  EXPECT_GE(now.second, 0);
  EXPECT_LE(now.second, 59);
  EXPECT_GE(now.millisecond, 0);
  EXPECT_LE(now.millisecond, 999);
}

}  // namespace
