#ifndef VANDRUSK_FUZZ_REFERENCE_NUMBERS_H_
#define VANDRUSK_FUZZ_REFERENCE_NUMBERS_H_

/// Slow, independent restatements of the number rules in exact arithmetic,
/// for the fuzz targets to hold the program's ParseNumber, RoundToInt32 and
/// FormatNumber against. They share no code with the program.

#include <cstdint>
#include <string>
#include <string_view>

/// The 80-bit extended real as its fields.
struct ExtendedBits {
  uint64_t significand = 0;  // with the explicit integer bit 63
  int exponentField = 0;     // 0..32767, biased by 16383
  bool negative = false;
};
ExtendedBits BitsOf(long double value);
long double FromBits(const ExtendedBits& bits);
/// True for the encodings the x87 itself never produces: a non-zero exponent
/// without the integer bit (unnormals, pseudo-infinities, pseudo-NaNs) and a
/// zero exponent with it (pseudo-denormals).
bool IsUnsupportedEncoding(const ExtendedBits& bits);

/// What the text of a rate answer reads as, by the entry rules.
struct ReferenceNumber {
  /// kExact: `value` is the result, exactly. kLarge: the magnitude is 2^127.
  /// kZero: the result is 0. kApproximate: the power of ten is beyond the
  /// exact range; `value` holds the exact decimal's correct rounding only as a
  /// guide (see fuzz target), `negative` the sign.
  enum class Kind { kExact, kLarge, kZero, kApproximate };
  Kind kind = Kind::kZero;
  bool negative = false;
  long double value = 0;
  // The decimal form's parts (m, q, a + e), for messages.
  bool radix = false;
  uint64_t m = 0;
  int q = 0;
  int64_t decimalExponent = 0;  // a + e
};
ReferenceNumber ReferenceParseNumber(std::string_view text);

/// Nearest 32-bit integer, ties to even; out of range, infinities and NaNs
/// give -2147483648. Works on the encoding's integer bits.
int32_t ReferenceRoundToInt32(long double value);

/// The magnitude of a finite non-zero value correctly rounded to 18 decimal
/// digits (ties to even): 0.d1...d18 times 10^position.
struct ReferenceDigits {
  std::string digits;
  int position = 0;
};
ReferenceDigits ReferenceEighteenDigits(long double value);

/// The display text of `value` in the 7- or 15-digit form.
std::string ReferenceFormatNumber(long double value, int n);

/// Aborts with a message unless the references reproduce the worked examples
/// of the number rules: a reference that is wrong must not judge the program.
void SelfTestNumberReferences();

#endif  // VANDRUSK_FUZZ_REFERENCE_NUMBERS_H_
