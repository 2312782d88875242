// Header cases that need an unprivileged user (POSIX).

#include <gtest/gtest.h>

#include "support/child_process.h"
#include "wave_header_fixture.h"
#include "support/wave_test_util.h"

namespace {

using wavebytes::Bytes;
using wavebytes::WaveBytes;
using wavetest::header::WaveHeaderTest;

// Runs as root, because the check is made in a child that gives up root's rights; mode 0600 shuts
// that child out. Its result is 1 if the file is accepted, so 0 means refused.
TEST_F(WaveHeaderTest, UnreadableInputFailsTheTest) {
  SKIP_UNLESS_ROOT("a file of root's that nobody may not read");
  WriteWholeFile(path, WaveBytes({}));
  wavetest::ChangeMode(path, 0600);
  EXPECT_EQ(child::AsNobody([&] { return TestInputFile(path) ? 1 : 0; }), 0);
}

// Mode 0644 denies writing, so reading mustn't ask for it. Results 1, 2 and 3 tell the failing
// step.
TEST_F(WaveHeaderTest, ReadOnlyInputIsReadNormally) {
  SKIP_UNLESS_ROOT("a file of root's that nobody may only read");
  WriteWholeFile(path, WaveBytes({.samples = Bytes(8, 3)}));
  wavetest::ChangeMode(path, 0644);
  const int result = child::AsNobody([&] {
    if (!TestInputFile(path)) return 1;
    const WaveHeaderFields f = ReadWaveHeader(path);
    if (CheckWaveHeader(f) != InputFault::kNoFault) return 2;
    return f.dataSize == 8 && f.nSamplesPerSec == 44100 ? 0 : 3;
  });
  EXPECT_EQ(result, 0);
}

}  // namespace
