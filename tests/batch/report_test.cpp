/*
 * Checks the text that the reporting functions build, by comparing it with literal strings. The
 * functions get hand-made InfoRow, FileResult and RateJob values, so no audio file is opened and
 * no run takes place. Info output goes through InfoTable and InfoJson, change output through
 * FileLine and FileJson, and failures in the text output through ErrorLine. The text forms show
 * names by ShownName, while the JSON forms share an escaping of their own. Spaces, column widths
 * and line ends are part of what is expected, so a change of layout has to be made here too.
 */
#include "batch/report.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "batch_fixture.h"

namespace {

// Builds the row of a readable mono 32-bit float RIFF file with no bytes behind it. The derived
// fields are computed here and must agree with each other: at 8000 Hz the byte rate is 8000 * 4 =
// 32000. Rate statements are left empty, so a test about them sets its own.
InfoRow Row(const std::string& name, uint32_t rate, uint64_t dataBytes) {
  InfoRow row;
  row.name = name;
  row.ok = true;
  AudioHeader& header = row.facts.header;
  header.container = Container::kRiff;
  WaveFormat& format = header.decoded.wave;
  format.formatTag = kFormatIeeeFloat;
  format.codec = Codec::kFloat;
  format.channels = 1;
  format.sampleRate = rate;
  format.byteRate = rate * 4;
  format.blockAlign = 4;
  format.bitsPerSample = 32;
  header.dataBytes = dataBytes;
  // One frame is one block of 4 bytes, which is why callers write the size as 4 * frames.
  header.frames = dataBytes / 4;
  return row;
}

TEST(InfoTable, ColumnsAlignByCharactersNotBytes) {
  InfoRow failed;
  failed.name = "gone.wav";
  failed.error = "no such file";
  // "é" is two bytes and one character.
  const std::string table =
      InfoTable({Row("é.wav", 8000, 4 * 12345), failed, Row("longer-name.wav", 192000, 4 * 7)});
  // The failed row leaves no trace between the two others. The seconds are rounded to three
  // places: 12345 / 8000 = 1.543125 gives 1.543, and 7 / 192000 gives 0.000. Padding by bytes
  // would leave the é row one space short of its neighbours.
  EXPECT_EQ(table,
            "FILE             CONTAINER  FORMAT      CHANNELS    RATE  BYTE RATE  BLOCK ALIGN  "
            "BITS  FRAMES  SECONDS\n"
            "é.wav            RIFF       IEEE float         1    8000      32000            4    "
            "32   12345    1.543\n"
            "longer-name.wav  RIFF       IEEE float         1  192000     768000            4    "
            "32       7    0.000\n");
  // With no row that could be read, even the heading is left out.
  EXPECT_EQ(InfoTable({failed}), "");
}

TEST(InfoTable, OtherRatesColumnOnlyWhenAFileHasOtherStatements) {
  InfoRow plain = Row("plain.wav", 48000, 4 * 10);
  plain.facts.statements.stated = {{RatePlace::kFmt, "48000", 48000}};
  InfoRow pulled = Row("pulled.wav", 48000, 4 * 10);
  pulled.facts.statements.stated = {{RatePlace::kFmt, "48000", 48000},
                                    {RatePlace::kIxml, "48048", 48048},
                                    {RatePlace::kSmpl, "48000", 48000}};
  // A header rate that is no whole number is shown exactly.
  InfoRow mac = Row("mac.aiff", 22254, 4 * 10);
  // Row computed the byte rate from the whole rate, 22254 * 4 = 89016, and that stays. The RATE
  // column takes the statement's text instead, with more digits than a double could give back.
  mac.facts.statements.stated = {
      {RatePlace::kComm, "22254.545454545454545", 22254.545454545454545}};
  // Each row has a single statement, so there is nothing for an OTHER RATES column. The long rate
  // widens its column for the plain row as well.
  EXPECT_EQ(InfoTable({plain, mac}),
            "FILE       CONTAINER  FORMAT      CHANNELS                   RATE  BYTE RATE  BLOCK "
            "ALIGN  BITS  FRAMES  SECONDS\n"
            "plain.wav  RIFF       IEEE float         1                  48000     192000          "
            "  4    32      10    0.000\n"
            "mac.aiff   RIFF       IEEE float         1  22254.545454545454545      89016          "
            "  4    32      10    0.000\n");
  // The fmt statement already stands under RATE, so only the later ones are listed. smpl is listed
  // although it equals the header's rate; the 48048 is what adds "(disagree)". The plain row ends
  // after SECONDS, without trailing spaces.
  EXPECT_EQ(InfoTable({plain, pulled}),
            "FILE        CONTAINER  FORMAT      CHANNELS   RATE  BYTE RATE  BLOCK ALIGN  BITS  "
            "FRAMES  SECONDS  OTHER RATES\n"
            "plain.wav   RIFF       IEEE float         1  48000     192000            4    32      "
            "10    0.000\n"
            "pulled.wav  RIFF       IEEE float         1  48000     192000            4    32      "
            "10    0.000  iXML 48048, smpl 48000 (disagree)\n");
}

TEST(InfoJson, RateStatementsAreNumbersAndSayWhetherTheyAgree) {
  struct Case {
    const char* name;
    std::vector<StatedRate> stated;
    const char* tail;
  };
  // JSON gets the number and not the statement's text: 22254.545454545454545 comes out as
  // 22254.545454545456, the digits that identify the double. 22255 is the nearest whole rate to
  // it, yet the two count as disagreeing.
  const Case cases[] = {
      {"agree",
       {{RatePlace::kFmt, "48000", 48000}, {RatePlace::kSmpl, "48000", 48000}},
       "\"rate_statements\":[{\"where\":\"fmt\",\"rate\":48000},{\"where\":\"smpl\",\"rate\":48000}"
       "],"
       "\"rates_agree\":true}\n"},
      {"fractional COMM",
       {{RatePlace::kComm, "22254.545454545454545", 22254.545454545454545},
        {RatePlace::kIxml, "22255", 22255}},
       "\"rate_statements\":[{\"where\":\"COMM\",\"rate\":22254.545454545456},"
       "{\"where\":\"iXML FILE_SAMPLE_RATE\",\"rate\":22255}],\"rates_agree\":false}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InfoRow row = Row("a.wav", 48000, 0);
    row.facts.statements.stated = c.stated;
    const std::string line = InfoJson(row);
    const std::string tail = c.tail;
    // The tail is cut out by a size_t subtraction, which would wrap round on a shorter line and
    // make substr throw. The assertion ends the test before that.
    ASSERT_GE(line.size(), tail.size());
    EXPECT_EQ(line.substr(line.size() - tail.size()), tail);
  }
}

// Each byte that is no part of well-formed UTF-8 becomes the lone
// surrogate U+DC80 + (byte - 0x80), as Python's os.fsdecode reads such a
// name: two names that differ in such bytes stay two names, and the bytes
// come back from the text.
TEST(InfoJson, ANameThatIsNotUtf8IsEscapedReversibly) {
  struct Case {
    std::string name;
    std::string file;  // the "file" member as written
  } const cases[] = {
      {"take\xff\xfe.wav", "\"take\\udcff\\udcfe.wav\""},
      {"take\xef\xbf\xbd.wav", "\"take\xef\xbf\xbd.wav\""},   // U+FFFD itself, well formed
      {"\xc3\xa9t\xc3.wav", "\"\xc3\xa9t\\udcc3.wav\""},      // a sequence cut short
      {"\xed\xa0\x80.wav", "\"\\udced\\udca0\\udc80.wav\""},  // an encoded surrogate
      {"a\nb\t\"c\\.wav", "\"a\\nb\\t\\\"c\\\\.wav\""},
      {std::string("a\x01\x7f.wav"), "\"a\\u0001\x7f.wav\""},
  };
  for (const Case& c : cases) {
    const std::string line = InfoJson(Row(c.name, 44100, 0));
    const std::string start = "{\"file\":" + c.file + ",\"ok\":true,";
    EXPECT_EQ(line.substr(0, start.size()), start) << line;
    // The first line feed found is the last character, so a name holding one cannot split the
    // object over two lines.
    EXPECT_EQ(line.find('\n'), line.size() - 1);
  }
}

// Names in the text output as GNU tools show them: control characters and
// bytes that are not UTF-8 in the shell's $'...' form, names that Windows
// would take for something else in single quotes; every other name as it is.
TEST(ShownName, QuotesWhatAReaderCouldNotSeeOrWouldMisread) {
  // The device names count up to the first dot, whatever their case and folder: NUL.tar.gz and
  // "aux .wav" are quoted, while console.wav and com10.wav are not. Bytes in the $'...' form are
  // octal where no short escape exists, so 0x1B is \033 and 0xFF is \377. A quote inside a quoted
  // name closes the string, adds \' and opens it again; on its own it is no reason for quoting.
  struct Case {
    std::string name;
    std::string shown;
  } const cases[] = {
      {"a b.wav", "a b.wav"},
      {"dir/take \xc3\xa9.wav", "dir/take \xc3\xa9.wav"},
      {"it's.wav", "it's.wav"},
      {"console.wav", "console.wav"},
      {"com10.wav", "com10.wav"},
      {"a\nb.wav", "'a'$'\\n''b.wav'"},
      {"\nb.wav", "''$'\\n''b.wav'"},
      {"con.wav\r", "'con.wav'$'\\r'"},
      {"it's\t.wav", "'it'\\''s'$'\\t''.wav'"},
      {"\x1b[31m\x7f.wav", "''$'\\033''[31m'$'\\177''.wav'"},
      {"\r\n", "''$'\\r\\n'"},
      {"x\xff\xfey.wav", "'x'$'\\377\\376''y.wav'"},
      {"take.", "'take.'"},
      {"take ", "'take '"},
      {"CON", "'CON'"},
      {"dir/con.wav", "'dir/con.wav'"},
      {"NUL.tar.gz", "'NUL.tar.gz'"},
      {"Com1.wav", "'Com1.wav'"},
      {"lpt9", "'lpt9'"},
      {"aux .wav", "'aux .wav'"},
      {"it's.", "'it'\\''s.'"},
  };
  for (const Case& c : cases) EXPECT_EQ(ShownName(c.name), c.shown) << c.name;
}

// Every line of the text output that names a file shows it by ShownName.
TEST(ShownName, InEveryLineThatNamesAFile) {
  const std::string name = "a\nb.wav";
  const std::string shown = "'a'$'\\n''b.wav'";
  EXPECT_EQ(ErrorLine(name, "no such file"), "vandrusk-batch: " + shown + ": no such file\n");
  RateJob job;
  job.rate = 44100;
  FileResult result;
  result.outcome = Outcome::kUnchanged;
  result.oldRate = 44100;
  result.newRate = 44100;
  EXPECT_EQ(FileLine(name, result, job), "unchanged  " + shown + "  44100 Hz\n");
  const std::string table = InfoTable({Row(name, 44100, 0)});
  // The slice starts just after the heading's line feed. The shown name is wider than "FILE", so
  // it sets the column's width and exactly the two separating spaces follow.
  EXPECT_EQ(table.substr(table.find('\n') + 1, shown.size() + 2), shown + "  ") << table;
  // One line feed ends the heading and one ends the row; a third would be the name's own.
  EXPECT_EQ(std::count(table.begin(), table.end(), '\n'), 2);
}

// One result serves every case, so its numbers do not always fit the outcome. That shows which
// field is printed: an unchanged or skipped line takes the old rate, and "not ... Hz" takes
// job.from. A failure gives an empty string, as its text belongs to ErrorLine.
TEST(FileLine, SaysWhatHappenedInOneLine) {
  RateJob job;
  job.rate = 44100;
  job.from = 48000;
  FileResult result;
  result.oldRate = 48000;
  result.newRate = 44100;
  struct Case {
    Outcome outcome;
    bool dryRun;
    const char* line;
  } const cases[] = {
      {Outcome::kChanged, false, "changed  a b.wav  48000 -> 44100 Hz\n"},
      {Outcome::kChanged, true, "would change  a b.wav  48000 -> 44100 Hz\n"},
      {Outcome::kUnchanged, true, "unchanged  a b.wav  48000 Hz\n"},
      {Outcome::kSkipped, false, "skipped  a b.wav  48000 Hz, not 48000 Hz\n"},
      {Outcome::kFailed, false, ""},
  };
  for (const Case& c : cases) {
    result.outcome = c.outcome;
    job.dryRun = c.dryRun;
    EXPECT_EQ(FileLine("a b.wav", result, job), c.line);
  }
}

TEST(FileLine, NamesTheStatementsChangedBeyondTheHeader) {
  RateJob job;
  job.rate = 44100;
  FileResult result;
  result.outcome = Outcome::kChanged;
  result.oldRate = 48000;
  result.newRate = 44100;
  // The order of this list is the order in the parentheses. With one entry there is no comma.
  result.alsoChanged = {RatePlace::kIxml, RatePlace::kSmpl};
  EXPECT_EQ(FileLine("a.wav", result, job),
            "changed  a.wav  48000 -> 44100 Hz (also iXML FILE_SAMPLE_RATE, smpl)\n");
  result.alsoChanged = {RatePlace::kSmpl};
  job.dryRun = true;
  EXPECT_EQ(FileLine("a.wav", result, job), "would change  a.wav  48000 -> 44100 Hz (also smpl)\n");
}

// At a speed each file has a new rate of its own: the line shows it, not
// the job's (unused) rate.
TEST(FileLine, AtASpeedShowsEachFilesOwnNewRate) {
  RateJob job;
  Speed speed;
  // The speed 432/440 takes 48000 to 47127.27, hence the 47127 put in the result by hand below.
  // FileLine only prints it.
  ASSERT_TRUE(ParseSpeed("432/440", &speed).ok());
  job.speed = speed;
  FileResult result;
  result.outcome = Outcome::kChanged;
  result.oldRate = 48000;
  result.newRate = 47127;
  EXPECT_EQ(FileLine("a.wav", result, job), "changed  a.wav  48000 -> 47127 Hz\n");
  // A stated rate takes precedence over oldRate, which still holds 48000 here and must not appear
  // in the line.
  result.statedRate = "22050.5";
  result.newRate = 22051;
  job.dryRun = true;
  EXPECT_EQ(FileLine("a.wav", result, job), "would change  a.wav  22050.5 -> 22051 Hz\n");
}

// A change run's JSON line: what became of the file, both rates as
// numbers, and the reason of a failure.
TEST(FileJson, OneObjectAFileWithBothRates) {
  // old_rate is the stated text as a number where there is one, otherwise oldRate, and null when
  // that is 0 too. A new rate of 0 is null as well. The outcome stays "changed" in a dry run,
  // where FileLine says "would change"; only dry_run tells the two apart.
  RateJob job;
  struct Case {
    const char* name;
    FileResult result;
    bool dryRun;
    const char* line;
  };
  const Case cases[] = {
      {"changed with smpl",
       {Outcome::kChanged, 44100, "44100", 43298, Status::Ok(), {RatePlace::kSmpl}},
       false,
       R"({"file":"a.wav","outcome":"changed","dry_run":false,"old_rate":44100,)"
       R"("new_rate":43298,"also_changed":["smpl"],"error":null})"},
      {"would change a rate that is no whole number",
       {Outcome::kChanged, 22051, "22050.5", 22051, Status::Ok(), {}},
       true,
       R"({"file":"a.wav","outcome":"changed","dry_run":true,"old_rate":22050.5,)"
       R"("new_rate":22051,"also_changed":[],"error":null})"},
      {"unchanged",
       {Outcome::kUnchanged, 48000, "48000", 48000, Status::Ok(), {}},
       false,
       R"({"file":"a.wav","outcome":"unchanged","dry_run":false,"old_rate":48000,)"
       R"("new_rate":48000,"also_changed":[],"error":null})"},
      {"skipped: no new rate",
       {Outcome::kSkipped, 32000, "32000", 0, Status::Ok(), {}},
       false,
       R"({"file":"a.wav","outcome":"skipped","dry_run":false,"old_rate":32000,)"
       R"("new_rate":null,"also_changed":[],"error":null})"},
      {"failed after the read",
       {Outcome::kFailed, 2, "", 0, RefusedContent("speed 1/5 makes the new rate 0 Hz"), {}},
       false,
       R"({"file":"a.wav","outcome":"failed","dry_run":false,"old_rate":2,)"
       R"("new_rate":null,"also_changed":[],"error":"speed 1/5 makes the new rate 0 Hz"})"},
      {"failed before any read: no old rate",
       {Outcome::kFailed, 0, "", 0, Status{FailureKind::kNotFound, 2, "open", "no such file"}, {}},
       false,
       R"({"file":"a.wav","outcome":"failed","dry_run":false,"old_rate":null,)"
       R"("new_rate":null,"also_changed":[],"error":"no such file"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    job.dryRun = c.dryRun;
    // The expected lines are raw strings, in which \n would be two characters, so the line feed is
    // added here.
    EXPECT_EQ(FileJson("a.wav", c.result, job), std::string(c.line) + "\n");
  }
  // The name as InfoJson writes it: bytes outside UTF-8 as \udcXX.
  const std::string line = FileJson("a\xff.wav", cases[0].result, job);
  EXPECT_EQ(line.rfind(R"({"file":"a\udcff.wav","outcome")", 0), 0u) << line;
}

}  // namespace
