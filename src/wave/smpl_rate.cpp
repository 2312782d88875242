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
  return RoundedBillionth(period);
}
