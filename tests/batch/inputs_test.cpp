// The FILEs of a run in their order: arguments, folders walked with -R,
// lists by line and by NUL, from a file and from standard input.

#include "batch/inputs.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <string>
#include <utility>
#include <vector>

#include "batch/paths.h"
#include "batch_fixture.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

using Names = std::vector<std::pair<std::string, std::string>>;  // name, output name

// Every Input of the sequence; an error shows as "!" + its text in place of
// the output name.
Names Drain(InputSequence& sequence) {
  Names names;
  Input input;
  while (sequence.Next(&input))
    names.emplace_back(input.name,
                       input.failure.ok() ? input.outputName : "!" + input.failure.Message());
  return names;
}

class InputSequenceTest : public ::testing::Test {
 protected:
  std::string Touch(const std::string& name, const std::string& text = "x") {
    const std::string path = dir.File(name);
    fs::create_directories(fs::path(path).parent_path());
    WriteWholeFile(path, std::vector<uint8_t>(text.begin(), text.end()));
    return path;
  }
  std::string In(const std::string& name) const { return JoinName(dir.path(), name); }

  TempDir dir;
};

TEST(IsAudioName, TheAudioExtensionsInAnyCase) {
  for (const char* name :
       {"a.wav", "a.WAV", "a.Wave", "b.bwf", "c.rf64", "d.W64", "e.aif", "f.aiff", "g.AIFC",
        "h.caf", "i.ogg", "j.OGA", "k.flac", "l.FLAC", "x.y.wav", ".wav"})
    EXPECT_TRUE(IsAudioName(name)) << name;
  for (const char* name :
       {"wav", "a.wav.bak", "a.mp3", "a.txt", "a.wa", "a.", "a", "awav", "a.opus", "a.ogv"})
    EXPECT_FALSE(IsAudioName(name)) << name;
}

TEST_F(InputSequenceTest, ArgumentsAsGivenAndFoldersOnlyWalkedWithRecursive) {
  Touch("tree/a.wav");
  const std::vector<std::string> files = {"one.wav", dir.File("tree"), "sub/two.wav"};
  InputSequence plain(files, {});
  EXPECT_EQ(
      Drain(plain),
      (Names{{"one.wav", "one.wav"}, {dir.File("tree"), "tree"}, {"sub/two.wav", "two.wav"}}));
  InputSettings settings;
  settings.recursive = true;
  InputSequence walked(files, settings);
  EXPECT_EQ(Drain(walked), (Names{{"one.wav", "one.wav"},
                                  {JoinName(dir.File("tree"), "a.wav"), "a.wav"},
                                  {"sub/two.wav", "two.wav"}}));
  // Only the walked name came from a listing (the report shows such names
  // quoted, the open takes its exact form); a typed name is opened as typed.
  InputSequence again(files, settings);
  std::vector<bool> fromListing;
  for (Input input; again.Next(&input);) {
    fromListing.push_back(input.listed);
    if (!input.listed) {
      EXPECT_EQ(input.path, input.name);
    }
    EXPECT_EQ(BaseName(input.path), BaseName(input.name));
  }
  EXPECT_EQ(fromListing, (std::vector<bool>{false, true, false}));
  // A folder a list names is walked too.
  settings.lists = {Touch("list.txt", dir.File("tree") + "\nlisted.wav\n")};
  InputSequence listed({}, settings);
  EXPECT_EQ(Drain(listed),
            (Names{{JoinName(dir.File("tree"), "a.wav"), "a.wav"}, {"listed.wav", "listed.wav"}}));
}

TEST_F(InputSequenceTest, AWalkIsDepthFirstInNameOrderAndTakesAudioFilesOnly) {
  for (const char* name : {"rec/b.wav", "rec/a/c.WAV", "rec/a/z/d.aiff", "rec/a/notes.txt",
                           "rec/A.caf", "rec/c.wav.bak", "rec/empty/x.mp3", "rec/b2.Bwf"})
    Touch(name);
  fs::create_directories(dir.File("rec/empty/none"));
  InputSettings settings;
  settings.recursive = true;
  InputSequence sequence({dir.File("rec")}, settings);
  const std::string rec = dir.File("rec");
  const std::string a = JoinName(rec, "a");
  const std::string az = JoinName(a, "z");
  // Names compare as bytes: upper case first; a folder takes its place
  // among the files.
  EXPECT_EQ(Drain(sequence),
            (Names{{JoinName(rec, "A.caf"), "A.caf"},
                   {JoinName(a, "c.WAV"), JoinName("a", "c.WAV")},
                   {JoinName(az, "d.aiff"), JoinName(JoinName("a", "z"), "d.aiff")},
                   {JoinName(rec, "b.wav"), "b.wav"},
                   {JoinName(rec, "b2.Bwf"), "b2.Bwf"}}));
}

TEST_F(InputSequenceTest, TheOutputFolderIsNotWalked) {
  Touch("rec/a.wav");
  Touch("rec/fixed/a.wav");
  PathKind kind = PathKind::kMissing;
  InputSettings settings;
  settings.recursive = true;
  ASSERT_TRUE(Inspect(dir.File("rec/fixed"), NameText::kUtf8, &kind, &settings.skipFolder).ok());
  InputSequence sequence({dir.File("rec")}, settings);
  EXPECT_EQ(Drain(sequence), (Names{{JoinName(dir.File("rec"), "a.wav"), "a.wav"}}));
}

TEST_F(InputSequenceTest, AWalkReachesNamesLongerThanTheOldWindowsLimit) {
  std::string deep = JoinName(dir.path(), "rec");
  const std::string rec = deep;
  std::string outputName;
  for (int i = 0; i < 5; ++i) {
    const std::string folder(60, static_cast<char>('a' + i));
    deep = JoinName(deep, folder);
    outputName = outputName.empty() ? folder : JoinName(outputName, folder);
  }
  std::error_code error;
  fs::create_directories(FsPath(deep), error);
  ASSERT_FALSE(error) << error.message();
  const std::string file = JoinName(deep, "take.wav");
  ASSERT_GT(file.size(), 300u);
  File made;
  OpenOptions options;
  options.access = OpenOptions::Access::kReadWrite;
  options.existing = OpenOptions::Existing::kMustNotExist;
  options.nameText = NameText::kUtf8;
  ASSERT_TRUE(made.Open(file, options).ok());
  made.Close();

  InputSettings settings;
  settings.recursive = true;
  InputSequence sequence({rec}, settings);
  EXPECT_EQ(Drain(sequence), (Names{{file, JoinName(outputName, "take.wav")}}));
}

TEST_F(InputSequenceTest, ListsFollowTheArgumentsByLineOrByNul) {
  const std::string byLine = Touch("by-line.txt", "with space.wav\n\nsub/b.wav\nlast.wav");
  const std::string byNul = Touch("by-nul.txt", std::string("new\nline.wav\0\0sub/c.wav\0", 25));
  struct Case {
    char separator;
    std::string list;
    Names names;
  } const cases[] = {
      {'\n',
       byLine,
       {{"arg.wav", "arg.wav"},
        {"with space.wav", "with space.wav"},
        {"sub/b.wav", "b.wav"},
        {"last.wav", "last.wav"}}},
      {'\0',
       byNul,
       {{"arg.wav", "arg.wav"}, {"new\nline.wav", "new\nline.wav"}, {"sub/c.wav", "c.wav"}}},
  };
  for (const Case& c : cases) {
    InputSettings settings;
    settings.separator = c.separator;
    settings.lists = {c.list};
    InputSequence sequence({"arg.wav"}, settings);
    EXPECT_EQ(Drain(sequence), c.names) << int{c.separator};
  }
}

TEST_F(InputSequenceTest, AListFromStandardInputAndAListThatCannotBeOpened) {
  std::FILE* input = std::tmpfile();
  ASSERT_NE(input, nullptr);
  const std::string text = "a.wav\nb.wav\n";
  ASSERT_EQ(std::fwrite(text.data(), 1, text.size(), input), text.size());
  std::rewind(input);
  InputSettings settings;
  settings.lists = {dir.File("missing.txt"), "-", Touch("list.txt", "c.wav\n")};
  settings.standardInput = input;
  InputSequence sequence({}, settings);
  const Names names = Drain(sequence);
  std::fclose(input);
  ASSERT_EQ(names.size(), 4u);
  // The missing list fails by its own name, and the others still count.
  EXPECT_EQ(names[0].first, dir.File("missing.txt"));
  EXPECT_EQ(names[0].second.rfind("!the list cannot be opened: ", 0), 0u) << names[0].second;
  EXPECT_EQ(Names(names.begin() + 1, names.end()),
            (Names{{"a.wav", "a.wav"}, {"b.wav", "b.wav"}, {"c.wav", "c.wav"}}));
}

#ifdef __linux__
// A list that opens but cannot be read (a read of the first page of a
// process's memory fails with EIO) fails by its own name; the next list
// still counts.
TEST_F(InputSequenceTest, AListThatCannotBeReadFailsAlone) {
  InputSettings settings;
  settings.lists = {"/proc/self/mem", Touch("list.txt", "c.wav\n")};
  InputSequence sequence({}, settings);
  EXPECT_EQ(Drain(sequence),
            (Names{{"/proc/self/mem", "!the list cannot be read: Input/output error"},
                   {"c.wav", "c.wav"}}));
}
#endif

// A list whose writer keeps it open (a feeder that names files as it finds
// them): each name is handed out as its line arrives, not once a buffer is
// full or the list ends.
TEST_F(InputSequenceTest, AListThatStaysOpenGivesEachNameAsItArrives) {
  int ends[2];
#ifdef _WIN32
  ASSERT_EQ(_pipe(ends, 65536, _O_BINARY), 0);
  std::FILE* reading = _fdopen(ends[0], "rb");
#else
  ASSERT_EQ(pipe(ends), 0);
  std::FILE* reading = fdopen(ends[0], "rb");
#endif
  ASSERT_NE(reading, nullptr);
  int writer = ends[1];
  auto send = [&](const std::string& text) {
    ASSERT_EQ(write(writer, text.data(), static_cast<unsigned>(text.size())),
              static_cast<int>(text.size()));
  };
  auto closeWriter = [&] {
    if (writer >= 0) close(writer);
    writer = -1;
  };
  InputSettings settings;
  settings.lists = {"-"};
  settings.standardInput = reading;
  InputSequence sequence({}, settings);

  for (const std::string name : {"a.wav", "b.wav"}) {
    send(name + "\n");
    auto next = std::async(std::launch::async, [&] {
      Input input;
      return sequence.Next(&input) ? input.name : std::string("(none)");
    });
    const bool arrived = next.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    EXPECT_TRUE(arrived) << name << " was not handed out while the list stayed open";
    // A reader that waits for more ends once the list does.
    if (!arrived) closeWriter();
    EXPECT_EQ(next.get(), name);
  }
  closeWriter();
  Input input;
  EXPECT_FALSE(sequence.Next(&input));
  std::fclose(reading);
}

// A line longer than any name the system takes fails as one entry, without
// being held, and the list goes on.
TEST_F(InputSequenceTest, ALineLongerThanAnyNameFailsAndTheListGoesOn) {
  const std::string list =
      Touch("list.txt", "a.wav\n" + std::string(100000, 'x') + "\nb.wav\n" + "c.wav");
  InputSettings settings;
  settings.lists = {list};
  InputSequence sequence({}, settings);
  const Names names = Drain(sequence);
  ASSERT_EQ(names.size(), 4u);
  EXPECT_EQ(names[0], (std::pair<std::string, std::string>{"a.wav", "a.wav"}));
  EXPECT_EQ(names[1].first.substr(0, 8), "xxxxxxxx");
  EXPECT_LT(names[1].first.size(), 100u);
  EXPECT_EQ(names[1].second.rfind("!File name too long", 0), 0u) << names[1].second.substr(0, 80);
  EXPECT_EQ(Names(names.begin() + 2, names.end()), (Names{{"b.wav", "b.wav"}, {"c.wav", "c.wav"}}));
}

}  // namespace
