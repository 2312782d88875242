#ifndef VANDRUSK_WAVE_POSITIONED_WRITE_H_
#define VANDRUSK_WAVE_POSITIONED_WRITE_H_

/// Bytes to write at one offset of a file: what the header's new rate
/// encodes to, and each write of a rate plan.

#include <cstdint>
#include <vector>

struct PositionedWrite {
  uint64_t offset = 0;
  std::vector<unsigned char> bytes;
};

#endif  // VANDRUSK_WAVE_POSITIONED_WRITE_H_
