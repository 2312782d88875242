// The AIFF rate on any 10 bytes: its decimal read back exactly (big
// integers, correctly rounded) to the same 80 bits and no shorter decimal
// doing so; its comparison with a whole number, its whole value and its
// nearest whole number, each against the exact value.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "big_nat.h"
#include "fuzz_check.h"
#include "wave/aiff_rate.h"

namespace {

constexpr int kBias = 16383;

BigNat PowerOfTen(unsigned n) {
  BigNat power(1);
  for (unsigned i = 0; i < n; ++i) power.MultiplySmall(10);
  return power;
}

// True when the decimal digits / 10^places round to `rate` exactly.
bool ReadsBackTo(const BigNat& digits, unsigned places, const Extended& rate) {
  if (digits.IsZero()) return false;
  uint64_t significand = 0;
  int64_t exponent = 0;
  RoundRationalTo64Bits(digits, PowerOfTen(places), &significand, &exponent);
  return significand == rate.Significand() && exponent == rate.ExponentField() - kBias - 63;
}

BigNat Parse(const std::string& digits) {
  BigNat value;
  for (char c : digits) {
    value.MultiplySmall(10);
    value.Add(BigNat(static_cast<uint64_t>(c - '0')));
  }
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 10) return 0;
  const Extended rate = DecodeExtended80(data);
  unsigned char again[10];
  EncodeExtended80(rate, again);
  FUZZ_CHECK(std::memcmp(again, data, 10) == 0, "encoding does not give the bytes back");
  if (AiffRateProblem(rate) != nullptr) return 0;

  // The exact value: significand / 2^shift, 32 <= shift <= 63.
  const int shift = kBias + 63 - rate.ExponentField();
  FUZZ_CHECK(shift >= 32 && shift <= 63, "a valid rate of shift %d", shift);

  const std::string text = AiffRateDecimal(rate);
  const size_t point = text.find('.');
  const std::string digits =
      point == std::string::npos ? text : text.substr(0, point) + text.substr(point + 1);
  const unsigned places =
      point == std::string::npos ? 0 : static_cast<unsigned>(text.size() - point - 1);
  FUZZ_CHECK(!digits.empty() && digits.find_first_not_of("0123456789") == std::string::npos,
             "text %s", text.c_str());
  FUZZ_CHECK(places == 0 || text.back() != '0', "trailing zero in %s", text.c_str());
  FUZZ_CHECK(ReadsBackTo(Parse(digits), places, rate), "%s does not read back", text.c_str());
  if (places > 0) {
    // The two decimals of one place fewer around it.
    BigNat below = Parse(digits.substr(0, digits.size() - 1));
    FUZZ_CHECK(!ReadsBackTo(below, places - 1, rate), "a shorter one than %s reads back",
               text.c_str());
    below.Add(BigNat(1));
    FUZZ_CHECK(!ReadsBackTo(below, places - 1, rate), "a shorter one than %s reads back",
               text.c_str());
  }

  // Comparisons with a whole number from the input, and with the rate's own
  // whole part and the one above.
  uint64_t other = 0;
  if (size >= 18) std::memcpy(&other, data + 10, 8);
  const uint64_t whole = rate.Significand() >> shift;
  const bool fraction = (rate.Significand() & ((uint64_t{1} << shift) - 1)) != 0;
  for (const uint64_t value : {other, whole, whole + 1, whole - 1}) {
    BigNat scaled(value);
    scaled.ShiftLeft(static_cast<uint64_t>(shift));
    const int expected = -BigNat::Compare(scaled, BigNat(rate.Significand()));
    FUZZ_CHECK(CompareAiffRate(rate, value) == expected, "compare with %llu",
               static_cast<unsigned long long>(value));
  }
  uint32_t integer = 0;
  FUZZ_CHECK(AiffRateIsInteger(rate, &integer) == !fraction, "whole number or not");
  if (!fraction) FUZZ_CHECK(integer == whole, "whole value %u", integer);
  const bool upper = (rate.Significand() >> (shift - 1) & 1) != 0;  // fraction >= 1/2
  const uint64_t nearest = whole + (upper ? 1 : 0);
  FUZZ_CHECK(NearestIntegerAiffRate(rate) == (nearest > 0xFFFFFFFFu ? 0xFFFFFFFFu : nearest),
             "nearest %u", NearestIntegerAiffRate(rate));
  return 0;
}
