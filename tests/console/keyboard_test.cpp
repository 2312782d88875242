/*
 * Checks how raw console events are sorted into key presses and how line input and key waits
 * behave on top of that. The ClassifyEvent tests pass in hand-built events, while the KeyboardTest
 * cases queue events on a memory device, make one blocking call and then compare the returned
 * text, the cells, the cursor and the counters. What has to be seen or typed during such a call
 * goes into stages that run from the device's sleep hook. Events and stages must therefore be in
 * place before the call, and Use must come before both because it replaces the device.
 */
#include "console/keyboard.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "console/screen.h"
#include "console_fixture.h"
#include "support/memory_device.h"

using console::InputEvent;
using console::kCapsLockOn;
using console::kLeftAltPressed;
using console::kLeftCtrlPressed;
using console::kRightAltPressed;
using console::kShiftPressed;

namespace {

// A ch of 0 stands for a key that reports no character, such as cursor up; the scan code and
// control state are then what tells such keys apart.
InputEvent KeyDown(uint8_t ch, uint8_t scanCode, uint32_t state = 0) {
  InputEvent event;
  event.kind = InputEvent::Kind::kKey;
  event.keyDown = true;
  event.ch = ch;
  event.scanCode = scanCode;
  event.controlState = state;
  return event;
}

InputEvent KeyUp(uint8_t ch, uint8_t scanCode) {
  InputEvent event = KeyDown(ch, scanCode);
  event.keyDown = false;
  return event;
}

// Relies on the defaults of InputEvent: a default-built event must not amount to a key press, or
// the tests that expect it to be dropped fail.
InputEvent OtherEvent() { return InputEvent{}; }

// Expected outcome of a classification.
enum class Is { kDropped, kCharacter, kExtended };

// For kDropped and kExtended rows ch is never compared, so the 0 there is only a filler. For
// kCharacter rows it is the character after any Caps Lock correction, which may differ from
// event.ch.
struct ClassifyCase {
  const char* name;
  InputEvent event;
  Is is;
  uint8_t ch;  // for a character key
};

TEST(ClassifyEventTest, Table) {
  // The Alt rows pin both ends of three scan code ranges, 10h-19h, 1Eh-26h and 2Ch-32h: inside
  // them Alt makes the key extended even though a character came with it, outside them the
  // character stands. Esc without a character is still a character key, with 27 when Caps Lock is
  // on and 0 when it is off, so it must not fall in with the lone modifiers that are dropped.
  const ClassifyCase cases[] = {
      {"key-up of a character", KeyUp('a', 0x1E), Is::kDropped, 0},
      {"key-up of an extended key", KeyUp(0, 0x48), Is::kDropped, 0},
      {"other event", OtherEvent(), Is::kDropped, 0},
      {"other event with key fields",
       [] {
         // Every key field stays filled in and just the kind changes, so the drop can come from
         // nothing but the kind.
         InputEvent e = KeyDown('a', 0x1E);
         e.kind = InputEvent::Kind::kOther;
         return e;
       }(),
       Is::kDropped, 0},
      {"letter", KeyDown('a', 0x1E), Is::kCharacter, 'a'},
      {"shifted letter", KeyDown('A', 0x1E, kShiftPressed), Is::kCharacter, 'A'},
      {"Enter", KeyDown(13, 0x1C), Is::kCharacter, 13},
      {"Ctrl+C", KeyDown(3, 0x2E, kLeftCtrlPressed), Is::kCharacter, 3},
      {"byte above 127", KeyDown(0xE9, 0x00), Is::kCharacter, 0xE9},
      {"cursor up", KeyDown(0, 0x48), Is::kExtended, 0},
      {"F1", KeyDown(0, 0x3B), Is::kExtended, 0},
      {"Delete", KeyDown(0, 0x53), Is::kExtended, 0},
      {"Alt+F4 (no character)", KeyDown(0, 0x3E, kLeftAltPressed), Is::kExtended, 0},
      // Lone modifier and lock keys.
      {"Ctrl", KeyDown(0, 0x1D, kLeftCtrlPressed), Is::kDropped, 0},
      {"left Shift", KeyDown(0, 0x2A, kShiftPressed), Is::kDropped, 0},
      {"right Shift", KeyDown(0, 0x36, kShiftPressed), Is::kDropped, 0},
      {"Alt", KeyDown(0, 0x38, kLeftAltPressed), Is::kDropped, 0},
      {"Caps Lock", KeyDown(0, 0x3A, kCapsLockOn), Is::kDropped, 0},
      {"Num Lock", KeyDown(0, 0x45), Is::kDropped, 0},
      {"Scroll Lock", KeyDown(0, 0x46), Is::kDropped, 0},
      {"scan code next to a modifier (37h)", KeyDown(0, 0x37), Is::kExtended, 0},
      // Alt with the letter ranges and just outside them.
      {"Alt 10h (q)", KeyDown('q', 0x10, kLeftAltPressed), Is::kExtended, 0},
      {"Alt 19h (p)", KeyDown('p', 0x19, kLeftAltPressed), Is::kExtended, 0},
      {"Alt 1Eh (a)", KeyDown('a', 0x1E, kRightAltPressed), Is::kExtended, 0},
      {"Alt 26h (l)", KeyDown('l', 0x26, kLeftAltPressed), Is::kExtended, 0},
      {"Alt 2Ch (z)", KeyDown('z', 0x2C, kLeftAltPressed), Is::kExtended, 0},
      {"Alt 32h (m)", KeyDown('m', 0x32, kLeftAltPressed), Is::kExtended, 0},
      {"Alt 0Fh (Tab)", KeyDown(9, 0x0F, kLeftAltPressed), Is::kCharacter, 9},
      {"Alt 1Ah ([)", KeyDown('[', 0x1A, kLeftAltPressed), Is::kCharacter, '['},
      {"Alt 1Dh with a character", KeyDown('x', 0x1D, kLeftAltPressed), Is::kCharacter, 'x'},
      {"Alt 27h (;)", KeyDown(';', 0x27, kLeftAltPressed), Is::kCharacter, ';'},
      {"Alt 2Bh (\\)", KeyDown('\\', 0x2B, kLeftAltPressed), Is::kCharacter, '\\'},
      {"Alt 33h (,)", KeyDown(',', 0x33, kRightAltPressed), Is::kCharacter, ','},
      {"Ctrl+letter is no Alt", KeyDown(17, 0x10, kLeftCtrlPressed), Is::kCharacter, 17},
      {"AltGr+e", KeyDown(0x80, 0x12, kRightAltPressed | kLeftCtrlPressed), Is::kExtended, 0},
      {"AltGr+q", KeyDown('@', 0x10, kRightAltPressed | kLeftCtrlPressed), Is::kExtended, 0},
      // Esc.
      {"Esc without character, Caps Lock on", KeyDown(0, 0x01, kCapsLockOn), Is::kCharacter, 27},
      {"Esc without character, Caps Lock off", KeyDown(0, 0x01), Is::kCharacter, 0},
      {"Esc with its character", KeyDown(27, 0x01), Is::kCharacter, 27},
      // Caps Lock correction, beyond the full table below.
      {"Caps Lock leaves letters", KeyDown('A', 0x1E, kCapsLockOn), Is::kCharacter, 'A'},
      {"Caps Lock + Shift leaves letters", KeyDown('a', 0x1E, kCapsLockOn | kShiftPressed),
       Is::kCharacter, 'a'},
      {"Caps Lock, character of another layout", KeyDown(0xA7, 0x02, kCapsLockOn), Is::kCharacter,
       0xA7},
      {"Caps Lock, Alt outside the letters", KeyDown('!', 0x02, kCapsLockOn | kLeftAltPressed),
       Is::kCharacter, '1'},
  };
  for (const ClassifyCase& c : cases) {
    SCOPED_TRACE(c.name);
    KeyPress press;
    const bool counts = ClassifyEvent(c.event, &press);
    // An ASSERT leaves the whole test, so the rows after a wrongly counted event are not run.
    ASSERT_EQ(counts, c.is != Is::kDropped);
    if (!counts) continue;
    // The scan code has to come through unchanged for character and extended keys alike.
    EXPECT_EQ(press.scanCode, c.event.scanCode);
    if (c.is == Is::kCharacter) {
      EXPECT_EQ(press.kind, KeyPress::Kind::kCharacter);
      EXPECT_EQ(press.ch, c.ch);
    } else {
      EXPECT_EQ(press.kind, KeyPress::Kind::kExtended);
    }
  }
}

// One key with the two characters it gives without and with Shift; {0x02, 0x31, 0x21} is the key
// of '1' and '!'.
struct CapsKey {
  uint8_t scanCode;
  uint8_t unshifted;
  uint8_t shifted;
};

// Holds digits and punctuation but no letters, since Caps Lock properly changes the case of a
// letter and the classifier leaves those as reported.
constexpr CapsKey kCapsKeys[] = {
    {0x02, 0x31, 0x21}, {0x03, 0x32, 0x40}, {0x04, 0x33, 0x23}, {0x05, 0x34, 0x24},
    {0x06, 0x35, 0x25}, {0x07, 0x36, 0x5E}, {0x08, 0x37, 0x26}, {0x09, 0x38, 0x2A},
    {0x0A, 0x39, 0x28}, {0x0B, 0x30, 0x29}, {0x0C, 0x2D, 0x5F}, {0x0D, 0x3D, 0x2B},
    {0x1A, 0x5B, 0x7B}, {0x1B, 0x5D, 0x7D}, {0x27, 0x3B, 0x3A}, {0x28, 0x27, 0x22},
    {0x29, 0x60, 0x7E}, {0x2B, 0x5C, 0x7C}, {0x33, 0x2C, 0x3C}, {0x34, 0x2E, 0x3E},
    {0x35, 0x2F, 0x3F},
};

// Uses EXPECT because ASSERT can only leave a function that returns void. After a failure the
// caller therefore still gets a character to compare, and may report a second failure for the same
// event.
uint8_t Classified(uint8_t ch, uint8_t scanCode, uint32_t state) {
  KeyPress press;
  EXPECT_TRUE(ClassifyEvent(KeyDown(ch, scanCode, state), &press));
  EXPECT_EQ(press.kind, KeyPress::Kind::kCharacter);
  return press.ch;
}

TEST(ClassifyEventTest, CapsLockCorrectionRows) {
  for (const CapsKey& key : kCapsKeys) {
    SCOPED_TRACE(testing::Message() << "scan code " << std::hex << int{key.scanCode});
    // Caps Lock on: the character follows the Shift state.
    EXPECT_EQ(Classified(key.unshifted, key.scanCode, kCapsLockOn | kShiftPressed), key.shifted);
    // The mismatched pair: '!' on scan code 02h with Caps Lock on and Shift up has to come back as
    // '1'.
    EXPECT_EQ(Classified(key.shifted, key.scanCode, kCapsLockOn), key.unshifted);
    // A character that already agrees with Shift must stay as it is, so the correction picks by
    // the Shift state and does not simply swap the two.
    EXPECT_EQ(Classified(key.shifted, key.scanCode, kCapsLockOn | kShiftPressed), key.shifted);
    EXPECT_EQ(Classified(key.unshifted, key.scanCode, kCapsLockOn), key.unshifted);
    // Caps Lock off: as reported.
    EXPECT_EQ(Classified(key.unshifted, key.scanCode, kShiftPressed), key.unshifted);
    // Without Caps Lock even a character that contradicts the Shift state is passed on untouched.
    EXPECT_EQ(Classified(key.shifted, key.scanCode, 0), key.shifted);
  }
}

TEST(ClassifyEventTest, CapsLockCorrectionOnlyOnItsOwnScanCode) {
  // '1' reported on the key of '2' is no character of that key's row.
  EXPECT_EQ(Classified('1', 0x03, kCapsLockOn | kShiftPressed), '1');
  // Scan code 03h has '2' and '@'. A lookup by character alone would turn this into '1', one by
  // scan code alone into '2'; both have to match before anything is corrected.
  EXPECT_EQ(Classified('!', 0x03, kCapsLockOn), '!');
  // Keypad digits are outside the table.
  EXPECT_EQ(Classified('7', 0x47, kCapsLockOn | kShiftPressed), '7');
}

/// A memory device set up as the console, with its starvation guard low so
/// that a wait for a key the script never supplies ends the test.
class KeyboardTest : public ConsoleFixture {
 protected:
  // Gives each test an 80 x 30 console. A test that calls Use again gets a new device, and events
  // or a sleep hook set on the former one are gone.
  void SetUp() override { Use(80, 30); }

  /// Every console of these tests starves after 50 empty sleeps.
  void Use(int columns, int rows) { ConsoleFixture::Use(columns, rows, 50); }

  /// Runs the stages one after another, each when the program has taken every
  /// queued event and waits again.
  void WhenIdle(std::vector<std::function<void()>> stages) {
    // Kept in a member because the hook runs long after this call has returned. Stages may capture
    // locals of the test by reference, as the blocking call that runs them ends before those
    // locals do.
    stages_ = std::move(stages);
    dev().onSleep = [this](int) {
      // A single stage at most runs per sleep, and none while events are left, so a stage sees the
      // screen after all earlier keys took effect. With no stages left the hook does nothing, and
      // a call that still waits ends by starvation.
      if (dev().QueuedEvents() != 0 || stages_.empty()) return;
      // The stage is moved out and erased before it runs, so the list already starts at the next
      // stage while this one works.
      auto stage = std::move(stages_.front());
      stages_.erase(stages_.begin());
      stage();
    };
  }

 private:
  std::vector<std::function<void()>> stages_;
};

TEST_F(KeyboardTest, PeekKeyPressRemovesWhatIsNoKeyPressAndKeepsTheKey) {
  dev().PushEvent(KeyUp('a', 0x1E));
  dev().PushEvent(OtherEvent());
  dev().PushEvent(KeyDown(0, 0x2A, kShiftPressed));
  dev().PushEvent(KeyDown('B', 0x30, kShiftPressed));
  dev().PushEvent(KeyUp('B', 0x30));
  KeyPress press;
  ASSERT_TRUE(PeekKeyPress(&press));
  EXPECT_EQ(press.ch, 'B');
  // The three events ahead of 'B' are gone, while its key-down and the key-up behind it remain.
  // The second peek must leave the same two.
  EXPECT_EQ(dev().QueuedEvents(), 2u);
  ASSERT_TRUE(PeekKeyPress(&press));
  EXPECT_EQ(dev().QueuedEvents(), 2u);

  // Takes 'B' itself, leaving its key-up. The next peek finds no key press, yet still clears that
  // key-up away.
  dev().RemoveEvent();
  EXPECT_FALSE(PeekKeyPress(&press));
  EXPECT_EQ(dev().QueuedEvents(), 0u);
}

TEST_F(KeyboardTest, ReadLineEchoesAndReturnsTheTypedText) {
  Locate(5, 29);
  dev().TypeText("Hello, world!\r");
  EXPECT_EQ(ReadLine(), "Hello, world!");
  // Text that starts at column 29 has 28 blanks before it.
  EXPECT_EQ(dev().RowTextTrimmed(5), std::string(28, ' ') + "Hello, world!");
  ExpectCursor(6, 1);
}

TEST_F(KeyboardTest, ReadLineKeepsBytesAsTheyCome) {
  dev().PushEvent(KeyDown(0xE9, 0x00));
  dev().PushEvent(KeyDown(0xFF, 0x00));
  // The spaces around x are part of the text and must be returned untrimmed.
  dev().TypeText(" x \r");
  EXPECT_EQ(ReadLine(), "\xE9\xFF x ");
  EXPECT_EQ(dev().At(1, 1).ch, 0xE9);
}

TEST_F(KeyboardTest, ReadLineEchoesInTheCurrentColours) {
  SetColor(8, 15);
  dev().TypeText("ab\r");
  ReadLine();
  // The background is the high four bits and the foreground the low four: 15 and 8 give 0xF8.
  EXPECT_EQ(dev().At(1, 1).attr, 0xF8);
  EXPECT_EQ(dev().At(1, 2).attr, 0xF8);
}

TEST_F(KeyboardTest, EnterAtOnceReturnsAnEmptyText) {
  Locate(3, 29);
  dev().TypeText("\r");
  EXPECT_EQ(ReadLine(), "");
  ExpectCursor(4, 1);
}

TEST_F(KeyboardTest, ReadLineSleepsBeforeEachLook) {
  // a-down, a-up, Enter-down: two looks, each after a sleep; Enter's key-up
  // stays queued.
  dev().TypeText("a\r");
  EXPECT_EQ(ReadLine(), "a");
  // The key-up of 'a' is skipped within the second look, so it costs no sleep of its own.
  EXPECT_EQ(dev().sleeps, 2);
  EXPECT_EQ(dev().QueuedEvents(), 1u);
}

TEST_F(KeyboardTest, KeysQueuedBeforeTheCallAreTakenFirst) {
  dev().TypeText("ab");
  // The stage waits until "ab" has been read, so the result also shows that ReadLine does not
  // flush the queue when it starts.
  WhenIdle({[this] { dev().TypeText("c\r"); }});
  EXPECT_EQ(ReadLine(), "abc");
}

// Tab, Esc and the Ctrl keys classify as characters, so ReadLine itself has to turn these control
// codes away; the cursor, function and Alt keys arrive as extended. None may end the line, enter
// the text or move the cursor, which is why y must land right beside x.
TEST_F(KeyboardTest, ReadLineIgnoresKeysThatAreNoText) {
  dev().TypeText("x");
  dev().TypeKey(9, 0x0F);                    // Tab
  dev().TypeKey(27, 0x01);                   // Esc with its character
  dev().TypeKey(0, 0x01);                    // Esc, Caps Lock off
  dev().TypeKey(0, 0x01, kCapsLockOn);       // Esc, Caps Lock on: character 27
  dev().TypeKey(3, 0x2E, kLeftCtrlPressed);  // Ctrl+C
  dev().TypeKey(1, 0x1E, kLeftCtrlPressed);  // Ctrl+A
  for (int scan : {0x48, 0x50, 0x4B, 0x4D, 0x47, 0x4F, 0x49, 0x51, 0x52, 0x53, 0x3B, 0x58})
    dev().TypeExtended(static_cast<uint8_t>(scan));                // cursor keys, Home ... F1, F12
  dev().TypeKey('f', 0x21, kLeftAltPressed);                       // Alt+f
  dev().TypeKey('q', 0x10, kRightAltPressed);                      // Alt+q
  dev().TypeKey(0x80, 0x12, kRightAltPressed | kLeftCtrlPressed);  // AltGr+e
  dev().TypeKey(0, 0x2A, kShiftPressed);                           // Shift alone
  dev().PushEvent(OtherEvent());
  dev().TypeText("y\r");
  EXPECT_EQ(ReadLine(), "xy");
  EXPECT_EQ(dev().RowText(1).substr(0, 3), "xy ");
  ExpectCursor(2, 1);
}

TEST_F(KeyboardTest, BackspaceDropsTheLastCharacterAndBlanksItsCell) {
  SetColor(0, 15);
  Locate(2, 5);
  // The first backspace meets an empty text and must not move the cursor. Then a, b and c fill
  // columns 5 to 7, two backspaces drop c and b, and d lands in column 6.
  dev().TypeText("\babc\b\bd\r");
  EXPECT_EQ(ReadLine(), "ad");
  EXPECT_EQ(dev().RowText(2).substr(0, 8), "    ad  ");
  EXPECT_EQ(dev().At(2, 7).attr, 0xF0);  // blanked in the current colours
  EXPECT_EQ(dev().RowText(1), std::string(80, ' '));
}

TEST_F(KeyboardTest, BackspaceWalksBackAcrossTheRowBoundary) {
  Use(10, 4);
  Locate(1, 8);
  // From column 8 of a 10-column row, abc fills row 1 and def starts row 2. The fourth backspace
  // drops c and so has to step from row 2, column 1 back to row 1, column 10.
  dev().TypeText("abcdef\b\b\b\b");
  bool sawCursor = false;
  WhenIdle({[this, &sawCursor] {
    EXPECT_EQ(dev().RowText(1), "       ab ");
    EXPECT_EQ(dev().RowText(2), std::string(10, ' '));
    ExpectCursor(1, 10);
    sawCursor = true;
    dev().TypeText("Z\r");
  }});
  EXPECT_EQ(ReadLine(), "abZ");
  // Without this flag a stage that never ran would let its expectations pass unnoticed.
  EXPECT_TRUE(sawCursor);
  EXPECT_EQ(dev().RowText(1), "       abZ");
  // Z fills the last column and carries the cursor on to row 2, so Enter ends on row 3 and not on
  // row 2.
  ExpectCursor(3, 1);
}

TEST_F(KeyboardTest, EchoPastTheRightEdgeContinuesAtColumnOne) {
  Use(10, 3);
  Locate(3, 8);
  // abc fills the bottom row, and d forces one scroll that lifts abc to row 2. Five backspaces
  // drop g to c, so the cursor has to follow the text up to row 2, column 10.
  dev().TypeText("abcdefg\b\b\b\b\b");
  bool checked = false;
  WhenIdle({[this, &checked] {
    EXPECT_EQ(dev().scrolls, 1);
    EXPECT_EQ(dev().RowText(2), "       ab ");
    EXPECT_EQ(dev().RowText(3), std::string(10, ' '));
    ExpectCursor(2, 10);
    checked = true;
    dev().TypeText("\r");
  }});
  EXPECT_EQ(ReadLine(), "ab");
  EXPECT_TRUE(checked);
}

TEST_F(KeyboardTest, BackspaceOverADeferredScrollBlanksTheBottomRightCell) {
  Use(10, 3);
  Locate(3, 9);
  // b fills the bottom-right cell, but the scroll it calls for is held back until more output
  // comes. The backspace arrives first, so no scroll may happen and the cell is simply blanked.
  dev().TypeText("ab\b");
  bool checked = false;
  WhenIdle({[this, &checked] {
    EXPECT_EQ(dev().scrolls, 0);
    EXPECT_EQ(dev().RowText(3), "        a ");
    ExpectCursor(3, 10);
    checked = true;
    dev().TypeText("c\r");
  }});
  EXPECT_EQ(ReadLine(), "ac");
  EXPECT_TRUE(checked);
  // "c" filled the bottom-right cell again; Enter scrolls twice.
  EXPECT_EQ(dev().scrolls, 2);
  // The two scrolls lift the text from row 3 to row 1.
  EXPECT_EQ(dev().RowText(1), "        ac");
}

TEST_F(KeyboardTest, BackspaceAtRowOneWalksLeftAlongRowOne) {
  // The start of the text scrolls off the top of a 5 x 2 screen.
  Use(5, 2);
  Locate(2, 4);
  dev().TypeText("abcdefgh");      // rows now "cdefg" / "h"
  dev().TypeText("\b\b\b\b\b\b");  // h, g, f, e, d, c: cursor at row 1, column 1
  std::vector<std::string> rows;
  WhenIdle({
      [this] {
        // The text still holds "ab" here, though the cells of both have scrolled off the top.
        // Backspace must go on shortening the text with no cell left to return to.
        ExpectCursor(1, 1);
        dev().TypeText("\b");  // drops b; blanks the last cell of row 1
      },
      [this, &rows] {
        // With no row above, the cursor goes from column 1 to column 5 of the same row.
        ExpectCursor(1, 5);
        // Copied at this moment because Z later writes to row 1 again.
        rows = {dev().RowText(1), dev().RowText(2)};
        dev().TypeText("\b\b");  // drops a, then nothing left to drop
      },
      [this] {
        ExpectCursor(1, 4);
        dev().TypeText("Z\r");
      },
  });
  EXPECT_EQ(ReadLine(), "Z");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], "     ");
  EXPECT_EQ(rows[1], "     ");
}

TEST_F(KeyboardTest, TenThousandCharactersAtMost) {
  dev().TypeText(std::string(10000, 'a'));
  int writes = 0;
  int row = 0, column = 0;
  WhenIdle({
      [&] {
        // Taken once all 10000 characters are echoed, as the baseline for showing that one more
        // changes nothing on the device.
        writes = dev().writeCalls;
        row = dev().cursorRow();
        column = dev().cursorColumn();
        dev().TypeText("b");
      },
      [&] {
        EXPECT_EQ(dev().writeCalls, writes);  // no echo
        ExpectCursor(row, column);
        // Tells a refused b from one stored without echo: the backspace has to remove the last
        // 'a', leaving 9999 and room for c.
        dev().TypeText("\bc\r");
      },
  });
  EXPECT_EQ(ReadLine(), std::string(9999, 'a') + "c");
}

TEST_F(KeyboardTest, ReadLineShowsAHiddenCursorWhileEditing) {
  SetCursorShape(40);
  // Shape 0 hides the cursor but leaves its size at 40, the size ReadLine has to show it with and
  // leave behind when it hides it again.
  SetCursorShape(0);
  bool shownWhileEditing = false;
  WhenIdle({[&] {
    shownWhileEditing = dev().cursor.visible && dev().cursor.size == 40;
    dev().TypeText("\r");
  }});
  ReadLine();
  EXPECT_TRUE(shownWhileEditing);
  EXPECT_FALSE(dev().cursor.visible);
  EXPECT_EQ(dev().cursor.size, 40);

  // A shown cursor stays shown.
  SetCursorShape(30);
  // Drops the entries made by the test's own SetCursorShape calls, so an empty history afterwards
  // means that ReadLine did not touch the cursor at all.
  dev().cursorHistory.clear();
  dev().TypeText("\r");
  ReadLine();
  EXPECT_TRUE(dev().cursorHistory.empty());
  EXPECT_TRUE(dev().cursor.visible);
}

TEST_F(KeyboardTest, ReadLineWaitsForEnter) {
  dev().TypeText("abc");
  // The typed text is consumed, but without Enter the call keeps sleeping until the limit of 50
  // empty sleeps throws.
  EXPECT_THROW(ReadLine(), MemoryDevice::Starved);
}

TEST_F(KeyboardTest, WaitForKeyLeavesAQueuedKeyQueued) {
  dev().TypeText("x");
  WaitForKey();
  EXPECT_EQ(dev().sleeps, 0);  // looks before it sleeps
  // Both the key-down and the key-up of x are still there, as WaitForKey looks at the key without
  // taking it.
  EXPECT_EQ(dev().QueuedEvents(), 2u);
  // The key is still there for what reads next.
  dev().TypeText("\r");
  EXPECT_EQ(ReadLine(), "x");
}

TEST_F(KeyboardTest, WaitForKeyIgnoresLoneModifiersAndOtherEvents) {
  for (int scan : {0x1D, 0x2A, 0x36, 0x38, 0x3A, 0x45, 0x46}) {
    dev().TypeKey(0, static_cast<uint8_t>(scan));
  }
  dev().PushEvent(OtherEvent());
  EXPECT_THROW(WaitForKey(), MemoryDevice::Starved);
  // Starving alone would not show that the events were looked at; the empty queue proves that they
  // were removed on the way.
  EXPECT_EQ(dev().QueuedEvents(), 0u);
}

TEST_F(KeyboardTest, WaitForKeyEndsAtAnyKeyPress) {
  // Esc, Ctrl+C and cursor up are keys that ReadLine ignores, yet each has to end the wait.
  const InputEvent keys[] = {
      KeyDown(0, 0x01),                     // Esc, Caps Lock off (character 0)
      KeyDown(13, 0x1C),                    // Enter
      KeyDown(3, 0x2E, kLeftCtrlPressed),   // Ctrl+C
      KeyDown(0, 0x48),                     // cursor up
      KeyDown('a', 0x1E, kLeftAltPressed),  // Alt+a
  };
  for (const InputEvent& key : keys) {
    SCOPED_TRACE(int{key.scanCode});
    // A new device for each key starts the sleep count and the queue from zero. It has to come
    // before WhenIdle, whose hook belongs to the device.
    Use(80, 30);
    // The lone Shift must be discarded by the first look, so the wait really sleeps once and the
    // stage can then supply the key.
    dev().TypeKey(0, 0x2A, kShiftPressed);
    WhenIdle({[&] { dev().PushEvent(key); }});
    WaitForKey();
    // PushEvent queued a key-down with no key-up, so the one event left is the key itself, not
    // consumed.
    EXPECT_EQ(dev().QueuedEvents(), 1u);
    EXPECT_EQ(dev().sleeps, 1);
  }
}

}  // namespace
