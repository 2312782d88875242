#ifndef VANDRUSK_TESTS_DIALOGUE_IO_WAVE_HEADER_FIXTURE_H_
#define VANDRUSK_TESTS_DIALOGUE_IO_WAVE_HEADER_FIXTURE_H_

/// The fixture of the header tests, shared by the portable cases and the
/// POSIX-only ones (wave_header_posix_test.cpp).

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "support/wave_bytes.h"
#include "dialogue/io/file_channel.h"
#include "dialogue/io/wave_header.h"

namespace wavetest::header {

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

#endif  // VANDRUSK_TESTS_DIALOGUE_IO_WAVE_HEADER_FIXTURE_H_
