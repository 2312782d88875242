// Header cases that need an unprivileged user (POSIX).

#include <gtest/gtest.h>

#include "wave_header_fixture.h"
#include "wave_test_util.h"

namespace {

using wavetest::header::Start;
using wavetest::header::WaveHeaderTest;

// Mode 0600 shuts out nobody only when root owns the file, so this case counts on running as root.
// A child that could not run gives -1 or 125, which cannot pass for the expected 0.
TEST_F(WaveHeaderTest, UnreadableInputFailsTheTest) {
  WriteWholeFile(path, Start().Chunk("data", 0).b);
  wavetest::ChangeMode(path, 0600);
  EXPECT_EQ(wavetest::RunAsNobody([&] { return TestInputFile(path) ? 1 : 0; }), 0);
}

TEST_F(WaveHeaderTest, ReadOnlyInputIsReadNormally) {
  WriteWholeFile(path, Start().Chunk("data", 8).Fill(8, 3).b);
  wavetest::ChangeMode(path, 0644);
  // The child can report only through its exit status, so each step that fails has its own number.
  const int result = wavetest::RunAsNobody([&] {
    if (!TestInputFile(path)) return 1;
    const WaveHeaderFields f = ReadWaveHeader(path);
    if (CheckWaveHeader(f) != InputFault::kNoFault) return 2;
    return f.dataSize == 8 && f.nSamplesPerSec == 44100 ? 0 : 3;
  });
  EXPECT_EQ(result, 0);
}

}  // namespace
