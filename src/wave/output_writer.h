#ifndef VANDRUSK_WAVE_OUTPUT_WRITER_H_
#define VANDRUSK_WAVE_OUTPUT_WRITER_H_

/// Writes the copy of the input that declares a new sample rate: the
/// canonical 44-byte header, then the input's sample bytes unchanged.

#include <cstdint>
#include <string>

#include "wave/wave_header.h"

/// Copies the samples of `inputName` into `outputName` under a header that
/// declares `newRate`. Returns false when the job failed: the input could not
/// be opened or read, the output could not be opened or written, or a needed
/// truncation failed. Nothing is written when the input cannot be read.
bool WriteOutputFile(const std::string& inputName, const std::string& outputName,
                     const WaveHeaderFields& fields, int32_t newRate);

#endif  // VANDRUSK_WAVE_OUTPUT_WRITER_H_
