// Decide: what a rate job comes to for a file that reads well, from its
// facts alone. A changed file's plan, applied to its bytes, makes every
// statement of the rate state the new one.

#include "wave/decide.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/wave_bytes.h"

namespace {

using namespace wavebytes;

ReadAtFunction ReadFrom(const Bytes& bytes) {
  return [&bytes](uint64_t offset, void* into, size_t n, size_t* got) {
    *got = offset >= bytes.size() ? 0
                                  : std::min<size_t>(n, bytes.size() - static_cast<size_t>(offset));
    if (*got > 0) std::memcpy(into, bytes.data() + offset, *got);
    return Status::Ok();
  };
}

// The facts as ReadWaveFacts takes them from a file, read from memory.
WaveFacts FactsOf(const Bytes& bytes) {
  WaveFacts facts;
  EXPECT_TRUE(ReadAudioHeader(bytes.size(), ReadFrom(bytes), HeaderOptions{}, &facts.header).ok());
  EXPECT_TRUE(facts.header.ok()) << facts.header.reason;
  const Status read = ReadRateStatements(facts.header, ReadFrom(bytes), &facts.statements);
  EXPECT_TRUE(read.ok()) << read.Message();
  return facts;
}

std::string IxmlText(const std::string& rate) {
  return "<BWFXML>\n <SPEED>\n  <FILE_SAMPLE_RATE>" + rate +
         "</FILE_SAMPLE_RATE>\n </SPEED>\n</BWFXML>\n";
}

Bytes Recording(uint32_t rate, const std::string& ixml, uint32_t period) {
  return WaveBytes({.rate = rate,
                    .chunksBeforeData = {IxmlTextChunk(ixml)},
                    .sampleBytes = 400,
                    .chunksAfterData = {SmplPeriodChunk(period)}});
}

RateJob Job(uint32_t rate, std::optional<uint32_t> from = std::nullopt) {
  RateJob job;
  job.rate = rate;
  job.from = from;
  return job;
}

TEST(DecideTest, SkippedUnchangedChangedOrFailed) {
  Bytes imaExtra;
  Put16(imaExtra, 2);
  Put16(imaExtra, 505);
  struct Case {
    const char* name;
    Bytes bytes;
    RateJob job;
    Outcome outcome;
    uint32_t oldRate;
    std::string statedRate;
    std::vector<RatePlace> alsoChanged;
    std::string reason;
  };
  const Case cases[] = {
      {"--from another rate: skipped",
       Recording(48000, IxmlText("48000"), 20833),
       Job(44100, 44100),
       Outcome::kSkipped,
       48000,
       "48000",
       {},
       ""},
      {"every statement states the rate: unchanged",
       Recording(48000, IxmlText("48000"), 20833),
       Job(48000),
       Outcome::kUnchanged,
       48000,
       "48000",
       {},
       ""},
      {"--from the header's rate: changed with iXML and smpl",
       Recording(48000, IxmlText("48000"), 20833),
       Job(44100, 48000),
       Outcome::kChanged,
       48000,
       "48000",
       {RatePlace::kIxml, RatePlace::kSmpl},
       ""},
      // The header states the new rate, the iXML chunk another: not unchanged.
      {"the header states the rate, iXML another: changed",
       Recording(44100, IxmlText("48000"), 22676),
       Job(44100),
       Outcome::kChanged,
       44100,
       "44100",
       {RatePlace::kIxml},
       ""},
      {"the header alone: changed",
       WaveBytes({.rate = 22050, .sampleBytes = 40}),
       Job(24000),
       Outcome::kChanged,
       22050,
       "22050",
       {},
       ""},
      // A failed file reports no stated rate, as every failure does.
      {"a byte rate beyond 32 bits: failed",
       WaveBytes({.blockAlign = 65535, .sampleBytes = 4}),
       Job(100000),
       Outcome::kFailed,
       44100,
       "",
       {},
       "the new byte rate 6553500000 (block align 65535 x 100000 Hz) does not fit in 32 bits"},
      {"an ADPCM byte rate beyond 32 bits: failed",
       WaveBytes({.formatTag = 0x11,
                  .channels = 1,
                  .rate = 22050,
                  .blockAlign = 512,
                  .bits = 4,
                  .fmtExtra = imaExtra,
                  .sampleBytes = 512}),
       Job(4294967295u),
       Outcome::kFailed,
       22050,
       "",
       {},
       "the new byte rate 4354501495 (block align 512 x 4294967295 Hz / 505 frames) does not fit "
       "in 32 bits"},
      {"an iXML chunk without room: the plan fails",
       WaveBytes({.rate = 8000,
                  .chunksBeforeData = {IxmlTextChunk("<BWFXML><SPEED><FILE_SAMPLE_RATE>8000"
                                                     "</FILE_SAMPLE_RATE></SPEED></BWFXML>")},
                  .sampleBytes = 40}),
       Job(192000),
       Outcome::kFailed,
       8000,
       "",
       {},
       "the iXML chunk has no room for the new FILE_SAMPLE_RATE (2 more bytes of whitespace "
       "between elements needed)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const WaveFacts facts = FactsOf(c.bytes);
    const Decision decision = Decide(facts, c.job);
    EXPECT_EQ(decision.result.outcome, c.outcome);
    EXPECT_EQ(decision.result.oldRate, c.oldRate);
    EXPECT_EQ(decision.result.statedRate, c.statedRate);
    EXPECT_EQ(decision.result.alsoChanged, c.alsoChanged);
    EXPECT_EQ(decision.result.failure.Message(), c.reason);
    if (c.outcome != Outcome::kChanged) {
      EXPECT_TRUE(decision.plan.writes.empty());
      continue;
    }
    // The header's write is the last; applied, the plan leaves every
    // statement at the new rate, so the same job finds nothing to do.
    ASSERT_FALSE(decision.plan.writes.empty());
    EXPECT_EQ(decision.plan.writes.back().offset, facts.header.statementPlaces[0].offset);
    EXPECT_EQ(decision.plan.writes.size(), 1 + c.alsoChanged.size());
    Bytes changed = c.bytes;
    for (const PositionedWrite& write : decision.plan.writes) {
      ASSERT_LE(write.offset + write.bytes.size(), changed.size());
      std::copy(write.bytes.begin(), write.bytes.end(),
                changed.begin() + static_cast<std::ptrdiff_t>(write.offset));
    }
    const WaveFacts after = FactsOf(changed);
    EXPECT_TRUE(after.statements.HeaderStates(c.job.rate));
    EXPECT_TRUE(after.statements.Agree());
    EXPECT_EQ(Decide(after, Job(c.job.rate)).result.outcome, Outcome::kUnchanged);
  }
}

RateJob SpeedJob(const std::string& factor, std::optional<uint32_t> from = std::nullopt) {
  RateJob job;
  Speed speed;
  EXPECT_TRUE(ParseSpeed(factor, &speed).ok()) << factor;
  job.speed = speed;
  job.from = from;
  return job;
}

// At a speed each file gets its own rate, worked from its header's rate as
// stated (an AIFF or CAF rate that is no whole number exactly), and a rate
// no header can state fails that file alone.
TEST(DecideTest, AtASpeedEachFileItsOwnRate) {
  const Bytes s400 = Bytes(400);
  const Bytes aiff22050half = AiffBytes(
      "AIFF",
      {{"COMM", CommBody(1, 200, 16, wavebytes::Extended(22050.5L))}, {"SSND", SsndBody(s400)}});
  struct Case {
    const char* name;
    Bytes bytes;
    RateJob job;
    Outcome outcome;
    uint32_t newRate;
    std::vector<RatePlace> alsoChanged;
    std::string reason;
  };
  const Case cases[] = {
      {"44100 at 432/440",
       WaveBytes({.rate = 44100, .sampleBytes = 40}),
       SpeedJob("432/440"),
       Outcome::kChanged,
       43298,
       {},
       ""},
      {"48000 at 432/440, with iXML and smpl",
       Recording(48000, IxmlText("48000"), 20833),
       SpeedJob("432/440"),
       Outcome::kChanged,
       47127,
       {RatePlace::kIxml, RatePlace::kSmpl},
       ""},
      {"--from another rate: skipped before the speed is worked",
       WaveBytes({.rate = 1, .sampleBytes = 40}),
       SpeedJob("1/3", 48000),
       Outcome::kSkipped,
       0,
       {},
       ""},
      {"a speed of 1: unchanged",
       WaveBytes({.rate = 44100, .sampleBytes = 40}),
       SpeedJob("1"),
       Outcome::kUnchanged,
       44100,
       {},
       ""},
      {"AIFF's 22050.5 Hz at 1: the tie goes up",
       aiff22050half,
       SpeedJob("1"),
       Outcome::kChanged,
       22051,
       {},
       ""},
      {"AIFF's 22050.5 Hz doubled, exactly",
       aiff22050half,
       SpeedJob("2"),
       Outcome::kChanged,
       44101,
       {},
       ""},
      {"CAF at 25/24, a tie",
       CafBytes({{"desc", DescBody(44100, "lpcm", 2, 4, 1, 2, 16)}, {"data", CafDataBody(s400)}}),
       SpeedJob("25/24"),
       Outcome::kChanged,
       45938,
       {},
       ""},
      {"CAF in cents",
       CafBytes({{"desc", DescBody(48000, "lpcm", 2, 4, 1, 2, 16)}, {"data", CafDataBody(s400)}}),
       SpeedJob("-31.77c"),
       Outcome::kChanged,
       47127,
       {},
       ""},
      {"a new rate of 0 Hz: failed",
       WaveBytes({.rate = 2, .sampleBytes = 40}),
       SpeedJob("1/5"),
       Outcome::kFailed,
       0,
       {},
       "speed 1/5 makes the new rate 0 Hz"},
      {"a new rate above the header's field: failed",
       WaveBytes({.rate = 3000000000u, .sampleBytes = 40}),
       SpeedJob("3/2"),
       Outcome::kFailed,
       0,
       {},
       "speed 3/2 makes the new rate 4500000000 Hz: above 4294967295 Hz, the most a header "
       "states"},
      {"a byte rate that does not fit: failed",
       WaveBytes({.blockAlign = 65535, .sampleBytes = 4}),
       SpeedJob("2.5"),
       Outcome::kFailed,
       0,
       {},
       "the new byte rate 7225233750 (block align 65535 x 110250 Hz) does not fit in 32 bits"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const WaveFacts facts = FactsOf(c.bytes);
    const Decision decision = Decide(facts, c.job);
    EXPECT_EQ(decision.result.outcome, c.outcome);
    EXPECT_EQ(decision.result.newRate, c.newRate);
    EXPECT_EQ(decision.result.alsoChanged, c.alsoChanged);
    EXPECT_EQ(decision.result.failure.Message(), c.reason);
    if (c.outcome != Outcome::kChanged) continue;
    Bytes changed = c.bytes;
    for (const PositionedWrite& write : decision.plan.writes)
      std::copy(write.bytes.begin(), write.bytes.end(),
                changed.begin() + static_cast<std::ptrdiff_t>(write.offset));
    const WaveFacts after = FactsOf(changed);
    EXPECT_TRUE(after.statements.HeaderStates(c.newRate));
    EXPECT_TRUE(after.statements.Agree());
  }
}

// The links of an Ogg chain each state their own rate: a speed worked from
// the first link's would change the others by other factors, so it fails
// the file; links that agree take it, and a --rate is declared on them all
// (end to end in the batch program's Ogg tests).
TEST(DecideTest, AChainOfLinksAtDifferentRatesTakesNoSpeed) {
  const auto chain = [](std::vector<std::string> rates) {
    WaveFacts facts;
    facts.header.decoded.wave.sampleRate = static_cast<uint32_t>(std::stoul(rates.front()));
    for (const std::string& rate : rates) {
      StatedRate stated;
      stated.where = RatePlace::kVorbis;
      stated.text = rate;
      stated.value = std::stod(rate);
      facts.statements.stated.push_back(stated);
    }
    return facts;
  };
  const Decision mixed = Decide(chain({"44100", "48000"}), SpeedJob("432/440"));
  EXPECT_EQ(mixed.result.outcome, Outcome::kFailed);
  EXPECT_EQ(mixed.result.failure.Message(),
            "the links of this chain state different rates (44100 and 48000 Hz): a speed would "
            "change them by different factors; give --rate");
  EXPECT_TRUE(mixed.plan.writes.empty());
  // Links that agree pass the check (these facts have no pages to plan
  // from: the plan fails them later, for another reason); a --rate takes
  // the mixed chain.
  EXPECT_NE(Decide(chain({"44100", "44100"}), SpeedJob("432/440")).result.failure.Message(),
            mixed.result.failure.Message());
  EXPECT_NE(Decide(chain({"44100", "48000"}), Job(48000)).result.failure.Message(),
            mixed.result.failure.Message());
}

}  // namespace
