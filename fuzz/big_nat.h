#ifndef VANDRUSK_FUZZ_BIG_NAT_H_
#define VANDRUSK_FUZZ_BIG_NAT_H_

/// Exact natural numbers of any size, for the slow reference computations of
/// the fuzz targets. Deliberately simple (32-bit limbs, schoolbook steps) so
/// that it is easy to trust; nothing here is shared with the program's code.

#include <cstdint>
#include <vector>

class BigNat {
 public:
  BigNat() = default;
  explicit BigNat(uint64_t value);

  bool IsZero() const { return limbs_.empty(); }
  /// The number of significant bits; 0 for zero.
  uint64_t BitLength() const;
  bool Bit(uint64_t index) const;
  /// True when the bits below `count` are all zero.
  bool LowBitsZero(uint64_t count) const;

  void MultiplySmall(uint32_t factor);
  void MultiplyU64(uint64_t factor);
  void ShiftLeft(uint64_t bits);
  /// Drops the lowest `bits` bits (floor division by a power of two).
  void ShiftRight(uint64_t bits);
  void Add(const BigNat& other);
  /// *this - other; requires *this >= other.
  void Subtract(const BigNat& other);

  /// -1, 0 or 1 as a < b, a == b, a > b.
  static int Compare(const BigNat& a, const BigNat& b);
  static BigNat Product(const BigNat& a, const BigNat& b);

  /// The value when it fits in 64 bits (the low 64 bits otherwise).
  uint64_t Low64() const;
  /// value ~= mantissa * 2^exponent with the top 64 bits of the value in
  /// `mantissa` (truncated); mantissa 0 for zero.
  void Top64(uint64_t* mantissa, int64_t* exponent) const;

 private:
  void Trim();
  std::vector<uint32_t> limbs_;  // least significant first, no leading zero limb
};

/// 5 to the power `exponent`, exactly (cached).
const BigNat& PowerOfFiveExact(unsigned exponent);

/// floor(num / den) when that is below 2^64 (the caller guarantees it; den > 0),
/// and how the remainder r compares with half of den: -1 below, 0 exactly
/// half, 1 above.
struct SmallQuotient {
  uint64_t quotient = 0;
  int halfComparison = 0;
  bool exact = false;  // remainder zero
};
SmallQuotient DivideToSmallQuotient(const BigNat& num, const BigNat& den);

/// The rational num / den (both > 0) rounded to a 64-bit significand, to
/// nearest with ties to even, as significand * 2^exponent with the
/// significand's top bit set.
void RoundRationalTo64Bits(const BigNat& num, const BigNat& den, uint64_t* significand,
                           int64_t* exponent);

#endif  // VANDRUSK_FUZZ_BIG_NAT_H_
