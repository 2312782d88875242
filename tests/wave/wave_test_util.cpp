/*
 * Builds and reads little-endian WAVE bytes in memory. The Append functions add to the end of a
 * vector, and CanonicalHeader chains them in file order, so their sequence there is the header's
 * layout.
 */
#include "wave_test_util.h"

#include <cstring>

namespace wavetest {

void Append16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

void Append32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void AppendText(std::vector<uint8_t>& out, const char* text) {
  out.insert(out.end(), text, text + std::strlen(text));
}

// at() throws when fewer than four bytes are left. The casts come before the shifts so that a high
// top byte does not shift into the sign of an int.
uint32_t Read32(const std::vector<uint8_t>& bytes, size_t at) {
  return static_cast<uint32_t>(bytes.at(at)) | static_cast<uint32_t>(bytes.at(at + 1)) << 8 |
         static_cast<uint32_t>(bytes.at(at + 2)) << 16 | static_cast<uint32_t>(bytes.at(at + 3)) << 24;
}

std::vector<uint8_t> CanonicalHeader(uint16_t channels, int32_t rate, uint32_t dataSize,
                                     uint16_t blockAlign) {
  std::vector<uint8_t> h;
  AppendText(h, "RIFF");
  // The RIFF size leaves out its own 8 bytes: 44 - 8 = 36, plus the data.
  Append32(h, dataSize + 36);
  AppendText(h, "WAVEfmt ");
  Append32(h, 16);
  Append16(h, 1);
  Append16(h, channels);
  Append32(h, static_cast<uint32_t>(rate));
  Append32(h, static_cast<uint32_t>(rate) * blockAlign);
  Append16(h, blockAlign);
  Append16(h, 16);
  AppendText(h, "data");
  Append32(h, dataSize);
  return h;
}

std::vector<uint8_t> Pattern(size_t count, unsigned seed) {
  std::vector<uint8_t> bytes(count);
  uint32_t state = seed * 2654435761u + 1;
  for (auto& b : bytes) {
    state = state * 1664525u + 1013904223u;
    // The top byte is taken because the low bits of such a generator repeat after short periods.
    b = static_cast<uint8_t>(state >> 24);
  }
  return bytes;
}

}  // namespace wavetest
