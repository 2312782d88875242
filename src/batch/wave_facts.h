#ifndef VANDRUSK_BATCH_WAVE_FACTS_H_
#define VANDRUSK_BATCH_WAVE_FACTS_H_

/// What one WAVE file declares, read through the wave core's chunk walk, and
/// whether this program takes it: a RIFF, RF64 or BW64 WAVE file whose first
/// fmt chunk is whole, at least 16 bytes (40 for EXTENSIBLE) and PCM or
/// IEEE float. What --info shows and where a rate change writes.

#include <cstdint>
#include <string>

#include "wave/chunk_parser.h"
#include "wave/file.h"
#include "wave/wave_format.h"

struct WaveFacts {
  uint64_t fileSize = 0;
  Container container = Container::kUnknown;
  WaveFormat format;
  uint64_t fmtBodyOffset = 0;  // where the rate fields are, 4 bytes in
  uint32_t fmtSize = 0;
  /// The sample bytes: the data chunk's size (from ds64 in RF64 and BW64,
  /// to the end of the file when unknown), at most what the file holds.
  /// 0 without a data chunk.
  uint64_t dataBytes = 0;
};

/// Reads the facts of the open `file`; false with `*reason` when the file
/// cannot be read or is not one this program changes.
bool ReadWaveFacts(File& file, WaveFacts* facts, std::string* reason);

/// Opens `name` with `options` and reads its facts; false with `*reason`
/// when it cannot be opened, is no regular file or is not taken.
bool OpenWaveFacts(const std::string& name, const OpenOptions& options, File* file,
                   WaveFacts* facts, std::string* reason);

/// Whole sample frames: dataBytes / block align; 0 when block align is 0.
uint64_t SampleFrames(const WaveFacts& facts);

/// "RIFF", "RF64", "BW64".
const char* ContainerName(Container container);

#endif  // VANDRUSK_BATCH_WAVE_FACTS_H_
