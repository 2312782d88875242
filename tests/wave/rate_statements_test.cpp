// What each statement of the rate states, read from the places the header
// reader found: exactly for COMM, nearest-rate aware for smpl.

#include "wave/rate_statements.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using Bytes = std::vector<unsigned char>;

// A byte source of the file's bytes, and a header whose statements point
// into it: the COMM rate at 0 (its value decoded, as the header reader
// gives it), an iXML body at 16, a smpl body after it.
struct Source {
  Bytes bytes;
  AudioHeader header;

  ReadAtFunction ReadAt() const {
    return [this](uint64_t offset, void* into, size_t n, size_t* got) {
      *got = offset >= bytes.size()
                 ? 0
                 : std::min<size_t>(n, bytes.size() - static_cast<size_t>(offset));
      if (*got > 0) std::memcpy(into, bytes.data() + offset, *got);
      return Status::Ok();
    };
  }
};

Source CommFile(const Bytes& comm, const std::string& ixml, uint32_t period) {
  Source source;
  source.bytes = comm;
  source.bytes.resize(16);
  source.bytes.insert(source.bytes.end(), ixml.begin(), ixml.end());
  const uint64_t smpl = source.bytes.size();
  for (uint32_t field : {0u, 0u, period}) {
    for (int i = 0; i < 4; ++i)
      source.bytes.push_back(static_cast<unsigned char>(field >> (8 * i)));
  }
  source.header.fileSize = source.bytes.size();
  source.header.statementPlaces = {
      {RatePlace::kComm, 0, 10, true, 0, DecodeExtended80(comm.data())},
      {RatePlace::kIxml, 16, ixml.size(), false, 0, {}},
      {RatePlace::kSmpl, smpl, 12, false, 0, {}}};
  return source;
}

const Bytes k44100 = {0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0};
// 244800 / 11 Hz, nearest in 80 bits.
const Bytes kMacRate = {0x40, 0x0D, 0xAD, 0xDD, 0x17, 0x45, 0xD1, 0x74, 0x5D, 0x17};

std::string Ixml(const std::string& rate) {
  return "<BWFXML> <SPEED> <FILE_SAMPLE_RATE>" + rate + "</FILE_SAMPLE_RATE> </SPEED> </BWFXML>";
}

std::vector<std::string> Texts(const RateStatements& statements) {
  std::vector<std::string> texts;
  for (const StatedRate& rate : statements.stated)
    texts.push_back(std::string(RatePlaceName(rate.where)) + " " + rate.text);
  return texts;
}

TEST(RateStatementsTest, EachStatementStatesItsRate) {
  struct Case {
    const char* name;
    Bytes comm;
    std::string ixml;
    uint32_t period;
    std::vector<std::string> texts;
    bool agree;
  };
  const Case cases[] = {
      {"all 44100",
       k44100,
       Ixml("44100"),
       22676,
       {"COMM 44100", "iXML FILE_SAMPLE_RATE 44100", "smpl 44100"},
       true},
      {"iXML pulled up",
       k44100,
       Ixml("44144"),
       22676,
       {"COMM 44100", "iXML FILE_SAMPLE_RATE 44144", "smpl 44100"},
       false},
      {"no iXML rate, no period", k44100, "<BWFXML/>", 0, {"COMM 44100"}, true},
      // 44934 ns is the period of 22255 Hz, the nearest whole rate; a whole
      // number never equals the fractional header rate.
      {"fractional header",
       kMacRate,
       Ixml("22255"),
       44934,
       {"COMM 22254.545454545454545", "iXML FILE_SAMPLE_RATE 22255", "smpl 22255"},
       false},
      // round(10^9 / 22254.5454...) is 44935: the header's own period.
      {"the period of a fractional header",
       kMacRate,
       "<BWFXML/>",
       44935,
       {"COMM 22254.545454545454545", "smpl 22254.545454545454545"},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Source source = CommFile(c.comm, c.ixml, c.period);
    RateStatements statements;
    const Status read = ReadRateStatements(source.header, source.ReadAt(), &statements);
    ASSERT_TRUE(read.ok()) << read.Message();
    EXPECT_EQ(Texts(statements), c.texts);
    EXPECT_EQ(statements.Agree(), c.agree);
  }
}

TEST(RateStatementsTest, TheHeaderIsComparedExactly) {
  struct Case {
    Bytes comm;
    uint32_t rate;
    bool states;
  };
  const Case cases[] = {
      {k44100, 44100, true},
      {k44100, 44101, false},
      {kMacRate, 22254, false},
      {kMacRate, 22255, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    const Source source = CommFile(c.comm, "", 0);
    RateStatements statements;
    const Status read = ReadRateStatements(source.header, source.ReadAt(), &statements);
    ASSERT_TRUE(read.ok()) << read.Message();
    EXPECT_EQ(statements.HeaderStates(c.rate), c.states);
  }
}

// (A COMM rate cut off is refused by the header reader, which decodes it.)
TEST(RateStatementsTest, ABodyCutOffIsReadAsFarAsItGoesAndAPeriodCutOffFails) {
  Source source = CommFile(k44100, Ixml("44100"), 22676);
  // The iXML chunk claims more than the file holds.
  source.header.statementPlaces[1].length += 1000;
  RateStatements statements;
  const Status read = ReadRateStatements(source.header, source.ReadAt(), &statements);
  ASSERT_TRUE(read.ok()) << read.Message();
  ASSERT_TRUE(statements.ixml.has_value());
  EXPECT_EQ(statements.ixml->body.size(), source.bytes.size() - 16);

  source.header.statementPlaces[1].length -= 1000;
  source.bytes.resize(source.bytes.size() - 2);  // smpl's dwSamplePeriod cut off
  source.header.fileSize = source.bytes.size();
  const Status cut = ReadRateStatements(source.header, source.ReadAt(), &statements);
  EXPECT_EQ(cut.kind, FailureKind::kRefused);
  EXPECT_EQ(cut.Message(), "the smpl chunk is cut off by the end of the file");
}

}  // namespace
