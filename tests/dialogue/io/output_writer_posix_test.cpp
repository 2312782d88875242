// Writer cases that need POSIX itself: a file size limit standing in for a
// full disk, and an unprivileged user.

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "output_writer_fixture.h"
#include "support/child_process.h"
#include "support/wave_test_util.h"

namespace {

using wavebytes::CanonicalHeader;
using wavebytes::Concat;
using wavebytes::Pattern;
using wavetest::writer::Bytes;
using wavetest::writer::FolderNames;
using wavetest::writer::Header;
using wavetest::writer::OutputWriterTest;

TEST_F(OutputWriterTest, FailedWriteLeavesAnExistingOutputAsItWas) {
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
  EXPECT_TRUE(ReadWholeFile(out) == old);
  EXPECT_EQ(FolderNames(dir), (std::vector<std::string>{"in.wav", "out.wav"}));
}

// What users rely on in an output that is replaced: its permissions and
// owner, and the links that lead to it. A hard-linked output is written in
// place, so that every name of it gets the new file.
TEST_F(OutputWriterTest, ReplacedOutputKeepsItsModeOwnerAndLinks) {
  SKIP_UNLESS_ROOT("an output owned by another user");
  WriteWholeFile(in, Concat(CanonicalHeader(2, 44100, 1000, 4), Pattern(1000)));
  const Bytes expected = Concat(Header(2, 8000, 32000, 4, 1000), Pattern(1000));
  const std::string target = dir.File("target.wav");
  const std::string link = dir.File("link.wav");
  const std::string second = dir.File("second.wav");
  struct Case {
    const char* label;
    std::string output;  // the name given to the writer
    std::string file;    // the name of the file it must write
  };
  for (const Case& c : {Case{"plain file", out, out}, Case{"symbolic link", link, target},
                        Case{"hard link", second, out}}) {
    SCOPED_TRACE(c.label);
    std::filesystem::remove(out);
    std::filesystem::remove(target);
    std::filesystem::remove(link);
    std::filesystem::remove(second);
    WriteWholeFile(c.file, Pattern(5000, 7));
    ASSERT_EQ(chmod(c.file.c_str(), 0640), 0);
    ASSERT_EQ(chown(c.file.c_str(), 65534, 65534), 0);
    if (c.output == link) std::filesystem::create_symlink("target.wav", link);
    if (c.output == second) {
      ASSERT_TRUE(wavetest::HardLink(out, second));
    }

    ASSERT_TRUE(WriteOutputFile(in, c.output, Fields(in), 8000));

    EXPECT_TRUE(ReadWholeFile(c.output) == expected);
    EXPECT_TRUE(ReadWholeFile(c.file) == expected);
    struct stat info;
    ASSERT_EQ(stat(c.file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(info.st_uid, 65534u);
    EXPECT_EQ(info.st_gid, 65534u);
    if (c.output == link) {
      EXPECT_TRUE(std::filesystem::is_symlink(link));
    }
  }
  EXPECT_EQ(FolderNames(dir), (std::vector<std::string>{"in.wav", "out.wav", "second.wav"}));
}

// An output the job cannot replace by a new file is written in place: one
// with a second name, one whose owner a new file cannot take, one in a
// folder that takes no new file. A failed write there leaves it empty, not
// holding a header that states samples it lacks.
TEST_F(OutputWriterTest, OutputWrittenInPlaceIsWholeOrEmpty) {
  SKIP_UNLESS_ROOT("files of root's that nobody may write");
  WriteWholeFile(in, Concat(CanonicalHeader(2, 44100, 1000, 4), Pattern(1000)));
  const WaveHeaderFields fields = Fields(in);
  const Bytes expected = Concat(Header(2, 8000, 32000, 4, 1000), Pattern(1000));
  const std::string second = dir.File("second.wav");
  struct Case {
    const char* label;
    unsigned folderMode;
    bool hardLink;
  };
  for (const Case& c : {Case{"hard link", 0777, true}, Case{"owner root", 0777, false},
                        Case{"closed folder", 0755, false}}) {
    for (const bool diskFull : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.label << (diskFull ? ", disk full" : ""));
      std::filesystem::remove(out);
      std::filesystem::remove(second);
      WriteWholeFile(out, Pattern(5000, 7));
      wavetest::ChangeMode(out, 0666);
      if (c.hardLink) {
        ASSERT_TRUE(wavetest::HardLink(out, second));
      }
      ASSERT_EQ(chmod(dir.path().c_str(), c.folderMode), 0);
      const int result = child::AsNobody([&] {
        signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{100, 100};
        if (diskFull && setrlimit(RLIMIT_FSIZE, &limit) != 0) return 2;
        return WriteOutputFile(in, out, fields, 8000) ? 1 : 0;
      });
      ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
      EXPECT_EQ(result, diskFull ? 0 : 1);
      EXPECT_TRUE(ReadWholeFile(out) == (diskFull ? Bytes{} : expected));
      struct stat info;
      ASSERT_EQ(stat(out.c_str(), &info), 0);
      EXPECT_EQ(info.st_uid, 0u);
      const std::vector<std::string> names =
          c.hardLink ? std::vector<std::string>{"in.wav", "out.wav", "second.wav"}
                     : std::vector<std::string>{"in.wav", "out.wav"};
      EXPECT_EQ(FolderNames(dir), names);
    }
  }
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
