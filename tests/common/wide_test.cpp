// The 128-bit steps of common/wide.h, against quotients and products that
// Python's integers worked out.

#include "common/wide.h"

#include <gtest/gtest.h>

namespace {

using wide::Wide;

// Both halves have to match, as a slip in a carry or borrow between them can leave one half right
// and the other wrong.
bool Same(Wide a, Wide b) { return a.hi == b.hi && a.lo == b.lo; }

TEST(Wide, DivideGivesTheQuotientAndTheRemainder) {
  constexpr uint64_t kOnes = ~uint64_t{0};
  struct Case {
    // Brace order is high half first, so {1, 1} is 2^64 + 1. A new row has to keep n = quotient *
    // d + remainder with remainder below d. In the 2^100 + 7 row, 2^36 - 1 times 2^64 + 1 leaves
    // 2^64 - 2^36 + 8, which is the 0xfffffff000000008 listed.
    Wide n, d, quotient, remainder;
  } const cases[] = {
      {{kOnes, kOnes}, {0, 1}, {kOnes, kOnes}, {0, 0}},
      {{kOnes, kOnes}, {kOnes, kOnes}, {0, 1}, {0, 0}},
      {{kOnes, kOnes}, {0x8000000000000000u, 0}, {0, 1}, {0x7fffffffffffffffu, kOnes}},
      {{kOnes, kOnes},
       {0x8000000000000000u, 5},
       {0, 1},
       {0x7fffffffffffffffu, 0xfffffffffffffffau}},
      {{0x8000000000000000u, 3}, {0x8000000000000000u, 5}, {0, 0}, {0x8000000000000000u, 3}},
      {{0, 12345}, {0, 67890}, {0, 0}, {0, 12345}},
      {{kOnes, kOnes}, {0, 3}, {0x5555555555555555u, 0x5555555555555555u}, {0, 0}},
      // 2^100 + 7 over 2^64 + 1: a quotient and a remainder of 64 bits.
      {{0x1000000000u, 7}, {1, 1}, {0, 0xfffffffffu}, {0, 0xfffffff000000008u}},
      {{0, 0}, {0, 7}, {0, 0}, {0, 0}},
      // 44100 x 54 / 55 with both scaled by 2^48, as a speed of 432/440 works it.
      {{0x24, 0x5658000000000000u}, {0, 0x37000000000000u}, {0, 0xa922}, {0, 0xa000000000000u}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << std::hex << c.n.hi << ":" << c.n.lo << " / " << c.d.hi << ":" << c.d.lo);
    // Starts at a value that no row expects, so a Divide that fails to write the remainder, even a
    // zero one, fails the check.
    Wide remainder{1, 1};
    const Wide quotient = wide::Divide(c.n, c.d, &remainder);
    EXPECT_TRUE(Same(quotient, c.quotient)) << std::hex << quotient.hi << ":" << quotient.lo;
    EXPECT_TRUE(Same(remainder, c.remainder)) << std::hex << remainder.hi << ":" << remainder.lo;
  }
}

TEST(Wide, MultiplyIsExactToTheTopBit) {
  constexpr uint64_t kOnes = ~uint64_t{0};
  // (2^64 - 1)^2 is 2^128 - 2^65 + 1, hence a high half of 2^64 - 2 and a low half of 1.
  EXPECT_TRUE(Same(wide::Multiply(kOnes, kOnes), Wide{0xfffffffffffffffeu, 1}));
  EXPECT_TRUE(Same(wide::Multiply(0x8000000000000000u, 2), Wide{1, 0}));
  EXPECT_TRUE(Same(wide::Multiply(0x123456789abcdefu, 0xfedcba987654321u),
                   Wide{0x121fa00ad77d74u, 0x22236d88fe5618cfu}));
}

}  // namespace
