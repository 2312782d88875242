#ifndef VANDRUSK_CONSOLE_NUMBERS_DECIMAL_DIGITS_H_
#define VANDRUSK_CONSOLE_NUMBERS_DECIMAL_DIGITS_H_

/// The exact decimal rounding that number display starts from, and the exact
/// powers of five that number entry scales by. Internal to numbers.cpp; shown
/// here so that tests can check the digits themselves.

#include <string>

#include "common/extended.h"

/// A magnitude 0.d1d2...d18 times 10 to the power `position`, d1 not zero.
struct DecimalDigits {
  std::string digits;  // exactly 18 characters '0' to '9'
  int position = 0;
};

/// The magnitude of a finite, non-zero `value` (subnormal ones included)
/// rounded to 18 significant decimal digits, to nearest, ties to even.
/// Exact: works on the value's binary digits with integer arithmetic.
DecimalDigits RoundToEighteenDigits(Real value);

/// 5 to the power `exponent` (0 to 5000) rounded once to the nearest
/// extended real, ties to even; exact up to 5^27.
Real PowerOfFive(int exponent);

#endif  // VANDRUSK_CONSOLE_NUMBERS_DECIMAL_DIGITS_H_
