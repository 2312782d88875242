// The number rules on the portable Extended against the same rules on the
// x87's long double, bit for bit and text for text, with the exact references
// of the fuzz targets as the judge of both.

#include "console/numbers/number_rules.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "console/numbers/numbers.h"
#include "reference_numbers.h"

namespace {

using Portable = NumberRules<Extended>;
using Hardware = NumberRules<long double>;

// The hexadecimal form shows the significand and the binary exponent exactly, so a failure message
// names one value where a decimal text might be rounded.
std::string Show(long double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%La", value);
  return text;
}

::testing::AssertionResult SameBits(const Extended& got, long double expected) {
  // Converting the expected value lets both sides be compared field by field. This is stricter
  // than ==: zeros of opposite sign count as different.
  const Extended wanted(expected);
  // Two NaNs match whatever their sign and significand bits are.
  const bool bothNaN = IsNaN(got) && IsNaN(wanted);
  if (bothNaN ||
      (got.Significand() == wanted.Significand() && got.Negative() == wanted.Negative() &&
       got.ExponentField() == wanted.ExponentField())) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure()
         << Show(static_cast<long double>(got)) << ", expected " << Show(expected);
}

class NumberRulesTest : public ::testing::Test {
 protected:
  // The long double side computes under the control word in force, so a test must not start with a
  // changed one.
  void SetUp() override { SetArithmeticEnvironment(); }
};

// A random finite or infinite value: whole numbers, fractions near ties,
// and the whole exponent range with its ends and subnormals.
long double RandomValue(std::mt19937_64& random) {
  const int kind = static_cast<int>(random() % 8);
  ExtendedBits bits;
  bits.negative = (random() & 1) != 0;
  // The top significand bit is explicit in this format and must be set in a normal value. The
  // cases for subnormals and infinity shift or replace this pattern.
  bits.significand = random() | (uint64_t{1} << 63);
  switch (kind) {
    case 0:  // whole numbers and halves up to 2^40
      // An odd remainder gives a half, such as 5 / 2 = 2.5, a tie for RoundToInt32. A remainder of
      // 0 with the sign set gives a negative zero.
      return (bits.negative ? -1 : 1) * static_cast<long double>(random() % (uint64_t{1} << 41)) /
             2;
    case 1:  // a few decimals, as durations and typed rates have
      return static_cast<long double>(random() % 100000000) / 1000;
    case 2:
      bits.exponentField = 0;
      // A shift of 1 to 63 clears the top bit, as a subnormal needs, and leaves at least 1, so the
      // result is not zero.
      bits.significand >>= 1 + random() % 63;
      break;
    case 3:
      bits.exponentField = 0x7FFF;
      bits.significand = uint64_t{1} << 63;  // infinity
      break;
    case 4:  // around 2^31 and 2^63
      // Binary exponents 29 to 64, so magnitudes run from 2^29 to just below 2^65 and fall on both
      // sides of the two limits.
      bits.exponentField = 16383 + 29 + static_cast<int>(random() % 36);
      break;
    // Fields 1 to 32766 are the finite normal values. 0x7FFF stays out, because with random
    // significand bits it would give NaNs.
    default: bits.exponentField = 1 + static_cast<int>(random() % 32766); break;
  }
  return FromBits(bits);
}

TEST_F(NumberRulesTest, PowersOfFiveAreTheSameRoundings) {
  for (int exponent = 0; exponent <= 5000; ++exponent) {
    ASSERT_TRUE(SameBits(Portable::PowerOfFive(exponent), Hardware::PowerOfFive(exponent)))
        << "5^" << exponent;
  }
}

TEST_F(NumberRulesTest, DisplayTextsAndRoundingsOfRandomValues) {
  // The fixed seed repeats the same values in each run, so a failure can be reproduced.
  std::mt19937_64 random(998);
  for (int i = 0; i < 4000; ++i) {
    const long double value = RandomValue(random);
    const Extended portable(value);
    const std::string shown = Show(value);
    for (const int digits : {7, 15}) {
      const std::string text = Portable::Format(portable, digits);
      ASSERT_EQ(text, Hardware::Format(value, digits)) << shown;
      // The exact reference is slow: every fourth value.
      if (i % 4 == 0) {
        ASSERT_EQ(text, ReferenceFormatNumber(value, digits)) << shown;
      }
    }
    ASSERT_EQ(Portable::RoundToInt32(portable), Hardware::RoundToInt32(value)) << shown;
    ASSERT_EQ(Portable::RoundToInt32(portable), ReferenceRoundToInt32(value)) << shown;
    // 0 to 20 places, which goes past the 18 that RoundDecimals uses at most.
    const unsigned places = static_cast<unsigned>(random() % 21);
    ASSERT_TRUE(
        SameBits(Portable::RoundDecimals(portable, places), Hardware::RoundDecimals(value, places)))
        << shown << " to " << places;
  }
}

TEST_F(NumberRulesTest, EighteenDigitsMatchTheExactReference) {
  std::mt19937_64 random(4931);
  for (int i = 0; i < 3000; ++i) {
    const long double value = RandomValue(random);
    // Zero and infinity have no first significant digit, so there is no position to compare.
    // Subnormals stay in.
    if (value == 0 || !IsFinite(value)) continue;
    const DecimalDigits got = Portable::EighteenDigits(Extended(value));
    const ReferenceDigits expected = ReferenceEighteenDigits(value);
    ASSERT_EQ(got.digits, expected.digits) << Show(value);
    ASSERT_EQ(got.position, expected.position) << Show(value);
  }
}

// Texts built from the pieces the entry rules look at: signs, digits, the
// point, exponent letters, the radix prefixes and type suffixes, spaces.
std::string RandomText(std::mt19937_64& random) {
  static const char* const kPieces[] = {
      "0",     "1",    "5",        "9",    "44100", "12345678901234567890",
      "000",   ".",    "e",        "E",    "d",     "D",
      "+",     "-",    "&",        "&H",   "&O",    "&B",
      "&Q",    "FFFF", "7FFFFFFF", "8000", "AC44",  "%",
      "&&",    "?",    " ",        "\t",   "4932",  "4933",
      "-4950", "27",   "28",       "x"};
  std::string text;
  const int count = 1 + static_cast<int>(random() % 8);
  // Pieces are joined without a separator, so neighbours combine: "1", "e", "4932" becomes an
  // exponent at the edge of the range, and "&H", "AC44" a radix number.
  for (int i = 0; i < count; ++i) text += kPieces[random() % std::size(kPieces)];
  return text;
}

TEST_F(NumberRulesTest, ParsedTextsAreTheSameValues) {
  std::mt19937_64 random(22050);
  for (int i = 0; i < 50000; ++i) {
    const std::string text = RandomText(random);
    const Extended portable = Portable::Parse(text);
    const long double hardware = Hardware::Parse(text);
    ASSERT_TRUE(SameBits(portable, hardware)) << "[" << text << "]";
    ASSERT_EQ(Portable::RoundToInt32(portable), Hardware::RoundToInt32(hardware)) << text;
    const ReferenceNumber expected = ReferenceParseNumber(text);
    // For these kinds the reference gives a value that must match bit for bit. A zero is compared
    // by value below, and a text of another kind is checked just against the hardware result.
    if (expected.kind == ReferenceNumber::Kind::kExact ||
        expected.kind == ReferenceNumber::Kind::kLarge) {
      ASSERT_TRUE(SameBits(portable, expected.value)) << "[" << text << "]";
    } else if (expected.kind == ReferenceNumber::Kind::kZero) {
      ASSERT_TRUE(portable == Extended(0)) << "[" << text << "]";
    }
  }
}

// Durations and elapsed times as the dialogue forms them: a length over a
// rate, a clock difference, both rounded and shown.
TEST_F(NumberRulesTest, DurationsAndElapsedTimesShowTheSame) {
  std::mt19937_64 random(86400);
  for (int i = 0; i < 20000; ++i) {
    const int32_t samples = static_cast<int32_t>(random());
    const uint32_t rate = static_cast<uint32_t>(random() >> (random() % 32));
    // Both operands fit the 64-bit significand exactly, so the quotient is the one rounding and
    // must agree to the last bit.
    const Extended duration = Extended(samples) / Extended(rate);
    const long double hardwareDuration =
        static_cast<long double>(samples) / static_cast<long double>(rate);
    ASSERT_TRUE(SameBits(duration, hardwareDuration)) << samples << " / " << rate;
    const double stored = StoreAsDouble(duration);
    const double hardwareStored = StoreAsDouble(hardwareDuration);
    // Comparing bytes tells zeros of opposite sign apart and lets equal NaNs match, which == would
    // not do.
    ASSERT_EQ(std::memcmp(&stored, &hardwareStored, sizeof stored), 0) << samples << " / " << rate;
    ASSERT_EQ(Portable::Format(Portable::RoundDecimals(Extended(stored), 2), 15),
              Hardware::Format(Hardware::RoundDecimals(stored, 2), 15))
        << samples << " / " << rate;

    const int32_t startMs = static_cast<int32_t>(random() % 86400000);
    const int32_t endMs = static_cast<int32_t>(random() % 86400000);
    // The start is narrowed to a double while the end keeps full precision. With both at 100 ms
    // the difference is therefore about -5.6e-18 and not 0, and the rounding to one decimal has to
    // absorb it.
    const double start = StoreAsDouble(Extended(startMs) / Extended(1000));
    const Extended end = Extended(endMs) / Extended(1000);
    const long double hardwareEnd = static_cast<long double>(endMs) / 1000.0L;
    ASSERT_EQ(start, StoreAsDouble(static_cast<long double>(startMs) / 1000.0L));
    const Extended elapsed = end - Extended(start);
    const long double hardwareElapsed = hardwareEnd - start;
    ASSERT_TRUE(SameBits(elapsed, hardwareElapsed)) << startMs << " " << endMs;
    ASSERT_EQ(Portable::Format(Portable::RoundDecimals(elapsed, 1), 15),
              Hardware::Format(Hardware::RoundDecimals(hardwareElapsed, 1), 15));
  }
}

}  // namespace
