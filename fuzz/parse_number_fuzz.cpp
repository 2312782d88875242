// ParseNumber and RoundToInt32 on arbitrary text, held against the exact
// reference of the entry rules. Where the power of ten is exact (10^0 to
// 10^27) the result must be the exact decimal's correct rounding; beyond that
// the power may carry rounding of its own, and only the sign, finiteness and
// a close approximation are required. The same rules on the portable
// Extended must give the same bits.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "console/numbers/number_rules.h"
#include "console/numbers/numbers.h"
#include "fuzz_check.h"
#include "reference_numbers.h"

namespace {

std::string Printable(std::string_view text) {
  std::string shown;
  for (unsigned char c : text.substr(0, 200)) {
    if (c >= 32 && c < 127 && c != '\\') {
      shown += static_cast<char>(c);
    } else {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02x", c);
      shown += escape;
    }
  }
  return shown;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SetArithmeticEnvironment();
  SelfTestNumberReferences();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const long double got = ParseNumber(text);
  const int32_t rate = RoundToInt32(got);
  const std::string shown = Printable(text);

  const Extended portable = NumberRules<Extended>::Parse(text);
  const Extended hardware(got);
  FUZZ_CHECK(portable.Significand() == hardware.Significand() &&
                 portable.ExponentField() == hardware.ExponentField() &&
                 portable.Negative() == hardware.Negative(),
             "portable ParseNumber([%s]) = %La, expected %La", shown.c_str(),
             static_cast<long double>(portable), got);

  FUZZ_CHECK(rate == ReferenceRoundToInt32(got),
             "RoundToInt32(%.21Lg) = %d, expected %d (text [%s])", got, rate,
             ReferenceRoundToInt32(got), shown.c_str());

  const ReferenceNumber expected = ReferenceParseNumber(text);
  switch (expected.kind) {
    case ReferenceNumber::Kind::kZero:
      FUZZ_CHECK(got == 0, "ParseNumber([%s]) = %.21Lg, expected 0", shown.c_str(), got);
      break;
    case ReferenceNumber::Kind::kLarge:
    case ReferenceNumber::Kind::kExact:
      FUZZ_CHECK(got == expected.value,
                 "ParseNumber([%s]) = %.21Lg (%La), expected %.21Lg (%La); m=%llu q=%d a+e=%lld",
                 shown.c_str(), got, got, expected.value, expected.value,
                 static_cast<unsigned long long>(expected.m), expected.q,
                 static_cast<long long>(expected.decimalExponent));
      break;
    case ReferenceNumber::Kind::kApproximate: {
      FUZZ_CHECK(std::isfinite(got), "ParseNumber([%s]) = %Lg, expected a finite value",
                 shown.c_str(), got);
      FUZZ_CHECK(got == 0 || std::signbit(got) == expected.negative,
                 "ParseNumber([%s]) = %.21Lg has the wrong sign", shown.c_str(), got);
      // Where 10^|k| itself is a finite extended real and the exact value is a
      // normal one, one operation with a power good to a few units in the last
      // place lands within a relative 2^-50 of the exact value.
      const int64_t k = expected.decimalExponent - expected.q;
      if (expected.value != 0 && k >= -4931) {
        const long double error = std::fabs(got - expected.value);
        FUZZ_CHECK(error <= std::fabs(expected.value) * 0x1p-50L,
                   "ParseNumber([%s]) = %.21Lg, exact value %.21Lg (k=%lld)", shown.c_str(), got,
                   expected.value, static_cast<long long>(k));
      }
      break;
    }
  }
  return 0;
}
