#ifndef VANDRUSK_FUZZ_REFERENCE_OGG_H_
#define VANDRUSK_FUZZ_REFERENCE_OGG_H_

/// A slow, independent restatement of the Ogg rules on a file's bytes in
/// memory: every page listed first, then grouped into links, then judged;
/// the CRC bit by bit. It says whether the file is taken, and if so its
/// links, frames and statements of the rate. The walk's limits (links,
/// streams of a link, bytes of kept pages) lie beyond the fuzzer's inputs
/// of at most 4096 bytes and are not restated.

#include <cstdint>
#include <vector>

struct ReferenceOggField {
  bool fisbone = false;
  uint64_t offset = 0;  // the 4 bytes of a Vorbis rate, the 16 of a fisbone's granule rate
  uint64_t pageOffset = 0;
  uint64_t pageSize = 0;
  int64_t numerator = 0;
  int64_t denominator = 1;
};

struct ReferenceOgg {
  bool taken = false;
  uint64_t links = 0;
  uint64_t frames = 0;
  uint64_t pages = 0;  // the whole pages before the walk ended
  uint64_t end = 0;
  std::vector<ReferenceOggField> fields;
};

ReferenceOgg ReferenceReadOgg(const std::vector<uint8_t>& file);

/// Ogg's CRC of a whole page, one bit at a time, its CRC field as zeros.
uint32_t ReferenceOggCrc(const uint8_t* page, uint64_t size);

#endif  // VANDRUSK_FUZZ_REFERENCE_OGG_H_
