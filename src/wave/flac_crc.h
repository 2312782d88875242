#ifndef VANDRUSK_WAVE_FLAC_CRC_H_
#define VANDRUSK_WAVE_FLAC_CRC_H_

/// The checksums of FLAC frames and the search for their sync code: the
/// two passes the frame walk makes over every byte of a stream, so each has
/// a wide form for the processors that have one (16, 64 or 256 bytes a
/// step), chosen when the program runs, and a portable one.

#include <cstddef>
#include <cstdint>

/// CRC-8 of FLAC frame headers: polynomial x^8 + x^2 + x + 1, initial 0.
uint8_t FlacCrc8(const unsigned char* data, size_t n, uint8_t crc = 0);

/// CRC-16 of FLAC frames: polynomial x^16 + x^15 + x^2 + 1, initial 0, not
/// reflected; continues from `crc`. On x86 processors with carry-less
/// multiplication the bytes are folded 16 (or, with AVX-512's, 256) at a
/// step; elsewhere sixteen table lookups take 16 bytes.
uint16_t FlacCrc16(const unsigned char* data, size_t n, uint16_t crc = 0);

/// The CRC-16 state `crc` after `count` more zero bytes, in a few dozen
/// steps whatever the count. The CRC is linear: a frame whose header bytes
/// change by D has the CRC-16 of its old bytes XOR that of D followed by
/// zeros for the rest of the frame.
uint16_t FlacCrc16Zeros(uint16_t crc, uint64_t count);

/// The first offset below `n - 1` where a frame's sync code starts (0xFF,
/// then 0xF8 or 0xF9); `n` when there is none.
size_t FindFlacSync(const unsigned char* data, size_t n);

/// The forms of FlacCrc16 and FindFlacSync: each processor runs the widest
/// it has. Named so that a test can hold every form it runs to the same
/// results.
enum class FlacWideForm {
  kPortable,  // tables and memchr
  kSse,       // 16 bytes a step (carry-less multiplication, SSSE3)
  kAvx512,    // 64 bytes to an instruction (AVX-512BW, VPCLMULQDQ)
};
bool FlacWideFormRuns(FlacWideForm form);
uint16_t FlacCrc16As(FlacWideForm form, const unsigned char* data, size_t n, uint16_t crc);
size_t FindFlacSyncAs(FlacWideForm form, const unsigned char* data, size_t n);

#endif  // VANDRUSK_WAVE_FLAC_CRC_H_
