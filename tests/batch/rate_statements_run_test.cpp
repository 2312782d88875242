// vandrusk-batch and the statements of the rate beyond the format header:
// the iXML chunk's FILE_SAMPLE_RATE and the smpl chunk's period change with
// the header, in place and into a folder; a file whose iXML cannot take the
// new rate is left alone; --info shows them all.

#include <map>
#include <string>
#include <vector>

#include "batch_fixture.h"

namespace {

using namespace wavebytes;

// A production recorder's iXML, with the file's rate as given, and the
// recorder's and the timestamp's rates, which never change.
std::string RecorderIxml(const std::string& fileRate, const std::string& indent = "\t\t") {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<BWFXML>\n\t<SPEED>\n"
         "\t\t<DIGITIZER_SAMPLE_RATE>48048</DIGITIZER_SAMPLE_RATE>\n"
         "\t\t<TIMESTAMP_SAMPLE_RATE>48000</TIMESTAMP_SAMPLE_RATE>\n" +
         indent + "<FILE_SAMPLE_RATE>" + fileRate + "</FILE_SAMPLE_RATE>\n\t</SPEED>\n</BWFXML>\n";
}

// A WAVE file with bext before fmt, the iXML chunk between fmt and data and
// the smpl chunk after the data, as Broadcast WAVE recorders lay them out.
WaveFile Recording(uint32_t rate, const std::string& ixml, uint32_t period) {
  return {.chunksBeforeFmt = {PatternChunk("bext", 602, 3)},
          .rate = rate,
          .chunksBeforeData = {IxmlTextChunk(ixml)},
          .sampleBytes = 800,
          .chunksAfterData = {SmplPeriodChunk(period)}};
}

class RateStatementsRunTest : public BatchRun {};

struct Change {
  const char* name;
  uint32_t rate;
  std::string ixmlBefore;
  std::string ixmlAfter;  // the same size: digits in, whitespace out or in
  uint32_t periodBefore;
  uint32_t periodAfter;
  const char* also;  // what the changed line names beyond the header
};

std::vector<Change> Changes() {
  return {
      {"same-digits", 44100, RecorderIxml("48000"), RecorderIxml("44100"), 20833, 22676,
       " (also iXML FILE_SAMPLE_RATE, smpl)"},
      {"fewer-digits", 8000, RecorderIxml("48000"),
       // The freed byte is a space after the end tag.
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<BWFXML>\n\t<SPEED>\n"
       "\t\t<DIGITIZER_SAMPLE_RATE>48048</DIGITIZER_SAMPLE_RATE>\n"
       "\t\t<TIMESTAMP_SAMPLE_RATE>48000</TIMESTAMP_SAMPLE_RATE>\n"
       "\t\t<FILE_SAMPLE_RATE>8000</FILE_SAMPLE_RATE> \n\t</SPEED>\n</BWFXML>\n",
       20833, 125000, " (also iXML FILE_SAMPLE_RATE, smpl)"},
      {"more-digits", 192000, RecorderIxml("48000"),
       // One tab less before </SPEED>.
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<BWFXML>\n\t<SPEED>\n"
       "\t\t<DIGITIZER_SAMPLE_RATE>48048</DIGITIZER_SAMPLE_RATE>\n"
       "\t\t<TIMESTAMP_SAMPLE_RATE>48000</TIMESTAMP_SAMPLE_RATE>\n"
       "\t\t<FILE_SAMPLE_RATE>192000</FILE_SAMPLE_RATE>\n</SPEED>\n</BWFXML>\n",
       20833, 5208, " (also iXML FILE_SAMPLE_RATE, smpl)"},
      {"ixml-without-file-rate", 44100,
       "<BWFXML><SPEED><TIMESTAMP_SAMPLE_RATE>48000</TIMESTAMP_SAMPLE_RATE></SPEED></BWFXML>",
       "<BWFXML><SPEED><TIMESTAMP_SAMPLE_RATE>48000</TIMESTAMP_SAMPLE_RATE></SPEED></BWFXML>",
       20833, 22676, " (also smpl)"},
      {"smpl-without-period", 44100, RecorderIxml("48000"), RecorderIxml("44100"), 0, 0,
       " (also iXML FILE_SAMPLE_RATE)"},
  };
}

TEST_F(RateStatementsRunTest, EveryStatementChangesInPlaceAndIntoAFolder) {
  for (const bool inPlace : {true, false}) {
    SCOPED_TRACE(inPlace ? "in place" : "into a folder");
    for (const Change& c : Changes()) {
      SCOPED_TRACE(c.name);
      const std::string in = Folder(std::string("in-") + c.name);
      const std::string out = Folder(std::string("out-") + c.name);
      const Bytes original = WaveBytes(Recording(48000, c.ixmlBefore, c.periodBefore));
      const std::string name = Put(std::string("in-") + c.name + "/r.wav", original);
      const RunResult run = inPlace ? Run({"-r", std::to_string(c.rate), "-i", name})
                                    : Run({"-r", std::to_string(c.rate), "-o", out, name});
      EXPECT_EQ(run.status, 0) << run.err;
      EXPECT_EQ(run.out, "changed  " + name + "  48000 -> " + std::to_string(c.rate) + " Hz" +
                             c.also + "\n" + Summary(1, 0, 0, 0));
      // Built anew from the description with the new rate and the new
      // bodies: every other byte is the original's.
      const Bytes expected = WaveBytes(Recording(c.rate, c.ixmlAfter, c.periodAfter));
      ASSERT_EQ(expected.size(), original.size());
      EXPECT_EQ(ReadWholeFile(inPlace ? name : out + "/r.wav"), expected);
      if (!inPlace) {
        EXPECT_EQ(ReadWholeFile(name), original);
      }
    }
  }
}

TEST_F(RateStatementsRunTest, AnIxmlChunkWithoutRoomLeavesTheFileAloneAndMakesNoCopy) {
  const std::string compact =
      "<BWFXML><SPEED><FILE_SAMPLE_RATE>48000</FILE_SAMPLE_RATE></SPEED></BWFXML>";
  const Bytes original = WaveBytes(Recording(48000, compact, 20833));
  Folder("in");
  const std::string name = Put("in/r.wav", original);
  const std::string out = Folder("out");
  const std::string reason =
      "the iXML chunk has no room for the new FILE_SAMPLE_RATE (1 more bytes of whitespace "
      "between elements needed)";
  for (const bool inPlace : {true, false}) {
    SCOPED_TRACE(inPlace ? "in place" : "into a folder");
    const RunResult run =
        inPlace ? Run({"-r", "192000", "-i", name}) : Run({"-r", "192000", "-o", out, name});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, Summary(0, 0, 0, 1));
    EXPECT_EQ(run.err, "vandrusk-batch: " + name + ": " + reason + "\n");
    // No byte of the input changed, and no copy nor temporary file is left.
    const std::map<std::string, Bytes> untouched = {{"in/r.wav", original}};
    EXPECT_EQ(Snapshot(), untouched);
  }
  // The same digit count needs no room.
  const RunResult run = Run({"-r", "44100", "-i", name});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(ReadWholeFile(name),
            WaveBytes(Recording(44100,
                                "<BWFXML><SPEED><FILE_SAMPLE_RATE>44100</FILE_SAMPLE_RATE>"
                                "</SPEED></BWFXML>",
                                22676)));
}

TEST_F(RateStatementsRunTest, ARunCutShortBeforeTheHeaderIsCompletedWithFrom) {
  // What a run to 44100 leaves when cut short after the iXML and smpl
  // writes: the header still states 48000.
  const std::string name = Put("r.wav", WaveBytes(Recording(48000, RecorderIxml("44100"), 22676)));
  const Bytes done = WaveBytes(Recording(44100, RecorderIxml("44100"), 22676));
  RunResult run = Run({"-r", "44100", "--from", "48000", "-i", name});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "changed  " + name + "  48000 -> 44100 Hz\n" + Summary(1, 0, 0, 0));
  EXPECT_EQ(ReadWholeFile(name), done);
  // Done: its header no longer states 48000.
  run = Run({"-r", "44100", "--from", "48000", "-i", name});
  EXPECT_EQ(run.out, "skipped  " + name + "  44100 Hz, not 48000 Hz\n" + Summary(0, 0, 1, 0));
  EXPECT_EQ(ReadWholeFile(name), done);
}

TEST_F(RateStatementsRunTest, StatementsThatDisagreeAllGetTheNewRate) {
  struct Case {
    const char* name;
    uint32_t header;
    std::string ixml;
    uint32_t period;
    const char* line;
  };
  const Case cases[] = {
      // The header states the new rate already; the others do not.
      {"header-new", 44100, RecorderIxml("48000"), 20833,
       "44100 -> 44100 Hz (also iXML FILE_SAMPLE_RATE, smpl)"},
      {"all-different", 32000, RecorderIxml("48048"), 20833,
       "32000 -> 44100 Hz (also iXML FILE_SAMPLE_RATE, smpl)"},
      {"all-agree-already", 44100, RecorderIxml("44100"), 22676, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name =
        Put(std::string(c.name) + ".wav", WaveBytes(Recording(c.header, c.ixml, c.period)));
    const RunResult run = Run({"-r", "44100", "-i", name});
    EXPECT_EQ(run.status, 0) << run.err;
    if (c.line != nullptr) {
      EXPECT_EQ(run.out, "changed  " + name + "  " + c.line + "\n" + Summary(1, 0, 0, 0));
    } else {
      EXPECT_EQ(run.out, "unchanged  " + name + "  44100 Hz\n" + Summary(0, 1, 0, 0));
    }
    EXPECT_EQ(ReadWholeFile(name), WaveBytes(Recording(44100, RecorderIxml("44100"), 22676)));
  }
}

TEST_F(RateStatementsRunTest, InfoShowsEveryStatementAndMarksDisagreement) {
  const std::string plain = Put("plain.wav", WaveBytes({.rate = 48000, .sampleBytes = 400}));
  const std::string agree =
      Put("agree.wav", WaveBytes(Recording(48000, RecorderIxml("48000"), 20833)));
  const std::string pulled =
      Put("pulled.wav", WaveBytes(Recording(48000, RecorderIxml("48048"), 20833)));
  RunResult run = Run({"--info", plain, agree, pulled});
  EXPECT_EQ(run.status, 0) << run.err;
  // The FILE column is as wide as the longest name, pulled.wav's.
  const std::string pad(pulled.size() - std::string("FILE").size(), ' ');
  EXPECT_EQ(
      run.out,
      "FILE" + pad +
          "  CONTAINER  FORMAT  CHANNELS   RATE  BYTE RATE  BLOCK ALIGN  BITS  "
          "FRAMES  SECONDS  OTHER RATES\n" +
          plain +
          "   RIFF       PCM            2  48000     192000            4    16     100    0.002\n" +
          agree +
          "   RIFF       PCM            2  48000     192000            4    16     200    0.004  "
          "iXML 48000, smpl 48000\n" +
          pulled +
          "  RIFF       PCM            2  48000     192000            4    16     200    0.004  "
          "iXML 48048, smpl 48000 (disagree)\n");

  run = Run({"--info", "--json", pulled});
  const std::string tail =
      ",\"rate_statements\":[{\"where\":\"fmt\",\"rate\":48000},"
      "{\"where\":\"iXML FILE_SAMPLE_RATE\",\"rate\":48048},{\"where\":\"smpl\",\"rate\":48000}],"
      "\"rates_agree\":false}\n";
  ASSERT_GE(run.out.size(), tail.size());
  EXPECT_EQ(run.out.substr(run.out.size() - tail.size()), tail);
}

}  // namespace
