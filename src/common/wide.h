#ifndef VANDRUSK_COMMON_WIDE_H_
#define VANDRUSK_COMMON_WIDE_H_

/// A 128-bit unsigned number as two 64-bit halves, and the few operations
/// on it that the extended real and the speed arithmetic need: unsigned
/// __int128 where the compiler has it, the same steps on halves where it has
/// not (i686). Every operation is total; none wraps unless it says so.

#include <cstdint>

namespace wide {

struct Wide {
  uint64_t hi = 0;
  uint64_t lo = 0;
};

/// a x b, exactly.
inline Wide Multiply(uint64_t a, uint64_t b) {
#if defined(__SIZEOF_INT128__)
  const unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
  return {static_cast<uint64_t>(product >> 64), static_cast<uint64_t>(product)};
#else
  const uint64_t a0 = a & 0xFFFFFFFF, a1 = a >> 32;
  const uint64_t b0 = b & 0xFFFFFFFF, b1 = b >> 32;
  const uint64_t p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
  const uint64_t middle = (p00 >> 32) + (p01 & 0xFFFFFFFF) + (p10 & 0xFFFFFFFF);
  return {p11 + (p01 >> 32) + (p10 >> 32) + (middle >> 32), (middle << 32) | (p00 & 0xFFFFFFFF)};
#endif
}

inline int LeadingZeros(uint64_t value) { return value == 0 ? 64 : __builtin_clzll(value); }

/// The leading zero bits of all 128.
inline int LeadingZeros(Wide w) { return w.hi != 0 ? LeadingZeros(w.hi) : 64 + LeadingZeros(w.lo); }

/// w shifted left by `count` (0 to 127); the bits shifted out are lost.
inline Wide ShiftLeft(Wide w, int count) {
  if (count == 0) return w;
  if (count >= 64) return {w.lo << (count - 64), 0};
  return {(w.hi << count) | (w.lo >> (64 - count)), w.lo << count};
}

/// a + b, modulo 2^128.
inline Wide Add(Wide a, Wide b) {
  const uint64_t lo = a.lo + b.lo;
  return {a.hi + b.hi + (lo < a.lo ? 1 : 0), lo};
}

/// a - b, modulo 2^128.
inline Wide Subtract(Wide a, Wide b) { return {a.hi - b.hi - (a.lo < b.lo ? 1 : 0), a.lo - b.lo}; }

inline bool Less(Wide a, Wide b) { return a.hi != b.hi ? a.hi < b.hi : a.lo < b.lo; }

/// `n` / `d` (d not 0) and its remainder, by long division one bit at a
/// time: 128 steps at most, no division instruction of 128 bits needed.
inline Wide Divide(Wide n, Wide d, Wide* remainder) {
  Wide quotient;
  Wide rest;
  for (int bit = 127 - LeadingZeros(n); bit >= 0; --bit) {
    // rest is at most the bits of n above `bit`, below 2^127: the shift
    // loses nothing.
    rest = ShiftLeft(rest, 1);
    rest.lo |= (bit >= 64 ? n.hi >> (bit - 64) : n.lo >> bit) & 1;
    if (!Less(rest, d)) {
      rest = Subtract(rest, d);
      if (bit >= 64) {
        quotient.hi |= uint64_t{1} << (bit - 64);
      } else {
        quotient.lo |= uint64_t{1} << bit;
      }
    }
  }
  *remainder = rest;
  return quotient;
}

}  // namespace wide

#endif  // VANDRUSK_COMMON_WIDE_H_
