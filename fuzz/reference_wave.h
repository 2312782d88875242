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

/// The walk of every container restated: where the format and data chunks
/// are, and the sample bytes and frames that follow from them; for the RIFF
/// family also the first iXML and smpl chunks, wherever they stand.
struct ReferenceContainer {
  /// "RIFF", "RF64", "BW64", "W64", "AIFF", "AIFF-C", "CAF"; "" for any other file.
  std::string name;
  bool formatFound = false;
  uint64_t formatBody = 0;
  uint64_t formatSize = 0;  // the body's (a RIFF-family fmt of no known size: UINT64_MAX)
  bool dataFound = false;
  uint64_t dataBody = 0;
  /// The body's size: as stated (CAF's -1 and a RIFF-family 0xFFFFFFFF
  /// nothing resolves: to the end; RF64/BW64's 0xFFFFFFFF: ds64's).
  uint64_t dataSize = 0;
  bool paktFound = false;
  uint64_t paktBody = 0;
  uint64_t paktSize = 0;
  bool ixmlFound = false;
  uint64_t ixmlBody = 0;
  uint64_t ixmlSize = 0;
  bool smplFound = false;
  uint64_t smplBody = 0;
  uint64_t smplSize = 0;
};

ReferenceContainer ReferenceWalkContainer(const Bytes& file);

/// The sample bytes and their first byte by the container's rules, given
/// the block size of the decoded format (AIFF's SSND offset, CAF's edit
/// count, everything clipped to the file).
void ReferenceExtent(const Bytes& file, const ReferenceContainer& c, uint64_t* offset,
                     uint64_t* bytes);

#endif  // VANDRUSK_FUZZ_REFERENCE_WAVE_H_
