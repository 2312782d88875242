#ifndef VANDRUSK_FUZZ_REFERENCE_FLAC_H_
#define VANDRUSK_FUZZ_REFERENCE_FLAC_H_

/// A slow restatement of the FLAC frame walk, written apart from
/// src/wave/flac_stream.cpp: the checksums a bit at a time, the header read
/// field by field, the frame's end sought a byte at a time with the CRC-16
/// recomputed from the frame's start. The fuzz target holds the walk to it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace reference_flac {

uint8_t Crc8(const unsigned char* data, size_t n);
uint16_t Crc16(const unsigned char* data, size_t n);

struct Header {
  bool ok = false;
  bool variable = false;
  uint64_t number = 0;
  uint32_t blockSize = 0;
  uint32_t channels = 0;
  uint32_t bits = 0;  // 0: STREAMINFO's
  uint32_t rate = 0;  // 0: STREAMINFO's
  size_t length = 0;
};

/// The header at `at`, whole and with its CRC-8, or ok false.
Header ReadHeader(const std::vector<unsigned char>& file, size_t at);

struct Frame {
  size_t offset = 0;
  size_t length = 0;
  bool crcHolds = false;
};

struct Walk {
  bool metadataOk = false;
  size_t firstFrame = 0;
  uint32_t streamRate = 0;
  std::vector<Frame> frames;
  bool complete = false;  // every frame to the end of the file found
};

/// The metadata blocks of a file that starts with "fLaC", then its frames.
Walk WalkFile(const std::vector<unsigned char>& file);

}  // namespace reference_flac

#endif  // VANDRUSK_FUZZ_REFERENCE_FLAC_H_
