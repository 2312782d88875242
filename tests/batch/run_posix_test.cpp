// vandrusk-batch over real folders, the POSIX cases: symbolic links, a
// sparse RF64 file over 4 GiB, a file left alone keeping its time, folders
// that nobody may read, and names that are bytes.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "batch_fixture.h"
#include "support/child_process.h"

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
      {dir.File("link"), a,
       "the output would be the input itself (" + dir.File("link") + " is its folder)"},
      {in, dir.File("link/a.wav"),
       "the output would be the input itself (" + in + " is its folder)"},
      {in, dir.File("elsewhere/a.wav"), "the output would be the input itself (" + in + "/a.wav)"},
  };
  for (const Case& c : cases) {
    const RunResult run = Run({"-r", "44100", "--force", "-o", c.folder, c.file});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "vandrusk-batch: " + c.file + ": " + c.says + "\n");
    EXPECT_EQ(ReadWholeFile(a), input);
  }
}

// The output folder holds a link to one of its own sub-folders (out/b ->
// a): src/a/x.wav and src/b/x.wav both end in out/a/x.wav. Three fillers
// between them put them on two jobs; with -j 2 the first is held with its
// copy made until the second has ended or waits for it. The second is
// refused at any -j, with --force or not, as one job would: where the link
// points at nothing yet, no key can tell the two apart before out/a is
// made, and the check at the rename, made in the FILEs' order, refuses the
// second even though its copy was made first.
TEST_F(BatchRunPosixTest, TwoOutputsThroughALinkToOneFolderAreWrittenOnce) {
  const Bytes first = WaveBytes({.rate = 48000, .sampleBytes = 40});
  const Bytes second = WaveBytes({.channels = 1, .rate = 48000, .sampleBytes = 40});
  const Bytes filler = WaveBytes({.rate = 48000, .sampleBytes = 8});
  for (const bool made : {true, false}) {
    for (const bool many : {false, true}) {
      for (const bool force : {false, true}) {
        SCOPED_TRACE(std::string(made ? "out/a made" : "out/a missing") +
                     (many ? " -j 2" : " -j 1") + (force ? " --force" : ""));
        std::error_code error;
        for (const char* folder : {"src", "out"}) fs::remove_all(dir.File(folder), error);
        const std::string src = Folder("src");
        const std::string out = Folder("out");
        if (made) Folder("out/a");
        ASSERT_EQ(symlink("a", dir.File("out/b").c_str()), 0);
        for (const char* folder : {"src/a", "src/a0", "src/b"}) Folder(folder);
        const std::string a = Put("src/a/x.wav", first);
        for (const char* name : {"src/a0/1.wav", "src/a0/2.wav", "src/a0/3.wav"}) Put(name, filler);
        const std::string b = Put("src/b/x.wav", second);
        std::vector<std::string> args = {"-r", "44100", "-j", many ? "2" : "1",
                                         "-R", "-o",    out,  src};
        if (force) args.push_back("--force");
        CopyHold hold(a, b);
        const RunResult run = Run(args, many ? hold.Settings() : BatchSettings{});
        EXPECT_FALSE(hold.gaveUp());
        const std::string& winner = a;
        const std::string& loser = b;
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.out.find("changed  " + winner + "  48000 -> 44100 Hz\n"), std::string::npos)
            << run.out;
        EXPECT_EQ(run.out.substr(run.out.rfind('\n', run.out.size() - 2) + 1), Summary(4, 0, 0, 1));
        EXPECT_EQ(run.err, "vandrusk-batch: " + loser + ": " + out +
                               "/b/x.wav is already the output of another FILE in this run\n");
        EXPECT_EQ(ReadWholeFile(out + "/a/x.wav"), WithRate(first, 20, 44100));
        size_t entries = 0;
        for (auto it = fs::directory_iterator(out + "/a"); it != fs::directory_iterator(); ++it)
          ++entries;
        EXPECT_EQ(entries, 1u);  // no temporary file stays
      }
    }
  }
}

TEST_F(BatchRunPosixTest, AnRf64FileOver4GiBChangesInPlaceWithItsSizeFromDs64) {
  // 5 GiB of samples, as a sparse file: only the header holds blocks.
  constexpr uint64_t kSamples = 5ull << 30;
  const WaveFile wave = {
      .containerId = "RF64", .rate = 48000, .samples = Bytes{}, .ds64 = {.dataSize = kSamples}};
  const Bytes header = WaveBytes(wave);
  const std::string path = Put("long.wav", header);
  std::error_code error;
  fs::resize_file(path, header.size() + kSamples, error);
  ASSERT_FALSE(error) << error.message();

  RunResult run = Run({"--info", "--json", path});
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("\"data_bytes\":5368709120,\"frames\":1342177280,"), std::string::npos)
      << run.out;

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

TEST_F(BatchRunPosixTest, AWalkTakesLinksToFilesAndNotLinksToFolders) {
  const Bytes input = WaveBytes({.rate = 48000, .sampleBytes = 40});
  Folder("elsewhere");
  Folder("tree");
  const std::string real = Put("elsewhere/real.wav", input);
  Put("tree/b.wav", input);
  ASSERT_EQ(symlink(dir.File("elsewhere").c_str(), dir.File("tree/a-folder.wav").c_str()), 0);
  ASSERT_EQ(symlink(dir.File("elsewhere").c_str(), dir.File("tree/folder").c_str()), 0);
  ASSERT_EQ(symlink(real.c_str(), dir.File("tree/c.wav").c_str()), 0);
  const std::string tree = dir.File("tree");
  const RunResult run = Run({"-r", "8000", "-n", "-R", "-i", tree});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "would change  " + tree + "/b.wav  48000 -> 8000 Hz\n" + "would change  " +
                         tree + "/c.wav  48000 -> 8000 Hz\n" + Summary(2, 0, 0, 0));
}

TEST_F(BatchRunPosixTest, AFolderNobodyMayReadFailsAndTheWalkGoesOn) {
  SKIP_UNLESS_ROOT("a folder that its reader may not list");
  const Bytes input = WaveBytes({.rate = 48000, .sampleBytes = 40});
  Folder("tree/locked");
  Folder("tree/open");
  const std::string a = Put("tree/a.wav", input);
  const std::string hidden = Put("tree/locked/x.wav", input);
  const std::string z = Put("tree/open/z.wav", input);
  for (const std::string& file : {a, hidden, z}) ASSERT_EQ(chmod(file.c_str(), 0666), 0);
  for (const char* folder : {"", "tree", "tree/open"})
    ASSERT_EQ(chmod(dir.File(folder).c_str(), 0777), 0);
  ASSERT_EQ(chmod(dir.File("tree/locked").c_str(), 0700), 0);  // root's alone

  const std::string tree = dir.File("tree");
  const int status = child::AsNobody([&] {
    CapturedOutput output;
    const int code = RunBatch({"-r", "8000", "-R", "-i", tree}, output);
    WriteWholeFile(dir.File("out.txt"), Bytes(output.out.begin(), output.out.end()));
    WriteWholeFile(dir.File("err.txt"), Bytes(output.err.begin(), output.err.end()));
    return code;
  });
  EXPECT_EQ(status, 1);
  const Bytes out = ReadWholeFile(dir.File("out.txt")), err = ReadWholeFile(dir.File("err.txt"));
  EXPECT_EQ(std::string(out.begin(), out.end()), "changed  " + a + "  48000 -> 8000 Hz\nchanged  " +
                                                     z + "  48000 -> 8000 Hz\n" +
                                                     Summary(2, 0, 0, 1));
  EXPECT_EQ(std::string(err.begin(), err.end()),
            "vandrusk-batch: " + tree + "/locked: the folder cannot be read: Permission denied\n");
  EXPECT_EQ(ReadWholeFile(hidden), input);
}

TEST_F(BatchRunPosixTest, NamesFromANulListAreBytes) {
  const Bytes input = WaveBytes({.rate = 48000, .sampleBytes = 40});
  const std::vector<std::string> names = {dir.File("new\nline.wav"), dir.File("bytes\xff\xfe.wav"),
                                          dir.File(" leading and trailing .wav ")};
  // Shown as ls shows them: each name on one line of its own.
  const std::vector<std::string> shown = {"'" + dir.File("new'$'\\n''line.wav'"),
                                          "'" + dir.File("bytes'$'\\377\\376''.wav'"),
                                          "'" + dir.File(" leading and trailing .wav '")};
  std::string list, lines;
  for (size_t i = 0; i < names.size(); ++i) {
    Put(names[i].substr(dir.path().size() + 1), input);
    list += names[i] + '\0';
    lines += "changed  " + shown[i] + "  48000 -> 8000 Hz\n";
  }
  const RunResult run =
      RunWithInput({"-r", "8000", "-i", "-j", "3", "--files-from", "-", "--null"}, list);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, lines + Summary(3, 0, 0, 0));
  for (const std::string& name : names) EXPECT_EQ(ReadWholeFile(name), WithRate(input, 20, 8000));
}

TEST_F(BatchRunPosixTest, AListMayBeAPipeWhoseNamesComeLater) {
  const std::string a = Put("a.wav", WaveBytes({.rate = 48000, .sampleBytes = 40}));
  const std::string fifo = dir.File("names");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // The writer opens the pipe once the run has it open, and writes only
  // after a while; it gives up when the run ended first, which is the fault.
  std::atomic<bool> runEnded{false};
  std::thread writer([&] {
    int fd = -1;
    while (fd < 0 && !runEnded) {
      fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd < 0) usleep(5000);
    }
    if (fd < 0) return;
    usleep(200000);
    const std::string names = a + "\n";
    EXPECT_EQ(write(fd, names.data(), names.size()), static_cast<ssize_t>(names.size()));
    close(fd);
  });
  const RunResult run = Run({"--info", "--json", "--files-from", fifo});
  runEnded = true;
  writer.join();
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out.rfind("{\"file\":\"" + a + "\",\"ok\":true", 0), 0u) << run.out;
}
}  // namespace
