/*
 * Exact arithmetic on numbers held as 32-bit limbs, least significant first, ending in division
 * and correct rounding. Zero is the empty vector and the top limb is never zero; Compare,
 * BitLength and IsZero rely on that, so operations that can leave zero limbs on top finish with
 * Trim. RoundRationalTo64Bits scales a fraction by a power of two, takes its quotient from
 * DivideToSmallQuotient, and rounds by how the remainder compares with half the divisor. The
 * division guesses from Top64 and then corrects with exact products and subtractions, so floating
 * point affects only the number of correction steps.
 */
#include "big_nat.h"

#include <cmath>
#include <cstddef>
#include <cstdlib>

BigNat::BigNat(uint64_t value) {
  while (value != 0) {
    limbs_.push_back(static_cast<uint32_t>(value));
    value >>= 32;
  }
}

void BigNat::Trim() {
  while (!limbs_.empty() && limbs_.back() == 0) limbs_.pop_back();
}

uint64_t BigNat::BitLength() const {
  if (limbs_.empty()) return 0;
  uint32_t top = limbs_.back();
  uint64_t bits = 0;
  while (top != 0) {
    ++bits;
    top >>= 1;
  }
  return (limbs_.size() - 1) * 32 + bits;
}

bool BigNat::Bit(uint64_t index) const {
  const uint64_t limb = index / 32;
  if (limb >= limbs_.size()) return false;
  return ((limbs_[static_cast<size_t>(limb)] >> (index % 32)) & 1u) != 0;
}

bool BigNat::LowBitsZero(uint64_t count) const {
  for (uint64_t i = 0; i < limbs_.size() && i * 32 < count; ++i) {
    // For a count of 40, limb 0 is tested whole and limb 1 with mask 0xFF. The full limb has its
    // own case because shifting a 32-bit value by 32 is undefined.
    const uint64_t bitsHere = count - i * 32 >= 32 ? 32 : count - i * 32;
    const uint32_t mask = bitsHere == 32 ? 0xFFFFFFFFu : ((1u << bitsHere) - 1u);
    if ((limbs_[static_cast<size_t>(i)] & mask) != 0) return false;
  }
  return true;
}

void BigNat::MultiplySmall(uint32_t factor) {
  uint64_t carry = 0;
  for (uint32_t& limb : limbs_) {
    // Cannot overflow: (2^32 - 1)^2 plus a carry of at most 2^32 - 1 is below 2^64.
    const uint64_t product = static_cast<uint64_t>(limb) * factor + carry;
    limb = static_cast<uint32_t>(product);
    carry = product >> 32;
  }
  if (carry != 0) limbs_.push_back(static_cast<uint32_t>(carry));
  // A factor of 0 leaves only zero limbs, which must go for the value to count as zero.
  Trim();
}

// Splits the factor into 32-bit halves: value * low + (value * high) * 2^32. The copy has to be
// taken before the first multiplication changes the limbs.
void BigNat::MultiplyU64(uint64_t factor) {
  BigNat high = *this;
  MultiplySmall(static_cast<uint32_t>(factor));
  high.MultiplySmall(static_cast<uint32_t>(factor >> 32));
  high.ShiftLeft(32);
  Add(high);
}

void BigNat::ShiftLeft(uint64_t bits) {
  if (limbs_.empty() || bits == 0) return;
  const uint64_t whole = bits / 32;
  const unsigned part = static_cast<unsigned>(bits % 32);
  // Whole-limb shifts skip this step, since 32 - part would be an undefined shift by 32. A shift
  // by 35 moves bits up by 3 here, then inserts one zero limb below.
  if (part != 0) {
    uint32_t carry = 0;
    for (uint32_t& limb : limbs_) {
      const uint32_t next = limb >> (32 - part);
      limb = (limb << part) | carry;
      carry = next;
    }
    if (carry != 0) limbs_.push_back(carry);
  }
  limbs_.insert(limbs_.begin(), static_cast<size_t>(whole), 0u);
}

void BigNat::ShiftRight(uint64_t bits) {
  const uint64_t whole = bits / 32;
  if (whole >= limbs_.size()) {
    limbs_.clear();
    return;
  }
  limbs_.erase(limbs_.begin(), limbs_.begin() + static_cast<std::ptrdiff_t>(whole));
  const unsigned part = static_cast<unsigned>(bits % 32);
  if (part != 0) {
    for (size_t i = 0; i < limbs_.size(); ++i) {
      const uint32_t above = i + 1 < limbs_.size() ? limbs_[i + 1] : 0u;
      limbs_[i] = (limbs_[i] >> part) | (above << (32 - part));
    }
  }
  Trim();
}

void BigNat::Add(const BigNat& other) {
  if (other.limbs_.size() > limbs_.size()) limbs_.resize(other.limbs_.size(), 0u);
  uint64_t carry = 0;
  for (size_t i = 0; i < limbs_.size(); ++i) {
    const uint64_t sum =
        static_cast<uint64_t>(limbs_[i]) + (i < other.limbs_.size() ? other.limbs_[i] : 0u) + carry;
    limbs_[i] = static_cast<uint32_t>(sum);
    carry = sum >> 32;
  }
  if (carry != 0) limbs_.push_back(static_cast<uint32_t>(carry));
}

void BigNat::Subtract(const BigNat& other) {
  // Without this check a larger `other` would leave a final borrow unnoticed and a wrong result.
  if (Compare(*this, other) < 0) std::abort();
  int64_t borrow = 0;
  for (size_t i = 0; i < limbs_.size(); ++i) {
    int64_t difference = static_cast<int64_t>(limbs_[i]) -
                         (i < other.limbs_.size() ? static_cast<int64_t>(other.limbs_[i]) : 0) -
                         borrow;
    borrow = 0;
    if (difference < 0) {
      difference += int64_t{1} << 32;
      borrow = 1;
    }
    limbs_[i] = static_cast<uint32_t>(difference);
  }
  Trim();
}

int BigNat::Compare(const BigNat& a, const BigNat& b) {
  // More limbs means a larger number only because there are no leading zero limbs.
  if (a.limbs_.size() != b.limbs_.size()) return a.limbs_.size() < b.limbs_.size() ? -1 : 1;
  for (size_t i = a.limbs_.size(); i-- > 0;) {
    if (a.limbs_[i] != b.limbs_[i]) return a.limbs_[i] < b.limbs_[i] ? -1 : 1;
  }
  return 0;
}

BigNat BigNat::Product(const BigNat& a, const BigNat& b) {
  BigNat result;
  if (a.IsZero() || b.IsZero()) return result;
  result.limbs_.assign(a.limbs_.size() + b.limbs_.size(), 0u);
  for (size_t i = 0; i < a.limbs_.size(); ++i) {
    uint64_t carry = 0;
    for (size_t j = 0; j < b.limbs_.size(); ++j) {
      // The largest cell, (2^32 - 1)^2 + 2 * (2^32 - 1), is exactly 2^64 - 1, so it just fits.
      const uint64_t cell =
          static_cast<uint64_t>(a.limbs_[i]) * b.limbs_[j] + result.limbs_[i + j] + carry;
      result.limbs_[i + j] = static_cast<uint32_t>(cell);
      carry = cell >> 32;
    }
    size_t k = i + b.limbs_.size();
    while (carry != 0) {
      const uint64_t cell = static_cast<uint64_t>(result.limbs_[k]) + carry;
      result.limbs_[k] = static_cast<uint32_t>(cell);
      carry = cell >> 32;
      ++k;
    }
  }
  result.Trim();
  return result;
}

uint64_t BigNat::Low64() const {
  uint64_t value = 0;
  if (!limbs_.empty()) value = limbs_[0];
  if (limbs_.size() > 1) value |= static_cast<uint64_t>(limbs_[1]) << 32;
  return value;
}

void BigNat::Top64(uint64_t* mantissa, int64_t* exponent) const {
  const uint64_t bits = BitLength();
  if (bits <= 64) {
    *mantissa = Low64();
    *exponent = 0;
    return;
  }
  BigNat top = *this;
  // A 100-bit value is shifted right by 36, giving exponent 36; the dropped bits make the mantissa
  // a lower bound.
  top.ShiftRight(bits - 64);
  *mantissa = top.Low64();
  *exponent = static_cast<int64_t>(bits - 64);
}

// Extends the cache one power at a time up to `exponent`. The returned reference lasts only until
// a call with a larger exponent grows the vector, which may move its elements.
const BigNat& PowerOfFiveExact(unsigned exponent) {
  static std::vector<BigNat> powers{BigNat(1)};
  while (powers.size() <= exponent) {
    BigNat next = powers.back();
    next.MultiplySmall(5);
    powers.push_back(std::move(next));
  }
  return powers[exponent];
}

SmallQuotient DivideToSmallQuotient(const BigNat& num, const BigNat& den) {
  if (den.IsZero()) std::abort();
  // An estimate from the top 64 bits of each is within a few units of the
  // true quotient; exact corrections follow.
  uint64_t numTop = 0;
  uint64_t denTop = 0;
  int64_t numExponent = 0;
  int64_t denExponent = 0;
  num.Top64(&numTop, &numExponent);
  den.Top64(&denTop, &denExponent);
  long double estimate = 0;
  if (numTop != 0) {
    estimate = std::ldexp(static_cast<long double>(numTop) / static_cast<long double>(denTop),
                          static_cast<int>(numExponent - denExponent));
  }
  uint64_t q = 0;
  // Clamped because converting a floating-point value beyond the range of uint64_t is undefined.
  if (estimate >= 18446744073709551615.0L) {
    q = UINT64_MAX;
  } else if (estimate >= 1) {
    q = static_cast<uint64_t>(estimate);
  }
  BigNat product = den;
  product.MultiplyU64(q);
  // The estimate may be too high; lower it until the product fits in num, which Subtract below
  // requires. q cannot pass below 0, as a zero product is never greater than num.
  while (BigNat::Compare(product, num) > 0) {
    product.Subtract(den);
    --q;
  }
  BigNat remainder = num;
  remainder.Subtract(product);
  while (BigNat::Compare(remainder, den) >= 0) {
    remainder.Subtract(den);
    if (q == UINT64_MAX) std::abort();  // the caller's bound was wrong
    ++q;
  }
  SmallQuotient result;
  result.quotient = q;
  result.exact = remainder.IsZero();
  // Doubling the remainder compares it with half of den without a fraction: 7 / 2 leaves 1,
  // doubled 2, equal to den, so 0. An exact division gives -1.
  remainder.ShiftLeft(1);
  result.halfComparison = BigNat::Compare(remainder, den);
  return result;
}

// Both numbers must be nonzero: with num zero the quotient would never reach 2^63 and the loop
// would not end. For 1 / 10 the lengths are 1 and 4, so scale starts at 66; 2^66 / 10 is below
// 2^63, and scale 67 gives 14757395258967641292 with remainder 8, rounded up to ...293 with
// exponent -67.
void RoundRationalTo64Bits(const BigNat& num, const BigNat& den, uint64_t* significand,
                           int64_t* exponent) {
  const int64_t lengthDifference =
      static_cast<int64_t>(num.BitLength()) - static_cast<int64_t>(den.BitLength());
  // num * 2^scale / den lies in [2^62, 2^64) for scale = 63 - lengthDifference,
  // and in [2^63, 2^64) after at most one more step.
  for (int64_t scale = 63 - lengthDifference;; ++scale) {
    BigNat scaledNum = num;
    BigNat scaledDen = den;
    if (scale >= 0) {
      scaledNum.ShiftLeft(static_cast<uint64_t>(scale));
    } else {
      // A negative scale enlarges the divisor instead of shifting num right, which would lose bits
      // needed for rounding.
      scaledDen.ShiftLeft(static_cast<uint64_t>(-scale));
    }
    const SmallQuotient q = DivideToSmallQuotient(scaledNum, scaledDen);
    if (q.quotient < (uint64_t{1} << 63)) continue;
    uint64_t rounded = q.quotient;
    int64_t power = -scale;
    // Up when above half, or at exactly half when the quotient is odd, so that ties end on an even
    // significand.
    if (q.halfComparison > 0 || (q.halfComparison == 0 && (rounded & 1u) != 0)) {
      ++rounded;
      if (rounded == 0) {  // 2^64: one bit more
        // The increment wrapped to 0; 2^63 with the exponent one higher is the same value with the
        // top bit set.
        rounded = uint64_t{1} << 63;
        ++power;
      }
    }
    *significand = rounded;
    *exponent = power;
    return;
  }
}
