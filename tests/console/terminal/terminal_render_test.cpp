/*
 * Checks how screen cells become terminal output: colour sequences, cursor positions, and the
 * characters shown for the bytes in the cells. The helpers turn a string into one cell per byte
 * and render it from a matching colour, so tests of the text see no colour sequences. The colour
 * tests build their cells by hand and follow the attribute that AppendCells takes in and updates.
 */
#include "console/terminal/terminal_render.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using console::Cell;

namespace {

// A character outside ASCII takes up several cells here, one for each of its UTF-8 bytes.
std::vector<Cell> CellsOf(const std::string& bytes, uint8_t attr = 0x07) {
  std::vector<Cell> cells;
  for (char b : bytes) cells.push_back(Cell{static_cast<uint8_t>(b), attr});
  return cells;
}

// The text of the cells, starting from the attribute they all have.
std::string Text(const std::string& bytes) {
  std::vector<Cell> cells = CellsOf(bytes);
  std::string out;
  // Equal to the default attribute of CellsOf, so AppendCells has no reason to emit a colour
  // sequence.
  int attr = 0x07;
  console::AppendCells(&out, cells.data(), static_cast<int>(cells.size()), &attr);
  return out;
}

// The low half of the attribute is the foreground and the high half the background. For 0x1E,
// foreground 14 is bright (8) plus red and green (6), which is terminal colour 3 and gives 90 + 3
// = 93; background 1 is blue, terminal colour 4, and gives 44.
TEST(TerminalRenderTest, AttributeColours) {
  struct Case {
    uint8_t attr;
    const char* sequence;
  };
  // Windows bit 0 is blue and bit 2 red; the terminal's are the other way.
  const Case cases[] = {
      {0x07, "\x1b[37;40m"},   // light grey on black
      {0xF0, "\x1b[30;107m"},  // black on bright white
      {0xF8, "\x1b[90;107m"},  // dark grey on bright white
      {0x01, "\x1b[34;40m"},   // blue
      {0x04, "\x1b[31;40m"},   // red
      {0x03, "\x1b[36;40m"},   // cyan (blue + green)
      {0x06, "\x1b[33;40m"},   // brown (red + green)
      {0x0C, "\x1b[91;40m"},   // bright red
      {0x1E, "\x1b[93;44m"},   // yellow on blue
      {0x5D, "\x1b[95;45m"},   // bright magenta on magenta
  };
  for (const Case& c : cases) {
    std::string out;
    console::AppendAttribute(&out, c.attr);
    EXPECT_EQ(out, c.sequence) << "attr 0x" << std::hex << int(c.attr);
  }
}

// Arguments are row, then column, counted from 0, so (29, 254) is sent as 30;255.
TEST(TerminalRenderTest, CursorPositionIsOneBased) {
  std::string out;
  console::AppendCursorPosition(&out, 0, 0);
  console::AppendCursorPosition(&out, 29, 254);
  EXPECT_EQ(out, "\x1b[1;1H\x1b[30;255H");
}

TEST(TerminalRenderTest, CellDisplayRule) {
  struct Case {
    const char* name;
    std::string bytes;
    const char* shown;  // UTF-8, one column per cell
  };
  // A valid UTF-8 character is shown once and followed by blanks until it fills as many columns as
  // it has bytes: three bytes of a wide character give two columns and one blank. A byte that is
  // not part of an acceptable character is shown as its code page 437 glyph, and decoding resumes
  // at the next byte. So C9 is a glyph, since CD cannot continue it, and CD BB then forms a
  // character.
  const Case cases[] = {
      {"printable ASCII", "Ab 9~", "Ab 9~"},
      {"control bytes as glyphs", std::string("\x00\x01\x07\x09\x0a\x0d\x1b\x7f", 8),
       " \u263a\u2022\u25cb\u25d9\u266a\u2190\u2302"},
      {"two-byte character and its blank", "\xc3\xa9!", "\u00e9 !"},
      {"wide character over two cells, one blank", "\xe6\x97\xa5.", "\u65e5 ."},
      {"narrow three-byte character", "\xe2\x82\xac", "\u20ac  "},
      {"four-byte wide character", "\xf0\x9f\x98\x80", "\U0001f600  "},
      {"lone lead byte", "\xc3x", "\u251cx"},
      {"lone continuation byte", "\x80", "\u00c7"},
      {"overlong form", "\xc0\x80", "\u2514\u00c7"},
      {"surrogate", "\xed\xa0\x80", "\u03c6\u00e1\u00c7"},
      {"above U+10FFFF", "\xf4\x90\x80\x80", "\u2320\u00c9\u00c7\u00c7"},
      {"C1 control encoded", "\xc2\x85", "\u252c\u00e0"},
      {"combining mark takes no column", "a\xcc\x81", "a\u2560\u00fc"},
      {"sequence cut by the row's end", "ab\xe6\x97", "ab\u00b5\u00f9"},
      {"glyph then a valid pair", "\xc9\xcd\xbb", "\u2554\u037b "},
      {"code page 437 high half", "\xb0\xdb\xfe\xff", "\u2591\u2588\u25a0\u00a0"},
  };
  for (const Case& c : cases) EXPECT_EQ(Text(c.bytes), c.shown) << c.name;
}

TEST(TerminalRenderTest, NoControlByteLeavesRaw) {
  // Every byte alone, and every pair, in one row.
  std::string bytes;
  for (int b = 0; b < 256; ++b) bytes.push_back(static_cast<char>(b));
  // The first byte of a pair goes up in steps of 3, from 0 to 255, which makes 86 * 256 pairs.
  for (int a = 0; a < 256; a += 3) {
    for (int b = 0; b < 256; ++b) {
      bytes.push_back(static_cast<char>(a));
      bytes.push_back(static_cast<char>(b));
    }
  }
  const std::string out = Text(bytes);
  for (char ch : out) {
    // Without the cast, UTF-8 bytes from 128 up could be negative and pass for control bytes.
    const auto b = static_cast<unsigned char>(ch);
    ASSERT_FALSE(b < 32 || b == 127) << "byte " << int(b);
  }
}

TEST(TerminalRenderTest, ColourChangesFollowTheCells) {
  std::vector<Cell> cells = {{'a', 0xF0}, {'b', 0xF0}, {'c', 0xF8}, {' ', 0xF0}};
  std::string out;
  // No cell can have the attribute -1, so the first cell is bound to emit its colours.
  int attr = -1;
  console::AppendCells(&out, cells.data(), 4, &attr);
  EXPECT_EQ(out, "\x1b[30;107mab\x1b[90;107mc\x1b[30;107m ");
  EXPECT_EQ(attr, 0xF0);
  // Already in the cells' colours: no sequence at all.
  out.clear();
  console::AppendCells(&out, cells.data(), 2, &attr);
  EXPECT_EQ(out, "ab");
}

// The character takes the colours of its first cell, while the blank that fills the second keeps
// that cell's own: 0x1F, bright white on blue.
TEST(TerminalRenderTest, LeftoverCellKeepsItsOwnColours) {
  std::vector<Cell> cells = {{0xC3, 0xF0}, {0xA9, 0x1F}};
  std::string out;
  int attr = 0xF0;
  console::AppendCells(&out, cells.data(), 2, &attr);
  EXPECT_EQ(out, "\u00e9\x1b[97;44m ");
}

TEST(TerminalRenderTest, Utf8Encoding) {
  std::string out;
  // One code point for each encoded length, from one byte to four.
  for (char32_t cp : {U'A', U'\u00e9', U'\u20ac', U'\U0001f600'}) console::AppendUtf8(&out, cp);
  EXPECT_EQ(out, "A\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80");
}

}  // namespace
