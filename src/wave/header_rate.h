#ifndef VANDRUSK_WAVE_HEADER_RATE_H_
#define VANDRUSK_WAVE_HEADER_RATE_H_

/// The new bytes of a header's own statement of the rate: the fmt chunk's
/// two rate fields, COMM's 80-bit extended or desc's double.

#include <cstdint>

#include "wave/audio_header.h"
#include "wave/positioned_write.h"
#include "wave/status.h"

/// The new bytes of the header's statement of the rate (statementPlaces[0]) for
/// `rate`, at its offset: fmt the 8 bytes of nSamplesPerSec and
/// nAvgBytesPerSec, COMM the exact 10-byte extended of the integer, desc the
/// double of the integer. Refused (FailureKind::kRefused, the reason worded)
/// for a file not taken, a rate of 0, and a byte rate beyond 32 bits.
Status EncodeHeaderRate(const AudioHeader& header, uint32_t rate, PositionedWrite* out);

#endif  // VANDRUSK_WAVE_HEADER_RATE_H_
