// A speed: FACTOR as a person writes it, and each file's new rate at it.
// The expected rates and the bits of 2^(cents/1200) were worked out with
// 300-bit arithmetic (Python's mpmath), apart from this code.

#include "wave/speed.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

Speed Parsed(const std::string& text) {
  Speed speed;
  const Status status = ParseSpeed(text, &speed);
  EXPECT_TRUE(status.ok()) << text << ": " << status.Message();
  return speed;
}

TEST(ParseSpeed, DecimalsAndRatiosInLowestTerms) {
  struct Case {
    const char* text;
    uint64_t numerator;
    uint64_t denominator;
  } const cases[] = {
      {"432/440", 54, 55},
      {"1000/1001", 1000, 1001},
      {"25/24", 25, 24},
      {"24/25", 24, 25},
      {"1.001", 1001, 1000},
      {"0.5", 1, 2},
      {".5", 1, 2},
      {"2.", 2, 1},
      {"+1.5000", 3, 2},
      {"007", 7, 1},
      {"23.976/24", 999, 1000},
      {"1/0.5", 2, 1},
      // The largest numbers that fit, and a ratio whose product alone would not.
      {"18446744073709551615", UINT64_MAX, 1},
      {"0.0000000000000000001", 1, 10'000'000'000'000'000'000u},
      {"18446744073709551615/18446744073709551615", 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const Speed speed = Parsed(c.text);
    EXPECT_EQ(speed.kind, Speed::Kind::kRatio);
    EXPECT_EQ(speed.numerator, c.numerator);
    EXPECT_EQ(speed.denominator, c.denominator);
    EXPECT_EQ(speed.text, c.text);
  }
}

// 2^(cents/1200) against its value correctly rounded to 64 bits: exact for
// whole octaves, else within one unit of the last bit. Which side of it the
// sum lands on is fixed by Extended's integer arithmetic, the same on every
// processor; `off` holds it, so that a build whose arithmetic differs (and
// so could round a rate near a half the other way) fails here.
TEST(ParseSpeed, CentsAreAPowerOfTwoWithTheSameBitsEverywhere) {
  struct Case {
    const char* text;
    uint16_t exponentField;
    uint64_t significand;  // correctly rounded
    int off;               // units of the last bit from it
  } const cases[] = {
      {"0c", 0x3FFF, 0x8000000000000000u, 0},          {"+1200c", 0x4000, 0x8000000000000000u, 0},
      {"-1200c", 0x3FFE, 0x8000000000000000u, 0},      {"38400c", 0x401F, 0x8000000000000000u, 0},
      {"-38400c", 0x3FDF, 0x8000000000000000u, 0},     {"100c", 0x3FFF, 0x879c7c96cbcb165eu, -1},
      {"-31.77c", 0x3FFE, 0xfb584fde93bac2bfu, -1},    {"50c", 0x3FFF, 0x83c02cfa0aae865bu, 1},
      {"1c", 0x3FFF, 0x8012eed9846e9860u, 0},          {"-1c", 0x3FFE, 0xffda27e5f8ebb6f1u, 0},
      {"0.01c", 0x3FFF, 0x8000307463464802u, 0},       {"1199.99c", 0x3FFF, 0xffff9f175e22caabu, 1},
      {"700c", 0x3FFF, 0xbfc886bb467d7f37u, 0},        {"-0.5c", 0x3FFE, 0xffed133fe97ae949u, 1},
      {"12345.678c", 0x4009, 0x9c49c72517cbbfccu, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const Speed speed = Parsed(c.text);
    EXPECT_EQ(speed.kind, Speed::Kind::kCents);
    EXPECT_EQ(speed.factor.ExponentField(), c.exponentField);
    EXPECT_EQ(speed.factor.Significand(), c.significand + static_cast<uint64_t>(c.off))
        << std::hex << speed.factor.Significand() << " against " << c.significand;
  }
}

TEST(ParseSpeed, RefusesWithTheReason) {
  struct Case {
    const char* text;
    const char* says;
  } const cases[] = {
      {"", "a decimal (1.001), a ratio (432/440) or cents (-31.77c)"},
      {"fast", "a decimal"},
      {".", "a decimal"},
      {"1..2", "a decimal"},
      {"1/2/3", "a decimal"},
      {"/2", "a decimal"},
      {"2/", "a decimal"},
      {"1e3", "a decimal"},
      {"0x10", "a decimal"},
      {" 1", "a decimal"},
      {"1 ", "a decimal"},
      {"--1", "a decimal"},
      {"+", "a decimal"},
      {"c", "a decimal"},
      {"1.5cc", "a decimal"},
      {"1/2c", "a decimal"},
      {"432/-440", "a decimal"},
      {"0", "it must be above 0"},
      {"0.000", "it must be above 0"},
      {"0/7", "it must be above 0"},
      {"-1.5", "it must be above 0"},
      {"-432/440", "it must be above 0"},
      {"432/0", "its divisor is 0"},
      {"0/0", "its divisor is 0"},
      {"18446744073709551616", "too many digits to work with exactly"},
      {"0.00000000000000000001", "too many digits"},
      {"4294967296/18446744073709551615.5", "too many digits"},
      {"1.000000000000001c", "too many digits"},
      {"38400.001c", "cents from -38400c to +38400c (32 octaves)"},
      {"-38401c", "cents from -38400c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Speed speed;
    const Status status = ParseSpeed(c.text, &speed);
    EXPECT_FALSE(status.ok());
    EXPECT_EQ(status.kind, FailureKind::kRefused);
    EXPECT_EQ(status.Message().rfind("'" + std::string(c.text) + "' is not a speed: ", 0), 0u)
        << status.Message();
    EXPECT_NE(status.Message().find(c.says), std::string::npos) << status.Message();
  }
}

TEST(SpeedRate, EachRateTimesTheFactorToTheNearestWholeRate) {
  // Rates an AIFF or CAF header may state.
  const Extended half = 22050.5;
  const Extended quarter = 11025.25;
  struct Case {
    const char* name;
    Extended rate;
    const char* speed;
    uint32_t newRate;
  } const cases[] = {
      {"432 Hz tuning, 44100", 44100, "432/440", 43298},  // 43298.18
      {"432 Hz tuning, 48000", 48000, "432/440", 47127},  // 47127.27
      {"pull-down, 48000", 48000, "1000/1001", 47952},    // 47952.048
      {"pull-down, 44100", 44100, "1000/1001", 44056},    // 44055.944
      {"pull-up", 44100, "1.001", 44144},                 // 44144.1
      {"PAL to film, 48000", 48000, "24/25", 46080},
      {"film to PAL, 48000", 48000, "25/24", 50000},
      // Halves go up: 45937.5, 22050.5, 0.5.
      {"a tie: 44100 at 25/24", 44100, "25/24", 45938},
      {"a tie: 44101 at 1/2", 44101, "1/2", 22051},
      {"a tie: 1 Hz at 0.5", 1, "0.5", 1},
      {"a tie in cents: 44101 at -1200c", 44101, "-1200c", 22051},
      {"a rate that is no whole number at 1", half, "1", 22051},
      {"a rate that is no whole number, exactly", quarter, "2", 22051},
      {"a rate that is no whole number, doubled", half, "2", 44101},
      {"the largest rate", 4294967295u, "1", 4294967295u},
      {"just below the largest", 4294967295u, "1.0000000001", 4294967295u},  // ...295.43
      {"cents up", 44100, "+100c", 46722},                                   // 46722.32
      {"cents down", 44100, "-31.77c", 43298},                               // 43298.098
      {"cents down, 48000", 48000, "-31.77c", 47127},                        // 47127.18
      {"a fifth", 96000, "700c", 143837},                                    // 143837.479
      {"a quarter tone", 44100, "50c", 45392},                               // 45392.229
      {"32 octaves down", 4294967295u, "-38400c", 1},                        // 0.99999999977
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint32_t newRate = 0;
    const Status status = SpeedRate(c.rate, Parsed(c.speed), &newRate);
    ASSERT_TRUE(status.ok()) << status.Message();
    EXPECT_EQ(newRate, c.newRate);
  }
}

TEST(SpeedRate, ANewRateNoHeaderStatesIsRefused) {
  struct Case {
    const char* name;
    Extended rate;
    const char* speed;
    const char* reason;
  } const cases[] = {
      {"rounds to 0", 1, "1/3", "speed 1/3 makes the new rate 0 Hz"},
      {"rounds to 0 in cents", 1, "-1201c", "speed -1201c makes the new rate 0 Hz"},
      // The largest rate below 2 Hz, two octaves down: a hair below 0.5 Hz,
      // whose sum with a half 64 bits would round up to 1.
      {"just below half a hertz", Extended::FromFields(false, 16383, ~uint64_t{0}), "-2400c",
       "speed -2400c makes the new rate 0 Hz"},
      {"just above", 4294967295u, "1.0000000002",  // 4294967295.86
       "speed 1.0000000002 makes the new rate 4294967296 Hz: above 4294967295 Hz"},
      {"above", 4294967295u, "2",
       "speed 2 makes the new rate 8589934590 Hz: above 4294967295 Hz, the most a header states"},
      {"above in cents", 48000, "38400c",
       "speed 38400c makes the new rate 206158430208000 Hz: above 4294967295 Hz"},
      // The largest rate below 2^32 Hz, all 64 bits set: 2^64 - 1 at 2^32,
      // odd, where adding a half would round up to 2^64.
      {"above, just below 2^64", Extended::FromFields(false, 16383 + 31, ~uint64_t{0}), "38400c",
       "speed 38400c makes the new rate 18446744073709551615 Hz: above 4294967295 Hz"},
      {"far above", 4294967295u, "18446744073709551615",
       "speed 18446744073709551615 makes the new rate more than 18446744073709551615 Hz: above"},
      {"a rate below 1 Hz", Extended(0.5), "2", "a speed takes a rate of 1 Hz to 4294967295 Hz"},
      {"a rate of 2^32 Hz", Extended(4294967296.0), "1/2", "a speed takes a rate of 1 Hz"},
      {"an infinite rate", Extended::Infinity(), "1", "a speed takes a rate of 1 Hz"},
      {"a negative rate", Extended(-44100), "1", "a speed takes a rate of 1 Hz"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint32_t newRate = 0;
    const Status status = SpeedRate(c.rate, Parsed(c.speed), &newRate);
    EXPECT_EQ(status.kind, FailureKind::kRefused);
    EXPECT_EQ(status.Message().rfind(c.reason, 0), 0u) << status.Message();
    EXPECT_EQ(newRate, 0u);
  }
}

}  // namespace
