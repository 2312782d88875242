#ifndef VANDRUSK_DIALOGUE_IO_WAVE_HEADER_H_
#define VANDRUSK_DIALOGUE_IO_WAVE_HEADER_H_

/// The input file test, the reading and checking of a WAVE header and the
/// length and duration derived from it.

#include <cstdint>
#include <string>

#include "wave/canonical_header.h"
#include "wave/file.h"

/// The input header's values and the two derived ones.
struct WaveHeaderFields {
  std::string waveId;      // RIFF form type, up to 4 bytes
  int16_t wFormatTag = 0;  // 1 = PCM
  int16_t nChannels = 0;   // one byte, 0..255
  int32_t nSamplesPerSec = 0;
  int16_t nBlockAlign = 0;  // as stated, not checked
  int16_t wBitsPerSample = 0;
  uint32_t dataSize = 0;       // sample bytes as stated; the "unknown" value
                               // 0xFFFFFFFF becomes the bytes to the end of
                               // the file, at most 0xFFFFFFFE
  int32_t sampleCount = 0;     // DeriveLength
  double durationSeconds = 0;  // DeriveLength

  // Where the chunks were found. The fixed offsets of the canonical header
  // unless the chunk walk located "fmt " and "data" elsewhere.
  bool chunksWalked = false;                 // true when the chunk walk located both chunks
  uint64_t fmtOffset = kCanonicalFmtBody;    // first byte of the fmt chunk body
  uint32_t fmtSize = kCanonicalFmtSize;      // fmt chunk size field (walked files)
  uint64_t dataOffset = kCanonicalDataBody;  // first sample byte

  // The file as it was read, so that the job can tell whether another
  // program has rewritten it since: which file, its size and time, and the
  // header bytes the job's writes rest on (PlanBytesOf).
  FileIdentity identity;
  FileStamp stamp;
  std::string planBytes;
};

/// The outcome of the input-file test and the header checks.
enum class InputFault { kNoFault, kFileNotFound, kNotWave, kNotPcm, kNotSixteenBit };

/// True when the test opening of `name` succeeds; the file is closed again.
bool TestInputFile(const std::string& name);

/// Reads the header of `name`. Never fails: what cannot be read is empty or 0.
WaveHeaderFields ReadWaveHeader(const std::string& name);

/// Whether the file open in the channel is still the one `fields` was read
/// from: the same file, size and modification time, and the same header
/// bytes where the fmt and data chunks were found. Reads through the channel.
bool StillTheFileRead(const WaveHeaderFields& fields);

/// kNoFault, or the first failing check: kNotWave, kNotPcm, kNotSixteenBit.
InputFault CheckWaveHeader(const WaveHeaderFields& fields);

/// Fills sampleCount and durationSeconds.
void DeriveLength(WaveHeaderFields& fields);

#endif  // VANDRUSK_DIALOGUE_IO_WAVE_HEADER_H_
