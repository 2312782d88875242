#include "common/extended.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "big_nat.h"
#include "common/store_double.h"

namespace {

constexpr uint64_t kTop = uint64_t{1} << 63;
constexpr uint64_t kAllOnes = ~uint64_t{0};

Extended Bits(bool negative, int field, uint64_t significand) {
  return Extended::FromFields(negative, static_cast<uint16_t>(field), significand);
}

std::string Show(const Extended& a) {
  char text[48];
  std::snprintf(text, sizeof text, "%c%04X:%016llX", a.Negative() ? '-' : '+', a.ExponentField(),
                static_cast<unsigned long long>(a.Significand()));
  return text;
}

// The same encoding, bit for bit (so -0 and +0 differ, and NaN payloads count).
::testing::AssertionResult SameBits(const Extended& got, const Extended& expected) {
  if (got.Significand() == expected.Significand() && got.Negative() == expected.Negative() &&
      got.ExponentField() == expected.ExponentField()) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << Show(got) << ", expected " << Show(expected);
}

// A random encoding the x87 produces: mostly normal values across the
// whole range, with the ends, subnormals and zeros well represented.
Extended RandomValue(std::mt19937_64& random) {
  const int kind = static_cast<int>(random() % 16);
  const bool negative = (random() & 1) != 0;
  uint64_t significand = random();
  if (kind == 0) return Bits(negative, 0, significand >> (1 + random() % 63));  // subnormal or 0
  int field = 0;
  if (kind == 1) {
    field = 1 + static_cast<int>(random() % 80);
  } else if (kind == 2) {
    field = 32766 - static_cast<int>(random() % 80);
  } else if (kind == 3) {
    field = 16383 + static_cast<int>(random() % 130) - 65;  // near 1, whole numbers
  } else {
    field = 1 + static_cast<int>(random() % 32766);
  }
  if (kind == 4) significand |= kAllOnes << (random() % 64);  // long runs of ones
  return Bits(negative, field, significand | kTop);
}

// A second operand near the first in magnitude, where sums cancel and
// quotients come close to 1.
Extended RandomNear(std::mt19937_64& random, const Extended& a) {
  const int field = static_cast<int>(a.ExponentField()) + static_cast<int>(random() % 5) - 2;
  if (field < 1 || field > 32766) return RandomValue(random);
  uint64_t significand = a.Significand();
  significand ^= random() >> (random() % 64);
  return Bits((random() & 1) != 0, field, significand | kTop);
}

// ---------------------------------------------------------------------------
// Fixed cases that show a rounding, with their results worked out by hand.

TEST(ExtendedTest, RoundsTiesToEvenAtSixtyFourBits) {
  const Extended one = 1;
  const Extended halfUlp = Ldexp(Extended(1), -64);
  EXPECT_TRUE(SameBits(one + halfUlp, one));                    // tie, even stays
  EXPECT_TRUE(SameBits(Bits(false, 16383, kTop | 1) + halfUlp,  // tie, odd goes up
                       Bits(false, 16383, kTop | 2)));
  EXPECT_TRUE(SameBits(one + Ldexp(Extended(3), -64), Bits(false, 16383, kTop | 2)));
  EXPECT_TRUE(SameBits(Bits(false, 16383, kAllOnes) + halfUlp, Extended(2)));  // carry out
  EXPECT_TRUE(SameBits(one - Ldexp(Extended(1), -65), one));  // a tie below 1: even
  EXPECT_TRUE(SameBits(one - Ldexp(Extended(3), -66), Bits(false, 16382, kAllOnes)));
  EXPECT_TRUE(SameBits(Extended(1) / Extended(3), Bits(false, 16381, 0xAAAAAAAAAAAAAAAB)));
  EXPECT_TRUE(SameBits(Extended(2) / Extended(3), Bits(false, 16382, 0xAAAAAAAAAAAAAAAB)));
  // (2^64 - 1)^2 = (2^64 - 2) * 2^64 + 1: the 1 is far below half an ulp.
  EXPECT_TRUE(SameBits(Bits(false, 16383 + 63, kAllOnes) * Bits(false, 16383 + 63, kAllOnes),
                       Bits(false, 16383 + 127, kAllOnes - 1)));
}

TEST(ExtendedTest, OverflowsToInfinityAndUnderflowsThroughSubnormals) {
  const Extended largest = Bits(false, 32766, kAllOnes);
  const Extended smallestNormal = Bits(false, 1, kTop);
  EXPECT_TRUE(SameBits(largest * Extended(2), Extended::Infinity()));
  EXPECT_TRUE(SameBits(-largest - largest, Extended::Infinity(true)));
  EXPECT_TRUE(SameBits(largest + Ldexp(Extended(1), 16383 - 65), largest));  // a quarter ulp
  EXPECT_TRUE(
      SameBits(largest + Ldexp(Extended(1), 16383 - 64), Extended::Infinity()));  // tie, odd
  EXPECT_TRUE(SameBits(smallestNormal / Extended(2), Bits(false, 0, kTop >> 1)));
  EXPECT_TRUE(SameBits(smallestNormal / Extended(3), Bits(false, 0, 0x2AAAAAAAAAAAAAAB)));
  EXPECT_TRUE(SameBits(Bits(false, 0, 1) / Extended(2), Bits(false, 0, 0)));  // tie to 0
  EXPECT_TRUE(SameBits(Bits(false, 0, 3) / Extended(2), Bits(false, 0, 2)));  // tie to even
  EXPECT_TRUE(SameBits(-Bits(false, 0, 1) / Extended(3), Bits(true, 0, 0)));  // signed 0
  EXPECT_TRUE(SameBits(Bits(false, 0, kTop - 1) + Bits(false, 0, 1), smallestNormal));
  EXPECT_TRUE(SameBits(Ldexp(Bits(false, 16383, kAllOnes), -16383), Bits(false, 1, kTop)));
  EXPECT_TRUE(SameBits(Ldexp(Extended(1), 16384), Extended::Infinity()));
  EXPECT_TRUE(SameBits(Ldexp(Extended(1), -16445), Bits(false, 0, 1)));
  EXPECT_TRUE(SameBits(Ldexp(Extended(1), -16446), Bits(false, 0, 0)));
  EXPECT_TRUE(SameBits(Ldexp(Extended(3), -16447), Bits(false, 0, 1)));  // 0.75 of the least
}

TEST(ExtendedTest, InvalidOperationsGiveTheDefaultNaN) {
  const Extended inf = Extended::Infinity();
  const Extended zero;
  for (const Extended& r : {inf - inf, -inf + inf, zero * inf, inf / inf, zero / zero}) {
    EXPECT_TRUE(SameBits(r, Extended::Indefinite()));
  }
  EXPECT_TRUE(SameBits(Extended(-1) / zero, Extended::Infinity(true)));
  EXPECT_TRUE(SameBits(Extended(1) / inf, zero));
  // A NaN operand comes through, quiet.
  EXPECT_TRUE(
      SameBits(Extended(1) + Bits(true, 0x7FFF, kTop | 5), Bits(true, 0x7FFF, 0xC000000000000005)));
}

TEST(ExtendedTest, ComparesAsIeeeSays) {
  const Extended nan = Extended::Indefinite();
  EXPECT_TRUE(Extended() == -Extended());
  EXPECT_FALSE(Extended() < -Extended());
  EXPECT_FALSE(nan == nan);
  EXPECT_FALSE(nan < Extended(1) || nan > Extended(1) || nan <= nan || nan >= nan);
  EXPECT_TRUE(Bits(false, 0, 1) < Bits(false, 1, kTop));
  EXPECT_TRUE(Extended(-2) < Extended(-1));
  EXPECT_TRUE(-Extended::Infinity() < Bits(true, 32766, kAllOnes));
}

TEST(ExtendedTest, ConvertsIntegersAndDoubles) {
  EXPECT_TRUE(
      SameBits(Extended(std::numeric_limits<int64_t>::min()), Bits(true, 16383 + 63, kTop)));
  EXPECT_TRUE(SameBits(Extended(kAllOnes), Bits(false, 16383 + 63, kAllOnes)));
  EXPECT_TRUE(SameBits(Extended(-0.0), Bits(true, 0, 0)));
  EXPECT_TRUE(SameBits(Extended(std::numeric_limits<double>::denorm_min()),
                       Bits(false, 16383 - 1074, kTop)));
  EXPECT_EQ(Extended(0.1).ToDouble(), 0.1);
  // 1 + 2^-53 + 2^-63 is above the tie; 1 + 2^-53 is a tie, kept even.
  EXPECT_EQ(Bits(false, 16383, kTop | (uint64_t{1} << 10) | 1).ToDouble(), 1 + 0x1p-52);
  EXPECT_EQ(Bits(false, 16383, kTop | (uint64_t{1} << 10)).ToDouble(), 1.0);
  EXPECT_EQ(Bits(false, 32766, kAllOnes).ToDouble(), std::numeric_limits<double>::infinity());
  EXPECT_EQ(Ldexp(Extended(3), -1076).ToDouble(), 0x1p-1074);  // 0.75 of the least: up
  EXPECT_EQ(Ldexp(Extended(1), -1075).ToDouble(), 0.0);        // half of the least: even
  EXPECT_EQ(StoreAsDouble(Extended(1) / Extended(3)), 1.0 / 3.0);
}

#if !VANDRUSK_X87 && __LDBL_MANT_DIG__ == 113
// Where long double is the 128-bit type: a conversion from it rounds once to
// 64 bits and the extended range; one back is exact.
TEST(ExtendedTest, ConvertsTheWiderLongDouble) {
  const struct {
    long double wide;
    Extended expected;
  } cases[] = {
      {1.0L + 0x1p-64L, Extended(1)},                               // tie, even stays
      {1.0L + 0x3p-64L, Bits(false, 16383, kTop | 2)},              // tie, odd goes up
      {1.0L + 0x1p-64L + 0x1p-100L, Bits(false, 16383, kTop | 1)},  // above the tie
      {-0x1p-16446L, Bits(true, 0, 0)},                             // half the least: to 0
      {0x3p-16447L, Bits(false, 0, 1)},                             // 0.75 of the least: up
      {LDBL_MAX, Extended::Infinity()},                             // beyond the largest
      {0x1.fffffffffffffffep16383L, Bits(false, 32766, kAllOnes)},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(SameBits(Extended(c.wide), c.expected)) << static_cast<double>(c.wide);
  }
  for (const Extended& back :
       {Bits(false, 32766, kAllOnes), Bits(true, 0, 1), Bits(false, 16383, kAllOnes)}) {
    EXPECT_TRUE(SameBits(Extended(static_cast<long double>(back)), back)) << Show(back);
  }
}
#endif

// ---------------------------------------------------------------------------
// Against exact rationals: the operation's exact result rounded once.

struct Exact {
  BigNat num;
  BigNat den{1};
  int64_t power = 0;  // the value is num / den * 2^power
  bool negative = false;
};

// The correctly rounded extended real of a non-zero exact value, or false
// when it lies outside the normal range (judged against the x87 alone).
bool RoundExact(const Exact& exact, Extended* result) {
  uint64_t significand = 0;
  int64_t exponent = 0;
  RoundRationalTo64Bits(exact.num, exact.den, &significand, &exponent);
  const int64_t field = exponent + exact.power + 63 + 16383;
  if (field < 1 || field > 32766) return false;
  *result = Bits(exact.negative, static_cast<int>(field), significand);
  return true;
}

TEST(ExtendedTest, MatchesExactRationalsOnRandomOperands) {
  std::mt19937_64 random(20261220);
  int judged = 0;
  for (int i = 0; i < 20000; ++i) {
    const Extended a = RandomValue(random);
    const Extended b = (i % 2 == 0) ? RandomNear(random, a) : RandomValue(random);
    if (a.ExponentField() == 0 || b.ExponentField() == 0) continue;  // normal operands
    const int64_t ea = a.ExponentField() - 16383 - 63;
    const int64_t eb = b.ExponentField() - 16383 - 63;
    Extended expected;

    Exact product{BigNat(a.Significand()), BigNat(1), ea + eb, a.Negative() != b.Negative()};
    product.num.MultiplyU64(b.Significand());
    if (RoundExact(product, &expected)) {
      ASSERT_TRUE(SameBits(a * b, expected)) << Show(a) << " * " << Show(b);
      ++judged;
    }
    Exact quotient{BigNat(a.Significand()), BigNat(b.Significand()), ea - eb,
                   a.Negative() != b.Negative()};
    if (RoundExact(quotient, &expected)) {
      ASSERT_TRUE(SameBits(a / b, expected)) << Show(a) << " / " << Show(b);
    }
    // The sum over the smaller power of two; kept to moderate distances.
    if (std::llabs(ea - eb) < 400) {
      // Both parts over 2^min(ea, eb).
      BigNat pa(a.Significand());
      BigNat pb(b.Significand());
      if (ea >= eb) {
        pa.ShiftLeft(static_cast<uint64_t>(ea - eb));
      } else {
        pb.ShiftLeft(static_cast<uint64_t>(eb - ea));
      }
      Exact sum{BigNat(), BigNat(1), std::min(ea, eb), false};
      if (a.Negative() == b.Negative()) {
        sum.num = pa;
        sum.num.Add(pb);
        sum.negative = a.Negative();
      } else {
        const int order = BigNat::Compare(pa, pb);
        if (order == 0) {
          ASSERT_TRUE(SameBits(a + b, Extended())) << Show(a) << " + " << Show(b);
          continue;
        }
        sum.num = order > 0 ? pa : pb;
        sum.num.Subtract(order > 0 ? pb : pa);
        sum.negative = order > 0 ? a.Negative() : b.Negative();
      }
      if (RoundExact(sum, &expected)) {
        ASSERT_TRUE(SameBits(a + b, expected)) << Show(a) << " + " << Show(b);
      }
    }
  }
  EXPECT_GT(judged, 10000);  // the generator must not leave the normal range
}

#if VANDRUSK_X87
// ---------------------------------------------------------------------------
// Against the x87 itself on the same operands, bit for bit.

// Values at every edge the operations reach: zeros, subnormals, the ends of
// the normal range, infinities, NaNs, whole numbers near 2^63 and 2^64, and
// significands that round up into a new power of two.
std::vector<Extended> EdgeValues() {
  const Extended positives[] = {
      Bits(false, 0, 0),  // 0
      Bits(false, 0, 1),  // the smallest subnormal
      Bits(false, 0, 3),
      Bits(false, 0, kTop - 1),  // the largest subnormal
      Bits(false, 1, kTop),      // the smallest normal
      Bits(false, 1, kAllOnes),
      Bits(false, 2, kTop | 1),
      Bits(false, 64, kTop),                   // 2^-16319: products underflow
      Bits(false, 16383 - 1, kTop),            // 0.5
      Bits(false, 16383, kTop),                // 1
      Bits(false, 16383, kTop | 1),            // 1 + 2^-63
      Bits(false, 16383, kAllOnes),            // 2 - 2^-63
      Bits(false, 16384, 0xC000000000000000),  // 3
      Bits(false, 16382, 0xAAAAAAAAAAAAAAAB),  // 2/3
      Bits(false, 16383 + 31, kTop),           // 2^31
      Bits(false, 16383 + 62, kAllOnes),       // just below 2^63
      Bits(false, 16383 + 63, kTop),           // 2^63
      Bits(false, 16383 + 63, kAllOnes),       // 2^64 - 1
      Bits(false, 16383 + 64, kTop | 1),
      Bits(false, 16383 + 8000, 0xDEADBEEFCAFEF00D),
      Bits(false, 32766 - 64, kTop),
      Bits(false, 32766, kTop),
      Bits(false, 32766, kAllOnes),  // the largest finite value
      Extended::Infinity(),
      Bits(false, 0x7FFF, 0xC000000000000001),  // a quiet NaN
      Bits(false, 0x7FFF, 0x8000000000000005),  // a signalling NaN
  };
  std::vector<Extended> values;
  for (const Extended& v : positives) {
    values.push_back(v);
    values.push_back(-v);
  }
  return values;
}

long double Hardware(const Extended& a) { return static_cast<long double>(a); }

// One x87 result through memory, so that nothing stays in a register.
Extended Stored(long double value) {
  volatile long double stored = value;
  return Extended(static_cast<long double>(stored));
}

void CheckAgainstX87(const Extended& a, const Extended& b) {
  const long double x = Hardware(a);
  const long double y = Hardware(b);
  const std::string operands = Show(a) + ", " + Show(b);
  // Which of two NaNs the x87 passes on depends on the operand order the
  // compiler picked: with both operands NaNs only NaN-ness is compared.
  if (IsNaN(a) && IsNaN(b)) {
    EXPECT_TRUE(IsNaN(a + b) && IsNaN(a - b) && IsNaN(a * b) && IsNaN(a / b)) << operands;
  } else {
    ASSERT_TRUE(SameBits(a + b, Stored(x + y))) << operands << " +";
    ASSERT_TRUE(SameBits(a - b, Stored(x - y))) << operands << " -";
    ASSERT_TRUE(SameBits(a * b, Stored(x * y))) << operands << " *";
    ASSERT_TRUE(SameBits(a / b, Stored(x / y))) << operands << " /";
  }
  ASSERT_EQ(a == b, x == y) << operands;
  ASSERT_EQ(a < b, x < y) << operands;
  ASSERT_EQ(a <= b, x <= y) << operands;
  ASSERT_EQ(a > b, x > y) << operands;
  ASSERT_EQ(a >= b, x >= y) << operands;
}

void CheckUnaryAgainstX87(const Extended& a) {
  const long double x = Hardware(a);
  const std::string shown = Show(a);
  ASSERT_TRUE(SameBits(Floor(a), Stored(Floor(x)))) << shown;
  ASSERT_TRUE(SameBits(Fabs(a), Stored(Fabs(x)))) << shown;
  ASSERT_TRUE(SameBits(-a, Stored(-x))) << shown;
  ASSERT_EQ(Classify(a), Classify(x)) << shown;
  ASSERT_EQ(IsFinite(a), IsFinite(x)) << shown;
  ASSERT_EQ(IsInf(a), IsInf(x)) << shown;
  ASSERT_EQ(SignBit(a), SignBit(x)) << shown;
  if (IsFinite(a)) {
    int powerGot = 0;
    int powerExpected = 0;
    const Extended fraction = Frexp(a, &powerGot);
    ASSERT_TRUE(SameBits(fraction, Stored(Frexp(x, &powerExpected)))) << shown;
    ASSERT_EQ(powerGot, powerExpected) << shown;
    if (Floor(a) == a) {
      ASSERT_EQ(IsOddWhole(a), IsOddWhole(x)) << shown;
    }
  }
  for (const int power : {-70000, -32768, -16446, -16445, -1000, -64, -63, -1, 0, 1, 63, 64, 1000,
                          16383, 16384, 32767, 70000}) {
    // What ldexp makes of a signalling NaN differs between C libraries (glibc
    // quiets it, mingw-w64 passes it on); the rules never scale a NaN.
    if (IsNaN(a)) {
      ASSERT_TRUE(IsNaN(Ldexp(a, power))) << shown;
      continue;
    }
    ASSERT_TRUE(SameBits(Ldexp(a, power), Stored(Ldexp(x, power)))) << shown << " 2^" << power;
  }
  const double d = StoreAsDouble(x);
  const double e = a.ToDouble();
  if (std::isnan(d)) {
    ASSERT_TRUE(std::isnan(e)) << shown;
  } else {
    ASSERT_EQ(std::memcmp(&d, &e, sizeof d), 0) << shown << ": " << e << ", expected " << d;
  }
  if (!IsNaN(a)) {
    ASSERT_TRUE(SameBits(Extended(d), Stored(static_cast<long double>(d)))) << shown;
  }
}

class AgainstX87Test : public ::testing::Test {
 protected:
  void SetUp() override {
    // 64-bit significand, round to nearest, nothing traps: what the rules
    // run in (Windows starts threads with a 53-bit significand).
    const uint16_t controlWord = 0x133F;
    asm volatile("fldcw %0" : : "m"(controlWord) : "memory");
  }
};

TEST_F(AgainstX87Test, EdgeValuesPairwise) {
  const std::vector<Extended> values = EdgeValues();
  for (const Extended& a : values) {
    CheckUnaryAgainstX87(a);
    for (const Extended& b : values) {
      CheckAgainstX87(a, b);
    }
  }
}

TEST_F(AgainstX87Test, RandomOperands) {
  std::mt19937_64 random(4932);
  for (int i = 0; i < 200000; ++i) {
    const Extended a = RandomValue(random);
    const Extended b = (i % 3 == 0) ? RandomNear(random, a) : RandomValue(random);
    CheckAgainstX87(a, b);
    if (i % 4 == 0) CheckUnaryAgainstX87(a);
  }
}

TEST_F(AgainstX87Test, ConversionsFromIntegersAndDoubles) {
  std::mt19937_64 random(1074);
  for (int i = 0; i < 20000; ++i) {
    const uint64_t bits = random() >> (random() % 64);
    const int64_t signedBits = static_cast<int64_t>(random()) >> (random() % 64);
    ASSERT_TRUE(SameBits(Extended(bits), Stored(static_cast<long double>(bits)))) << bits;
    ASSERT_TRUE(SameBits(Extended(signedBits), Stored(static_cast<long double>(signedBits))))
        << signedBits;
    const int32_t small = static_cast<int32_t>(random());
    ASSERT_TRUE(SameBits(Extended(small), Stored(static_cast<long double>(small)))) << small;
    double d = 0;
    const uint64_t doubleBits = random();
    std::memcpy(&d, &doubleBits, sizeof d);
    if (!std::isnan(d)) {
      ASSERT_TRUE(SameBits(Extended(d), Stored(static_cast<long double>(d)))) << d;
    }
  }
}
#endif  // VANDRUSK_X87

}  // namespace
