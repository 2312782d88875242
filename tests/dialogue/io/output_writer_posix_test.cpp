// Writer cases that need POSIX itself: a file size limit standing in for a
// full disk, and an unprivileged user.

#include <signal.h>
#include <sys/resource.h>

#include <gtest/gtest.h>

#include "output_writer_fixture.h"
#include "support/child_process.h"
#include "support/wave_test_util.h"

namespace {

using wavebytes::CanonicalHeader;
using wavebytes::Concat;
using wavebytes::Pattern;
using wavetest::writer::Bytes;
using wavetest::writer::Header;
using wavetest::writer::OutputWriterTest;

TEST_F(OutputWriterTest, FailedWriteKeepsWhatWasWrittenAndIsNotTruncated) {
  WriteWholeFile(in, Concat(CanonicalHeader(2, 44100, 1000, 4), Pattern(1000)));
  const WaveHeaderFields fields = Fields(in);
  const Bytes old = Pattern(5000, 7);
  WriteWholeFile(out, old);
  // Writing beyond 100 bytes fails, as on a full disk.
  const int result = child::InChild([&] {
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{100, 100};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 2;
    return WriteOutputFile(in, out, fields, 8000) ? 1 : 0;
  });
  EXPECT_EQ(result, 0);
  const Bytes written = ReadWholeFile(out);
  ASSERT_EQ(written.size(), old.size());
  const Bytes expected = Concat(Header(2, 8000, 32000, 4, 1000), Pattern(1000));
  EXPECT_EQ(Bytes(written.begin(), written.begin() + 100),
            Bytes(expected.begin(), expected.begin() + 100));
  EXPECT_EQ(Bytes(written.begin() + 1044, written.end()), Bytes(old.begin() + 1044, old.end()));
}

TEST_F(OutputWriterTest, ReadOnlyOutputAsUnprivilegedUser) {
  SKIP_UNLESS_ROOT("a file of root's that nobody may only read");
  WriteWholeFile(in, Concat(CanonicalHeader(2, 44100, 16, 4), Pattern(16)));
  WriteWholeFile(out, {1, 2, 3});
  wavetest::ChangeMode(out, 0444);
  const int result =
      child::AsNobody([&] { return WriteOutputFile(in, out, Fields(in), 8000) ? 1 : 0; });
  EXPECT_EQ(result, 0);
  EXPECT_EQ(ReadWholeFile(out), (Bytes{1, 2, 3}));
}

TEST_F(OutputWriterTest, UnreadableInputAsUnprivilegedUserWritesNothing) {
  SKIP_UNLESS_ROOT("a file of root's that nobody may not read");
  WriteWholeFile(in, Concat(CanonicalHeader(2, 44100, 16, 4), Pattern(16)));
  const WaveHeaderFields fields = Fields(in);
  wavetest::ChangeMode(in, 0600);
  wavetest::ChangeMode(dir.path(), 0777);  // nobody may create the output
  const int result =
      child::AsNobody([&] { return WriteOutputFile(in, out, fields, 8000) ? 1 : 0; });
  EXPECT_EQ(result, 0);
  EXPECT_FALSE(FileExists(out));
}

}  // namespace
