#ifndef VANDRUSK_WAVE_SPEED_H_
#define VANDRUSK_WAVE_SPEED_H_

/// A new rate given as a speed: each file's new rate is the rate its header
/// states times a factor, rounded to the nearest whole rate, a half up
/// (44101 Hz at 1/2 is 22050.5 Hz: 22051 Hz). A factor given as a decimal
/// or a ratio is a ratio of whole numbers (1.001 is 1001/1000) and is
/// worked exactly in 128-bit integers. A factor given in cents is
/// 2^(cents/1200), worked in the integer arithmetic of `Extended`, so that
/// every processor (x86, an i686 Windows program, ARM) gets the same bits
/// and so the same rate.

#include <cstdint>
#include <string>

#include "common/extended.h"
#include "wave/status.h"

struct Speed {
  enum class Kind { kRatio, kCents };
  Kind kind = Kind::kRatio;
  /// kRatio: numerator / denominator in lowest terms, both at least 1.
  uint64_t numerator = 1;
  uint64_t denominator = 1;
  /// kCents: 2^(cents/1200), correct to a few units of its last bit.
  Extended factor = 1;
  /// The factor as it was given, for messages.
  std::string text;
};

/// The most cents a speed takes either way: 32 octaves, beyond which no
/// rate of 1 to 4294967295 Hz has a new rate in that range.
inline constexpr int kMaxSpeedCents = 32 * 1200;

/// FACTOR as a person writes it: a decimal ("1.001", "0.5", ".5"), a ratio
/// of two decimals ("432/440", "1000/1001"), or cents, a decimal with "c"
/// after it ("-31.77c", "+50c"). Refused (FailureKind::kRefused, the reason
/// worded with the text in quotes) when malformed, zero or negative (cents
/// may be negative), a ratio's divisor is 0, the numbers have more digits
/// than 64 bits hold, or the cents are beyond kMaxSpeedCents.
Status ParseSpeed(const std::string& text, Speed* speed);

/// The new rate of a file whose header states `rate` (exactly: an AIFF or
/// CAF rate may be no whole number) at `speed`. Refused, the reason worded,
/// when `rate` is not 1 to 4294967295 Hz or the new rate rounds to 0 or
/// is above 4294967295 Hz.
Status SpeedRate(const Extended& rate, const Speed& speed, uint32_t* newRate);

#endif  // VANDRUSK_WAVE_SPEED_H_
