/*
 * Drives the console module's screen calls (colour, clearing, cursor shape, printing, new lines,
 * positioning) against an in-memory device, then checks the cells, attributes, cursor and call
 * counts left there. The fixture puts a 10 x 4 screen in place before a test, and a further call
 * to Use starts again with a blank screen and zeroed counters. Much of the printing behaviour
 * turns on one piece of module state: text that fills the bottom right cell leaves a scroll
 * pending. The next non-empty PrintText or a NewLine carries it out, while Locate and ClearScreen
 * drop it.
 */
#include "console/screen.h"

#include <climits>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "console_fixture.h"
#include "support/memory_device.h"

namespace {

/// A small screen, so that edges are a few cells away.
class ScreenTest : public ConsoleFixture {
 protected:
  void SetUp() override { Use(10, 4); }
};

// The device is built by hand here because its attribute must differ from 7 before SetUpConsole
// runs. Set-up makes 0x07 the module's own colour but leaves the device at 0x1E; only SetColor
// passes a colour on, here 15 * 16 + 0 = 0xF0.
TEST_F(ScreenTest, StartsSevenOnZeroWithoutTellingTheConsole) {
  auto device = std::make_unique<MemoryDevice>(10, 4);
  device->textAttribute = 0x1E;
  SetUpConsole(device.get());
  EXPECT_EQ(CurrentAttribute(), 0x07);
  PrintText("ab");
  EXPECT_EQ(device->At(1, 1).attr, 0x07);
  EXPECT_EQ(device->textAttribute, 0x1E);
  SetColor(0, 15);
  EXPECT_EQ(device->textAttribute, 0xF0);
}

// One start-up situation: what the output console and stdout report as their cursor, whether
// either query fails, and what the module should end up with. consoleTold says whether set-up
// itself has to write a cursor to the device.
struct CursorSetUpCase {
  const char* name;
  console::CursorInfo output;
  bool outputFails;
  std::optional<console::CursorInfo> stdoutCursor;
  bool stdoutFails;
  console::CursorInfo expected;
  bool consoleTold;
};

TEST_F(ScreenTest, SetUpReadsTheCursorWithFallbacks) {
  // The output console is asked first, then stdout, and a reported size of 0 counts as no answer,
  // just like a failed query. When neither gives a usable size, the module falls back to a visible
  // cursor of size 10, and only then does it write to the device.
  const CursorSetUpCase cases[] = {
      {"output console", {25, false}, false, std::nullopt, false, {25, false}, false},
      {"output size 0, stdout",
       {0, true},
       false,
       console::CursorInfo{40, true},
       false,
       {40, true},
       false},
      {"output fails, stdout",
       {25, true},
       true,
       console::CursorInfo{60, false},
       false,
       {60, false},
       false},
      {"both size 0", {0, false}, false, console::CursorInfo{0, false}, false, {10, true}, true},
      {"both fail", {30, false}, true, std::nullopt, true, {10, true}, true},
      {"output size 0, stdout fails", {0, false}, false, std::nullopt, true, {10, true}, true},
  };
  for (const CursorSetUpCase& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryDevice device(10, 4);
    device.cursor = c.output;
    device.cursorInfoFails = c.outputFails;
    device.stdoutCursor = c.stdoutCursor;
    device.stdoutCursorInfoFails = c.stdoutFails;
    SetUpConsole(&device);
    // This has to be an ASSERT, since the lines below index cursorHistory[0].
    ASSERT_EQ(device.cursorHistory.size(), c.consoleTold ? 1u : 0u);
    if (c.consoleTold) {
      EXPECT_EQ(device.cursorHistory[0].size, 10);
      EXPECT_TRUE(device.cursorHistory[0].visible);
    }
    // Showing the cursor at its current size reveals the stored state.
    SetCursorShape(-1);
    EXPECT_EQ(device.cursor.size, c.expected.size);
    EXPECT_TRUE(device.cursor.visible);
    // Hiding must keep the stored size, or a later show would have nothing to return to.
    SetCursorShape(0);
    EXPECT_EQ(device.cursor.size, c.expected.size);
    EXPECT_FALSE(device.cursor.visible);
  }
}

// The attribute is background * 16 + foreground, and a half outside 0 to 15 keeps its old value.
// From 0x21, the pair (16, 15) keeps foreground 1 and takes background 15, giving 0xF1; (4, 16)
// gives 0x24.
TEST_F(ScreenTest, SetColorTakesEachHalfInRangeByItself) {
  struct Case {
    int foreground, background;
    uint8_t expected;
  };
  const Case cases[] = {
      {16, 15, 0xF1}, {-1, 3, 0x31}, {4, 16, 0x24}, {-1, -1, 0x21},
      {15, 15, 0xFF}, {0, 0, 0x00},  {0, 15, 0xF0}, {8, 15, 0xF8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.foreground << " on " << c.background);
    // Gives the two halves different known values, so a kept half can be told from a replaced one.
    SetColor(1, 2);
    SetColor(c.foreground, c.background);
    EXPECT_EQ(CurrentAttribute(), c.expected);
    EXPECT_EQ(dev().textAttribute, c.expected);
  }
}

TEST_F(ScreenTest, SetColorRecoloursNoCell) {
  PrintText("abc");
  SetColor(0, 15);
  // The whole row is compared, so the seven cells that were never written are covered too.
  EXPECT_EQ(dev().RowAttributes(1), std::vector<uint8_t>(10, 0x07));
  PrintText("d");
  EXPECT_EQ(dev().At(1, 4).attr, 0xF0);
  EXPECT_EQ(dev().At(1, 3).attr, 0x07);
}

TEST_F(ScreenTest, ClearScreenBlanksEveryCellInTheCurrentColours) {
  // These 38 characters reach into the fourth row without filling it, so there is text to clear on
  // each row and no scroll is pending.
  PrintText("some text that fills more than one row");
  Locate(3, 5);
  SetColor(0, 15);
  ClearScreen();
  for (int row = 1; row <= 4; ++row) {
    EXPECT_EQ(dev().RowText(row), std::string(10, ' '));
    EXPECT_EQ(dev().RowAttributes(row), std::vector<uint8_t>(10, 0xF0));
  }
  ExpectCursor(1, 1);
}

TEST_F(ScreenTest, ClearScreenHidesAShownCursorForTheClearOnly) {
  SetCursorShape(50);
  // Drops the entry made by SetCursorShape, so that only the calls made by ClearScreen are
  // counted.
  dev().cursorHistory.clear();
  ClearScreen();
  ASSERT_EQ(dev().cursorHistory.size(), 2u);
  EXPECT_FALSE(dev().cursorHistory[0].visible);
  EXPECT_TRUE(dev().cursorHistory[1].visible);
  EXPECT_EQ(dev().cursorHistory[1].size, 50);

  SetCursorShape(0);
  // With the cursor already hidden, ClearScreen must make no cursor call, and above all must not
  // show it afterwards.
  dev().cursorHistory.clear();
  ClearScreen();
  EXPECT_TRUE(dev().cursorHistory.empty());
  EXPECT_FALSE(dev().cursor.visible);
}

TEST_F(ScreenTest, ClearScreenCancelsADeferredScroll) {
  Locate(4, 8);
  PrintText("abc");
  ClearScreen();
  // A scroll still pending would be carried out before this write and raise the count to 1.
  PrintText("x");
  EXPECT_EQ(dev().scrolls, 0);
  EXPECT_EQ(dev().RowTextTrimmed(1), "x");
}

// Zero hides and keeps the size, a negative shape shows the cursor at its present size, and a
// positive one is clamped to 10 through 99. So 9 becomes 10, 11 stays, and 100 becomes 99.
TEST_F(ScreenTest, SetCursorShapeRules) {
  struct Case {
    int shape;
    int size;
    bool visible;
  };
  // Each from a hidden cursor of size 25.
  const Case cases[] = {
      {0, 25, false}, {-1, 25, true}, {-100, 25, true}, {1, 10, true},
      {9, 10, true},  {10, 10, true}, {11, 11, true},   {50, 50, true},
      {98, 98, true}, {99, 99, true}, {100, 99, true},  {INT_MAX, 99, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shape);
    // Sets the size to 25 and then hides the cursor; without this a case would inherit the size
    // left by the one before it.
    SetCursorShape(25);
    SetCursorShape(0);
    SetCursorShape(c.shape);
    EXPECT_EQ(dev().cursor.size, c.size);
    EXPECT_EQ(dev().cursor.visible, c.visible);
  }
}

TEST_F(ScreenTest, PrintTextWrapsAtTheRightEdgeInRowPieces) {
  Locate(1, 8);
  PrintText("abcdef");
  EXPECT_EQ(dev().RowText(1), "       abc");
  EXPECT_EQ(dev().RowText(2), "def       ");
  ExpectCursor(2, 4);
  // One device write per row piece: "abc" in columns 8 to 10, then "def" on the next row.
  EXPECT_EQ(dev().writeCalls, 2);
  EXPECT_EQ(dev().scrolls, 0);
}

TEST_F(ScreenTest, TextEndingAtTheRightEdgeAboveTheBottomGoesToTheNextRow) {
  Locate(1, 8);
  PrintText("abc");
  ExpectCursor(2, 1);
  // The wrap has already moved the cursor to row 2, so NewLine goes on to row 3 and leaves row 2
  // blank.
  NewLine();
  ExpectCursor(3, 1);
  EXPECT_EQ(dev().RowText(2), std::string(10, ' '));
  EXPECT_EQ(dev().scrolls, 0);
}

TEST_F(ScreenTest, TextFillingTheBottomRightCellDefersTheScroll) {
  Locate(4, 8);
  PrintText("abc");
  // The cursor is back in column 1 of the same row while the text is still there. Had the scroll
  // happened at once, "abc" would be on row 3.
  ExpectCursor(4, 1);
  EXPECT_EQ(dev().RowText(4), "       abc");
  EXPECT_EQ(dev().scrolls, 0);
  EXPECT_EQ(CursorRow(), 4);
}

TEST_F(ScreenTest, WhatFollowsADeferredScroll) {
  struct Case {
    const char* name;
    void (*step)();
    int scrolls;
    int abcRow;  // where the filled row ends up
    int cursorRow, cursorColumn;
  };
  // PrintText performs the pending scroll and then writes, so "abc" rises to row 3. NewLine
  // performs it and adds its own, so "abc" rises to row 2. Locate drops it even when both
  // coordinates are out of range, and an empty PrintText leaves everything as it was.
  const Case cases[] = {
      {"PrintText", [] { PrintText("x"); }, 1, 3, 4, 2},
      {"NewLine", [] { NewLine(); }, 2, 2, 4, 1},
      {"Locate", [] { Locate(2, 2); }, 0, 4, 2, 2},
      {"Locate out of range", [] { Locate(0, 0); }, 0, 4, 4, 1},
      {"empty PrintText", [] { PrintText(""); }, 0, 4, 4, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Use(10, 4);
    Locate(4, 8);
    PrintText("abc");
    c.step();
    EXPECT_EQ(dev().scrolls, c.scrolls);
    EXPECT_EQ(dev().RowText(c.abcRow), "       abc");
    ExpectCursor(c.cursorRow, c.cursorColumn);
  }
}

TEST_F(ScreenTest, DeferredScrollSurvivesAnEmptyPrintTextAndDiesWithLocate) {
  Locate(4, 8);
  PrintText("abc");
  const int writes = dev().writeCalls;
  PrintText("");
  EXPECT_EQ(dev().writeCalls, writes);
  PrintText("x");
  EXPECT_EQ(dev().scrolls, 1);
  EXPECT_EQ(dev().RowText(4), "x         ");

  Use(10, 4);
  Locate(4, 8);
  PrintText("abc");
  Locate(0, 0);
  PrintText("x");
  EXPECT_EQ(dev().scrolls, 0);
  // With the scroll dropped, "x" lands in column 1 of the row that still holds "abc".
  EXPECT_EQ(dev().RowText(4), "x      abc");
}

TEST_F(ScreenTest, LongTextOnTheBottomRowScrollsPerRow) {
  Locate(4, 1);
  PrintText("0123456789ABCDEFGHIJklmno");
  // The 25 characters make pieces of 10, 10 and 5. Each full piece leaves a scroll that the next
  // piece carries out first, hence two scrolls and three writes.
  EXPECT_EQ(dev().scrolls, 2);
  EXPECT_EQ(dev().RowText(2), "0123456789");
  EXPECT_EQ(dev().RowText(3), "ABCDEFGHIJ");
  EXPECT_EQ(dev().RowText(4), "klmno     ");
  ExpectCursor(4, 6);
  EXPECT_EQ(dev().writeCalls, 3);

  // Two full rows: one scroll done, the second deferred.
  Use(10, 4);
  Locate(4, 1);
  PrintText("0123456789ABCDEFGHIJ");
  EXPECT_EQ(dev().scrolls, 1);
  EXPECT_EQ(dev().RowText(3), "0123456789");
  EXPECT_EQ(dev().RowText(4), "ABCDEFGHIJ");
  ExpectCursor(4, 1);
}

TEST_F(ScreenTest, NewLineOnTheBottomRowScrollsInTheCurrentColours) {
  Locate(1, 1);
  PrintText("top");
  Locate(4, 1);
  PrintText("abc");
  // Set after "abc" is printed, so the row scrolled in (0xF0) can be told from the row moved up
  // (0x07).
  SetColor(0, 15);
  NewLine();
  EXPECT_EQ(dev().scrolls, 1);
  EXPECT_EQ(dev().RowTextTrimmed(3), "abc");
  EXPECT_EQ(dev().RowAttributes(3), std::vector<uint8_t>(10, 0x07));
  EXPECT_EQ(dev().RowText(4), std::string(10, ' '));
  EXPECT_EQ(dev().RowAttributes(4), std::vector<uint8_t>(10, 0xF0));
  EXPECT_EQ(dev().RowTextTrimmed(1), "");  // "top" scrolled off
  ExpectCursor(4, 1);
}

TEST_F(ScreenTest, NewLineAboveTheBottomMovesToColumnOneOfTheNextRow) {
  Locate(2, 6);
  NewLine();
  ExpectCursor(3, 1);
  EXPECT_EQ(dev().scrolls, 0);
}

TEST_F(ScreenTest, PromptOnTheBottomRowMovesUpWithTheNewLine) {
  Locate(4, 1);
  PrintText("Name?");
  const int row = CursorRow();
  NewLine();
  // The saved row is still 4, but the scroll has moved the prompt to row 3, so the answer goes on
  // the fresh bottom row.
  Locate(row, 7);
  PrintText("abc");
  EXPECT_EQ(dev().RowText(3), "Name?     ");
  EXPECT_EQ(dev().RowText(4), "      abc ");
}

// Row and column are judged separately: from (3, 5), the call (2, 11) moves to row 2 and keeps
// column 5.
TEST_F(ScreenTest, LocateKeepsEachOutOfRangeCoordinate) {
  struct Case {
    int row, column;
    int expectedRow, expectedColumn;
  };
  // Each from row 3, column 5 of the 10 x 4 screen.
  const Case cases[] = {
      {1, 1, 1, 1},       {4, 10, 4, 10},     {0, 7, 3, 7},
      {2, 0, 2, 5},       {5, 7, 3, 7},       {2, 11, 2, 5},
      {0, 0, 3, 5},       {-1, -1, 3, 5},     {INT_MIN, INT_MAX, 3, 5},
      {INT_MAX, 2, 3, 2}, {1, INT_MIN, 1, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.row << ", " << c.column);
    Locate(3, 5);
    Locate(c.row, c.column);
    ExpectCursor(c.expectedRow, c.expectedColumn);
  }
}

TEST_F(ScreenTest, CursorRowIsOneBased) {
  EXPECT_EQ(CursorRow(), 1);
  Locate(3, 2);
  EXPECT_EQ(CursorRow(), 3);
}

TEST_F(ScreenTest, ControlBytesAreStoredAsGlyphsAndMoveNothing) {
  // The explicit length is needed because the text contains a zero byte. Nine bytes from column 2
  // end exactly in column 10, which is why the cursor wraps to row 3.
  const std::string text("a\r\n\tb\x07\x00\x08\xff", 9);
  Locate(2, 2);
  PrintText(text);
  for (size_t i = 0; i < text.size(); ++i) {
    EXPECT_EQ(dev().At(2, 2 + static_cast<int>(i)).ch, static_cast<uint8_t>(text[i])) << i;
  }
  ExpectCursor(3, 1);
  EXPECT_EQ(dev().RowText(1), std::string(10, ' '));
  EXPECT_EQ(dev().RowText(3), std::string(10, ' '));
}

TEST_F(ScreenTest, EveryOperationAsksForTheSizeAndCursorAnew) {
  PrintText("ab");
  dev().Resize(6, 3);
  Locate(1, 1);
  PrintText("abcdefgh");
  EXPECT_EQ(dev().RowText(1), "abcdef");
  EXPECT_EQ(dev().RowText(2), "gh    ");
  // The cursor moved behind the module's back is where the next write goes.
  dev().SetCursorPosition(2, 3);
  PrintText("z");
  // The device counts from 0 and the module from 1, so device position (2, 3) is row 3, column 4.
  EXPECT_EQ(dev().At(3, 4).ch, 'z');
  NewLine();
  EXPECT_EQ(dev().scrolls, 1);  // row 3 is now the bottom row
}

TEST_F(ScreenTest, ScreenWiderThan255ColumnsIsUsedAs255) {
  Use(300, 3);
  PrintText(std::string(256, 'x'));
  EXPECT_EQ(dev().RowText(1), std::string(255, 'x') + std::string(45, ' '));
  EXPECT_EQ(dev().At(2, 1).ch, 'x');
  ExpectCursor(2, 2);
  EXPECT_EQ(dev().writeCalls, 2);
  // Column 256 lies beyond the usable width although the device has 300, so the row changes and
  // column 2 is kept.
  Locate(1, 256);
  ExpectCursor(1, 2);
  Locate(1, 255);
  ExpectCursor(1, 255);
}

}  // namespace
