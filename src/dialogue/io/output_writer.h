#ifndef VANDRUSK_DIALOGUE_IO_OUTPUT_WRITER_H_
#define VANDRUSK_DIALOGUE_IO_OUTPUT_WRITER_H_

/// Writes the copy of the input that declares a new sample rate: the
/// canonical 44-byte header, then the input's sample bytes unchanged. Over
/// the input itself only what differs is written: the header and the zeros
/// a short file lacks (canonical layout), or the two rate fields (any other).

#include <cstdint>
#include <string>

#include "dialogue/io/wave_header.h"
#include "wave/canonical_header.h"

/// The output's header: "RIFF", dataSize + 36, "WAVE", a 16-byte PCM fmt
/// chunk with the channel byte, `newRate`, nBlockAlign × newRate (32 bits,
/// wrapping), nBlockAlign and wBitsPerSample as read, "data", dataSize.
void BuildCanonicalHeader(const WaveHeaderFields& fields, int32_t newRate,
                          unsigned char header[kCanonicalHeaderSize]);

/// nBlockAlign × newRate, signed 32-bit keeping the low 32 bits.
uint32_t NewByteRate(const WaveHeaderFields& fields, int32_t newRate);

/// The sample bytes the output carries after its header: 2 × channels ×
/// sampleCount, the count a 32-bit product keeping its low 32 bits; 0 when
/// that is 0 or negative. `fields.sampleCount` must be DeriveLength's.
uint64_t SampleBytesToCopy(const WaveHeaderFields& fields);

/// Copies the samples of `inputName` into `outputName` under a header that
/// declares `newRate`. `fields` is ReadWaveHeader's record of the input
/// completed by DeriveLength (its sampleCount says how many bytes move).
/// Returns false when the job failed: the input could not be opened or read,
/// the output could not be opened or written, or a needed truncation failed.
/// Nothing is written when the input cannot be read, and an input is never
/// created.
bool WriteOutputFile(const std::string& inputName, const std::string& outputName,
                     const WaveHeaderFields& fields, int32_t newRate);

#endif  // VANDRUSK_DIALOGUE_IO_OUTPUT_WRITER_H_
