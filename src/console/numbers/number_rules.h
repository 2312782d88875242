#ifndef VANDRUSK_CONSOLE_NUMBERS_NUMBER_RULES_H_
#define VANDRUSK_CONSOLE_NUMBERS_NUMBER_RULES_H_

/// The number rules written once for either extended type: the x87's own
/// long double (on x86) and the portable Extended. The functions of
/// numbers.h and decimal_digits.h are these on Real; tests and fuzz targets
/// hold the two types against each other.

#include <cstdint>
#include <string>
#include <string_view>

#include "common/extended.h"
#include "console/numbers/decimal_digits.h"

template <class R>
struct NumberRules {
  static std::string Format(R value, int digits);
  static R RoundDecimals(R value, unsigned places);
  static R Parse(std::string_view text);
  static int32_t RoundToInt32(R value);
  static DecimalDigits EighteenDigits(R value);
  static R PowerOfFive(int exponent);
};

extern template struct NumberRules<Extended>;
#if VANDRUSK_X87
extern template struct NumberRules<long double>;
#endif

#endif  // VANDRUSK_CONSOLE_NUMBERS_NUMBER_RULES_H_
