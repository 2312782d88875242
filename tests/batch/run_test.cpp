// vandrusk-batch over real folders, in-process: what each FILE becomes, what
// is printed, and what is left alone.

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "batch_fixture.h"
#include "batch/inputs.h"
#include "batch/paths.h"

namespace {

namespace fs = std::filesystem;
using namespace wavebytes;

// A JSON string's body: the name with its backslashes (Windows) escaped.
std::string Json(const std::string& text) {
  // Escapes only the backslash and the quote, which is enough for paths the tests make up
  // themselves. A name with control characters or bytes outside UTF-8 would need the fuller
  // escaping that InfoJson does.
  std::string escaped;
  for (const char ch : text) {
    if (ch == '\\' || ch == '"') escaped += '\\';
    escaped += ch;
  }
  return escaped;
}

// A file for the layout test: the name becomes the file's base name and the trace in its printed
// line, and the wave is what WaveBytes turns into bytes.
struct Layout {
  const char* name;
  WaveFile wave;
};

// Files as recorders, DAWs and converters leave them, all declaring 48000 Hz.
std::vector<Layout> Layouts() {
  // The entries differ in where the fmt body lies and how a reader gets to it: chunks before it,
  // the data before it, or an odd chunk with no pad byte, after which the next chunk starts at an
  // odd offset. Designated initialisers must follow the order of WaveFile's members, hence
  // chunksBeforeFmt ahead of rate. Adding an entry means raising the count 14 in
  // EveryLayoutChangesExactlyTheEightRateBytes.
  return {
      {"canonical", {.rate = 48000, .sampleBytes = 400}},
      {"list-before-data",
       {.rate = 48000, .chunksBeforeData = {PatternChunk("LIST", 26)}, .sampleBytes = 400}},
      {"list-after-data",
       {.rate = 48000, .sampleBytes = 400, .chunksAfterData = {PatternChunk("LIST", 34, 2)}}},
      {"bext-ixml-cue",
       {.chunksBeforeFmt = {PatternChunk("bext", 602, 3)},
        .rate = 48000,
        .chunksBeforeData = {PatternChunk("iXML", 123, 4)},
        .sampleBytes = 800,
        .chunksAfterData = {PatternChunk("cue ", 28, 5)}}},
      {"junk",
       {.chunksBeforeFmt = {PatternChunk("JUNK", 28, 6)}, .rate = 48000, .sampleBytes = 400}},
      {"odd-chunk-without-pad",
       {.rate = 48000,
        .chunksBeforeData = {{.id = "note", .body = Pattern(7, 7), .pad = false}},
        .sampleBytes = 400}},
      {"odd-data-without-pad",
       {.channels = 1,
        .rate = 48000,
        .bits = 8,
        .sampleBytes = 401,
        .dataPad = false,
        .chunksAfterData = {PatternChunk("LIST", 12, 8)}}},
      {"fmt-18", {.rate = 48000, .fmtSize = 18, .sampleBytes = 400}},
      {"extensible-24-bit-6-channel",
       {.formatTag = kExtensible,
        .channels = 6,
        .rate = 48000,
        .bits = 24,
        .channelMask = 0x3F,
        .subFormat = SubFormat(kPcm),
        .sampleBytes = 18 * 40}},
      {"float-32-bit", {.formatTag = kFloat, .rate = 48000, .bits = 32, .sampleBytes = 800}},
      {"extensible-float",
       {.formatTag = kExtensible,
        .rate = 48000,
        .bits = 32,
        .subFormat = SubFormat(kFloat),
        .sampleBytes = 800}},
      {"fmt-after-data", {.dataBeforeFmt = true, .rate = 48000, .sampleBytes = 400}},
      {"rf64", {.containerId = "RF64", .rate = 48000, .sampleBytes = 400}},
      {"bw64", {.containerId = "BW64", .rate = 48000, .sampleBytes = 400}},
  };
}

// Carries the tests that spell out their own options instead of running once for each Mode.
class BatchRunTest : public BatchRun {};

// The two ways a run writes, for the behaviours they share: one test over
// both.
enum class Mode { kInPlace, kIntoAFolder };

// Runs each test body once for each Mode. A test takes its options from ModeArgs and asks Changed
// where the result should be, so that most expectations can be written once for both ways of
// writing.
class ModeTest : public BatchRun, public ::testing::WithParamInterface<Mode> {
 protected:
  bool InPlace() const { return GetParam() == Mode::kInPlace; }

  // The mode's options; into a folder, the folder `out` under the test's
  // folder, made here.
  std::vector<std::string> ModeArgs(const std::string& out = "out") {
    // In place, the argument is ignored and no folder is made. Otherwise the folder has to exist
    // before the run, because a missing output folder is a usage error.
    if (InPlace()) return {"--in-place"};
    return {"--output-dir", Folder(out)};
  }

  // Where the change of the file `input` (a name under the test's folder,
  // as in its snapshots) lands: the file itself, or its copy in `out`.
  std::string Changed(const std::string& input, const std::string& out = "out") const {
    // Only the base name is kept, as for a FILE named directly: "in/a.wav" becomes "out/a.wav". A
    // name with no slash is kept whole, since npos + 1 is 0. Files found by a folder walk keep
    // their sub-folders and do not fit this rule.
    return InPlace() ? input : out + "/" + input.substr(input.rfind('/') + 1);
  }
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter, so it has to stay
// in the namespace of Mode.
void PrintTo(Mode mode, std::ostream* os) {
  *os << (mode == Mode::kInPlace ? "in place" : "into a folder");
}

// The name becomes part of the test's name, where GoogleTest takes only letters, digits and
// underscores. PrintTo's wording with its spaces would not do.
std::string ModeName(const ::testing::TestParamInfo<Mode>& info) {
  return info.param == Mode::kInPlace ? "InPlace" : "IntoAFolder";
}

// The empty first argument leaves out the instantiation prefix, so a test is called
// ModeTest.Name/InPlace.
INSTANTIATE_TEST_SUITE_P(, ModeTest, ::testing::Values(Mode::kInPlace, Mode::kIntoAFolder),
                         ModeName);

TEST_P(ModeTest, EveryLayoutChangesExactlyTheEightRateBytes) {
  Folder("in");
  std::vector<std::string> args = {"--rate", "44100"};
  const std::vector<std::string> mode = ModeArgs();
  args.insert(args.end(), mode.begin(), mode.end());
  std::string lines;
  FolderSnapshot expected;
  for (const Layout& layout : Layouts()) {
    const std::string name = std::string("in/") + layout.name + ".wav";
    const Bytes input = WaveBytes(layout.wave);
    args.push_back(Put(name, input));
    lines += "changed  " + args.back() + "  48000 -> 44100 Hz\n";
    // The order of these two assignments matters. In place both use the same key, and the changed
    // bytes must overwrite the input; into a folder the keys differ and the input stays expected
    // as it was.
    expected[name] = input;
    // The offset comes from the layout, because chunks or data ahead of fmt move its body. Other
    // tests pass 20: 12 bytes of RIFF header and 8 of chunk header.
    expected[Changed(name)] = WithRate(input, WaveOffsets(layout.wave).fmtBody, 44100);
  }
  const RunResult run = Run(args);
  EXPECT_EQ(run.status, 0) << run.err;
  // Summary takes its counts in the order changed, unchanged, skipped, failed. The files were
  // named in the order of the layouts, so the lines must follow it.
  EXPECT_EQ(run.out, lines + Summary(14, 0, 0, 0));
  EXPECT_EQ(run.err, "");
  // The inputs as they were (in place: changed), the copies changed, and
  // nothing else: no temporary file is left.
  EXPECT_EQ(Differences(expected, Snapshot()), "");
}

// --from picks the files by their rate: the others are skipped, neither
// changed nor copied. A file at the new rate already is unchanged (into a
// folder: copied as it is), with --from or without.
TEST_P(ModeTest, FromSkipsOtherRatesAndTheNewRateIsUnchanged) {
  const Bytes r48 = WaveBytes({.rate = 48000, .sampleBytes = 40});
  const Bytes r44 = WaveBytes({.rate = 44100, .sampleBytes = 40});
  const Bytes r32 = WaveBytes({.rate = 32000, .sampleBytes = 40});
  Folder("in");
  const std::string a = Put("in/a.wav", r48), b = Put("in/b.wav", r44), c = Put("in/c.wav", r32);
  std::vector<std::string> args = {"-r", "44100", "--from", "48000"};
  const std::vector<std::string> mode = ModeArgs();
  args.insert(args.end(), mode.begin(), mode.end());
  args.insert(args.end(), {a, b, c});
  // Taken before the run, so that one changed entry is all that has to be added. An output for b
  // or c, which are skipped, would show up as a difference.
  FolderSnapshot expected = Snapshot();
  RunResult run = Run(args);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "changed  " + a + "  48000 -> 44100 Hz\n" +  //
                         "skipped  " + b + "  44100 Hz, not 48000 Hz\n" + "skipped  " + c +
                         "  32000 Hz, not 48000 Hz\n" + Summary(1, 0, 2, 0));
  expected[Changed("in/a.wav")] = WithRate(r48, 20, 44100);
  EXPECT_EQ(Differences(expected, Snapshot()), "");

  // The file just changed, and b.
  const std::string changed = dir.File(Changed("in/a.wav"));
  // Gives each pass a new output folder. In a shared one the second pass would meet the copies of
  // the first and fail for want of --force.
  int round = 0;
  for (const auto& from :
       {std::vector<std::string>{}, std::vector<std::string>{"--from", "44100"}}) {
    SCOPED_TRACE(from.empty() ? "without --from" : "with --from");
    const std::string out = "again" + std::to_string(round++);
    args = {"-r", "44100"};
    args.insert(args.end(), from.begin(), from.end());
    const std::vector<std::string> again = ModeArgs(out);
    args.insert(args.end(), again.begin(), again.end());
    args.insert(args.end(), {changed, b});
    // The files already stand at 44100 by now, so in place this snapshot is also the expected end.
    // Into a folder the two plain copies are added below.
    expected = Snapshot();
    run = Run(args);
    EXPECT_EQ(run.status, 0);
    // Both passes expect the same text. With --from 44100 the files are picked and then need no
    // change, which is reported as unchanged and not as skipped.
    EXPECT_EQ(run.out, "unchanged  " + changed + "  44100 Hz\nunchanged  " + b + "  44100 Hz\n" +
                           Summary(0, 2, 0, 0));
    if (!InPlace()) {
      expected[out + "/a.wav"] = WithRate(r48, 20, 44100);
      expected[out + "/b.wav"] = r44;
    }
    EXPECT_EQ(Differences(expected, Snapshot()), "");
  }
}

TEST_P(ModeTest, DryRunSaysWhatWouldHappenAndWritesNothing) {
  Folder("in");
  const std::string a = Put("in/a.wav", WaveBytes({.rate = 48000, .sampleBytes = 40}));
  const std::string b = Put("in/b.wav", WaveBytes({.rate = 44100, .sampleBytes = 40}));
  const std::string c = Put("in/c.wav", WaveBytes({.rate = 32000, .sampleBytes = 40}));
  // A format without a known byte rate rule, so the failure comes from reading the file and is
  // found without writing anything.
  const std::string bad = Put("in/bad.wav", WaveBytes({.formatTag = 0x0092}));
  const std::vector<std::string> mode = ModeArgs();
  const auto before = Snapshot();
  std::vector<std::string> args = {"-n", "-r", "44100", "--from", "48000"};
  args.insert(args.end(), mode.begin(), mode.end());
  // b is left out here because --from 48000 would skip it. It gets a run of its own below, without
  // --from, to be reported as unchanged.
  for (const auto& f : {a, c, bad}) args.push_back(f);
  RunResult run = Run(args);
  // A FILE that would fail fails.
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "would change  " + a + "  48000 -> 44100 Hz\nskipped  " + c +
                         "  32000 Hz, not 48000 Hz\n" + Summary(1, 0, 1, 1));
  EXPECT_EQ(run.err,
            "vandrusk-batch: " + bad + ": unsupported format 0x0092: no known byte rate rule\n");
  args = {"-n", "-r", "44100"};
  args.insert(args.end(), mode.begin(), mode.end());
  args.push_back(b);
  run = Run(args);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "unchanged  " + b + "  44100 Hz\n" + Summary(0, 1, 0, 0));
  // One comparison covers both dry runs: inputs, output folder and temporary files are as they
  // were before the first.
  EXPECT_EQ(Snapshot(), before);
}

TEST_F(BatchRunTest, RefusedFilesAreLeftAloneAndNamed) {
  // A valid RIFF frame with a data chunk and no fmt, built by hand. The RIFF size counts what
  // follows it: 4 for "WAVE", 8 for the data chunk's header and 4 for its body.
  Bytes noFmt;
  PutText(noFmt, "RIFF");
  Put32(noFmt, 4 + 8 + 4);
  PutText(noFmt, "WAVEdata");
  Put32(noFmt, 4);
  PutText(noFmt, "abcd");
  // Each row pairs a file's bytes with the reason expected for it. The cuts are placed on purpose:
  // keepBytes 30 ends inside the fmt body, which starts at 20 and has 16 bytes, and the AIFF slice
  // keeps 12 of the 18 bytes of COMM. The W64 slice ends 8 bytes into the first chunk's 16-byte
  // GUID, after a header of 40, so no chunk is found at all.
  struct Refusal {
    std::string name;
    Bytes bytes;
    std::string reason;
  } const refusals[] = {
      {"text.wav", Bytes{'n', 'o', 't', ' ', 'a', ' ', 'w', 'a', 'v', 'e', '\n'},
       "not a WAVE, AIFF, CAF, FLAC or Ogg file"},
      {"empty.wav", {}, "not a WAVE, AIFF, CAF, FLAC or Ogg file"},
      {"avi.wav", WaveBytes({.formType = "AVI "}), "not a WAVE, AIFF, CAF, FLAC or Ogg file"},
      {"no-fmt.wav", noFmt, "no fmt chunk"},
      {"fmt-14.wav", WaveBytes({.fmtSize = 14}), "fmt chunk shorter than 16 bytes"},
      {"fmt-cut.wav", WaveBytes({.keepBytes = 30}), "fmt chunk cut off by the end of the file"},
      {"extensible-30.wav", WaveBytes({.formatTag = kExtensible, .fmtSize = 30}),
       "EXTENSIBLE fmt chunk shorter than 40 bytes"},
      {"mpeg.wav", WaveBytes({.formatTag = 0x0050, .fmtSize = 30}),
       "unsupported format 0x0050 (MPEG audio): the data states its own rate"},
      {"extensible-adpcm.wav",
       WaveBytes({.formatTag = kExtensible, .subFormat = SubFormat(0x0055)}),
       "unsupported format 0xFFFE (sub-format 0x0055 (MPEG audio)): the data states its own rate"},
      // 65535 x 100000 does not fit in nAvgBytesPerSec.
      {"wide-block.wav", WaveBytes({.blockAlign = 65535}),
       "the new byte rate 6553500000 (block align 65535 x 100000 Hz) does not fit in 32 bits"},
      // The new containers: cut, looping, and stating no usable rate.
      {"comm-cut.aiff",
       Slice(AiffBytes("AIFF", {{"COMM", CommBody(1, 4, 16, Extended(48000))},
                                {"SSND", SsndBody(Bytes(8))}}),
             0, 12 + 8 + 12),
       "COMM chunk cut off by the end of the file"},
      {"nan.caf",
       CafBytes({{"desc", DescBody(std::nan(""), "lpcm", 0, 2, 1, 1, 16)},
                 {"data", CafDataBody(Bytes(8))}}),
       "desc states no usable rate (zero, negative, infinite or not a number)"},
      {"zero.aifc",
       AiffBytes("AIFC",
                 {{"COMM", CommBody(1, 4, 16, Extended(0), "NONE")}, {"SSND", SsndBody(Bytes(8))}}),
       "COMM states no usable rate (zero, negative, infinite or not a number)"},
      {"guid-cut.w64", Slice(W64Bytes({{"fmt ", FmtBody({})}, {"data", Bytes(8)}}), 0, 48),
       "no fmt chunk"},
      {"loop.w64", W64Bytes({{"junk", {}, 0}, {"fmt ", FmtBody({})}, {"data", Bytes(8)}}),
       "no fmt chunk (the walk ended: chunk at offset 40 states a size smaller than its header)"},
  };
  std::vector<std::string> files;
  std::string errors;
  for (const Refusal& r : refusals) {
    files.push_back(Put(r.name, r.bytes));
    errors += "vandrusk-batch: " + files.back() + ": " + r.reason + "\n";
  }
  // The name ends in .wav, so only what stands on the disk can tell it from an audio file.
  Folder("folder.wav");
  files.push_back(dir.File("folder.wav"));
  errors += "vandrusk-batch: " + files.back() + ": is a folder\n";
  files.push_back(dir.File("missing.wav"));
  errors += "vandrusk-batch: " + files.back() + ": no such file\n";
  // Counts the folder and the missing file along with the refused contents, since each of them is
  // one failure in the summary.
  const int count = static_cast<int>(files.size());

  const std::string out = Folder("out");
  const auto before = Snapshot();
  // Real and dry runs in both ways of writing must give the same reasons. --force in the last one
  // must not get a file past its refusal.
  const std::vector<std::vector<std::string>> modes = {{"--in-place"},
                                                       {"--output-dir", out},
                                                       {"--in-place", "--dry-run"},
                                                       {"-o", out, "-n", "--force"}};
  for (const auto& mode : modes) {
    // The rate matters to wide-block.wav. At 44100 its byte rate would be 65535 * 44100 =
    // 2890093500, which still fits in 32 bits, and the file would be changed instead of refused.
    std::vector<std::string> args = {"--rate", "100000"};
    args.insert(args.end(), mode.begin(), mode.end());
    args.insert(args.end(), files.begin(), files.end());
    const RunResult run = Run(args);
    SCOPED_TRACE(mode[0] + (mode.size() > 2 ? " " + mode[2] : ""));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, Summary(0, 0, 0, count));
    EXPECT_EQ(run.err, errors);
    EXPECT_EQ(Snapshot(), before);
  }
}

TEST_F(BatchRunTest, AnExistingOutputNeedsForceAndAFolderIsNeverReplaced) {
  const Bytes input = WaveBytes({.rate = 48000, .sampleBytes = 40});
  const std::string in = Folder("in"), out = Folder("out");
  const std::string a = Put("in/a.wav", input);
  const Bytes old = {'o', 'l', 'd'};
  Put("out/a.wav", old);

  // The first of three runs into one folder, each building on the last: refused for the old file,
  // allowed by --force, then stopped by a folder that --force does not replace.
  RunResult run = Run({"-r", "44100", "-o", out, a});
  EXPECT_EQ(run.status, 1);
  // The message holds the path as the program joins it, so JoinName supplies the separator. The
  // plain "/" elsewhere only opens files.
  EXPECT_EQ(run.err, "vandrusk-batch: " + a + ": " + JoinName(out, "a.wav") +
                         " exists (--force replaces it)\n");
  EXPECT_EQ(ReadWholeFile(out + "/a.wav"), old);

  run = Run({"-r", "44100", "-o", out, "--force", a});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(ReadWholeFile(out + "/a.wav"), WithRate(input, 20, 44100));

  const std::string b = Put("in/b.wav", input);
  Folder("out/b.wav");
  run = Run({"-r", "44100", "-o", out, "--force", b});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "vandrusk-batch: " + b + ": " + JoinName(out, "b.wav") + " is a folder\n");
  EXPECT_TRUE(fs::is_directory(out + "/b.wav"));
  // The snapshot holds files and not folders, so the empty folder out/b.wav does not count. A
  // temporary file left by the refused run would make it four.
  EXPECT_EQ(Snapshot().size(), 3u);  // in/a.wav, in/b.wav, out/a.wav
}

TEST_F(BatchRunTest, TheSecondFileOfABaseNameFailsWithForceOrNot) {
  const Bytes first = WaveBytes({.rate = 48000, .sampleBytes = 40});
  // One channel instead of two makes the bytes differ from the first file's, so the final
  // comparison can tell whose copy the output is.
  const Bytes second = WaveBytes({.channels = 1, .rate = 48000, .sampleBytes = 40});
  Folder("one");
  Folder("two");
  const std::string out = Folder("out");
  const std::string a = Put("one/take.wav", first), b = Put("two/take.wav", second);
  for (const bool force : {false, true}) {
    // Clears the copy left by the previous round, so that the output found afterwards comes from
    // this run. In the first round there is nothing to remove, which is no error.
    fs::remove(out + "/take.wav");
    std::vector<std::string> args = {"-r", "44100", "-o", out, a, b};
    if (force) args.push_back("--force");
    const RunResult run = Run(args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "changed  " + a + "  48000 -> 44100 Hz\n" + Summary(1, 0, 0, 1));
    // The second file fails for the name taken within the run and not for an existing file, and so
    // --force does not help it either.
    EXPECT_EQ(run.err, "vandrusk-batch: " + b + ": " + JoinName(out, "take.wav") +
                           " is already the output of another FILE in this run\n");
    EXPECT_EQ(ReadWholeFile(out + "/take.wav"), WithRate(first, 20, 44100));
  }
}

// Names of the program (UTF-8 on Windows) written and read back.
void PutName(const std::string& name, const Bytes& bytes) {
  // Goes through FsPath because the names here hold letters outside ASCII, which a plain narrow
  // path would not carry on every platform.
  std::ofstream out(FsPath(name), std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// A file that cannot be opened reads as empty, so a missing output shows up as a failed comparison
// and not as an exception.
Bytes ReadName(const std::string& name) {
  std::ifstream in(FsPath(name), std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Two FILEs whose output names differ but name one file (letter case aside
// where the file system compares names so: é and É as well as T and t),
// with three fillers between them so that two jobs take them; with -j 2
// the first job is held with its copy made until the second has ended or
// waits for it. The second is refused at any -j, with --force or not, and
// the folder holds the first one's copy. Where the file system keeps the
// two names apart, both are written.
TEST_F(BatchRunTest, TwoOutputNamesOfOneFileAreWrittenOnceWhateverTheJobs) {
  const Bytes first = WaveBytes({.rate = 48000, .sampleBytes = 40});
  const Bytes second = WaveBytes({.channels = 1, .rate = 48000, .sampleBytes = 40});
  // Smaller than the two files under test and the same for all three names. The fillers only have
  // to keep the first and the last FILE apart.
  const Bytes filler = WaveBytes({.rate = 48000, .sampleBytes = 8});
  struct Case {
    const char* first;
    const char* second;
  } const cases[] = {{"Take.wav", "take.wav"}, {"take_\xc3\xa9.wav", "take_\xc3\x89.wav"}};
  for (const Case& c : cases) {
    for (const bool many : {false, true}) {
      for (const bool force : {false, true}) {
        SCOPED_TRACE(std::string(c.second) + (many ? " -j 2" : " -j 1") +
                     (force ? " --force" : ""));
        // The overload with an error code does not throw, so folders that are missing in the first
        // round are passed over.
        std::error_code error;
        for (const char* folder : {"one", "two", "fill", "out", "probe"})
          fs::remove_all(dir.File(folder), error);
        for (const char* folder : {"one", "two", "fill", "probe"}) Folder(folder);
        const std::string out = Folder("out");
        const std::string a = dir.File(std::string("one/") + c.first);
        const std::string b = dir.File(std::string("two/") + c.second);
        PutName(a, first);
        PutName(b, second);
        // What the file system says: are the two names one file?
        PutName(dir.File(std::string("probe/") + c.first), filler);
        // The file system is asked instead of guessed from the platform: a file is written under
        // the first spelling and looked up under the second. The answer can differ between the
        // ASCII pair and the accented pair.
        const bool one = fs::exists(FsPath(dir.File(std::string("probe/") + c.second)));
        std::vector<std::string> args = {"-r", "44100", "-j", many ? "2" : "1", "-o", out, a};
        for (const char* name : {"fill/1.wav", "fill/2.wav", "fill/3.wav"})
          args.push_back(Put(name, filler));
        args.push_back(b);
        if (force) args.push_back("--force");
        // Built afresh for each combination, as a and b differ with the case. Its settings go to
        // the run only with two jobs; with one, the second file cannot start before the first has
        // ended, and there is nothing to hold.
        CopyHold hold(a, b);
        const RunResult run = Run(args, many ? hold.Settings() : BatchSettings{});
        // The hold must have ended because the second file finished or waited. Had it given up,
        // the order under test would not have taken place and the checks below would prove little.
        EXPECT_FALSE(hold.gaveUp());
        if (!one) {
          EXPECT_EQ(run.status, 0) << run.err;
          EXPECT_EQ(ReadName(JoinName(out, c.second)), WithRate(second, 20, 44100));
          // Two names kept apart are two outputs, so the refusal checks below do not apply.
          continue;
        }
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.out.find("changed  " + a + "  48000 -> 44100 Hz\n"), std::string::npos)
            << run.out;
        // Takes the last line. The search starts before the final line feed, finds the one that
        // ends the line above, and goes one further. Four files are changed, the first and three
        // fillers, and one fails.
        EXPECT_EQ(run.out.substr(run.out.rfind('\n', run.out.size() - 2) + 1), Summary(4, 0, 0, 1));
        EXPECT_EQ(run.err, "vandrusk-batch: " + b + ": " + JoinName(out, c.second) +
                               " is already the output of another FILE in this run\n");
        EXPECT_EQ(ReadName(JoinName(out, c.first)), WithRate(first, 20, 44100));
        size_t files = 0;
        // Adds 1 for a regular file and 0 for anything else.
        for (const auto& entry : fs::directory_iterator(out)) files += entry.is_regular_file();
        EXPECT_EQ(files, 4u);  // the first's copy and the fillers', no temporary file
      }
    }
  }
}

TEST_F(BatchRunTest, AnOutputThatWouldBeTheInputIsRefusedWithForceOrNot) {
  const Bytes input = WaveBytes({.rate = 48000, .sampleBytes = 40});
  const std::string in = Folder("in");
  const std::string a = Put("in/a.wav", input);
  const std::string out = Folder("out");
  std::error_code error;
  // Gives the input a second name in the output folder. The paths share nothing, so the run can
  // only notice by asking whether both names lead to the same file.
  fs::create_hard_link(a, out + "/a.wav", error);
  ASSERT_FALSE(error) << error.message();

  struct Case {
    std::string folder;
    std::string file;
    std::string says;
  } const cases[] = {
      {in, a, "the output would be the input itself (" + in + " is its folder)"},
      {in + "/../in", a, "the output would be the input itself (" + in + "/../in is its folder)"},
      {in + "/", a, "the output would be the input itself (" + in + "/ is its folder)"},
      {in, in + "/./a.wav", "the output would be the input itself (" + in + " is its folder)"},
      {out, a, "the output would be the input itself (" + JoinName(out, "a.wav") + ")"},
  };
  // Spelling the folder with "..", a trailing slash or "/./" must not hide that it is the input's
  // own, and the message repeats the folder as it was given. The last case is the hard link, where
  // the folder differs and the message names the output file instead.
  for (const Case& c : cases) {
    for (const bool force : {false, true}) {
      std::vector<std::string> args = {"-r", "44100", "-o", c.folder, c.file};
      if (force) args.push_back("--force");
      const RunResult run = Run(args);
      EXPECT_EQ(run.status, 1) << c.folder << " " << c.file;
      EXPECT_EQ(run.err, "vandrusk-batch: " + c.file + ": " + c.says + "\n");
      // Read after each refusal, since an output opened for writing here would have emptied its
      // own input.
      EXPECT_EQ(ReadWholeFile(a), input);
    }
  }
}

// These mistakes end with status 2, where a FILE that fails gives 1. They are found before any
// FILE is handled: nothing is printed to standard output, not even a summary, although a.wav is a
// good file.
TEST_F(BatchRunTest, AUsageErrorProcessesNothing) {
  const Bytes input = WaveBytes({.rate = 48000, .sampleBytes = 40});
  const std::string a = Put("a.wav", input);
  struct Case {
    std::vector<std::string> args;
    std::string says;
  } const cases[] = {
      {{"-r", "44100", "-o", dir.File("nowhere"), a},
       "--output-dir " + dir.File("nowhere") + ": no such folder"},
      {{"-r", "44100", "-o", a, a}, "--output-dir " + a + ": not a folder"},
      {{"-r", "44100", "-i", "--info", a}, "--rate excludes --info"},
      {{"-r", "0", "-i", a},
       "--rate: '0' is not a rate: a whole number 1..4294967295 in decimal digits"},
  };
  for (const Case& c : cases) {
    const RunResult run = Run(c.args);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "vandrusk-batch: " + c.says +
                           "\nTry 'vandrusk-batch --help' for more information.\n");
    EXPECT_EQ(ReadWholeFile(a), input);
  }
}

TEST_F(BatchRunTest, QuietKeepsTheErrorsAndTheSummary) {
  const std::string a = Put("a.wav", WaveBytes({.rate = 48000, .sampleBytes = 40}));
  const std::string b = Put("b.wav", WaveBytes({.rate = 44100, .sampleBytes = 40}));
  const std::string bad = Put("bad.wav", {'x'});
  const RunResult run = Run({"-q", "-r", "44100", "-i", a, b, bad});
  EXPECT_EQ(run.status, 1);
  // The lines for the changed and the unchanged file are gone, but both are still counted.
  EXPECT_EQ(run.out, Summary(1, 1, 0, 1));
  EXPECT_EQ(run.err, "vandrusk-batch: " + bad + ": not a WAVE, AIFF, CAF, FLAC or Ogg file\n");
}

TEST_F(BatchRunTest, NamesArePrintedAsGiven) {
  Folder("sub");
  Put("sub/a.wav", WaveBytes({.rate = 48000, .sampleBytes = 40}));
  // The path holds "/.//", which any tidying of paths would shorten. The file is found all the
  // same, and the line repeats the spelling as given.
  const std::string spelled = dir.path() + "/sub/.//a.wav";
  const RunResult run = Run({"-r", "8000", "-i", spelled});
  EXPECT_EQ(run.out, "changed  " + spelled + "  48000 -> 8000 Hz\n" + Summary(1, 0, 0, 0));
}

TEST_F(BatchRunTest, InfoJsonHasALineForEveryFileAndNoSummary) {
  const std::string a = Put("a.wav", WaveBytes({.rate = 48000, .sampleBytes = 4000}));
  // RF64: the 32-bit data size says "see ds64", whose 64-bit size counts
  // (here less than the bytes that follow).
  const std::string r = Put("r.wav", WaveBytes({.containerId = "RF64",
                                                .formatTag = kExtensible,
                                                .channels = 6,
                                                .rate = 96000,
                                                .bits = 24,
                                                .subFormat = SubFormat(kFloat),
                                                .sampleBytes = 18 * 96,
                                                .ds64 = {.dataSize = 18 * 48}}));
  // An unsupported file and a missing one each get an object with the same members as a good file,
  // set to null. Their errors stand in those objects, so standard error stays empty while the
  // status is still 1.
  const std::string bad = Put("bad.wav", WaveBytes({.formatTag = 0x0055}));
  const RunResult run = Run({"--info", "--json", a, r, bad, dir.File("missing.wav")});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "");
  // The numbers follow from the files: 4000 bytes / 4 = 1000 frames, and 1000 / 48000 gives the
  // first duration. For the RF64 file the ds64 size counts, 18 * 48 = 864 bytes, hence 48 frames
  // and 48 / 96000 = 0.0005 s, though 1728 bytes follow. 65534 is 0xFFFE, the extensible tag, and
  // the format name comes from its sub-format.
  EXPECT_EQ(
      run.out,
      "{\"file\":\"" + Json(a) +
          "\",\"ok\":true,\"error\":null,\"container\":\"RIFF\",\"format\":\"pcm\","
          "\"format_tag\":1,\"channels\":2,\"sample_rate\":48000,\"byte_rate\":192000,"
          "\"block_align\":4,\"bits_per_sample\":16,\"data_bytes\":4000,\"frames\":1000,"
          "\"duration_seconds\":0.020833333333333332,"
          "\"rate_statements\":[{\"where\":\"fmt\",\"rate\":48000}],\"rates_agree\":true}\n"
          "{\"file\":\"" +
          Json(r) +
          "\",\"ok\":true,\"error\":null,\"container\":\"RF64\",\"format\":\"extensible-float\","
          "\"format_tag\":65534,\"channels\":6,\"sample_rate\":96000,\"byte_rate\":1728000,"
          "\"block_align\":18,\"bits_per_sample\":24,\"data_bytes\":864,\"frames\":48,"
          "\"duration_seconds\":0.0005,"
          "\"rate_statements\":[{\"where\":\"fmt\",\"rate\":96000}],\"rates_agree\":true}\n"
          "{\"file\":\"" +
          Json(bad) +
          "\",\"ok\":false,\"error\":\"unsupported format 0x0055 (MPEG audio): the data states its "
          "own rate\","
          "\"container\":null,\"format\":null,\"format_tag\":null,\"channels\":null,"
          "\"sample_rate\":null,\"byte_rate\":null,\"block_align\":null,\"bits_per_sample\":null,"
          "\"data_bytes\":null,\"frames\":null,\"duration_seconds\":null,\"rate_statements\":null,"
          "\"rates_agree\":null}\n"
          "{\"file\":\"" +
          Json(dir.File("missing.wav")) +
          "\",\"ok\":false,\"error\":\"no such file\",\"container\":null,\"format\":null,"
          "\"format_tag\":null,\"channels\":null,\"sample_rate\":null,\"byte_rate\":null,"
          "\"block_align\":null,\"bits_per_sample\":null,\"data_bytes\":null,\"frames\":null,"
          "\"duration_seconds\":null,\"rate_statements\":null,\"rates_agree\":null}\n");
}

TEST_F(BatchRunTest, InfoTableListsTheFilesThatReadAndErrorsGoToStandardError) {
  const std::string a = Put("a.wav", WaveBytes({.rate = 48000, .sampleBytes = 96000}));
  const std::string bad = Put("bad.wav", {'R', 'I', 'F', 'F'});
  const RunResult run = Run({"--info", a, bad});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "vandrusk-batch: " + bad + ": not a WAVE, AIFF, CAF, FLAC or Ogg file\n");
  // The file's path is the widest entry of its column, so the heading "FILE" is padded by the
  // path's length less its own four letters. The path ends in a.wav, so the subtraction cannot go
  // below zero.
  const std::string pad(a.size() - 4, ' ');
  EXPECT_EQ(
      run.out,
      "FILE" + pad +
          "  CONTAINER  FORMAT  CHANNELS   RATE  BYTE RATE  BLOCK ALIGN  BITS  FRAMES  SECONDS\n" +
          a +
          "  RIFF       PCM            2  48000     192000            4    16   24000    0.500\n");
}

TEST_F(BatchRunTest, RecursiveCopiesKeepTheirPathUnderTheFolderGiven) {
  const Bytes r48 = WaveBytes({.rate = 48000, .sampleBytes = 40});
  const Bytes other = WaveBytes({.channels = 1, .rate = 48000, .sampleBytes = 40});
  const Bytes text = {'n', 'o', 't', 'e', 's'};
  // Three levels show that the path below the folder given is kept in full, with the sub-folders
  // in out made by the run. The upper-case ending is taken by the walk, and notes.txt is passed
  // over without a line.
  Folder("rec/sub/deeper");
  Put("rec/a.wav", r48);
  Put("rec/sub/a.wav", other);  // the same base name: no collision with -R
  Put("rec/sub/deeper/b.WAV", r48);
  Put("rec/notes.txt", text);
  const std::string out = Folder("out");
  const std::string rec = dir.File("rec"), sub = JoinName(rec, "sub");
  const auto before = Snapshot();

  const RunResult run = Run({"-r", "44100", "-R", "-o", out, rec});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "changed  " + JoinName(rec, "a.wav") + "  48000 -> 44100 Hz\n" + "changed  " +
                         JoinName(sub, "a.wav") + "  48000 -> 44100 Hz\n" + "changed  " +
                         JoinName(JoinName(sub, "deeper"), "b.WAV") + "  48000 -> 44100 Hz\n" +
                         Summary(3, 0, 0, 0));
  // Starting from the earlier snapshot also proves that the sources, notes.txt included, are
  // unchanged and that it was not copied.
  auto expected = before;
  expected["out/a.wav"] = WithRate(r48, 20, 44100);
  expected["out/sub/a.wav"] = WithRate(other, 20, 44100);
  expected["out/sub/deeper/b.WAV"] = WithRate(r48, 20, 44100);
  EXPECT_EQ(Snapshot(), expected);

  // The second run finds every copy at its own path.
  const RunResult again = Run({"-r", "44100", "-R", "-o", out, rec});
  // The outputs are looked for at the same paths as before, so all three FILEs are refused. None
  // of them stops the others, and each gets its own error line.
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.out, Summary(0, 0, 0, 3));
  EXPECT_EQ(again.err,
            "vandrusk-batch: " + JoinName(rec, "a.wav") + ": " + JoinName(out, "a.wav") +
                " exists (--force replaces it)\n" + "vandrusk-batch: " + JoinName(sub, "a.wav") +
                ": " + JoinName(JoinName(out, "sub"), "a.wav") + " exists (--force replaces it)\n" +
                "vandrusk-batch: " + JoinName(JoinName(sub, "deeper"), "b.WAV") + ": " +
                JoinName(JoinName(JoinName(out, "sub"), "deeper"), "b.WAV") +
                " exists (--force replaces it)\n");
}

TEST_F(BatchRunTest, FilesFromAListByLineOrByNulAfterTheArguments) {
  const Bytes r48 = WaveBytes({.rate = 48000, .sampleBytes = 40});
  const std::string a = Put("a.wav", r48), spaced = Put("with space.wav", r48),
                    c = Put("c.wav", r48);
  const std::string lines = "changed  " + a + "  48000 -> 8000 Hz\nchanged  " + spaced +
                            "  48000 -> 8000 Hz\nchanged  " + c + "  48000 -> 8000 Hz\n" +
                            Summary(3, 0, 0, 0);
  const std::string list = Put("list.txt", Bytes{});
  WriteWholeFile(list, [&] {
    // The empty line between the names must be passed over and not taken for a FILE with an empty
    // name.
    const std::string text = spaced + "\n\n" + c + "\n";
    return Bytes(text.begin(), text.end());
  }());
  // A dry run, so the files are still at 48000 for the real run below. a comes last on the command
  // line and yet first in the output, ahead of the names from the list.
  RunResult run = Run({"-r", "8000", "-n", "-i", "--files-from", list, a});
  EXPECT_EQ(run.status, 0) << run.err;
  // Turns the first expected line into its dry-run form: "changed" has seven letters, " change"
  // replaces them, and "would" goes in front. The other two lines are written out.
  EXPECT_EQ(run.out, "would" + lines.substr(0, lines.find('\n') + 1).replace(0, 7, " change") +
                         "would change  " + spaced + "  48000 -> 8000 Hz\nwould change  " + c +
                         "  48000 -> 8000 Hz\n" + Summary(3, 0, 0, 0));

  // Each name ends with a NUL built as std::string(1, '\0'), because a plain "\0" literal would
  // add nothing to the string.
  run = RunWithInput({"-r", "8000", "-i", "--files-from", "-", "-0", a},
                     spaced + std::string(1, '\0') + c + std::string(1, '\0'));
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, lines);
  for (const std::string& name : {a, spaced, c})
    EXPECT_EQ(ReadWholeFile(name), WithRate(r48, 20, 8000));
}

// Every kind of end in one tree: changed, unchanged, failed, a file named
// twice (in place the second finds the new rate; into a folder the second
// finds its output name taken), nested folders.
class ManyJobsTest : public ModeTest {
 protected:
  // Builds the tree anew, as a run in place changes it and a run into a folder fills out. Forty
  // good files are spread over four folders, those with i divisible by 3 one level deeper. Every
  // fifth is at 44100 already, which makes 8 of them against 32 at 48000. Channels and sizes vary
  // so that mixed-up outputs would be noticed.
  void MakeTree() {
    std::error_code error;
    fs::remove_all(dir.File("tree"), error);
    fs::remove_all(dir.File("out"), error);
    Folder("out");
    for (int i = 0; i < 40; ++i) {
      const std::string folder = "tree/" + std::to_string(i % 4) + (i % 3 == 0 ? "/deep" : "");
      Folder(folder);
      const uint32_t rate = i % 5 == 0 ? 44100 : 48000;
      Put(folder + "/f" + std::to_string(i) + ".wav",
          WaveBytes({.channels = static_cast<uint16_t>(1 + i % 2),
                     .rate = rate,
                     .sampleBytes = static_cast<size_t>(40 + i * 4)}));
    }
    Put("tree/1/bad.wav", WaveBytes({.formatTag = 0x0055}));
    Put("tree/2/text.wav", {'t', 'e', 'x', 't'});
  }

  // `jobs` empty: the default jobs.
  RunResult RunJobs(const std::vector<std::string>& mode, const std::string& jobs) {
    // The list names f2.wav twice before the folder that holds it, and f7.wav and f0.wav after
    // that folder. Many jobs thus meet the same file at a distance as well as side by side, and
    // the outcome depends on which comes first.
    std::vector<std::string> args = {"-r", "44100", "-R"};
    if (!jobs.empty()) args.insert(args.end(), {"-j", jobs});
    args.insert(args.end(), mode.begin(), mode.end());
    for (const char* name :
         {"tree/2/f2.wav", "tree/2/f2.wav", "tree", "tree/3/f7.wav", "tree/0/deep/f0.wav"})
      args.push_back(dir.File(name));
    return Run(args);
  }

  // Splits text into lines without regard to their order, keeping repeated lines. Text after the
  // last line feed is dropped.
  static std::multiset<std::string> Lines(const std::string& text) {
    std::multiset<std::string> lines;
    size_t at = 0;
    for (size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
      lines.insert(text.substr(at, end - at));
    return lines;
  }
};

INSTANTIATE_TEST_SUITE_P(, ManyJobsTest, ::testing::Values(Mode::kInPlace, Mode::kIntoAFolder),
                         ModeName);

// Many jobs, given or by default, print the lines of one job in its order,
// on both streams, and leave the same files: with --from the files of other
// rates are skipped among the changes and failures.
TEST_P(ManyJobsTest, ManyJobsEndAsOneJobAtATime) {
  for (const bool from : {false, true}) {
    // Called once for all the runs. MakeTree removes and makes the same folder "out" again, so the
    // options stay valid.
    std::vector<std::string> mode = ModeArgs();
    if (from) mode.insert(mode.end(), {"--from", "48000"});
    SCOPED_TRACE(from ? "--from 48000" : "every rate");
    MakeTree();
    // The run with one job sets the standard: its output, its errors and the files it leaves are
    // what the others are compared with.
    const RunResult one = RunJobs(mode, "1");
    const auto oneFiles = Snapshot();
    EXPECT_EQ(one.status, 1);
    EXPECT_NE(one.err, "");
    if (from) {
      EXPECT_NE(one.out.find("skipped  " + dir.File("tree/0/deep/f0.wav")), std::string::npos);
      EXPECT_NE(one.out.find("changed  "), std::string::npos);
    } else {
      EXPECT_NE(one.out.find("unchanged  " + dir.File("tree/0/deep/f0.wav")), std::string::npos);
      // In place, f2 and the 31 other files at 48000 change. The 12 unchanged are the 8 already at
      // 44100, two more meetings with f2, and the repeats of f7 and f0. Into a folder, the tree's
      // files keep their sub-folders and the files named alone do not, so f2 and f7 are written at
      // two paths each: 32 + 2 = 34 changed, 8 + 1 = 9 unchanged. The second f2 joins the two bad
      // files as a failure.
      EXPECT_EQ(one.out.substr(one.out.rfind('\n', one.out.size() - 2) + 1),
                InPlace() ? Summary(32, 12, 0, 2) : Summary(34, 9, 0, 3));
    }
    // The empty string leaves out -j, so the program picks the number of jobs itself.
    for (const char* jobs : {"8", ""}) {
      // How the jobs interleave differs from run to run, so one matching round would say little.
      for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(*jobs ? std::string("-j ") + jobs : std::string("default jobs"));
        MakeTree();
        const RunResult many = RunJobs(mode, jobs);
        EXPECT_EQ(many.status, one.status);
        // Compared as whole strings, so the order of the lines counts and not only their content.
        EXPECT_EQ(many.out, one.out);
        EXPECT_EQ(many.err, one.err);
        EXPECT_EQ(Snapshot(), oneFiles);
      }
    }
  }
}

// One file under several names in place (the same name twice, a hard link,
// paths through "." and ".."), and FILEs of one output name into a folder
// (letter case aside): with many jobs each name is handled in its order, as
// by one job, so that the first changes the file and the rest find it done.
TEST_P(ManyJobsTest, NamesOfOneThingEndAsOneJobAtATime) {
  const std::string out = dir.File("out");
  std::vector<std::string> inPlace;
  std::vector<std::string> into;
  // Resets files and argument lists together before each run. Both lists are filled whichever mode
  // is tested, and run picks one of them.
  const auto make = [&] {
    std::error_code error;
    for (const char* folder : {"one", "two", "out"}) fs::remove_all(dir.File(folder), error);
    for (const char* folder : {"one", "two", "out"}) Folder(folder);
    inPlace.clear();
    into.clear();
    for (int i = 0; i < 24; ++i) {
      const std::string n = std::to_string(i);
      const std::string file =
          Put("one/f" + n + ".wav",
              WaveBytes({.rate = 48000, .sampleBytes = static_cast<size_t>(40 + 4 * i)}));
      const std::string link = dir.File("one/l" + n + ".wav");
      fs::create_hard_link(file, link);
      // Five names that lead to one file, so one change and four lines of "unchanged" are due. The
      // hard link finds the new rate only if the shared file itself was changed; a new file put in
      // place under the first name would leave the link with the old bytes.
      inPlace.insert(inPlace.end(), {file, link, dir.File("one/./f" + n + ".wav"),
                                     dir.File("two/../one/f" + n + ".wav"), file});
      // The output names are fN.wav and FN.wav. Where the file system takes them for one, the
      // second is refused; elsewhere both are written. The second is at 44100 already, so the two
      // copies can be told apart.
      into.insert(into.end(),
                  {file, Put("two/F" + n + ".wav", WaveBytes({.rate = 44100, .sampleBytes = 40}))});
    }
  };
  // Copied into a local because the lambda below and the checks after it both branch on it.
  const bool folder = !InPlace();
  const auto run = [&](const std::string& jobs) {
    std::vector<std::string> args = {"-r", "44100", "-j", jobs};
    if (folder) {
      args.insert(args.end(), {"-o", out});
      args.insert(args.end(), into.begin(), into.end());
    } else {
      args.push_back("-i");
      args.insert(args.end(), inPlace.begin(), inPlace.end());
    }
    return Run(args);
  };
  // Must come before the first run, since the argument lists are empty until then.
  make();
  const RunResult one = run("1");
  const auto oneFiles = Snapshot();
  if (!folder) {
    EXPECT_NE(one.out.find("changed  " + inPlace[0]), std::string::npos);
    EXPECT_NE(one.out.find("unchanged  " + inPlace[1]), std::string::npos);
  }
  for (int round = 0; round < 3; ++round) {
    // The previous run left the files at the new rate or the folder full, so each round needs the
    // starting state again.
    make();
    const RunResult many = run("8");
    EXPECT_EQ(many.status, one.status);
    EXPECT_EQ(many.out, one.out);
    // Standard error is compared here without regard to the order of its lines, standard output
    // above with it.
    EXPECT_EQ(Lines(many.err), Lines(one.err));
    EXPECT_EQ(Snapshot(), oneFiles);
  }
}
}  // namespace
