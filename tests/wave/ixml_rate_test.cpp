// The iXML FILE_SAMPLE_RATE: found among the chunk's other rates and markup,
// rewritten within the chunk's own bytes.

#include "wave/ixml_rate.h"

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using Rates = std::vector<uint32_t>;

// The pointer borrows the string's storage, so `body` must outlive its use. The length goes to the
// parser separately as body.size(), which lets a body hold NUL bytes and UTF-16.
const unsigned char* Bytes(const std::string& body) {
  return reinterpret_cast<const unsigned char*>(body.data());
}

// The rates stated, or the reason the body cannot be read.
struct Found {
  // In the order the body states them, duplicates kept: two statements of 48000 compare as {48000,
  // 48000}, not as one.
  Rates rates;
  // Empty when the body could be read, which is also the case for a body that states no rate at
  // all.
  std::string unreadable;
  // Compares the rates in order together with the whole reason, so a case that expects rates also
  // fails when a reason comes back with them.
  bool operator==(const Found&) const = default;
};

// GoogleTest prints a Found through this when EXPECT_EQ fails. The quotes around the reason keep
// an empty one visible.
std::ostream& operator<<(std::ostream& out, const Found& found) {
  out << "{";
  for (uint32_t rate : found.rates) out << rate << " ";
  return out << "\"" << found.unreadable << "\"}";
}

// Reduces the parser's result to what the tables below state: of each IxmlFileRate only the number
// is kept. Rates and reason are both carried over as they come, so a result that held the two at
// once would show up in the comparison.
Found Find(const std::string& body) {
  const IxmlFileRates found = FindIxmlFileRates(Bytes(body), body.size());
  Found result{{}, found.unreadable};
  for (const IxmlFileRate& rate : found.rates) result.rates.push_back(rate.rate);
  return result;
}

// The ASCII text as UTF-16, little- or big-endian, with or without a byte
// order mark.
std::string Utf16(const std::string& text, bool bigEndian, bool mark) {
  // Each character gets one zero byte beside it, which is right for ASCII only: '4' (0x34) becomes
  // 34 00 little-endian and 00 34 big-endian. Text with other characters would need real
  // conversion.
  std::string out;
  if (mark) out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
  for (char c : text) {
    // The braces pick the constructor from a list of characters, which keeps the zero byte.
    // Appending a string literal that starts with NUL would append nothing, as it would end at
    // that byte.
    out += bigEndian ? std::string{'\0', c} : std::string{c, '\0'};
  }
  return out;
}

// The body after the rewrite, or nullopt with the reason in `*reason`.
std::optional<std::string> Rewritten(const std::string& body, uint32_t rate, std::string* reason,
                                     IxmlRewrite* rewrite) {
  // Runs the rewrite and lays its bytes over a copy of the body. `*reason` is set only on failure,
  // while `*rewrite` is left for the caller to inspect in both outcomes.
  const Status rewritten = RewriteIxmlFileRate(Bytes(body), body.size(), rate, rewrite);
  if (!rewritten.ok()) {
    // Whatever the cause, an unreadable body, no room or no statement, the failure has to be of
    // the one kind kRefused.
    EXPECT_EQ(rewritten.kind, FailureKind::kRefused);
    *reason = rewritten.Message();
    return std::nullopt;
  }
  std::string result = body;
  // A rewrite past the end would make the replace below lengthen the string, or throw if it began
  // past the end. The chunk has to keep its size, so this is checked first.
  EXPECT_LE(rewrite->begin + rewrite->bytes.size(), body.size());
  // As many bytes go in as come out, so the length stays that of the body. An empty rewrite
  // replaces nothing and gives the body back unchanged.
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

// <BWFXML><SPEED>`speed`</SPEED></BWFXML>
std::string InSpeed(const std::string& speed) {
  // The root's start tag is 8 bytes long, and cases further down cut or insert at offset 8 to put
  // an element before SPEED. A change to this prefix has to be carried to them.
  return "<BWFXML><SPEED>" + speed + "</SPEED></BWFXML>";
}
// The text goes in as it is, neither escaped nor trimmed, so that a case can pass whitespace,
// character references or markup as the value.
std::string Rate(const std::string& text) {
  return "<FILE_SAMPLE_RATE>" + text + "</FILE_SAMPLE_RATE>";
}

// Only a FILE_SAMPLE_RATE that is a direct child of a SPEED that is itself a direct child of the
// root counts. The cases move the element one level up or down, hide it in comments and CDATA, and
// vary the encoding and what surrounds the root.
TEST(IxmlRateTest, FindsEachFileRateOfEachSpeedOfTheRoot) {
  struct Case {
    const char* name;
    std::string body;
    Rates rates;
  };
  // An empty list means a readable body without a statement, not a failure. That holds even for a
  // body with an open comment, as long as the name FILE_SAMPLE_RATE is nowhere in it; with the
  // name present, an open comment is a failure in the next test.
  const Case cases[] = {
      {"recorder", kRecorder, {48048}},
      {"whitespace around the digits", InSpeed(Rate("\n 44100\t")), {44100}},
      {"attribute with '>' on SPEED, spaces in the end tag",
       "<BWFXML><SPEED note='a>b'><FILE_SAMPLE_RATE>96000</FILE_SAMPLE_RATE ></SPEED></BWFXML>",
       {96000}},
      {"largest, leading zeros", InSpeed(Rate("04294967295")), {4294967295u}},
      {"a child of the root", "<BWFXML>" + Rate("48000") + "</BWFXML>", {}},
      {"after SPEED closed", "<BWFXML><SPEED></SPEED>" + Rate("48000") + "</BWFXML>", {}},
      {"256 levels deep",
       [] {
         // Depth by count: the root is 1, the 253 wrappers bring it to 254, SPEED is 255 and
         // FILE_SAMPLE_RATE 256, the deepest level still read.
         std::string deep = "<SPEED>" + Rate("48000") + "</SPEED>";
         for (int i = 0; i < 253; ++i) deep = "<X>" + deep + "</X>";
         // The deep 48000 must be walked over but not reported, since its SPEED is no child of the
         // root. The 44100 beside it shows that the reading still works.
         return "<BWFXML><SPEED>" + Rate("44100") + "</SPEED>" + deep + "</BWFXML>";
       }(),
       {44100}},
      {"SPEED deeper than the root's child",
       "<BWFXML><X>" + InSpeed(Rate("48000")) + "</X></BWFXML>",
       {}},
      {"SPEED as the root", "<SPEED>" + Rate("48000") + "</SPEED>", {}},
      {"empty SPEED element", "<BWFXML><SPEED/>" + Rate("48000") + "</BWFXML>", {}},
      {"in a comment", InSpeed("<!-- " + Rate("48000") + " -->"), {}},
      {"comments XML allows: empty, '-' not doubled, '->' inside",
       InSpeed("<!---->" + Rate("48000") + "<!-- a-b --><!---> x -->"),
       {48000}},
      {"in CDATA", InSpeed("<![CDATA[" + Rate("48000") + "]]>"), {}},
      {"SPEED in a comment, the real one after",
       "<BWFXML><!-- <SPEED>" + Rate("1") + " --><SPEED>" + Rate("32000") + "</SPEED></BWFXML>",
       {32000}},
      {"DOCTYPE with '>' in its subset",
       "<!DOCTYPE BWFXML [<!ENTITY a \">\">]>" + InSpeed(Rate("8000")),
       {8000}},
      {"empty: no statement", InSpeed(Rate("") + "<FILE_SAMPLE_RATE/>"), {}},
      {"lower case name",
       "<BWFXML><SPEED><file_sample_rate>48000</file_sample_rate></SPEED></BWFXML>",
       {}},
      {"longer name", InSpeed("<FILE_SAMPLE_RATES>48000</FILE_SAMPLE_RATES>"), {}},
      {"no such name anywhere, however broken", "<BWFXML><SPEED><!-- ", {}},
      {"padding after the root",
       InSpeed(Rate("48000")) + std::string("\n<!--end-->\0\0", 14),
       {48000}},
      {"unfinished markup after the root ends the reading",
       InSpeed(Rate("48000")) + " <!-- ",
       {48000}},
      {"other bytes after the root end the reading",
       InSpeed(Rate("48000")) + std::string("\n\x94X\0\0<", 6),
       {48000}},
      // What a scan for the first <FILE_SAMPLE_RATE> inside any <SPEED> got wrong.
      {"one in a child of SPEED before the direct one",
       InSpeed("<OTHER>" + Rate("1") + "</OTHER>" + Rate("48000")),
       {48000}},
      {"two SPEED elements: both",
       "<BWFXML><SPEED>" + Rate("48000") + "</SPEED><SPEED>" + Rate("44100") + "</SPEED></BWFXML>",
       {48000, 44100}},
      {"two in one SPEED: both", InSpeed(Rate("48000") + Rate("48000")), {48000, 48000}},
      {"DOCTYPE whose subset holds a comment with an apostrophe",
       "<!DOCTYPE BWFXML [<!-- don't -->]>" + InSpeed(Rate("96000")),
       {96000}},
      {"DOCTYPE with declarations, literals, PIs and a reference in its subset",
       "<!DOCTYPE BWFXML [\n<!-- don't -->\n<!ELEMENT BWFXML ANY>\n<?pi it's?>\n%p;\n"
       "<!ATTLIST BWFXML v CDATA \"]>'\">\n]>" +
           InSpeed(Rate("96000")),
       {96000}},
      {"UTF-16 little-endian with a byte order mark",
       Utf16("<?xml version=\"1.0\" encoding=\"UTF-16\"?>" + InSpeed(Rate("48000")), false, true),
       {48000}},
      {"UTF-16 big-endian with a byte order mark",
       Utf16(InSpeed(Rate("44100")), true, true),
       {44100}},
      {"UTF-16 little-endian by its declaration",
       Utf16("<?xml version=\"1.0\" encoding=\"UTF-16\"?>" + InSpeed(Rate("88200")), false, false),
       {88200}},
      {"character references read as the digits they stand for",
       InSpeed(Rate("&#52;8&#x30;00")),
       {48000}},
      {"UTF-16 with an odd byte after the root",
       Utf16(InSpeed(Rate("48000")), false, true) + "x",
       {48000}},
      {"a declaration of every pseudo-attribute, processing instructions",
       "<?xml version='1.0' encoding=\"iso-8859-1\" standalone='yes' ?><?pi?><?pi x?>" +
           InSpeed(Rate("48000")),
       {48000}},
      {"UTF-8 with a byte order mark", "\xEF\xBB\xBF" + InSpeed(Rate("22050")), {22050}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The empty reason is part of the expectation: the right rates with a complaint beside them
    // would fail.
    EXPECT_EQ(Find(c.body), (Found{c.rates, ""}));
  }
}

// Reading is all or nothing. One bad value or broken piece of markup makes the whole body
// unreadable, even where a good rate stands before or after it, as with "abc" followed by 8000.
TEST(IxmlRateTest, SaysWhatItCannotRead) {
  struct Case {
    const char* name;
    std::string body;
    // The start of the reason, without the "iXML chunk cannot be read: " that the check below puts
    // before it.
    const char* reason;
  };
  const Case cases[] = {
      {"not a whole number", InSpeed(Rate("48000.0")), "FILE_SAMPLE_RATE \"48000.0\" is no whole"},
      {"2^32", InSpeed(Rate("4294967296")), "FILE_SAMPLE_RATE \"4294967296\" is no whole"},
      {"text before a statement", InSpeed(Rate("abc") + Rate("8000")), "FILE_SAMPLE_RATE \"abc\""},
      {"a reference to an entity",
       "<!DOCTYPE BWFXML [<!ENTITY r \"48000\">]>" + InSpeed(Rate("&r;")),
       "FILE_SAMPLE_RATE holds a reference to an entity"},
      {"a character reference to markup", InSpeed(Rate("4&#60;8000")),
       "FILE_SAMPLE_RATE \"4<8000\""},
      {"a '&' alone", InSpeed(Rate("48000 & more")), "FILE_SAMPLE_RATE holds a '&'"},
      {"a character reference to NUL", InSpeed(Rate("&#0;48000")),
       "FILE_SAMPLE_RATE holds a character reference that is none"},
      {"a comment in the value", InSpeed(Rate("48<!---->000")), "FILE_SAMPLE_RATE holds markup"},
      {"an element in the value", InSpeed(Rate("<X/>48000")), "FILE_SAMPLE_RATE holds markup"},
      {"no end tag", "<BWFXML><SPEED><FILE_SAMPLE_RATE>48000", "the root element is not closed"},
      {"end tag cut", "<BWFXML><SPEED><FILE_SAMPLE_RATE>48000</FILE_SAMPLE_RAT",
       "an end tag is not closed"},
      {"tags that do not match", "<BWFXML><SPEED>" + Rate("48000") + "</BWFXML></SPEED>",
       "an end tag that does not match"},
      {"unfinished comment before the statement",
       "<BWFXML><!-- <SPEED>" + Rate("48000") + "</SPEED></BWFXML>", "a comment is not closed"},
      {"unfinished attribute before the statement",
       "<BWFXML note=\"x><SPEED>" + Rate("48000") + "</SPEED></BWFXML>",
       "an attribute value is not closed"},
      {"a second root", InSpeed(Rate("48000")) + "<X/>", "a second root element"},
      {"a NUL inside the root",
       "<BWFXML>" + std::string("\0", 1) + "<SPEED>" + Rate("48000") + "</SPEED></BWFXML>",
       "a NUL byte inside the root element"},
      {"nested deeper than 256",
       [] {
         std::string deep;
         // With the root these 256 wrappers reach level 257, one more than is read. The good SPEED
         // after them is then not reported either.
         for (int i = 0; i < 256; ++i) deep = "<X>" + deep + "</X>";
         return "<BWFXML>" + deep + "<SPEED>" + Rate("48000") + "</SPEED></BWFXML>";
       }(),
       "elements nested deeper than 256"},
      {"an XML declaration that holds markup",
       "<?xml version=\"1.0\"XML><BWFXML><SPEED>" + Rate("1") + "</SPEED></BWFXML> encoding='a'?>" +
           InSpeed(Rate("48000")),
       "an XML declaration that is none"},
      {"an XML declaration without its version",
       "<?xml encoding=\"UTF-8\"?>" + InSpeed(Rate("48000")), "an XML declaration that is none"},
      {"a processing instruction's target runs into its text",
       "<?pi-x\"a\"?>" + InSpeed(Rate("48000")),
       "a processing instruction's target runs into its text"},
      {"a NUL inside a processing instruction",
       std::string("<?pi \0?>", 8) + InSpeed(Rate("48000")), "a NUL byte inside the XML"},
      {"an encoding in which markup is other bytes",
       "<?xml version=\"1.0\" encoding=\"UTF-7\"?>" + InSpeed(Rate("48000")),
       "an encoding it does not read, declared"},
      {"UTF-16 declared in a body of bytes",
       "<?xml version=\"1.0\" encoding=\"UTF-16\"?>" + InSpeed(Rate("48000")),
       "an encoding it does not read, declared"},
      {"no root", "<!-- " + Rate("48000") + " -->", "no root element"},
      {"DOCTYPE not closed", "<!DOCTYPE BWFXML [<!-- don't -->" + InSpeed(Rate("48000")),
       "a DOCTYPE is not closed"},
      // Names XML does not allow, which libxml2 recovering drops with what
      // they hold: no rate is read in them.
      {"an attribute's name starting with '@'",
       "<BWFXML><SPEED><X @a='1'>" + Rate("48000") + "</X></SPEED></BWFXML>",
       "a start tag that is not closed where it should be"},
      {"an element's name starting with a digit",
       "<BWFXML><SPEED><1X>" + Rate("48000") + "</1X></SPEED></BWFXML>",
       "a '<' that starts no markup"},
      {"an element's name holding '#'",
       "<BWFXML><SPEED><X#>" + Rate("48000") + "</X#></SPEED></BWFXML>",
       "an attribute without whitespace before it"},
      // A "--" in a comment, which XML does not allow: libxml2 recovering
      // reads "--->" as no end and takes the comment on to a later "-->".
      {"'--' inside a comment",
       "<BWFXML><!-- a -- b --><SPEED>" + Rate("48000") + "</SPEED></BWFXML>",
       "a comment holds \"--\""},
      {"a comment ending in '--->'",
       "<BWFXML><!-- a---><SPEED>" + Rate("48000") + "</SPEED><!-- --></BWFXML>",
       "a comment holds \"--\""},
      {"'--' inside a comment of the DOCTYPE",
       "<!DOCTYPE BWFXML [<!-- a--b -->]>" + InSpeed(Rate("48000")), "a DOCTYPE is not closed"},
      // A processing instruction XML does not allow in a DOCTYPE's subset:
      // libxml2 recovering ends the subset there and reads on from the
      // markup inside it.
      {"a processing instruction without a target in the DOCTYPE",
       "<!DOCTYPE BWFXML [<?" + InSpeed(Rate("48000")) + "?>]>" + InSpeed(Rate("48001")),
       "a DOCTYPE is not closed"},
      {"an XML declaration in the DOCTYPE",
       "<!DOCTYPE BWFXML [<?xml version='1.0'?>]>" + InSpeed(Rate("48000")),
       "a DOCTYPE is not closed"},
      {"a parameter entity reference without a name",
       "<!DOCTYPE BWFXML [%;]>" + InSpeed(Rate("48000")), "a DOCTYPE is not closed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Found found = Find(c.body);
    // Rates already met are dropped too: in the case of a second root, 48000 was stated in full
    // before the fault.
    EXPECT_TRUE(found.rates.empty());
    // rfind with position 0 can match only at the start, so this tests for a prefix. The reason
    // may go on after the part a case states.
    EXPECT_EQ(found.unreadable.rfind(std::string("iXML chunk cannot be read: ") + c.reason, 0), 0u)
        << found.unreadable;
    // A change fails with the same reason.
    std::string reason;
    // Fresh for each case, so that the check for empty bytes below cannot be answered by what an
    // earlier case left.
    IxmlRewrite rewrite;
    EXPECT_FALSE(Rewritten(c.body, 44100, &reason, &rewrite).has_value());
    EXPECT_EQ(reason, found.unreadable);
    // A refusal leaves nothing that could be written by mistake.
    EXPECT_TRUE(rewrite.bytes.empty());
  }
}

// The body keeps its length, so a longer number has to take bytes from whitespace or padding and a
// shorter one has to leave spaces. From 192000 to 8000 two digits fall away and two spaces follow
// the end tag; from 8000 to 11025 one byte is taken from the nearest run after the element.
TEST(IxmlRateTest, NewDigitsTakeOrGiveWhitespaceBetweenElements) {
  struct Case {
    const char* name;
    std::string body;
    uint32_t rate;
    // The whole body after the change, as long as the one before it.
    std::string expected;
  };
  // Where SPEED holds text, a space between elements would add to that text, so it goes inside the
  // end tag instead. Statements are not set off against each other: when 8000 and 192000 both
  // become 48000, the first takes the newline after the root and the second leaves a space after
  // its own end tag. In UTF-16 one digit is traded for one two-byte space.
  const Case cases[] = {
      {"as many digits", kRecorder, 44100,
       std::string(kRecorder).replace(kRecorder.find("48048</FILE"), 5, "44100")},
      {"fewer: spaces after the end tag", InSpeed(Rate("192000") + "\n"), 8000,
       InSpeed(Rate("8000") + "  \n")},
      {"fewer, the whitespace inside the element goes too", InSpeed(Rate(" 48000 ")), 8000,
       InSpeed(Rate("8000") + "   ")},
      {"fewer, text in SPEED: inside the end tag", InSpeed(Rate("48000") + "x"), 8000,
       "<BWFXML><SPEED><FILE_SAMPLE_RATE>8000</FILE_SAMPLE_RATE >x</SPEED></BWFXML>"},
      {"fewer, text elsewhere in SPEED: inside the end tag", InSpeed("x" + Rate("48000") + "<A/>"),
       8000, "<BWFXML><SPEED>x<FILE_SAMPLE_RATE>8000</FILE_SAMPLE_RATE ><A/></SPEED></BWFXML>"},
      {"more: the indentation after it", InSpeed("\n\t" + Rate("8000") + "\n\t"), 11025,
       InSpeed("\n\t" + Rate("11025") + "\n")},
      {"more: several runs after it, nearest first",
       "<BWFXML><SPEED>" + Rate("8000") + " </SPEED>\n<X/></BWFXML>", 192000,
       "<BWFXML><SPEED>" + Rate("192000") + "</SPEED><X/></BWFXML>"},
      {"more: before it when nothing follows",
       "<BWFXML>\n  <SPEED>\n    " + Rate("8000") + "</SPEED></BWFXML>", 192000,
       "<BWFXML>\n  <SPEED>\n  " + Rate("192000") + "</SPEED></BWFXML>"},
      {"more: the NUL padding at the end", InSpeed(Rate("8000")) + std::string("\0\0\0", 3), 96000,
       InSpeed(Rate("96000")) + std::string("\0\0", 2)},
      {"more: the whitespace after the declaration",
       "<?xml version=\"1.0\"?>\n" + InSpeed(Rate("8000")), 96000,
       "<?xml version=\"1.0\"?>" + InSpeed(Rate("96000"))},
      {"every FILE_SAMPLE_RATE of every SPEED",
       "<BWFXML><SPEED>" + Rate("8000") + "</SPEED> <SPEED>" + Rate("8000") + "</SPEED>  </BWFXML>",
       16000,
       "<BWFXML><SPEED>" + Rate("16000") + "</SPEED><SPEED>" + Rate("16000") +
           "</SPEED> </BWFXML>"},
      {"one more, one fewer",
       "<BWFXML><SPEED>" + Rate("8000") + "</SPEED><SPEED>" + Rate("192000") +
           "</SPEED></BWFXML>\n",
       48000,
       "<BWFXML><SPEED>" + Rate("48000") + "</SPEED><SPEED>" + Rate("48000") +
           " </SPEED></BWFXML>"},
      {"one already states it: left as it is", InSpeed(Rate(" 48000 ") + Rate("44100")), 48000,
       InSpeed(Rate(" 48000 ") + Rate("48000"))},
      {"UTF-16: units of digits and of padding",
       Utf16("<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n" + InSpeed(Rate("48000")) + "\n  ",
             false, true),
       192000,
       Utf16("<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n" + InSpeed(Rate("192000")) + "\n ",
             false, true)},
      {"UTF-16 big-endian, fewer", Utf16(InSpeed(Rate("192000")), true, true), 8000,
       Utf16("<BWFXML><SPEED><FILE_SAMPLE_RATE>8000</FILE_SAMPLE_RATE>  </SPEED></BWFXML>", true,
             true)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string reason;
    IxmlRewrite rewrite;
    const auto result = Rewritten(c.body, c.rate, &reason, &rewrite);
    // The result is dereferenced below, which nullopt does not allow. ASSERT leaves the whole
    // test, so the cases after a failing one do not run.
    ASSERT_TRUE(result.has_value()) << reason;
    EXPECT_EQ(*result, c.expected);
    // Reads the result back with the finder: the moved whitespace must not have broken the markup,
    // and each statement must now give the new rate.
    const Found again = Find(*result);
    EXPECT_TRUE(again.unreadable.empty()) << again.unreadable;
    for (uint32_t rate : again.rates) EXPECT_EQ(rate, c.rate);
    // The write is only what differs.
    ASSERT_FALSE(rewrite.bytes.empty());
    // The first and the last byte written must both differ from the old ones. In the recorder's
    // body 48048 becomes 44100: the leading 4 is the same, so the write starts at the second digit
    // and is 4 bytes long. The casts matter because char may be signed, and a byte above 0x7F
    // would then compare as negative.
    EXPECT_NE(rewrite.bytes.front(), static_cast<unsigned char>(c.body[rewrite.begin]));
    EXPECT_NE(rewrite.bytes.back(),
              static_cast<unsigned char>(c.body[rewrite.begin + rewrite.bytes.size() - 1]));
  }
}

// Success with no bytes is how the rewrite says that there is nothing to do, as opposed to a
// refusal.
TEST(IxmlRateTest, TheSameRateWritesNothing) {
  // The UTF-16 body has its declaration changed to match its bytes. The last body has no
  // whitespace at all, so it also shows that no room is asked for when no digit changes.
  for (const std::string& body :
       {kRecorder,
        Utf16(std::string(kRecorder).replace(kRecorder.find("UTF-8"), 5, "UTF-16"), false, true),
        "<BWFXML><SPEED>" + Rate("48048") + "</SPEED><SPEED>" + Rate("48048") +
            "</SPEED></BWFXML>"}) {
    std::string reason;
    IxmlRewrite rewrite;
    ASSERT_TRUE(Rewritten(body, 48048, &reason, &rewrite).has_value()) << reason;
    EXPECT_TRUE(rewrite.bytes.empty());
  }
}

// Room is only what can go without changing any element's text. From 8000 to 192000 two bytes are
// needed, so a single space is refused rather than used in part.
TEST(IxmlRateTest, NoRoomOrNoStatementIsRefusedWithItsReason) {
  struct Case {
    const char* name;
    std::string body;
    uint32_t rate;
    // The start of the full message. Unlike in the table of unreadable bodies no prefix is added,
    // since these refusals do not all begin alike.
    const char* reason;
  };
  const char* const kNoRoom = "the iXML chunk has no room for the new FILE_SAMPLE_RATE";
  // The last case has whitespace to spare and is still refused: a missing statement is not added,
  // only an existing one is changed.
  const Case cases[] = {
      {"no whitespace at all", InSpeed(Rate("8000")), 11025, kNoRoom},
      {"one byte short", InSpeed(" " + Rate("8000")), 192000, kNoRoom},
      {"whitespace that is an element's text is no room",
       "<BWFXML><NOTE>   </NOTE>" + InSpeed(Rate("8000")).substr(8), 11025, kNoRoom},
      {"whitespace in a comment or CDATA is no room",
       InSpeed("<!--   -->" + Rate("8000") + "<![CDATA[   ]]>"), 11025, kNoRoom},
      {"NUL bytes before the end are no padding",
       "<BWFXML><SPEED>" + Rate("8000") + "</SPEED>" + std::string("\0\0", 2) + "<X/></BWFXML>",
       11025, "iXML chunk cannot be read: a NUL byte inside the root element"},
      // Whitespace-only runs inside an element that holds other text are
      // that text's, even beside a comment or a child element.
      {"whitespace after a comment in a text",
       InSpeed(Rate("48000")).insert(8, "<NOTE>x<!-- --> </NOTE>"), 192000, kNoRoom},
      {"whitespace after a child in mixed content",
       InSpeed(Rate("48000")).insert(8, "<NOTE>x<B/> </NOTE>"), 192000, kNoRoom},
      {"no statement", "<BWFXML><SPEED>  </SPEED></BWFXML>", 48000,
       "the iXML chunk states no FILE_SAMPLE_RATE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string reason;
    IxmlRewrite rewrite;
    EXPECT_FALSE(Rewritten(c.body, c.rate, &reason, &rewrite).has_value());
    EXPECT_EQ(reason.rfind(c.reason, 0), 0u) << reason;
    // The refusal comes before any byte is handed out, so a body with too little room is left
    // whole and not half changed.
    EXPECT_TRUE(rewrite.bytes.empty());
  }
}

}  // namespace
