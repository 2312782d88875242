#ifndef VANDRUSK_TESTS_DIALOGUE_IO_OUTPUT_WRITER_FIXTURE_H_
#define VANDRUSK_TESTS_DIALOGUE_IO_OUTPUT_WRITER_FIXTURE_H_

/// The fixture of the writer tests, shared by the portable cases and the
/// POSIX-only ones (output_writer_posix_test.cpp).

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/dialogue_header.h"
#include "support/temp_dir.h"
#include "support/wave_bytes.h"
#include "dialogue/io/file_channel.h"
#include "dialogue/io/file_channel_testing.h"
#include "dialogue/io/output_writer.h"
#include "dialogue/io/sample_memory.h"

namespace wavetest::writer {

using wavebytes::Bytes;

// The 44-byte header the writer must produce, every field given.
inline Bytes Header(uint16_t channels, uint32_t rate, uint32_t byteRate, uint16_t align,
                    uint32_t dataSize) {
  return wavebytes::WaveBytes({.riffSize = dataSize + 36,
                               .channels = channels,
                               .rate = rate,
                               .byteRate = byteRate,
                               .blockAlign = align,
                               .dataSize = dataSize,
                               .sampleBytes = 0});
}

// The names in `dir`, sorted: what a job left beside its output.
inline std::vector<std::string> FolderNames(const TempDir& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class OutputWriterTest : public ::testing::Test {
 protected:
  void SetUp() override { fileError = 0; }
  void TearDown() override {
    SetSampleMemoryLimitForTesting(0);
    FileChannel::FailReadsAfterForTesting(FileChannel::kNoReadFailure);
  }

  static WaveHeaderFields Fields(const std::string& name) { return ReadAsTheDialogue(name); }
  // Writes `input` to in.wav and converts it into `output`.
  bool Convert(const Bytes& input, int32_t rate, const std::string& output) {
    WriteWholeFile(in, input);
    return WriteOutputFile(in, output, Fields(in), rate);
  }

  TempDir dir;
  std::string in = dir.File("in.wav");
  std::string out = dir.File("out.wav");
};

}  // namespace wavetest::writer

#endif  // VANDRUSK_TESTS_DIALOGUE_IO_OUTPUT_WRITER_FIXTURE_H_
