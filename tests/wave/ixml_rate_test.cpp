// The iXML FILE_SAMPLE_RATE: found among the chunk's other rates and markup,
// rewritten within the chunk's own bytes.

#include "wave/ixml_rate.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace {

std::optional<uint32_t> RateIn(const std::string& body) {
  const auto found =
      FindIxmlFileRate(reinterpret_cast<const unsigned char*>(body.data()), body.size());
  if (!found) return std::nullopt;
  return found->rate;
}

// The body after the rewrite, or nullopt with the reason in `*reason`.
std::optional<std::string> Rewritten(const std::string& body, uint32_t rate, std::string* reason,
                                     IxmlRewrite* rewrite) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(body.data());
  if (!RewriteIxmlFileRate(bytes, body.size(), rate, rewrite, reason)) return std::nullopt;
  std::string result = body;
  EXPECT_LE(rewrite->begin + rewrite->bytes.size(), body.size());
  result.replace(rewrite->begin, rewrite->bytes.size(),
                 std::string(rewrite->bytes.begin(), rewrite->bytes.end()));
  return result;
}

// An iXML body as recorders write it: the recorder's rate and the
// timestamp's rate beside the file's.
const std::string kRecorder =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<BWFXML>\n"
    "\t<IXML_VERSION>2.10</IXML_VERSION>\n"
    "\t<SPEED>\n"
    "\t\t<MASTER_SPEED>24/1</MASTER_SPEED>\n"
    "\t\t<DIGITIZER_SAMPLE_RATE>48048</DIGITIZER_SAMPLE_RATE>\n"
    "\t\t<TIMESTAMP_SAMPLE_RATE>48000</TIMESTAMP_SAMPLE_RATE>\n"
    "\t\t<FILE_SAMPLE_RATE>48048</FILE_SAMPLE_RATE>\n"
    "\t</SPEED>\n"
    "</BWFXML>\n";

TEST(IxmlRateTest, FindsTheFileRateInsideSpeedOnly) {
  struct Case {
    const char* name;
    std::string body;
    std::optional<uint32_t> rate;
  };
  const Case cases[] = {
      {"recorder", kRecorder, 48048},
      {"whitespace around the digits",
       "<BWFXML><SPEED><FILE_SAMPLE_RATE>\n 44100\t</FILE_SAMPLE_RATE></SPEED></BWFXML>", 44100},
      {"attribute with '>' on SPEED, spaces in the end tag",
       "<BWFXML><SPEED note='a>b'><FILE_SAMPLE_RATE>96000</FILE_SAMPLE_RATE ></SPEED></BWFXML>",
       96000},
      {"largest", "<SPEED><FILE_SAMPLE_RATE>4294967295</FILE_SAMPLE_RATE></SPEED>", 4294967295u},
      {"outside SPEED", "<BWFXML><FILE_SAMPLE_RATE>48000</FILE_SAMPLE_RATE></BWFXML>", {}},
      {"after SPEED closed",
       "<BWFXML><SPEED></SPEED><FILE_SAMPLE_RATE>48000</FILE_SAMPLE_RATE></BWFXML>",
       {}},
      {"empty SPEED element", "<SPEED/><FILE_SAMPLE_RATE>48000</FILE_SAMPLE_RATE>", {}},
      {"in a comment", "<SPEED><!-- <FILE_SAMPLE_RATE>48000</FILE_SAMPLE_RATE> --></SPEED>", {}},
      {"in CDATA", "<SPEED><![CDATA[<FILE_SAMPLE_RATE>48000</FILE_SAMPLE_RATE>]]></SPEED>", {}},
      {"SPEED in a comment, the real one after",
       "<!-- <SPEED><FILE_SAMPLE_RATE>1</FILE_SAMPLE_RATE> --><SPEED>"
       "<FILE_SAMPLE_RATE>32000</FILE_SAMPLE_RATE></SPEED>",
       32000},
      {"DOCTYPE with '>' in its subset",
       "<!DOCTYPE BWFXML [<!ENTITY a \">\">]><BWFXML><SPEED>"
       "<FILE_SAMPLE_RATE>8000</FILE_SAMPLE_RATE></SPEED></BWFXML>",
       8000},
      {"the first one counts",
       "<SPEED><FILE_SAMPLE_RATE>abc</FILE_SAMPLE_RATE>"
       "<FILE_SAMPLE_RATE>8000</FILE_SAMPLE_RATE></SPEED>",
       {}},
      {"not a whole number", "<SPEED><FILE_SAMPLE_RATE>48000.0</FILE_SAMPLE_RATE></SPEED>", {}},
      {"2^32", "<SPEED><FILE_SAMPLE_RATE>4294967296</FILE_SAMPLE_RATE></SPEED>", {}},
      {"empty", "<SPEED><FILE_SAMPLE_RATE></FILE_SAMPLE_RATE></SPEED>", {}},
      {"an entity", "<SPEED><FILE_SAMPLE_RATE>&#52;8000</FILE_SAMPLE_RATE></SPEED>", {}},
      {"a comment in the value",
       "<SPEED><FILE_SAMPLE_RATE>48<!---->000</FILE_SAMPLE_RATE></SPEED>",
       {}},
      {"no end tag", "<SPEED><FILE_SAMPLE_RATE>48000", {}},
      {"end tag cut", "<SPEED><FILE_SAMPLE_RATE>48000</FILE_SAMPLE_RAT", {}},
      {"unfinished comment before", "<!-- <SPEED><FILE_SAMPLE_RATE>48000</FILE_SAMPLE_RATE>", {}},
      {"unfinished markup after", "<SPEED><FILE_SAMPLE_RATE>48000</FILE_SAMPLE_RATE></SPEED><!-- ",
       48000},
      {"lower case name", "<speed><file_sample_rate>48000</file_sample_rate></speed>", {}},
      {"longer name", "<SPEED><FILE_SAMPLE_RATES>48000</FILE_SAMPLE_RATES></SPEED>", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RateIn(c.body), c.rate);
  }
}

TEST(IxmlRateTest, NewDigitsTakeOrGiveWhitespaceBetweenElements) {
  struct Case {
    const char* name;
    std::string body;
    uint32_t rate;
    std::string expected;
  };
  const Case cases[] = {
      {"as many digits", kRecorder, 44100,
       std::string(kRecorder).replace(kRecorder.find("48048</FILE"), 5, "44100")},
      {"fewer: spaces after the end tag",
       "<SPEED><FILE_SAMPLE_RATE>192000</FILE_SAMPLE_RATE>\n</SPEED>", 8000,
       "<SPEED><FILE_SAMPLE_RATE>8000</FILE_SAMPLE_RATE>  \n</SPEED>"},
      {"fewer, the whitespace inside the element goes too",
       "<SPEED><FILE_SAMPLE_RATE> 48000 </FILE_SAMPLE_RATE></SPEED>", 8000,
       "<SPEED><FILE_SAMPLE_RATE>8000</FILE_SAMPLE_RATE>   </SPEED>"},
      {"fewer, text after the end tag: inside the end tag",
       "<SPEED><FILE_SAMPLE_RATE>48000</FILE_SAMPLE_RATE>x</SPEED>", 8000,
       "<SPEED><FILE_SAMPLE_RATE>8000</FILE_SAMPLE_RATE >x</SPEED>"},
      {"more: the indentation after it",
       "<SPEED>\n\t<FILE_SAMPLE_RATE>8000</FILE_SAMPLE_RATE>\n\t</SPEED>", 11025,
       "<SPEED>\n\t<FILE_SAMPLE_RATE>11025</FILE_SAMPLE_RATE>\n</SPEED>"},
      {"more: several runs after it, nearest first",
       "<SPEED><FILE_SAMPLE_RATE>8000</FILE_SAMPLE_RATE> </SPEED>\n<X/>", 192000,
       "<SPEED><FILE_SAMPLE_RATE>192000</FILE_SAMPLE_RATE></SPEED><X/>"},
      {"more: before it when nothing follows",
       "<BWFXML>\n  <SPEED>\n    <FILE_SAMPLE_RATE>8000</FILE_SAMPLE_RATE></SPEED></BWFXML>",
       192000,
       "<BWFXML>\n  <SPEED>\n  <FILE_SAMPLE_RATE>192000</FILE_SAMPLE_RATE></SPEED></BWFXML>"},
      {"more: the NUL padding at the end",
       std::string("<SPEED><FILE_SAMPLE_RATE>8000</FILE_SAMPLE_RATE></SPEED>\0\0\0", 59), 96000,
       std::string("<SPEED><FILE_SAMPLE_RATE>96000</FILE_SAMPLE_RATE></SPEED>\0\0", 59)},
      {"only the first FILE_SAMPLE_RATE",
       "<SPEED><FILE_SAMPLE_RATE>8000</FILE_SAMPLE_RATE> <FILE_SAMPLE_RATE>8000"
       "</FILE_SAMPLE_RATE></SPEED>",
       16000,
       "<SPEED><FILE_SAMPLE_RATE>16000</FILE_SAMPLE_RATE><FILE_SAMPLE_RATE>8000"
       "</FILE_SAMPLE_RATE></SPEED>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string reason;
    IxmlRewrite rewrite;
    const auto result = Rewritten(c.body, c.rate, &reason, &rewrite);
    ASSERT_TRUE(result.has_value()) << reason;
    EXPECT_EQ(*result, c.expected);
    EXPECT_EQ(RateIn(*result), c.rate);
    // The write is only what differs.
    ASSERT_FALSE(rewrite.bytes.empty());
    EXPECT_NE(rewrite.bytes.front(), static_cast<unsigned char>(c.body[rewrite.begin]));
    EXPECT_NE(rewrite.bytes.back(),
              static_cast<unsigned char>(c.body[rewrite.begin + rewrite.bytes.size() - 1]));
  }
}

TEST(IxmlRateTest, TheSameRateWritesNothing) {
  std::string reason;
  IxmlRewrite rewrite;
  ASSERT_TRUE(Rewritten(kRecorder, 48048, &reason, &rewrite).has_value()) << reason;
  EXPECT_TRUE(rewrite.bytes.empty());
}

TEST(IxmlRateTest, NoRoomOrNoStatementIsRefusedWithItsReason) {
  struct Case {
    const char* name;
    std::string body;
    uint32_t rate;
    const char* reason;
  };
  const char* const kNoRoom = "the iXML chunk has no room for the new FILE_SAMPLE_RATE";
  const Case cases[] = {
      {"no whitespace at all",
       "<BWFXML><SPEED><FILE_SAMPLE_RATE>8000</FILE_SAMPLE_RATE></SPEED></BWFXML>", 11025, kNoRoom},
      {"one byte short", "<SPEED> <FILE_SAMPLE_RATE>8000</FILE_SAMPLE_RATE></SPEED>", 192000,
       kNoRoom},
      {"whitespace that is an element's text is no room",
       "<BWFXML><NOTE>   </NOTE><SPEED><FILE_SAMPLE_RATE>8000</FILE_SAMPLE_RATE></SPEED></BWFXML>",
       11025, kNoRoom},
      {"whitespace in a comment or CDATA is no room",
       "<SPEED><!--   --><FILE_SAMPLE_RATE>8000</FILE_SAMPLE_RATE><![CDATA[   ]]></SPEED>", 11025,
       kNoRoom},
      {"NUL bytes before the end are no padding",
       std::string("<SPEED><FILE_SAMPLE_RATE>8000</FILE_SAMPLE_RATE>\0\0</SPEED>", 58), 11025,
       kNoRoom},
      {"no statement", "<BWFXML><SPEED>  </SPEED></BWFXML>", 48000,
       "the iXML chunk states no FILE_SAMPLE_RATE"},
      {"not a number", "<SPEED><FILE_SAMPLE_RATE>fast</FILE_SAMPLE_RATE>   </SPEED>", 48000,
       "the iXML chunk states no FILE_SAMPLE_RATE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string reason;
    IxmlRewrite rewrite;
    EXPECT_FALSE(Rewritten(c.body, c.rate, &reason, &rewrite).has_value());
    EXPECT_EQ(reason.rfind(c.reason, 0), 0u) << reason;
    EXPECT_TRUE(rewrite.bytes.empty());
  }
}

}  // namespace
