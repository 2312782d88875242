// The rate plan: every statement of the rate changed, the header last, and
// nothing written when one cannot be changed.

#include "wave/rate_plan.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

// A file of three regions, none of them a real container: what the plan
// writes is all offsets and bytes. The header's "statement" is 4 bytes at
// offset 0, the iXML body starts at 8, the smpl period is the 4 bytes at
// the end.
const std::string kIxmlBody =
    "<BWFXML>\n <SPEED>\n  <FILE_SAMPLE_RATE>48000</FILE_SAMPLE_RATE>\n </SPEED>\n</BWFXML>\n";
constexpr uint64_t kIxmlOffset = 8;

Bytes FileBytes(const std::string& header, const std::string& ixml, uint32_t period) {
  Bytes bytes = Text(header);
  bytes.resize(kIxmlOffset, '.');
  const Bytes body = Text(ixml);
  bytes.insert(bytes.end(), body.begin(), body.end());
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(period >> (8 * i)));
  return bytes;
}

size_t SmplOffset() { return static_cast<size_t>(kIxmlOffset) + kIxmlBody.size(); }

// What a reader would hand the planner for the file's bytes.
bool PlanFor(const Bytes& file, uint32_t newRate, RatePlan* plan, std::string* reason) {
  IxmlChunk ixml{kIxmlOffset, Bytes(file.begin() + kIxmlOffset,
                                    file.begin() + static_cast<std::ptrdiff_t>(SmplOffset()))};
  const size_t at = SmplOffset();
  const uint32_t period =
      static_cast<uint32_t>(file[at] | file[at + 1] << 8 | file[at + 2] << 16 | file[at + 3] << 24);
  const PositionedWrite header{0, Text("NEW!")};
  const Status planned = PlanRateChange(header, ixml, SmplPeriod{at, period}, newRate, plan);
  *reason = planned.Message();
  return planned.ok();
}

Status Apply(const std::string& path, const RatePlan& plan) {
  File file;
  OpenOptions options;
  options.access = OpenOptions::Access::kReadWrite;
  Status status = file.Open(path, options);
  if (!status.ok()) return status;
  status = ApplyRatePlan(file, plan, FlushBeforeHeader::kYes);
  if (!status.ok()) return status;
  return file.Close();
}

std::string WithRate(const std::string& digits) {
  std::string body = kIxmlBody;
  body.replace(body.find("48000"), 5, digits);
  return body;
}

TEST(RatePlanTest, EveryStatementChangesAndTheHeaderIsWrittenLast) {
  const Bytes original = FileBytes("OLD!", kIxmlBody, 20833);
  RatePlan plan;
  std::string reason;
  ASSERT_TRUE(PlanFor(original, 44100, &plan, &reason)) << reason;
  EXPECT_TRUE(plan.ixmlChanged);
  EXPECT_TRUE(plan.smplChanged);
  ASSERT_EQ(plan.writes.size(), 3u);
  EXPECT_EQ(plan.writes.back().offset, 0u);
  EXPECT_EQ(plan.writes.back().bytes, Text("NEW!"));
  // The iXML write is the digits that differ, nothing more.
  EXPECT_EQ(plan.writes[0].offset, kIxmlOffset + kIxmlBody.find("48000") + 1);
  EXPECT_EQ(plan.writes[0].bytes, Text("41"));  // 4[80]00 -> 4[41]00

  TempDir dir;
  const std::string path = dir.File("f");
  WriteWholeFile(path, original);
  ASSERT_TRUE(Apply(path, plan).ok());
  EXPECT_EQ(ReadWholeFile(path), FileBytes("NEW!", WithRate("44100"), 22676));
}

TEST(RatePlanTest, StatementsThatStateNothingOrTheNewRateGetNoWrite) {
  struct Case {
    const char* name;
    std::string ixml;
    uint32_t period;
  };
  const Case cases[] = {
      {"already the new rate", WithRate("44100"), 22676},
      {"no FILE_SAMPLE_RATE, period 0",
       "<BWFXML>\n <SPEED>\n  <DIGITIZER_SAMPLE_RATE>48000</DIGITIZER_SAMPLE_RATE>\n</SPEED>\n", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RatePlan plan;
    const PositionedWrite header{0, Text("NEW!")};
    const Status planned = PlanRateChange(header, IxmlChunk{kIxmlOffset, Text(c.ixml)},
                                          SmplPeriod{100, c.period}, 44100, &plan);
    ASSERT_TRUE(planned.ok()) << planned.Message();
    EXPECT_FALSE(plan.ChangesBeyondHeader());
    ASSERT_EQ(plan.writes.size(), 1u);
    EXPECT_EQ(plan.writes[0].bytes, Text("NEW!"));
  }
}

TEST(RatePlanTest, ARunCutShortIsCompletedByPlanningAgain) {
  // More digits, so that the iXML write moves bytes after the value too.
  const Bytes original = FileBytes("OLD!", kIxmlBody, 20833);
  RatePlan plan;
  std::string reason;
  ASSERT_TRUE(PlanFor(original, 192000, &plan, &reason)) << reason;
  ASSERT_EQ(plan.writes.size(), 3u);
  TempDir dir;
  const std::string whole = dir.File("whole");
  WriteWholeFile(whole, original);
  ASSERT_TRUE(Apply(whole, plan).ok());
  const Bytes done = ReadWholeFile(whole);
  EXPECT_EQ(done, FileBytes("NEW!",
                            "<BWFXML>\n <SPEED>\n  <FILE_SAMPLE_RATE>192000"
                            "</FILE_SAMPLE_RATE>\n</SPEED>\n</BWFXML>\n",
                            5208));

  for (size_t written = 0; written < plan.writes.size(); ++written) {
    SCOPED_TRACE(written);
    const std::string path = dir.File("cut" + std::to_string(written));
    WriteWholeFile(path, original);
    RatePlan cut = plan;
    cut.writes.resize(written);
    ASSERT_TRUE(Apply(path, cut).ok());
    const Bytes interrupted = ReadWholeFile(path);
    // The header still states the old rate: the file is picked again.
    EXPECT_EQ(Bytes(interrupted.begin(), interrupted.begin() + 4), Text("OLD!"));
    RatePlan again;
    ASSERT_TRUE(PlanFor(interrupted, 192000, &again, &reason)) << reason;
    ASSERT_TRUE(Apply(path, again).ok());
    EXPECT_EQ(ReadWholeFile(path), done);
  }
}

TEST(RatePlanTest, AnIxmlChunkWithoutRoomOrUnreadableFailsThePlanWithNothingToWrite) {
  struct Case {
    const char* name;
    std::string ixml;
    const char* reason;
  };
  const Case cases[] = {
      {"no room", "<BWFXML><SPEED><FILE_SAMPLE_RATE>8000</FILE_SAMPLE_RATE></SPEED></BWFXML>",
       "the iXML chunk has no room"},
      // Not taken for a chunk that states no rate: the header alone would
      // then change.
      {"cannot be read",
       "<BWFXML><!-- <SPEED><FILE_SAMPLE_RATE>8000</FILE_SAMPLE_RATE></SPEED></BWFXML>\n    ",
       "iXML chunk cannot be read: a comment is not closed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RatePlan plan;
    const PositionedWrite header{0, Text("NEW!")};
    const Status planned =
        PlanRateChange(header, IxmlChunk{8, Text(c.ixml)}, SmplPeriod{100, 125000}, 11025, &plan);
    EXPECT_EQ(planned.kind, FailureKind::kRefused);
    EXPECT_EQ(planned.Message().rfind(c.reason, 0), 0u) << planned.Message();
    EXPECT_TRUE(plan.writes.empty());
  }
}

TEST(RatePlanTest, InPlaceTakesNoWriteLongerThanAPage) {
  // The only room for a sixth digit is the padding after the root: the
  // write moves everything between the value and the padding.
  struct Case {
    size_t between;  // bytes of text between the value and the padding
    bool inPlace;
  };
  for (const Case& c :
       {Case{100, true}, Case{3900, true}, Case{kMaxInPlaceWrite, false}, Case{200000, false}}) {
    SCOPED_TRACE(c.between);
    const std::string body =
        "<BWFXML><SPEED><FILE_SAMPLE_RATE>48000</FILE_SAMPLE_RATE></SPEED><N>" +
        std::string(c.between, 'x') + "</N></BWFXML>  ";
    RatePlan plan;
    const PositionedWrite header{0, Text("NEW!")};
    const Status planned =
        PlanRateChange(header, IxmlChunk{kIxmlOffset, Text(body)}, std::nullopt, 192000, &plan);
    ASSERT_TRUE(planned.ok()) << planned.Message();
    ASSERT_EQ(plan.writes.size(), 2u);
    const std::string problem = InPlaceProblem(plan);
    EXPECT_EQ(problem.empty(), c.inPlace) << problem;
    if (!c.inPlace) {
      EXPECT_NE(problem.find("--output-dir"), std::string::npos) << problem;
    }
  }
}

}  // namespace
