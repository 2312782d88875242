// The whole dialogue on an 80 x 30 in-memory console with scripted keys, real
// WAVE files in a temporary folder, the add-on calls recorded and the clock
// scripted. Screens are checked cell by cell, text and colours.

#include "dialogue/dialogue.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "console/error_box.h"
#include "console/numbers/numbers.h"
#include "console/screen.h"
#include "dialogue/window.h"
#include "dialogue/recording_addon.h"
#include "support/memory_device.h"
#include "support/temp_dir.h"
#include "support/wave_bytes.h"

namespace {

constexpr uint8_t kText = 0xF0;    // black on bright white
constexpr uint8_t kPrompt = 0xF8;  // dark grey on bright white
constexpr uint16_t kControlWord = 0x133F;
constexpr int kColumns = 80;
constexpr int kRows = 30;

// ---------------------------------------------------------------------------
// WAVE files written by the tests.

// The example file: 16-bit stereo at 44100 Hz, 1000000 sample bytes of a
// pattern that shows any byte moved or changed.
const wavebytes::WaveFile kExample{.dataSize = 1000000};

int32_t Field32(const std::vector<uint8_t>& bytes, size_t offset) {
  return static_cast<int32_t>(wavebytes::Get32(bytes, offset));
}

std::vector<uint8_t> Samples(const std::vector<uint8_t>& bytes) {
  return std::vector<uint8_t>(bytes.begin() + std::min<ptrdiff_t>(44, std::ssize(bytes)),
                              bytes.end());
}

// ---------------------------------------------------------------------------
// The screen a test expects: blanks in the text colours, as the set-up and
// every pass clear it, with texts put at their rows and columns.

class ExpectedScreen {
 public:
  ExpectedScreen()
      : text_(kRows, std::string(kColumns, ' ')),
        attrs_(kRows, std::vector<uint8_t>(kColumns, kText)) {}

  ExpectedScreen& Put(int row, int column, std::string_view text, uint8_t attr) {
    for (size_t i = 0; i < text.size(); ++i) {
      text_.at(row - 1).at(column - 1 + i) = text[i];
      attrs_.at(row - 1).at(column - 1 + i) = attr;
    }
    return *this;
  }

  const std::string& Text(int row) const { return text_.at(row - 1); }
  const std::vector<uint8_t>& Attributes(int row) const { return attrs_.at(row - 1); }

 private:
  std::vector<std::string> text_;
  std::vector<std::vector<uint8_t>> attrs_;
};

// One letter a cell: "." text colours, "p" prompt colours, "#" any other.
std::string ColourCodes(const std::vector<uint8_t>& attrs) {
  std::string codes;
  for (uint8_t attr : attrs) codes.push_back(attr == kText ? '.' : attr == kPrompt ? 'p' : '#');
  return codes;
}

void ExpectScreen(const MemoryDevice& device, const ExpectedScreen& expected) {
  ASSERT_EQ(device.columns(), kColumns);
  ASSERT_EQ(device.rows(), kRows);
  for (int row = 1; row <= kRows; ++row) {
    EXPECT_EQ(device.RowText(row), expected.Text(row)) << "text of row " << row;
    EXPECT_EQ(ColourCodes(device.RowAttributes(row)), ColourCodes(expected.Attributes(row)))
        << "colours of row " << row;
    EXPECT_EQ(device.RowAttributes(row), expected.Attributes(row)) << "attributes of row " << row;
  }
}

const char kNotice1[] = "   Changes the sample rate a 16-bit PCM WAVE file declares";
const char kNotice2[] = "   The samples are copied unchanged: no resampling";

// Rows 1 to 8: the banner and the input prompt with its answer.
void PutBanner(ExpectedScreen& screen, std::string_view inputName) {
  screen.Put(2, 1, "   Vandrusk v1", kText)
      .Put(3, 1, kNotice1, kText)
      .Put(4, 1, kNotice2, kText)
      .Put(8, 1, "   Input file?", kPrompt)
      .Put(8, 29, inputName, kText);
}

// Rows 11 to 17 for the example file: 2 channels, 44100 Hz, 16 bits,
// dataSize 1000000.
void PutExamplePanel(ExpectedScreen& screen) {
  screen.Put(11, 1, "                            FILE DATA", kText)
      .Put(13, 1, "                            Channels     2 ", kText)
      .Put(14, 1, "                            Sample rate  44100 Hz", kText)
      .Put(15, 1, "                            Resolution   16 bits", kText)
      .Put(16, 1, "                            Length       250000 samples", kText)
      .Put(17, 1, "                            Duration     5.67 seconds", kText);
}

// Rows 24 to 29: the job and the final prompt.
void PutJob(ExpectedScreen& screen, std::string_view completion) {
  screen.Put(24, 1, "   Working...", kPrompt)
      .Put(28, 1, completion, kPrompt)
      .Put(29, 1, "   press any key to quit", kPrompt);
}

// The screen at the end of a run of the example file whose answers each fit
// on their row.
ExpectedScreen ExampleRunScreen(std::string_view inputName, std::string_view rate,
                                std::string_view outputName,
                                std::string_view completion = "   Job completed in .2 seconds") {
  ExpectedScreen screen;
  PutBanner(screen, inputName);
  PutExamplePanel(screen);
  screen.Put(20, 1, "   New sampling rate (Hz)?", kPrompt)
      .Put(20, 29, rate, kText)
      .Put(22, 1, "   Output file name?", kPrompt)
      .Put(22, 29, outputName, kText);
  PutJob(screen, completion);
  return screen;
}

std::vector<std::string> SetUpCalls(const void* instance) {
  return {
      "InitConsoleTools(" + recording::Pointer(instance) + ", 0, 0, 0, &0, 0)",
      "ConsoleToolBar(0, 5)",
      "ConsoleTitle(\"Vandrusk\")",
      "ConsoleIcon(32512)",
      "DeleteWindowMenuItem(61728)",
      "DeleteWindowMenuItem(0)",
      "DeleteWindowMenuItem(61440)",
      "DeleteWindowMenuItem(-2)",
      "DeleteWindowMenuItem(-1)",
      "DeleteWindowMenuItem(61488)",
      "Console80x(30)",
      "ConsoleMove(32767, 32767)",
  };
}

std::vector<std::string> Tail(const std::vector<std::string>& texts, size_t from) {
  return from < texts.size()
             ? std::vector<std::string>(texts.begin() + static_cast<ptrdiff_t>(from), texts.end())
             : std::vector<std::string>{};
}

TimeOfDay At(int hour, int minute, int second, int millisecond) {
  return TimeOfDay{hour, minute, second, millisecond};
}

// ---------------------------------------------------------------------------

class DialogueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    recording::Reset();
    SetArithmeticEnvironment();
    // A dialogue that waits for a key its script lacks ends the test.
    device_.starveAfterSleeps = 1000;
    SetUpConsole(&device_);
    // Relative names, so the answers fit on their rows whatever the
    // temporary folder is called.
    ASSERT_NE(getcwd(savedDirectory_, sizeof savedDirectory_), nullptr);
    ASSERT_EQ(chdir(folder_.path().c_str()), 0);
    // A job of a fifth of a second.
    recording::clockReadings = {At(10, 0, 0, 0), At(10, 0, 0, 200)};
  }

  void TearDown() override {
    EXPECT_EQ(chdir(savedDirectory_), 0);
    recording::Reset();
  }

  void WriteWave(const std::string& name, const wavebytes::WaveFile& wave = kExample) {
    WriteWholeFile(name, wavebytes::WaveBytes(wave));
  }

  // One answer and its Enter.
  void Answer(const std::string& text) {
    device_.TypeText(text);
    device_.TypeText("\r");
  }

  void Answers(std::initializer_list<std::string> answers) {
    for (const std::string& answer : answers) Answer(answer);
  }

  void FinalKey() { device_.TypeText("x"); }

  // WINMAIN with the test's instance handle; -1 if it waited in vain.
  int32_t Run() {
    try {
      return WINMAIN(&instance_, nullptr, "ignored arguments", 1);
    } catch (const MemoryDevice::Starved&) {
      ADD_FAILURE() << "the dialogue waited for a key the script does not hold";
      return -1;
    }
  }

  // Rows 1 to kRows of the device as text.
  std::vector<std::string> ScreenText() const {
    std::vector<std::string> rows;
    for (int row = 1; row <= kRows; ++row) rows.push_back(device_.RowText(row));
    return rows;
  }

  MemoryDevice device_{kColumns, kRows};
  TempDir folder_;
  int instance_ = 0;
  char savedDirectory_[4096] = {};
};

TEST_F(DialogueTest, GoodRunShowsTheWholeLayoutAndWritesTheOutput) {
  WriteWave("in.wav");
  Answers({"in.wav", "22050", "out.wav"});
  FinalKey();

  EXPECT_EQ(Run(), 0);

  ExpectScreen(device_, ExampleRunScreen("in.wav", "22050", "out.wav"));
  EXPECT_EQ(device_.cursorRow(), 30);
  EXPECT_EQ(device_.cursorColumn(), 1);
  EXPECT_FALSE(device_.cursor.visible);
  // The window was dressed once, with WINMAIN's instance, and no box shown;
  // the clock was read for the start and the end of the job.
  EXPECT_EQ(recording::AddonTexts(), SetUpCalls(&instance_));
  EXPECT_EQ(Tail(recording::Texts(), 12),
            (std::vector<std::string>{recording::kClockRead, recording::kClockRead}));

  const std::vector<uint8_t> input = ReadWholeFile("in.wav");
  const std::vector<uint8_t> output = ReadWholeFile("out.wav");
  ASSERT_EQ(output.size(), 1000044u);
  EXPECT_EQ(Field32(output, 24), 22050);
  EXPECT_EQ(Field32(output, 28), 4 * 22050);
  EXPECT_EQ(Field32(input, 24), 44100);
  EXPECT_TRUE(Samples(output) == Samples(input));
}

TEST_F(DialogueTest, FinalKeyIsLeftQueued) {
  WriteWave("in.wav");
  Answers({"in.wav", "22050", "out.wav"});
  FinalKey();

  EXPECT_EQ(Run(), 0);

  // The key that ended the wait, its press and its release, is still there
  // for whatever reads the console next.
  ASSERT_EQ(device_.QueuedEvents(), 2u);
  console::InputEvent head;
  ASSERT_TRUE(device_.PeekEvent(&head, console::PeekMode::kDecode));
  EXPECT_TRUE(head.keyDown);
  EXPECT_EQ(head.ch, 'x');
}

TEST_F(DialogueTest, FinalWaitHasTheCursorHiddenOnRow30) {
  WriteWave("in.wav");
  Answers({"in.wav", "22050", "out.wav"});
  // The final key comes only once the dialogue waits for it.
  struct Seen {
    int row = 0;
    int column = 0;
    bool visible = true;
  };
  std::optional<Seen> seen;
  device_.onSleep = [&](int) {
    if (seen || device_.RowTextTrimmed(29) != "   press any key to quit") return;
    seen = Seen{device_.cursorRow(), device_.cursorColumn(), device_.cursor.visible};
    FinalKey();
  };

  EXPECT_EQ(Run(), 0);

  ASSERT_TRUE(seen.has_value()) << "the dialogue never waited for the final key";
  EXPECT_EQ(seen->row, 30);
  EXPECT_EQ(seen->column, 1);
  EXPECT_FALSE(seen->visible);
  EXPECT_EQ(device_.QueuedEvents(), 2u);
}

TEST_F(DialogueTest, EndReadingIsTakenAfterTheCompletionWords) {
  WriteWave("in.wav");
  Answers({"in.wav", "22050", "out.wav"});
  FinalKey();
  std::vector<std::vector<std::string>> screensAtClockReads;
  recording::onCall = [&](const recording::Call& call) {
    if (call.text == recording::kClockRead) screensAtClockReads.push_back(ScreenText());
  };

  EXPECT_EQ(Run(), 0);

  ASSERT_EQ(screensAtClockReads.size(), 2u);
  // The start reading comes once "   Working..." is shown, the end reading
  // once "   Job completed in" is printed and before the time itself.
  EXPECT_EQ(screensAtClockReads[0][23], std::string("   Working...") + std::string(67, ' '));
  EXPECT_EQ(screensAtClockReads[0][27], std::string(80, ' '));
  EXPECT_EQ(screensAtClockReads[1][27], std::string("   Job completed in") + std::string(61, ' '));
}

// ---------------------------------------------------------------------------
// The four input faults: the box with its texts after a beep, then a new pass
// from a cleared screen, where a good file is accepted.

struct FaultCase {
  const char* label;
  std::string name;                         // typed at the input prompt
  std::optional<wavebytes::WaveFile> file;  // written under that name, if any
  std::string message;
  std::string caption;
};

const std::string kFileNotFoundMessage =
    "          File not found.\\nPlease enter a valid filename";
const std::string kFileNotFoundCaption = "              ERROR";
const std::string kNotWaveMessage = " This is not a Wave file";
const std::string kNotWaveCaption = "          ERROR";
const std::string kNotPcmMessage = "This is not a PCM format Wave file";
const std::string kNotPcmCaption = "                 ERROR";
const std::string kNotSixteenBitMessage = "This is not a 16-bit Wave file";
const std::string kNotSixteenBitCaption = "            ERROR";

wavebytes::WaveFile Small(wavebytes::WaveFile wave) {
  wave.dataSize = 400;
  return wave;
}

const FaultCase kFaultCases[] = {
    {"MissingFile", "no-such-file-anywhere.wav", std::nullopt, kFileNotFoundMessage,
     kFileNotFoundCaption},
    {"EmptyName", "", std::nullopt, kFileNotFoundMessage, kFileNotFoundCaption},
    {"FolderName", "a-folder-not-a-file", std::nullopt, kFileNotFoundMessage, kFileNotFoundCaption},
    {"LowerCaseFormType", "lower-case-form-type.wav", Small({.formType = "wave"}), kNotWaveMessage,
     kNotWaveCaption},
    {"EmptyFile", "an-empty-file.wav", Small({.keepBytes = 0}), kNotWaveMessage, kNotWaveCaption},
    {"FloatingPoint", "floating-point-samples.wav", Small({.formatTag = 3}), kNotPcmMessage,
     kNotPcmCaption},
    {"EightBit", "eight-bit-samples.wav", Small({.bits = 8}), kNotSixteenBitMessage,
     kNotSixteenBitCaption},
    {"NotWaveBeforeTheOthers", "fails-all-three.wav",
     Small({.formType = "AVI ", .formatTag = 3, .bits = 8}), kNotWaveMessage, kNotWaveCaption},
    {"NotPcmBeforeNotSixteenBit", "fails-two.wav", Small({.formatTag = 3, .bits = 24}),
     kNotPcmMessage, kNotPcmCaption},
};

void PrintTo(const FaultCase& fault, std::ostream* os) { *os << fault.label; }

class FaultTest : public DialogueTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(FaultTest, BeepsShowsTheBoxAndStartsOverFromAClearedScreen) {
  const FaultCase& fault = GetParam();
  WriteWave("in.wav");
  if (fault.file) WriteWave(fault.name, *fault.file);
  std::filesystem::create_directory("a-folder-not-a-file");
  Answers({fault.name, "in.wav", "22050", "out.wav"});
  FinalKey();
  std::vector<std::string> screenUnderBox;
  recording::onCall = [&](const recording::Call& call) {
    if (call.text.rfind("ConsoleMessageBox", 0) == 0) screenUnderBox = ScreenText();
  };

  EXPECT_EQ(Run(), 0);

  const std::vector<recording::Box> boxes = recording::Boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].message, fault.message);
  EXPECT_EQ(boxes[0].caption, fault.caption);
  EXPECT_TRUE(boxes[0].beepJustBefore);
  EXPECT_EQ(
      Tail(recording::AddonTexts(), 12),
      (std::vector<std::string>{"DefaultBeep()", "ConsoleMessageBox(\"" + fault.message +
                                                     "\", 0, \"" + fault.caption + "\", 0, 0)"}));
  // The box came over the failed pass: banner and the name as typed.
  ASSERT_EQ(screenUnderBox.size(), static_cast<size_t>(kRows));
  EXPECT_EQ(
      screenUnderBox[7],
      ("   Input file?" + std::string(14, ' ') + fault.name).append(52 - fault.name.size(), ' '));
  EXPECT_EQ(screenUnderBox[10], std::string(80, ' '));
  // Nothing of the failed pass is left (each failing name is longer than the
  // good one), and the window was not dressed again.
  ExpectScreen(device_, ExampleRunScreen("in.wav", "22050", "out.wav"));
  EXPECT_EQ(Tail(recording::Texts(), 14),
            (std::vector<std::string>{recording::kClockRead, recording::kClockRead}));
  EXPECT_EQ(Field32(ReadWholeFile("out.wav"), 24), 22050);
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultTest, ::testing::ValuesIn(kFaultCases),
                         [](const ::testing::TestParamInfo<FaultCase>& param) {
                           return param.param.label;
                         });

TEST_F(DialogueTest, EveryFailedPassBeepsAndShowsItsBoxAnew) {
  WriteWave("in.wav");
  WriteWave("float.wav", Small({.formatTag = 3}));
  Answers({"missing.wav", "float.wav", "missing.wav", "in.wav", "22050", "out.wav"});
  FinalKey();

  EXPECT_EQ(Run(), 0);

  std::vector<std::string> expected = SetUpCalls(&instance_);
  for (const auto& [message, caption] : {std::pair{kFileNotFoundMessage, kFileNotFoundCaption},
                                         std::pair{kNotPcmMessage, kNotPcmCaption},
                                         std::pair{kFileNotFoundMessage, kFileNotFoundCaption}}) {
    expected.push_back("DefaultBeep()");
    expected.push_back("ConsoleMessageBox(\"" + message + "\", 0, \"" + caption + "\", 0, 0)");
  }
  EXPECT_EQ(recording::AddonTexts(), expected);
  ExpectScreen(device_, ExampleRunScreen("in.wav", "22050", "out.wav"));
  EXPECT_FALSE(device_.cursor.visible);
}

// ---------------------------------------------------------------------------
// The rate and output name answers.

TEST_F(DialogueTest, WrappedRateAnswerLeavesTheOutputAnswerTwoRowsBelowTheRateRow) {
  WriteWave("in.wav");
  const std::string rate = "22050 Hz, half the rate of a compact disc, so it plays an octave lower";
  ASSERT_GT(rate.size(), 52u);
  Answers({"in.wav", rate, "out.wav"});
  FinalKey();

  EXPECT_EQ(Run(), 0);

  // The wrapped answer pushed the output prompt down to row 23, while its
  // answer still went to row 22.
  ExpectedScreen screen;
  PutBanner(screen, "in.wav");
  PutExamplePanel(screen);
  screen.Put(20, 1, "   New sampling rate (Hz)?", kPrompt)
      .Put(20, 29, rate.substr(0, 52), kText)
      .Put(21, 1, rate.substr(52), kText)
      .Put(22, 29, "out.wav", kText)
      .Put(23, 1, "   Output file name?", kPrompt);
  PutJob(screen, "   Job completed in .2 seconds");
  ExpectScreen(device_, screen);
  EXPECT_EQ(Field32(ReadWholeFile("out.wav"), 24), 22050);
}

struct RateCase {
  const char* label;
  std::string answer;
  int32_t rate;
};

void PrintTo(const RateCase& rate, std::ostream* os) { *os << rate.label; }

class RateTest : public DialogueTest, public ::testing::WithParamInterface<RateCase> {};

TEST_P(RateTest, RateAnswerIsRoundedAndWrittenUnchecked) {
  WriteWave("in.wav");
  Answers({"in.wav", GetParam().answer, "out.wav"});
  FinalKey();

  EXPECT_EQ(Run(), 0);

  const std::vector<uint8_t> output = ReadWholeFile("out.wav");
  ASSERT_GE(output.size(), 44u);
  EXPECT_EQ(Field32(output, 24), GetParam().rate);
  EXPECT_EQ(device_.RowText(20).substr(28, GetParam().answer.size()), GetParam().answer);
}

INSTANTIATE_TEST_SUITE_P(
    Rates, RateTest,
    ::testing::Values(RateCase{"Whole", "48000", 48000}, RateCase{"TieDown", "2.5", 2},
                      RateCase{"TieUp", "3.5", 4}, RateCase{"NotANumber", "fast", 0},
                      RateCase{"Empty", "", 0}, RateCase{"OutOfRange", "3000000000", INT32_MIN}),
    [](const ::testing::TestParamInfo<RateCase>& param) { return param.param.label; });

TEST_F(DialogueTest, EmptyOutputNameWritesOverTheInputInPlace) {
  WriteWave("in.wav");
  const std::vector<uint8_t> before = ReadWholeFile("in.wav");
  Answers({"in.wav", "22050", ""});
  FinalKey();

  EXPECT_EQ(Run(), 0);

  ExpectScreen(device_, ExampleRunScreen("in.wav", "22050", ""));
  const std::vector<uint8_t> after = ReadWholeFile("in.wav");
  ASSERT_EQ(after.size(), before.size());
  EXPECT_EQ(Field32(after, 24), 22050);
  EXPECT_TRUE(Samples(after) == Samples(before));
  // No file of any other name was made.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder_.path()))
    names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"in.wav"});
}

TEST_F(DialogueTest, OutputNameOfSpacesIsUsedAsTheName) {
  // The name goes to the file system as typed. POSIX takes it as a file name;
  // Windows drops trailing spaces from names, so there it names no file and
  // the job fails. Either way the input is not the output.
  const bool systemTakesTheName = [] {
    WriteWholeFile("   ", {0});
    const bool taken = FileExists("   ");
    std::filesystem::remove("   ");
    return taken;
  }();
  WriteWave("in.wav");
  Answers({"in.wav", "22050", "   "});
  FinalKey();

  EXPECT_EQ(Run(), 0);

  EXPECT_EQ(Field32(ReadWholeFile("in.wav"), 24), 44100);
  if (systemTakesTheName) {
    ExpectScreen(device_, ExampleRunScreen("in.wav", "22050", "   "));
    ASSERT_TRUE(FileExists("   "));
    EXPECT_EQ(Field32(ReadWholeFile("   "), 24), 22050);
  } else {
    ExpectScreen(device_,
                 ExampleRunScreen("in.wav", "22050", "   ", "   Job failed after .2 seconds"));
  }
}

// ---------------------------------------------------------------------------
// The job.

TEST_F(DialogueTest, FailedOutputIsReportedAfterTheEndReadingAndTheRowsFollow) {
  WriteWave("in.wav");
  Answers({"in.wav", "22050", "no-such-folder/out.wav"});
  FinalKey();
  std::vector<std::string> screenUnderBox;
  recording::onCall = [&](const recording::Call& call) {
    if (call.text.rfind("ConsoleMessageBox", 0) == 0) screenUnderBox = ScreenText();
  };

  EXPECT_EQ(Run(), 0);

  EXPECT_EQ(
      Tail(recording::Texts(), 12),
      (std::vector<std::string>{
          recording::kClockRead, recording::kClockRead, "DefaultBeep()",
          "ConsoleMessageBox(\"The output file could not be written\", 0, \"ERROR\", 0, 0)"}));
  // The box comes straight after "   Working...", before the rows below.
  ASSERT_EQ(screenUnderBox.size(), static_cast<size_t>(kRows));
  EXPECT_EQ(screenUnderBox[23], std::string("   Working...") + std::string(67, ' '));
  for (int row = 25; row <= kRows; ++row)
    EXPECT_EQ(screenUnderBox[static_cast<size_t>(row - 1)], std::string(80, ' ')) << "row " << row;
  ExpectScreen(device_, ExampleRunScreen("in.wav", "22050", "no-such-folder/out.wav",
                                         "   Job failed after .2 seconds"));
  EXPECT_FALSE(FileExists("no-such-folder"));
}

// ---------------------------------------------------------------------------
// The input rewritten by another program while the dialogue waits for the
// output name: the job refuses it, shows the failed job's box and rows, and
// writes nothing, neither into the new file nor under the output name.

using wavebytes::PatternChunk;

// 16-bit stereo at 44100 Hz, 4000 sample bytes: canonical, with a JUNK chunk
// before fmt (which puts the rate fields at 132-139), or with a LIST chunk
// before data.
const wavebytes::WaveFile kCanonical{.dataSize = 4000};
const wavebytes::WaveFile kJunkBeforeFmt{.chunksBeforeFmt = {PatternChunk("JUNK", 100, 7)},
                                         .dataSize = 4000};
const wavebytes::WaveFile kListBeforeData{.chunksBeforeData = {PatternChunk("LIST", 40, 5)},
                                          .dataSize = 4000};

enum class Rewrite {
  kInPlace,         // the same file written over: same identity, a new time
  kInPlaceOldTime,  // the same, with its old modification time put back
  kRenamedOver,     // a new file renamed over the name
};

struct RewriteCase {
  const char* label;
  wavebytes::WaveFile before;
  std::vector<uint8_t> after;  // what the other program leaves under the name
  Rewrite how;
};

std::vector<uint8_t> WithSamplesOf(wavebytes::WaveFile wave, uint32_t seed) {
  wave.samples = wavebytes::Pattern(4000, seed);
  return wavebytes::WaveBytes(wave);
}

// The LIST chunk takes 48 bytes of the samples, so that the file keeps its
// size and only its header bytes differ.
std::vector<uint8_t> ListKeepingTheSize() {
  wavebytes::WaveFile wave = kListBeforeData;
  wave.dataSize = 4000 - 48;
  return wavebytes::WaveBytes(wave);
}

const RewriteCase kRewriteCases[] = {
    {"JunkBeforeFmtNowCanonical", kJunkBeforeFmt, wavebytes::WaveBytes(kCanonical),
     Rewrite::kInPlace},
    {"CanonicalNowWithList", kCanonical, wavebytes::WaveBytes(kListBeforeData), Rewrite::kInPlace},
    {"CanonicalNowWithListSameSizeAndTime", kCanonical, ListKeepingTheSize(),
     Rewrite::kInPlaceOldTime},
    {"SameHeaderNewSamplesNewTime", kCanonical, WithSamplesOf(kCanonical, 9), Rewrite::kInPlace},
    {"SameHeaderNewSamplesRenamedOver", kCanonical, WithSamplesOf(kCanonical, 9),
     Rewrite::kRenamedOver},
};

void PrintTo(const RewriteCase& rewrite, std::ostream* os) { *os << rewrite.label; }

class RewrittenInputTest
    : public DialogueTest,
      public ::testing::WithParamInterface<std::tuple<RewriteCase, const char*>> {};

TEST_P(RewrittenInputTest, JobRefusesTheInputAndWritesNothing) {
  const RewriteCase& rewrite = std::get<0>(GetParam());
  const char* const outputAnswer = std::get<1>(GetParam());
  WriteWave("in.wav", rewrite.before);
  ASSERT_NE(ReadWholeFile("in.wav"), rewrite.after) << "the case must change the file";
  Answers({"in.wav", "22050"});
  // The other program runs while the dialogue waits for the output name.
  bool rewritten = false;
  device_.onSleep = [&](int) {
    if (rewritten || device_.RowTextTrimmed(22) != "   Output file name?") return;
    rewritten = true;
    const auto oldTime = std::filesystem::last_write_time("in.wav");
    if (rewrite.how == Rewrite::kRenamedOver) {
      WriteWholeFile("in.wav.new", rewrite.after);
      std::filesystem::rename("in.wav.new", "in.wav");
    } else {
      WriteWholeFile("in.wav", rewrite.after);
      // A time a whole second later, as a clock coarser than the job's would
      // show the rewrite; or the old time back, as a sync tool keeps it.
      std::filesystem::last_write_time(
          "in.wav", rewrite.how == Rewrite::kInPlace ? oldTime + std::chrono::seconds(1) : oldTime);
    }
    Answer(outputAnswer);
    FinalKey();
  };

  EXPECT_EQ(Run(), 0);

  ASSERT_TRUE(rewritten) << "the dialogue never asked for the output name";
  EXPECT_TRUE(ReadWholeFile("in.wav") == rewrite.after) << "the rewritten input was written";
  EXPECT_FALSE(FileExists("out.wav"));
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder_.path()))
    names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"in.wav"});
  EXPECT_EQ(
      Tail(recording::AddonTexts(), 12),
      (std::vector<std::string>{
          "DefaultBeep()",
          "ConsoleMessageBox(\"The output file could not be written\", 0, \"ERROR\", 0, 0)"}));
  EXPECT_EQ(device_.RowTextTrimmed(28), "   Job failed after .2 seconds");
  EXPECT_EQ(device_.RowTextTrimmed(29), "   press any key to quit");
}

INSTANTIATE_TEST_SUITE_P(
    Rewrites, RewrittenInputTest,
    ::testing::Combine(::testing::ValuesIn(kRewriteCases), ::testing::Values("", "out.wav")),
    [](const ::testing::TestParamInfo<std::tuple<RewriteCase, const char*>>& param) {
      return std::string(std::get<0>(param.param).label) +
             (*std::get<1>(param.param) == '\0' ? "_InPlace" : "_ToAnotherName");
    });

struct ElapsedCase {
  const char* label;
  TimeOfDay start;
  TimeOfDay end;
  std::string shown;  // row 28 after "   Job completed in"
};

void PrintTo(const ElapsedCase& elapsed, std::ostream* os) { *os << elapsed.label; }

class ElapsedTest : public DialogueTest, public ::testing::WithParamInterface<ElapsedCase> {};

TEST_P(ElapsedTest, CompletionLineShowsTheTimeOfTheJob) {
  WriteWave("in.wav");
  Answers({"in.wav", "22050", "out.wav"});
  FinalKey();
  recording::clockReadings = {GetParam().start, GetParam().end};

  EXPECT_EQ(Run(), 0);

  ExpectedScreen expected;
  expected.Put(28, 1, "   Job completed in" + GetParam().shown, kPrompt);
  EXPECT_EQ(device_.RowText(28), expected.Text(28));
  EXPECT_EQ(ColourCodes(device_.RowAttributes(28)), ColourCodes(expected.Attributes(28)));
}

INSTANTIATE_TEST_SUITE_P(
    Times, ElapsedTest,
    ::testing::Values(
        ElapsedCase{"FifthOfASecond", At(10, 0, 0, 0), At(10, 0, 0, 200), " .2 seconds"},
        ElapsedCase{"UnderTheLastDecimal", At(10, 0, 0, 0), At(10, 0, 0, 40), " 0 seconds"},
        ElapsedCase{"JustUnderHalfTheLastDecimal", At(12, 0, 0, 0), At(12, 0, 0, 49), " 0 seconds"},
        ElapsedCase{"RoundedToOneDecimal", At(10, 0, 0, 0), At(10, 0, 3, 460), " 3.5 seconds"},
        ElapsedCase{"TieGoesToTheEvenDecimal", At(12, 0, 0, 0), At(12, 0, 1, 250), " 1.2 seconds"},
        // The start reading is kept as a double: 0.001 as a double lies just
        // above its extended value, so 0.15 s comes out a hair short of it.
        ElapsedCase{"StartKeptAsDouble", At(0, 0, 0, 1), At(0, 0, 0, 151), " .1 seconds"},
        ElapsedCase{"AcrossMidnight", At(23, 59, 59, 900), At(0, 0, 0, 400), " .5 seconds"},
        ElapsedCase{"JustOverHalfADayBack", At(12, 0, 0, 100), At(0, 0, 0, 0), " 43199.9 seconds"},
        ElapsedCase{"HalfADayBack", At(12, 0, 0, 0), At(0, 0, 0, 0), "-43200 seconds"},
        ElapsedCase{"ClockSetBack", At(10, 0, 1, 0), At(10, 0, 0, 0), "-1 seconds"}),
    [](const ::testing::TestParamInfo<ElapsedCase>& param) { return param.param.label; });

// ---------------------------------------------------------------------------
// The window set-up and the error box on their own.

TEST_F(DialogueTest, WindowSetUpCallsTheAddOnInOrderAndClearsBeforeSizing) {
  // Something on the screen in other colours, to see when it is cleared.
  SetColor(14, 1);
  PrintText("left from before");
  const uint8_t before = CurrentAttribute();
  std::optional<std::string> rowOneAtLastMenuItem;
  std::optional<bool> blankAtSizing;
  recording::onCall = [&](const recording::Call& call) {
    if (call.text == "DeleteWindowMenuItem(61488)")
      rowOneAtLastMenuItem = device_.RowTextTrimmed(1);
    if (call.text != "Console80x(30)") return;
    bool blank = true;
    for (int row = 1; row <= kRows; ++row)
      for (int column = 1; column <= kColumns; ++column)
        blank = blank && device_.At(row, column).ch == ' ' && device_.At(row, column).attr == kText;
    blankAtSizing = blank && device_.cursorRow() == 1 && device_.cursorColumn() == 1;
  };

  SetUpWindow(&instance_);

  EXPECT_EQ(recording::AddonTexts(), SetUpCalls(&instance_));
  EXPECT_EQ(rowOneAtLastMenuItem.value_or("(not called)"), "left from before");
  EXPECT_TRUE(blankAtSizing.value_or(false));
  const std::vector<recording::Call>& calls = recording::log;
  ASSERT_EQ(calls.size(), 12u);
  for (size_t i = 0; i < 10; ++i) EXPECT_EQ(calls[i].attributeAtEntry, before) << calls[i].text;
  EXPECT_EQ(calls[10].attributeAtEntry, kText);
  EXPECT_EQ(calls[11].attributeAtEntry, kText);
}

TEST_F(DialogueTest, ArithmeticEnvironmentIsSetAgainAfterEveryAddOnCall) {
  // Each recorded call leaves another control word behind.
  SetUpWindow(&instance_);
  ErrorBox("message", "caption");
  ErrorBox("message", "caption");

  EXPECT_EQ(ArithmeticControlWord(), kControlWord);
  ASSERT_EQ(recording::log.size(), 16u);
  for (const recording::Call& call : recording::log)
    EXPECT_EQ(call.controlWordAtEntry, kControlWord) << call.text;
}

TEST_F(DialogueTest, ErrorBoxPassesItsTextsAsGivenAfterTheBeep) {
  ErrorBox("  two\\nlines ", "   CAPTION ");

  EXPECT_EQ(
      recording::AddonTexts(),
      (std::vector<std::string>{
          "DefaultBeep()", "ConsoleMessageBox(\"  two\\nlines \", 0, \"   CAPTION \", 0, 0)"}));
  EXPECT_EQ(ArithmeticControlWord(), kControlWord);
}

}  // namespace
