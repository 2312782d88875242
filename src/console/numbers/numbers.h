#ifndef VANDRUSK_CONSOLE_NUMBERS_NUMBERS_H_
#define VANDRUSK_CONSOLE_NUMBERS_NUMBERS_H_

/// Number display and entry, the elapsed-time clock and the arithmetic
/// environment all of the program's real arithmetic runs in: 80-bit extended
/// reals (Real: the x87's long double on x86, the portable Extended
/// elsewhere), rounding to nearest with ties to even, no traps.

#include <cstdint>
#include <string>
#include <string_view>

#include "common/extended.h"      // Real
#include "common/store_double.h"  // StoreAsDouble, for every user of the numbers

/// The display text of `value` with at most `digits` (7 or 15) significant
/// digits: a sign position, the digits, one trailing space. At most 24 bytes.
std::string FormatNumber(Real value, int digits);

/// `value` rounded to `places` decimals (at most 18) on its binary value.
Real RoundDecimals(Real value, unsigned places);

/// The number at the start of `text`: decimal with exponent, or the "&"
/// radix forms. Never fails; no number gives 0.
Real ParseNumber(std::string_view text);

/// The nearest 32-bit integer, ties to even; out of range, an infinity or a
/// NaN gives -2147483648.
int32_t RoundToInt32(Real value);

/// Seconds since local midnight, from the local time of day in milliseconds.
Real ClockSeconds();

/// The local time of day (platform twin: clock_posix.cpp / clock_win32.cpp).
struct TimeOfDay {
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millisecond = 0;
};
TimeOfDay LocalTimeOfDay();

/// Sets the x87 control word to 0x133F: 64-bit significand, round to nearest,
/// every floating-point exception masked. At start and after each add-on call.
/// Without an x87 there is nothing to set: Extended always computes so.
void SetArithmeticEnvironment();

/// The x87 control word now in force (for tests and the add-on layer);
/// without an x87, 0x133F, the word that states how Extended computes.
uint16_t ArithmeticControlWord();

#endif  // VANDRUSK_CONSOLE_NUMBERS_NUMBERS_H_
