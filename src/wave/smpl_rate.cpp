#include "wave/smpl_rate.h"

namespace {

constexpr uint64_t kNanosecondsPerSecond = 1'000'000'000;

// round(10^9 / divisor), halves up, for divisor > 0.
uint32_t RoundedBillionth(uint32_t divisor) {
  return static_cast<uint32_t>((2 * kNanosecondsPerSecond + divisor) / (2 * uint64_t{divisor}));
}

}  // namespace

uint32_t SamplePeriodForRate(uint32_t rate) { return rate == 0 ? 0 : RoundedBillionth(rate); }

uint32_t RateForSamplePeriod(uint32_t period, uint32_t headerRate) {
  if (period == 0) return 0;
  if (SamplePeriodForRate(headerRate) == period) return headerRate;
  // The rates whose period is `period`: round(10^9 / r) = period, that is
  // 10^9 / (period + 1/2) < r <= 10^9 / (period - 1/2).
  const uint64_t low = 2 * kNanosecondsPerSecond / (2 * uint64_t{period} + 1) + 1;
  const uint64_t high = 2 * kNanosecondsPerSecond / (2 * uint64_t{period} - 1);
  const uint32_t nearest = RoundedBillionth(period);
  if (low > high) return nearest;
  // Rates in use are round numbers: the one with the most trailing zeros,
  // and of those the nearest to 10^9 / period.
  const auto distance = [&](uint64_t r) { return r > nearest ? r - nearest : nearest - r; };
  for (uint64_t step = kNanosecondsPerSecond; step >= 1; step /= 10) {
    const uint64_t first = (low + step - 1) / step * step;
    if (first > high) continue;
    uint64_t best = first;
    for (uint64_t r = first; r <= high; r += step)
      if (distance(r) < distance(best)) best = r;
    return static_cast<uint32_t>(best);
  }
  return nearest;
}
