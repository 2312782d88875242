/*
 * Finds the frames of a FLAC file by plain search, as an expected answer for another walk.
 * WalkFile steps over the metadata blocks, keeps the stream's values from the first one, and then
 * looks for each frame's end by trying ReadHeader at one byte after another and checking the span
 * with Crc16. The header found at a frame's end becomes the next frame's header, so the frames
 * join without gaps. On a failure the walk returns what it has so far with `complete` still false.
 */
#include "reference_flac.h"

#include <algorithm>

namespace reference_flac {

// Highest bit first, polynomial 0x07, starting from 0.
uint8_t Crc8(const unsigned char* data, size_t n) {
  unsigned crc = 0;
  for (size_t i = 0; i < n; ++i) {
    crc ^= data[i];
    for (int b = 0; b < 8; ++b) crc = (crc & 0x80) ? ((crc << 1) ^ 0x07) & 0xFF : (crc << 1) & 0xFF;
  }
  return static_cast<uint8_t>(crc);
}

// Highest bit first, polynomial 0x8005, starting from 0. Run over data followed by its own CRC,
// high byte first, it gives 0, which is the test WalkFile uses.
uint16_t Crc16(const unsigned char* data, size_t n) {
  unsigned crc = 0;
  for (size_t i = 0; i < n; ++i) {
    for (int b = 7; b >= 0; --b) {
      const unsigned in = (data[i] >> b) & 1;
      const unsigned top = (crc >> 15) & 1;
      crc = (crc << 1) & 0xFFFF;
      if (top ^ in) crc ^= 0x8005;
    }
  }
  return static_cast<uint16_t>(crc);
}

// An early return can leave some fields filled, so a caller must look at `ok` before the rest.
Header ReadHeader(const std::vector<unsigned char>& file, size_t at) {
  Header h;
  const auto byte = [&](size_t i, unsigned* out) {
    if (at + i >= file.size()) return false;
    *out = file[at + i];
    return true;
  };
  unsigned b0, b1, b2, b3;
  if (!byte(0, &b0) || !byte(1, &b1) || !byte(2, &b2) || !byte(3, &b3)) return h;
  if (b0 != 0xFF || (b1 >> 1) != 0x7C) return h;
  h.variable = (b1 & 1) != 0;
  const unsigned blockCode = b2 >> 4, rateCode = b2 & 15;
  const unsigned channelCode = b3 >> 4, sizeCode = (b3 >> 1) & 7;
  // Codes without a usable meaning, and a set reserved bit, end the attempt here; the tables below
  // rely on it.
  if (blockCode == 0 || rateCode == 15 || channelCode >= 11 || sizeCode == 3 || (b3 & 1)) return h;
  // Codes 8 to 10 are the stereo forms that store a difference channel, so they too have 2
  // channels.
  h.channels = channelCode <= 7 ? channelCode + 1 : 2;
  static const uint32_t sizes[8] = {0, 8, 12, 0, 16, 20, 24, 32};
  h.bits = sizes[sizeCode];
  // The number: the count of leading ones says how many bytes follow.
  size_t i = 4;
  unsigned first;
  if (!byte(i++, &first)) return h;
  int ones = 0;
  while (ones < 8 && (first & (0x80u >> ones))) ++ones;
  // A single leading one marks a continuation byte, which cannot come first, and 0xFF is no valid
  // start.
  if (ones == 1 || ones == 8) return h;
  const int follow = ones == 0 ? 0 : ones - 1;
  // A frame number has at most 31 bits, that is 6 bytes; only a sample number may take 7 bytes for
  // 36 bits.
  if (!h.variable && follow > 5) return h;
  // For C2 80 there are two leading ones: the mask 0x1F leaves 2, and the next byte makes it 2 <<
  // 6 | 0 = 128.
  uint64_t number = ones == 0 ? first : (first & (0x7Fu >> ones));
  for (int k = 0; k < follow; ++k) {
    unsigned c;
    if (!byte(i++, &c) || (c >> 6) != 2) return h;
    number = number << 6 | (c & 0x3F);
  }
  h.number = number;
  unsigned x, y;
  if (blockCode == 1) {
    h.blockSize = 192;
  } else if (blockCode <= 5) {
    h.blockSize = 576u * (1u << (blockCode - 2));
  } else if (blockCode == 6) {
    if (!byte(i++, &x)) return h;
    h.blockSize = x + 1;
  } else if (blockCode == 7) {
    if (!byte(i++, &x) || !byte(i++, &y)) return h;
    h.blockSize = (x << 8 | y) + 1;
  } else {
    h.blockSize = 256u * (1u << (blockCode - 8));
  }
  static const uint32_t rates[12] = {0,     88200, 176400, 192000, 8000,  16000,
                                     22050, 24000, 32000,  44100,  48000, 96000};
  if (rateCode < 12) {
    h.rate = rates[rateCode];
  } else if (rateCode == 12) {
    if (!byte(i++, &x)) return h;
    h.rate = x * 1000;
    if (h.rate == 0) return h;
  } else {
    if (!byte(i++, &x) || !byte(i++, &y)) return h;
    h.rate = (x << 8 | y) * (rateCode == 14 ? 10u : 1u);
    if (h.rate == 0) return h;
  }
  unsigned crc;
  // `i` is the count of bytes before the CRC-8 and also its index, hence the length of i + 1.
  if (!byte(i, &crc) || Crc8(file.data() + at, i) != crc) return h;
  h.length = i + 1;
  h.ok = true;
  return h;
}

Walk WalkFile(const std::vector<unsigned char>& file) {
  Walk walk;
  if (file.size() < 8 || file[0] != 'f' || file[1] != 'L' || file[2] != 'a' || file[3] != 'C')
    return walk;
  size_t at = 4;
  bool last = false;
  uint32_t maxBlock = 0, bitsPerSample = 0;
  uint64_t total = 0;
  for (int block = 0; !last; ++block) {
    // `at` stays at or below the file's size, so the subtraction cannot wrap.
    if (file.size() - at < 4) return walk;
    last = file[at] & 0x80;
    const unsigned type = file[at] & 0x7F;
    const size_t size = size_t{file[at + 1]} << 16 | size_t{file[at + 2]} << 8 | file[at + 3];
    if (size > file.size() - at - 4) return walk;
    if ((block == 0) != (type == 0) || type == 127 || (block == 0 && size != 34)) return walk;
    if (block == 0) {
      const unsigned char* s = file.data() + at + 4;
      maxBlock = uint32_t{s[2]} << 8 | s[3];
      // The rate is 20 bits across three bytes: 0A C4 4x gives 0xA000 + 0xC40 + 4 = 44100.
      walk.streamRate = uint32_t{s[10]} << 12 | uint32_t{s[11]} << 4 | s[12] >> 4;
      bitsPerSample = ((s[12] & 1u) << 4 | s[13] >> 4) + 1;
      total = uint64_t{s[13] & 15u} << 32 | uint64_t{s[14]} << 24 | uint64_t{s[15]} << 16 |
              uint64_t{s[16]} << 8 | s[17];
    }
    at += 4 + size;
  }
  walk.metadataOk = true;
  walk.firstFrame = at;
  if (at == file.size()) {
    walk.complete = true;
    return walk;
  }
  Header h = ReadHeader(file, at);
  if (!h.ok) return walk;
  while (true) {
    const uint64_t bits = h.bits ? h.bits : (bitsPerSample ? bitsPerSample : 32);
    // An upper bound for the search. Each sample is given one bit more than its size, as a
    // difference channel needs: 4096 samples of 16 bits take 8704 bytes a channel, plus the
    // allowances.
    const uint64_t largest =
        h.length + 2 + 64 +
        uint64_t{h.channels} * ((uint64_t{h.blockSize} * (bits + 1) + 7) / 8 + 8);
    const size_t limit = static_cast<size_t>(std::min<uint64_t>(file.size(), at + largest));
    const uint64_t follows = h.variable ? h.number + h.blockSize : h.number + 1;
    size_t end = 0, failed = 0;
    Header next, failedNext;
    // The first header whose span has a CRC-16 of 0 ends the frame. Failing that, the first header
    // that carries the expected next number is kept, so a damaged frame does not stop the walk.
    for (size_t q = at + h.length + 2; q + 1 < limit + 1 && q < limit && end == 0; ++q) {
      if (q + 1 >= file.size()) break;
      Header candidate = ReadHeader(file, q);
      if (!candidate.ok || candidate.variable != h.variable) continue;
      if (Crc16(file.data() + at, q - at) == 0) {
        end = q;
        next = candidate;
      } else if (failed == 0 && candidate.number == follows) {
        failed = q;
        failedNext = candidate;
      }
    }
    bool holds = end != 0;
    if (end == 0 && failed != 0) {
      end = failed;
      next = failedNext;
    }
    // The last frame has no header after it. Without a matching CRC it still runs to the file's
    // end if the total is unknown or reached: frame 2 of 4096-sample blocks starts at 8192, and
    // 1808 more samples reach a total of 10000.
    if (end == 0 && limit == file.size() && file.size() >= at + h.length + 2) {
      holds = Crc16(file.data() + at, file.size() - at) == 0;
      const uint64_t firstSample = h.variable ? h.number : h.number * maxBlock;
      if (holds || total == 0 || firstSample + h.blockSize >= total) end = file.size();
    }
    if (end == 0) return walk;
    walk.frames.push_back({at, end - at, holds});
    if (end == file.size()) {
      walk.complete = true;
      return walk;
    }
    at = end;
    h = next;
  }
}

}  // namespace reference_flac
