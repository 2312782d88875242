// vandrusk-batch over real folders, the POSIX cases: symbolic links, a
// sparse RF64 file over 4 GiB, and a file left alone keeping its time.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "batch_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace wavebytes;

class BatchRunPosixTest : public BatchRun {};

TEST_F(BatchRunPosixTest, AnOutputFolderReachedThroughALinkIsStillTheInputsFolder) {
  const Bytes input = WaveBytes({.rate = 48000, .sampleBytes = 40});
  const std::string in = Folder("in");
  const std::string a = Put("in/a.wav", input);
  ASSERT_EQ(symlink(in.c_str(), dir.File("link").c_str()), 0);
  Folder("elsewhere");
  // A link elsewhere to the file that the output would replace.
  ASSERT_EQ(symlink(a.c_str(), dir.File("elsewhere/a.wav").c_str()), 0);

  struct Case {
    std::string folder;
    std::string file;
    std::string says;
  } const cases[] = {
      {dir.File("link"), a, "the output would be the input itself (" + dir.File("link") + " is its folder)"},
      {in, dir.File("link/a.wav"), "the output would be the input itself (" + in + " is its folder)"},
      {in, dir.File("elsewhere/a.wav"), "the output would be the input itself (" + in + "/a.wav)"},
  };
  for (const Case& c : cases) {
    const RunResult run = Run({"-r", "44100", "--force", "-o", c.folder, c.file});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "vandrusk-batch: " + c.file + ": " + c.says + "\n");
    EXPECT_EQ(ReadWholeFile(a), input);
  }
}

TEST_F(BatchRunPosixTest, AnRf64FileOver4GiBChangesInPlaceWithItsSizeFromDs64) {
  // 5 GiB of samples, as a sparse file: only the header holds blocks.
  constexpr uint64_t kSamples = 5ull << 30;
  const WaveFile wave = {.containerId = "RF64", .rate = 48000, .samples = Bytes{},
                         .ds64 = {.dataSize = kSamples}};
  const Bytes header = WaveBytes(wave);
  const std::string path = Put("long.wav", header);
  std::error_code error;
  fs::resize_file(path, header.size() + kSamples, error);
  ASSERT_FALSE(error) << error.message();

  RunResult run = Run({"--info", "--json", path});
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("\"data_bytes\":5368709120,\"frames\":1342177280,"), std::string::npos) << run.out;

  run = Run({"-r", "44100", "-i", path});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(fs::file_size(path), header.size() + kSamples);
  Bytes head(header.size());
  FILE* f = std::fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(std::fread(head.data(), 1, head.size(), f), head.size());
  std::fclose(f);
  EXPECT_EQ(head, WithRate(header, WaveOffsets(wave).fmtBody, 44100));
}

TEST_F(BatchRunPosixTest, AFileThatNeedsNoChangeIsNotWritten) {
  const std::string a = Put("a.wav", WaveBytes({.rate = 44100, .sampleBytes = 40}));
  // An old time, which any write would replace.
  const timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, a.c_str(), times, 0), 0);
  for (const auto& args : {std::vector<std::string>{"-r", "44100", "-i", a},
                           std::vector<std::string>{"-r", "8000", "--from", "48000", "-i", a},
                           std::vector<std::string>{"-r", "8000", "-n", "-i", a}}) {
    const RunResult run = Run(args);
    EXPECT_EQ(run.status, 0) << run.err;
    struct stat info;
    ASSERT_EQ(stat(a.c_str(), &info), 0);
    EXPECT_EQ(info.st_mtim.tv_sec, 1000000000);
  }
}

TEST_F(BatchRunPosixTest, ABaseNameAsLongAsTheSystemTakesStillGetsItsCopy) {
  // 255 bytes, the longest name ext4 and most others take: the temporary
  // name cannot be the base name with its prefix and suffix.
  const std::string base = std::string(251, 'n') + ".wav";
  const Bytes input = WaveBytes({.rate = 48000, .sampleBytes = 40});
  Folder("in");
  const std::string out = Folder("out");
  const std::string a = Put("in/" + base, input);
  const RunResult run = Run({"-r", "44100", "-o", out, a});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(ReadWholeFile(out + "/" + base), WithRate(input, 20, 44100));
  EXPECT_EQ(Snapshot().size(), 2u);
}

}  // namespace
