// The sampler chunk's period: nanoseconds from a rate, and the rate back.

#include "wave/smpl_rate.h"

#include <gtest/gtest.h>

namespace {

TEST(SmplRateTest, PeriodIsTheRoundedNanosecondsOfOneSample) {
  struct Case {
    uint32_t rate;
    uint32_t period;
  };
  const Case cases[] = {
      {0, 0},           {1, 1000000000}, {8000, 125000}, {22050, 45351},  // 45351.47
      {44100, 22676},                                                     // 22675.74: up
      {48000, 20833},                                                     // 20833.33: down
      {96000, 10417},                                                     // 10416.67
      {192000, 5208},                                                     // 5208.33
      {400000000, 3},   // 2.5 exactly: halves go up
      {2000000001, 0},  // 0.4999...
      {4294967295u, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    EXPECT_EQ(SamplePeriodForRate(c.rate), c.period);
  }
}

TEST(SmplRateTest, RateOfAPeriodIsTheHeadersWhenItsPeriodIsTheSame) {
  struct Case {
    const char* name;
    uint32_t period;
    uint32_t headerRate;
    uint32_t rate;
  };
  const Case cases[] = {
      {"no period", 0, 44100, 0},
      {"44100 agrees", 22676, 44100, 44100},
      // 10^9 / 20833 is 48000.77, but 48000 and 48001 Hz both give it: a
      // period the header's rate does not give reads as the roundest rate
      // of those that give it (a run cut short leaves the new period under
      // the old header: it shows the rate the run was changing to).
      {"48000 agrees", 20833, 48000, 48000},
      {"48001 shares 48000's period", 20833, 48001, 48001},
      {"48000's period under a 44100 header", 20833, 44100, 48000},
      {"44100's period under a 48000 header", 22676, 48000, 44100},
      {"192000's period under a 48000 header", 5208, 48000, 192000},
      {"a period no round rate gives", 22675, 48000, 44101},
      {"one nanosecond", 1, 8000, 1000000000},
      {"the longest period", 0xFFFFFFFF, 8000, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RateForSamplePeriod(c.period, c.headerRate), c.rate);
  }
}

}  // namespace
