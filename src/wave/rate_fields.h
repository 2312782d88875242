#ifndef VANDRUSK_WAVE_RATE_FIELDS_H_
#define VANDRUSK_WAVE_RATE_FIELDS_H_

/// The two fields of a WAVE fmt chunk that declare its rate: nSamplesPerSec
/// and nAvgBytesPerSec, 8 bytes at offset 4 of the body. They are the
/// header's statement of the rate; a file may state it in its iXML and smpl
/// chunks as well, which the plan of a rate change (rate_plan.h) writes
/// first; PatchRateFields writes these 8 bytes alone.

#include <cstdint>

#include "wave/file.h"

/// Offset of nSamplesPerSec within the fmt chunk's body.
inline constexpr uint64_t kRateFieldsInFmt = 4;

/// The 8 bytes: `rate`, then `byteRate`, each little-endian.
void EncodeRateFields(uint32_t rate, uint32_t byteRate, unsigned char out[8]);

/// Writes the 8 bytes at `fmtBodyOffset` + 4 of `file` in one positioned
/// write; nothing else of the file is touched.
Status PatchRateFields(File& file, uint64_t fmtBodyOffset, uint32_t rate, uint32_t byteRate);

#endif  // VANDRUSK_WAVE_RATE_FIELDS_H_
