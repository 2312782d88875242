#ifndef VANDRUSK_WAVE_SMPL_RATE_H_
#define VANDRUSK_WAVE_SMPL_RATE_H_

/// The rate a sampler chunk ("smpl") states: dwSamplePeriod, the length of
/// one sample in nanoseconds, a little-endian 32-bit field after
/// dwManufacturer and dwProduct. A period of 0 states nothing (writers
/// leave it so when they do not know the rate).

#include <cstdint>

/// Offset of dwSamplePeriod within the smpl chunk's body.
inline constexpr uint64_t kSamplePeriodInSmpl = 8;

/// round(10^9 / rate) nanoseconds, halves rounded up; 0 for a rate of 0.
uint32_t SamplePeriodForRate(uint32_t rate);

/// The rate that `period` states. Periods are whole nanoseconds, so several
/// rates share one (48000 and 48001 Hz both give 20833 ns): when
/// `headerRate`'s own period is `period`, the header's rate is the one
/// stated; otherwise the roundest rate whose period it is (most trailing
/// zeros, then the nearest to 10^9 / period), so that 22676 ns reads as
/// 44100 Hz rather than 44099. 0 for a period of 0.
uint32_t RateForSamplePeriod(uint32_t period, uint32_t headerRate);

#endif  // VANDRUSK_WAVE_SMPL_RATE_H_
