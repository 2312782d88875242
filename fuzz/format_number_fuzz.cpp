// FormatNumber on arbitrary 80-bit values (the first 10 input bytes, little
// endian as the x87 stores them; NaNs, infinities and subnormals included,
// the encodings the x87 never produces left out): its 18 digits, or its
// display text in the form the 11th byte picks, held against the exact
// reference, the text also against the layout rules on their own. The same
// value goes through RoundToInt32 against its bit-level reference. Each
// result of the program's rules is also held against the same rules on the
// portable Extended.

#include <cctype>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "console/numbers/decimal_digits.h"
#include "console/numbers/number_rules.h"
#include "console/numbers/numbers.h"
#include "fuzz_check.h"
#include "reference_numbers.h"

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The layout rules that hold for any value: sign position, digits, one
// trailing space, no 0 before the point, no trailing zero after it, at most
// n significant digits, a scientific exponent without leading zeros.
void CheckLayout(const std::string& text, int n, long double value) {
  const char* shown = text.c_str();
  FUZZ_CHECK(text.size() >= 3 && text.size() <= 24, "[%s]: length %zu", shown, text.size());
  FUZZ_CHECK(text[0] == ' ' || text[0] == '-', "[%s]: sign position", shown);
  FUZZ_CHECK(text.back() == ' ', "[%s]: no trailing space", shown);
  const std::string body = text.substr(1, text.size() - 2);
  FUZZ_CHECK(body.find(' ') == std::string::npos, "[%s]: inner space", shown);
  if (body == "0") {
    FUZZ_CHECK(text[0] == ' ', "[%s]: a signed zero text", shown);
    return;
  }
  FUZZ_CHECK(value != 0 && !std::isnan(value), "[%s] for a zero or NaN", shown);
  FUZZ_CHECK((text[0] == '-') == std::signbit(value), "[%s]: sign of %Lg", shown, value);
  FUZZ_CHECK(body[0] != '0', "[%s]: leading zero", shown);
  const size_t e = body.find('E');
  const std::string mantissa = body.substr(0, e);
  int significant = 0;
  int points = 0;
  for (char c : mantissa) {
    if (c == '.') {
      ++points;
    } else {
      FUZZ_CHECK(IsDigit(c), "[%s]: stray character", shown);
      ++significant;
    }
  }
  FUZZ_CHECK(points <= 1, "[%s]: points", shown);
  if (points == 1) {
    FUZZ_CHECK(mantissa.back() != '.' && mantissa.back() != '0', "[%s]: fraction end", shown);
  }
  if (e == std::string::npos) {
    // Cases a to c: a whole number's zeros may stand after its digits.
    std::string digits;
    for (char c : mantissa)
      if (c != '.') digits += c;
    digits.erase(0, digits.find_first_not_of('0'));
    if (points == 0) digits.erase(digits.find_last_not_of('0') + 1);
    FUZZ_CHECK(static_cast<int>(digits.size()) <= n, "[%s]: more than %d digits", shown, n);
    return;
  }
  // Case d: d1, optionally "." and more digits, "E", a sign, 1 to 4 digits.
  FUZZ_CHECK(significant <= n, "[%s]: more than %d digits", shown, n);
  FUZZ_CHECK(mantissa.size() == 1 || mantissa[1] == '.', "[%s]: scientific mantissa", shown);
  const std::string exponent = body.substr(e + 1);
  // P - 1 is never 0 in this case: P above n, or P zero or less.
  FUZZ_CHECK(exponent.size() >= 2 && exponent.size() <= 5 &&
                 (exponent[0] == '+' || exponent[0] == '-') && exponent[1] != '0',
             "[%s]: exponent", shown);
  for (size_t i = 1; i < exponent.size(); ++i)
    FUZZ_CHECK(IsDigit(exponent[i]), "[%s]: exponent digits", shown);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SetArithmeticEnvironment();
  SelfTestNumberReferences();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 10) return 0;
  ExtendedBits bits;
  std::memcpy(&bits.significand, data, 8);
  const int top = data[8] | (data[9] << 8);
  bits.exponentField = top & 0x7FFF;
  bits.negative = (top & 0x8000) != 0;
  if (IsUnsupportedEncoding(bits)) return 0;
  const long double value = FromBits(bits);

  const Extended portable(value);
  const int32_t rounded = RoundToInt32(value);
  FUZZ_CHECK(rounded == ReferenceRoundToInt32(value), "RoundToInt32(%La) = %d, expected %d", value,
             rounded, ReferenceRoundToInt32(value));
  FUZZ_CHECK(NumberRules<Extended>::RoundToInt32(portable) == rounded,
             "portable RoundToInt32(%La) = %d, expected %d", value,
             NumberRules<Extended>::RoundToInt32(portable), rounded);

  // The 11th byte (0 when there is none) picks what is checked, one slow
  // exact conversion of the program's per run: bit 1 set, the 18 digits
  // themselves; clear, the display text, in the 7-digit form when bit 0 is set
  // and in the 15-digit form when it is clear.
  const int choice = size > 10 ? data[10] : 0;
  if ((choice & 2) != 0) {
    if (bits.exponentField != 0 && bits.exponentField != 0x7FFF) {
      const ReferenceDigits expected = ReferenceEighteenDigits(value);
      const DecimalDigits got = RoundToEighteenDigits(value);
      FUZZ_CHECK(got.digits == expected.digits && got.position == expected.position,
                 "18 digits of %La: 0.%s E%d, expected 0.%s E%d", value, got.digits.c_str(),
                 got.position, expected.digits.c_str(), expected.position);
      const DecimalDigits portableDigits = NumberRules<Extended>::EighteenDigits(portable);
      FUZZ_CHECK(portableDigits.digits == got.digits && portableDigits.position == got.position,
                 "portable 18 digits of %La: 0.%s E%d, expected 0.%s E%d", value,
                 portableDigits.digits.c_str(), portableDigits.position, got.digits.c_str(),
                 got.position);
    }
    return 0;
  }
  const int n = (choice & 1) != 0 ? 7 : 15;
  const std::string text = FormatNumber(value, n);
  CheckLayout(text, n, value);
  const std::string expected = ReferenceFormatNumber(value, n);
  FUZZ_CHECK(text == expected, "FormatNumber(%La, %d) = [%s], expected [%s]", value, n,
             text.c_str(), expected.c_str());
  const std::string portableText = NumberRules<Extended>::Format(portable, n);
  FUZZ_CHECK(portableText == text, "portable FormatNumber(%La, %d) = [%s], expected [%s]", value, n,
             portableText.c_str(), text.c_str());
  return 0;
}
