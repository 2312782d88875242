#ifndef VANDRUSK_TESTS_WAVE_WAVE_HEADER_FIXTURE_H_
#define VANDRUSK_TESTS_WAVE_WAVE_HEADER_FIXTURE_H_

/// The fixture of the header tests, shared by the portable cases and the
/// POSIX-only ones (wave_header_posix_test.cpp).

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "wave/file_channel.h"
#include "wave/wave_header.h"
#include "wave_test_util.h"

namespace wavetest::header {

// Bytes of a WAVE file put together field by field.
struct Bytes {
  std::vector<uint8_t> b;
  Bytes& Text(const char* text) { AppendText(b, text); return *this; }
  Bytes& U16(uint32_t v) { Append16(b, v); return *this; }
  Bytes& U32(uint32_t v) { Append32(b, v); return *this; }
  Bytes& Fill(size_t n, uint8_t v = 0) { b.insert(b.end(), n, v); return *this; }
  // A 16-byte fmt body.
  Bytes& Fmt(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t align, uint16_t bits) {
    return U16(tag).U16(channels).U32(rate).U32(rate * align).U16(align).U16(bits);
  }
  Bytes& Chunk(const char* id, uint32_t size) { return Text(id).U32(size); }
};

// RIFF header and the usual 16-byte fmt chunk of 16-bit stereo 44100 Hz.
inline Bytes Start() {
  Bytes w;
  w.Text("RIFF").U32(0).Text("WAVE").Chunk("fmt ", 16).Fmt(1, 2, 44100, 4, 16);
  return w;
}

class WaveHeaderTest : public ::testing::Test {
 protected:
  void SetUp() override { fileError = 0; }
  WaveHeaderFields Read(const std::vector<uint8_t>& bytes) {
    WriteWholeFile(path, bytes);
    return ReadWaveHeader(path);
  }
  TempDir dir;
  std::string path = dir.File("in.wav");
};

}  // namespace wavetest::header

#endif  // VANDRUSK_TESTS_WAVE_WAVE_HEADER_FIXTURE_H_
