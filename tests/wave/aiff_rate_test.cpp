// The AIFF rate: 80-bit extended numbers encoded, judged, compared and shown.

#include "wave/aiff_rate.h"

#include <cfloat>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using Bytes10 = std::vector<unsigned char>;

Extended FromBytes(const Bytes10& bytes) { return DecodeExtended80(bytes.data()); }

TEST(AiffRateTest, IntegersEncodeExactlyAndDecodeBack) {
  struct Case {
    uint32_t rate;
    Bytes10 bytes;
  };
  const Case cases[] = {
      {0, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {1, {0x3F, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 0}},
      {8000, {0x40, 0x0B, 0xFA, 0, 0, 0, 0, 0, 0, 0}},
      {44100, {0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}},
      {48000, {0x40, 0x0E, 0xBB, 0x80, 0, 0, 0, 0, 0, 0}},
      {4294967295u, {0x40, 0x1E, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    unsigned char out[10];
    EncodeExtended80(Extended(c.rate), out);
    EXPECT_EQ(Bytes10(out, out + 10), c.bytes);
    EXPECT_EQ(FromBytes(c.bytes), Extended(c.rate));
    uint32_t back = 0;
    if (c.rate != 0) {
      ASSERT_TRUE(AiffRateIsInteger(FromBytes(c.bytes), &back));
      EXPECT_EQ(back, c.rate);
      EXPECT_EQ(AiffRateDecimal(FromBytes(c.bytes)), std::to_string(c.rate));
    }
  }
}

TEST(AiffRateTest, RatesNoFileCanHaveAreNamed) {
  struct Case {
    const char* name;
    Bytes10 bytes;
    const char* problem;  // null: a rate
  };
  const Case cases[] = {
      {"zero", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "the rate is zero"},
      {"negative zero", {0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "the rate is zero"},
      {"-44100", {0xC0, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}, "the rate is negative"},
      {"infinity", {0x7F, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 0}, "the rate is infinite"},
      {"infinity, integer bit clear", {0x7F, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0}, "the rate is infinite"},
      {"quiet NaN", {0x7F, 0xFF, 0xC0, 0, 0, 0, 0, 0, 0, 0}, "the rate is not a number"},
      {"signalling NaN", {0xFF, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 1}, "the rate is not a number"},
      {"unnormal", {0x40, 0x0E, 0x2C, 0x44, 0, 0, 0, 0, 0, 0}, "the rate is not a normal number"},
      {"denormal", {0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, "the rate is below 1 Hz"},
      {"0.5", {0x3F, 0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0}, "the rate is below 1 Hz"},
      {"2^32", {0x40, 0x1F, 0x80, 0, 0, 0, 0, 0, 0, 0}, "the rate is 2^32 Hz or more"},
      {"1", {0x3F, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 0}, nullptr},
      {"2^32 - 2^-32", {0x40, 0x1E, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const char* problem = AiffRateProblem(FromBytes(c.bytes));
    if (c.problem == nullptr) {
      EXPECT_EQ(problem, nullptr) << problem;
    } else {
      ASSERT_NE(problem, nullptr);
      EXPECT_STREQ(problem, c.problem);
    }
  }
}

// 22254.545454... Hz (244800 / 11), the rate of early Macintosh sound, as
// AIFF files state it: the 80-bit number nearest it.
const Bytes10 kMacRate = {0x40, 0x0D, 0xAD, 0xDD, 0x17, 0x45, 0xD1, 0x74, 0x5D, 0x17};
// 1.5 Hz and 8000.25 Hz, exact in binary.
const Bytes10 kOneAndAHalf = {0x3F, 0xFF, 0xC0, 0, 0, 0, 0, 0, 0, 0};
const Bytes10 k8000Quarter = {0x40, 0x0B, 0xFA, 0x02, 0, 0, 0, 0, 0, 0};
// 1 + 2^-63: the last bit of the significand alone after the integer bit.
const Bytes10 kOnePlusUlp = {0x3F, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 1};

TEST(AiffRateTest, ComparesWithWholeNumbersExactly) {
  struct Case {
    const char* name;
    Bytes10 bytes;
    uint64_t value;
    int expected;
  };
  const Case cases[] = {
      {"44100 = 44100", {0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}, 44100, 0},
      {"44100 > 44099", {0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}, 44099, 1},
      {"44100 < 44101", {0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}, 44101, -1},
      {"Mac rate > 22254", kMacRate, 22254, 1},
      {"Mac rate < 22255", kMacRate, 22255, -1},
      {"1 + 2^-63 > 1", kOnePlusUlp, 1, 1},
      {"1 + 2^-63 < 2", kOnePlusUlp, 2, -1},
      {"2^32 - 1 < 2^32", {0x40, 0x1E, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}, 4294967296u, -1},
      {"2^40 = 2^40", {0x40, 0x27, 0x80, 0, 0, 0, 0, 0, 0, 0}, uint64_t{1} << 40, 0},
      {"2^64 > 2^64 - 1", {0x40, 0x3F, 0x80, 0, 0, 0, 0, 0, 0, 0}, ~uint64_t{0}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CompareAiffRate(FromBytes(c.bytes), c.value), c.expected);
  }
}

TEST(AiffRateTest, FractionalRatesAreNoWholeNumberAndRoundToTheNearest) {
  struct Case {
    const char* name;
    Bytes10 bytes;
    uint32_t nearest;
  };
  const Case cases[] = {
      {"Mac rate", kMacRate, 22255},
      {"1.5, half up", kOneAndAHalf, 2},
      {"8000.25", k8000Quarter, 8000},
      {"1 + 2^-63", kOnePlusUlp, 1},
      {"2^32 - 2^-32 stays below 2^32",
       {0x40, 0x1E, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
       4294967295u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint32_t value = 0;
    EXPECT_FALSE(AiffRateIsInteger(FromBytes(c.bytes), &value));
    EXPECT_EQ(NearestIntegerAiffRate(FromBytes(c.bytes)), c.nearest);
  }
}

TEST(AiffRateTest, ShortestDecimalsOfKnownRates) {
  struct Case {
    const char* name;
    Bytes10 bytes;
    const char* decimal;
  };
  const Case cases[] = {
      {"1.5", kOneAndAHalf, "1.5"},
      {"8000.25", k8000Quarter, "8000.25"},
      // The neighbours are 2^-63 away: the decimal needs 19 places.
      {"1 + 2^-63", kOnePlusUlp, "1.0000000000000000001"},
      {"Mac rate", kMacRate, "22254.545454545454545"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(AiffRateDecimal(FromBytes(c.bytes)), c.decimal);
  }
}

// The reading back is checked against the C library's own decimal reading
// where long double is the x87's 80-bit format (glibc and mingw-w64 both
// round correctly), an implementation that shares nothing with ours.
#if LDBL_MANT_DIG == 64 && (defined(__x86_64__) || defined(__i386__))
Extended ReadDecimal(const std::string& text) {
  // Exact: long double is the x87's format here.
  return Extended(std::strtold(text.c_str(), nullptr));
}

// The decimal of `places` places nearest below and above `text`.
std::vector<std::string> ShorterNeighbours(const std::string& text) {
  const size_t point = text.find('.');
  if (point == std::string::npos) return {};
  std::string digits = text.substr(0, point) + text.substr(point + 1);
  digits.pop_back();  // one place fewer, cut towards zero
  std::string up = digits;
  for (size_t i = up.size(); i-- > 0;) {
    if (up[i] != '9') {
      ++up[i];
      break;
    }
    up[i] = '0';
    if (i == 0) up.insert(0, "1");
  }
  const size_t places = text.size() - point - 2;
  auto withPoint = [places](std::string d) {
    if (places > 0) d.insert(d.size() - places, ".");
    return d;
  };
  return {withPoint(digits), withPoint(up)};
}

TEST(AiffRateTest, DecimalsReadBackToTheSameBitsAndNoShorterOneDoes) {
  std::vector<Extended> rates;
  // Ratios of whole numbers, as rates that are not whole numbers come about.
  for (uint32_t numerator : {244800u, 44100u, 48000u, 96000u, 7u, 1000001u}) {
    for (uint32_t denominator : {3u, 7u, 11u, 13u, 1001u, 65536u}) {
      const long double ratio = static_cast<long double>(numerator) / denominator;
      if (ratio >= 1) {
        rates.push_back(Extended(ratio));
      }
    }
  }
  // Every binade of the range, with significands of every kind: random,
  // powers of two (whose step below is half as large), all ones.
  std::mt19937_64 bits(20261220);
  for (int exponent = 16383; exponent < 16383 + 32; ++exponent) {
    const auto e = static_cast<uint16_t>(exponent);
    rates.push_back(Extended::FromFields(false, e, uint64_t{1} << 63));
    rates.push_back(Extended::FromFields(false, e, ~uint64_t{0}));
    rates.push_back(Extended::FromFields(false, e, (uint64_t{1} << 63) | 1));
    for (int i = 0; i < 40; ++i)
      rates.push_back(Extended::FromFields(false, e, bits() | uint64_t{1} << 63));
  }
  for (const Extended& rate : rates) {
    ASSERT_EQ(AiffRateProblem(rate), nullptr);
    const std::string text = AiffRateDecimal(rate);
    SCOPED_TRACE(text);
    EXPECT_EQ(ReadDecimal(text), rate);
    if (text.find('.') != std::string::npos) {
      ASSERT_NE(text.back(), '0');
    }
    for (const std::string& shorter : ShorterNeighbours(text)) {
      EXPECT_NE(ReadDecimal(shorter), rate) << shorter << " is shorter";
    }
  }
}
#endif

}  // namespace
