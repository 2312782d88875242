#include "console/numbers/numbers.h"

// The x87 control word 0x133F:
//   bits 0-5   set:  invalid, denormal, zero-divide, overflow, underflow and
//                    precision exceptions masked, so nothing traps;
//   bits 8-9   11:   64-bit significand (full extended precision);
//   bits 10-11 00:   round to nearest, ties to even;
//   bit 12     1:    the old affine-infinity flag, ignored by the FPU.
// Windows starts threads with a 53-bit significand, so this must be loaded
// explicitly, and again after any foreign code may have changed it.
namespace {
constexpr uint16_t kControlWord = 0x133F;
// The bits that mean something: the exception masks (0-5), precision (8-9),
// rounding (10-11) and infinity (12). The reserved bits 6, 7 and 13-15 read
// back as the processor fills them (bit 6 reads as 1), so they are left out.
[[maybe_unused]] constexpr uint16_t kDefinedBits = 0x1F3F;
}  // namespace

#if VANDRUSK_X87

void SetArithmeticEnvironment() {
  const uint16_t controlWord = kControlWord;
  // The memory clobber keeps the compiler from moving stores around the load.
  asm volatile("fldcw %0" : : "m"(controlWord) : "memory");
}

uint16_t ArithmeticControlWord() {
  uint16_t controlWord = 0;
  asm volatile("fnstcw %0" : "=m"(controlWord) : : "memory");
  return static_cast<uint16_t>(controlWord & kDefinedBits);
}

#else

// Real is Extended here: its precision, rounding and masked exceptions are
// fixed in its code, the very ones the control word above selects.
void SetArithmeticEnvironment() {}

uint16_t ArithmeticControlWord() { return kControlWord; }

#endif
