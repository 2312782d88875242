#ifndef VANDRUSK_FUZZ_REFERENCE_WAVE_H_
#define VANDRUSK_FUZZ_REFERENCE_WAVE_H_

/// A slow, independent restatement of the header rules on a file's bytes in
/// memory: the chunk walk with its fixed-offset fallback, the checks, the
/// derived length and duration, and the bytes the writer must produce.

#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

struct ReferenceHeader {
  std::string waveId;
  int16_t wFormatTag = 0;
  int16_t nChannels = 0;
  int32_t nSamplesPerSec = 0;
  int16_t nBlockAlign = 0;
  int16_t wBitsPerSample = 0;
  uint32_t dataSize = 0;         // resolved: 0xFFFFFFFF runs to the end of the file
  uint64_t dataSizeOffset = 40;  // where the stated size field begins
  uint32_t statedDataSize = 0;   // as the field holds it
  bool walked = false;
  uint64_t fmtOffset = 20;
  uint32_t fmtSize = 16;
  uint64_t dataOffset = 44;
};

ReferenceHeader ReferenceReadHeader(const Bytes& file);

/// 0 no fault, 2 not WAVE, 3 not PCM, 4 not 16-bit (the order of InputFault).
int ReferenceCheck(const ReferenceHeader& header);

int32_t ReferenceSampleCount(const ReferenceHeader& header);
double ReferenceDuration(int32_t sampleCount, int32_t rate);

/// What a distinct output file holds after the job.
Bytes ReferenceOutput(const Bytes& input, const ReferenceHeader& header, int32_t sampleCount,
                      int32_t newRate);

/// What the input file holds after the job wrote over it.
Bytes ReferenceInPlace(const Bytes& input, const ReferenceHeader& header, int32_t sampleCount,
                       int32_t newRate);

/// Whether writing over the input changes only its two rate fields.
bool RatesOnlyInPlace(const ReferenceHeader& header);

#endif  // VANDRUSK_FUZZ_REFERENCE_WAVE_H_
