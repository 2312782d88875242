#ifndef VANDRUSK_TESTS_DIALOGUE_IO_FILE_CHANNEL_FIXTURE_H_
#define VANDRUSK_TESTS_DIALOGUE_IO_FILE_CHANNEL_FIXTURE_H_

/// The fixture of the FileChannel tests, shared by the portable cases and the
/// POSIX-only ones (file_channel_posix_test.cpp).

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "dialogue/io/file_channel.h"
#include "dialogue/io/file_channel_testing.h"

namespace wavetest::channel {

class FileChannelTest : public ::testing::Test {
 protected:
  void SetUp() override { fileError = 0; }
  void TearDown() override {
    FileChannel::Close();
    FileChannel::FailReadsAfterForTesting(FileChannel::kNoReadFailure);
  }
  TempDir dir;
};

}  // namespace wavetest::channel

#endif  // VANDRUSK_TESTS_DIALOGUE_IO_FILE_CHANNEL_FIXTURE_H_
