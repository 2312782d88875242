/*
 * Feeds the decoder bytes as a terminal sends them and checks the key events that come out:
 * character, scan code and modifier state. ScriptedSource plays the terminal on a simulated clock,
 * so the escape timeout can be tested without real waiting. DrainKeys alternates Peek and Remove
 * until nothing is left, and Decode wraps both for input that is all there from the start. The
 * later tests work the source and decoder directly, to check timing, how far the decoder reads,
 * and how unread bytes are taken out and put back.
 */
#include "console/terminal/key_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using console::InputEvent;
using console::KeyDecoder;
using console::PeekMode;

namespace {

// Terminal bytes do not tell left from right, so the tests expect Alt and Ctrl to be reported as
// the left-hand keys.
constexpr uint32_t kShift = console::kShiftPressed;
constexpr uint32_t kAlt = console::kLeftAltPressed;
constexpr uint32_t kCtrl = console::kLeftCtrlPressed;

// Bytes that arrive at given times on a clock that only the reads move:
// waiting for a byte takes no real time.
class ScriptedSource : public console::ByteSource {
 public:
  // Bytes are delivered in the order they were added, whatever their times, so calls should go
  // from earlier to later. A time already past means the byte is waiting now.
  void Arrive(const std::string& bytes, int atMs) {
    // The cast keeps 0xFF as 255; as a signed char it would come out of ReadByte as -1, which
    // means no byte.
    for (char b : bytes) bytes_.push_back({static_cast<uint8_t>(b), atMs});
  }
  // Moves the clock between drains, so that bytes due later become available.
  void Advance(int ms) { nowMs_ += ms; }
  size_t Remaining() const { return bytes_.size() - next_; }

  // Returns the next byte if it is due within the timeout, moving the clock no further than its
  // arrival: at time 0, a byte due at 20 read with a timeout of 50 leaves the clock at 20.
  // Otherwise the whole timeout passes and the result is -1.
  int ReadByte(int timeoutMs) override {
    if (next_ < bytes_.size() && bytes_[next_].atMs <= nowMs_ + timeoutMs) {
      if (bytes_[next_].atMs > nowMs_) nowMs_ = bytes_[next_].atMs;
      return bytes_[next_++].b;
    }
    nowMs_ += timeoutMs;
    return -1;
  }
  // Looks at the present moment only and leaves both the clock and the byte alone.
  bool ByteWaiting() override { return next_ < bytes_.size() && bytes_[next_].atMs <= nowMs_; }

 private:
  struct Timed {
    uint8_t b;
    int atMs;
  };
  std::vector<Timed> bytes_;
  // Index of the next unread byte; bytes already read stay in the vector, and Remaining counts
  // from here.
  size_t next_ = 0;
  int nowMs_ = 0;
};

// The parts of an event that the tests compare. The defaulted equality is what lets whole vectors
// of keys go into EXPECT_EQ.
struct Key {
  uint8_t ch;
  uint8_t scan;
  uint32_t state;
  bool operator==(const Key&) const = default;
};

// Lets a failed comparison print readable keys. The casts to int stop the uint8_t fields from
// being written as raw characters, and std::dec restores the stream for whatever is printed next.
std::ostream& operator<<(std::ostream& os, const Key& k) {
  return os << "{ch " << int(k.ch) << ", scan 0x" << std::hex << int(k.scan) << ", state 0x"
            << k.state << std::dec << "}";
}

// Every event the decoder gives for what the source holds, removing each.
std::vector<Key> DrainKeys(KeyDecoder* decoder) {
  std::vector<Key> keys;
  InputEvent event;
  // Peek leaves the event in place, so without the Remove below this loop would see the same key
  // for ever.
  while (decoder->Peek(&event, PeekMode::kDecode)) {
    EXPECT_EQ(event.kind, InputEvent::Kind::kKey);
    EXPECT_TRUE(event.keyDown);  // a terminal reports key presses only
    keys.push_back({event.ch, event.scanCode, event.controlState});
    decoder->Remove();
  }
  return keys;
}

// With all bytes due at time 0, the end of the string acts as silence: a final Esc is settled by
// the timeout running out.
std::vector<Key> Decode(const std::string& bytes) {
  ScriptedSource source;
  source.Arrive(bytes, 0);
  KeyDecoder decoder(&source);
  return DrainKeys(&decoder);
}

struct Case {
  const char* name;
  std::string bytes;
  std::vector<Key> keys;
};

// Extended keys have no character, so ch is 0 and the scan code alone identifies them.
const Key kUp{0, 0x48, 0}, kDown{0, 0x50, 0}, kRight{0, 0x4D, 0}, kLeft{0, 0x4B, 0};
const Key kHome{0, 0x47, 0}, kEnd{0, 0x4F, 0}, kPgUp{0, 0x49, 0}, kPgDn{0, 0x51, 0};
const Key kIns{0, 0x52, 0}, kDel{0, 0x53, 0};
// The scan codes are not contiguous: F1 to F10 are 0x3B to 0x44, while F11 and F12 are 0x57 and
// 0x58.
Key F(int n) { return {0, static_cast<uint8_t>(n <= 10 ? 0x3A + n : 0x57 + (n - 11)), 0}; }

// A character is traced back to the key that types it, so '!' has the scan code of '1' plus Shift.
// Control bytes become Ctrl with their letter, as 3 is Ctrl+C, except for those that have a key of
// their own: Backspace, Tab and Enter come without Ctrl.
TEST(KeyDecoderTest, SingleBytes) {
  const Case cases[] = {
      {"letter", "a", {{'a', 0x1E, 0}}},
      {"capital", "A", {{'A', 0x1E, kShift}}},
      {"shifted digit row", "1!", {{'1', 0x02, 0}, {'!', 0x02, kShift}}},
      {"space", " ", {{' ', 0x39, 0}}},
      {"CR is Enter", "\r", {{13, 0x1C, 0}}},
      {"LF is Enter", "\n", {{13, 0x1C, 0}}},
      {"DEL is Backspace", "\x7f", {{8, 0x0E, 0}}},
      {"BS is Backspace", "\b", {{8, 0x0E, 0}}},
      {"Tab", "\t", {{9, 0x0F, 0}}},
      {"Ctrl+C", "\x03", {{3, 0x2E, kCtrl}}},
      {"Ctrl+Z", "\x1a", {{26, 0x2C, kCtrl}}},
      {"Ctrl+@", std::string(1, '\0'), {{0, 0x03, kCtrl}}},
      {"Ctrl+backslash", "\x1c", {{28, 0x2B, kCtrl}}},
      {"bytes from 128 up pass as characters",
       "\xc3\xa9\xff",
       {{0xC3, 0, 0}, {0xA9, 0, 0}, {0xFF, 0, 0}}},
  };
  for (const Case& c : cases) EXPECT_EQ(Decode(c.bytes), c.keys) << c.name;
}

// Different terminals send different sequences for the same key, and all the spellings here must
// give the same event. In the modifier cases the number after the semicolon is one more than a bit
// mask of Shift 1, Alt 2 and Ctrl 4, so 5 means Ctrl and 3 means Alt.
TEST(KeyDecoderTest, EscapeSequencesOfExtendedKeys) {
  const Case cases[] = {
      {"CSI arrows", "\x1b[A\x1b[B\x1b[C\x1b[D", {kUp, kDown, kRight, kLeft}},
      {"SS3 arrows", "\x1bOA\x1bOB\x1bOC\x1bOD", {kUp, kDown, kRight, kLeft}},
      {"Home and End, CSI and SS3", "\x1b[H\x1b[F\x1bOH\x1bOF", {kHome, kEnd, kHome, kEnd}},
      {"VT220 Home and End", "\x1b[1~\x1b[4~\x1b[7~\x1b[8~", {kHome, kEnd, kHome, kEnd}},
      {"editing keys", "\x1b[2~\x1b[3~\x1b[5~\x1b[6~", {kIns, kDel, kPgUp, kPgDn}},
      {"F1-F4 by SS3", "\x1bOP\x1bOQ\x1bOR\x1bOS", {F(1), F(2), F(3), F(4)}},
      {"F1-F5 by CSI n ~",
       "\x1b[11~\x1b[12~\x1b[13~\x1b[14~\x1b[15~",
       {F(1), F(2), F(3), F(4), F(5)}},
      {"F6-F12",
       "\x1b[17~\x1b[18~\x1b[19~\x1b[20~\x1b[21~\x1b[23~\x1b[24~",
       {F(6), F(7), F(8), F(9), F(10), F(11), F(12)}},
      {"Linux console F1-F5",
       "\x1b[[A\x1b[[B\x1b[[C\x1b[[D\x1b[[E",
       {F(1), F(2), F(3), F(4), F(5)}},
      {"modifiers",
       "\x1b[1;5C\x1b[1;2P\x1b[3;3~",
       {{0, 0x4D, kCtrl}, {0, 0x3B, kShift}, {0, 0x53, kAlt}}},
      {"Shift+Tab", "\x1b[Z", {{9, 0x0F, kShift}}},
  };
  for (const Case& c : cases) EXPECT_EQ(Decode(c.bytes), c.keys) << c.name;
}

// An Esc directly before another key is folded into it as Alt, on top of any Shift the character
// needs. A second Esc is not folded: the first becomes a key and the second may still open a
// sequence.
TEST(KeyDecoderTest, EscapePrefixes) {
  const Case cases[] = {
      {"Esc alone", "\x1b", {{27, 0x01, 0}}},
      {"Esc + letter is Alt + letter", "\x1bx", {{'x', 0x2D, kAlt}}},
      {"Esc + capital", "\x1bQ", {{'Q', 0x10, kAlt | kShift}}},
      {"Esc + Enter is Alt + Enter", "\x1b\r", {{13, 0x1C, kAlt}}},
      {"two Escs are two keys", "\x1b\x1b", {{27, 0x01, 0}, {27, 0x01, 0}}},
      {"Esc before a sequence", "\x1b\x1b[A", {{27, 0x01, 0}, kUp}},
  };
  for (const Case& c : cases) EXPECT_EQ(Decode(c.bytes), c.keys) << c.name;
}

TEST(KeyDecoderTest, OtherSequencesAreDroppedWhole) {
  // The letter after a dropped sequence shows that the decoder stopped at the right byte: too
  // early and parts of the sequence would appear as keys, too late and the letter would be lost.
  // The literal for Esc 7 is split because a hex escape would otherwise take in the 7 as another
  // digit.
  const Case cases[] = {
      {"unknown CSI n ~ (paste start)", "\x1b[200~a", {{'a', 0x1E, 0}}},
      {"private parameters (device attributes)", "\x1b[?1;2cb", {{'b', 0x30, 0}}},
      {"SGR mouse report", "\x1b[<0;10;5Mc", {{'c', 0x2E, 0}}},
      {"focus in and out", "\x1b[I\x1b[Od", {{'d', 0x20, 0}}},
      {"intermediate bytes", "\x1b[1 qe", {{'e', 0x12, 0}}},
      {"charset selection (ESC ( B)", "\x1b(Bf", {{'f', 0x21, 0}}},
      {"two-byte escape",
       "\x1b"
       "7g",
       {{'g', 0x22, 0}}},
      {"unknown SS3", "\x1bOxh", {{'h', 0x23, 0}}},
      {"Linux console, unknown", "\x1b[[Zi", {{'i', 0x17, 0}}},
      {"cut by a control byte, which still counts", "\x1b[12\r", {{13, 0x1C, 0}}},
      {"cut by Esc, which starts anew", "\x1b[1\x1b[B", {kDown}},
      {"cut off at the end", "\x1b[1;5", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(Decode(c.bytes), c.keys) << c.name;
}

TEST(KeyDecoderTest, EscapeTimeout) {
  struct Timed {
    const char* name;
    int secondByteAfterMs;
    std::string rest;
    std::vector<Key> keys;
  };
  // The second byte falls one millisecond to either side of the limit. Once Esc has been given out
  // as a key, a late "[A" is no longer a sequence and counts as two typed characters.
  const Timed cases[] = {
      {"letter within the timeout: Alt", console::kEscapeTimeoutMs - 1, "x", {{'x', 0x2D, kAlt}}},
      {"letter after the timeout: Esc, then the letter",
       console::kEscapeTimeoutMs + 1,
       "x",
       {{27, 0x01, 0}, {'x', 0x2D, 0}}},
      {"slow sequence: Esc, then its bytes as typed",
       console::kEscapeTimeoutMs + 1,
       "[A",
       {{27, 0x01, 0}, {'[', 0x1A, 0}, {'A', 0x1E, kShift}}},
  };
  for (const Timed& c : cases) {
    ScriptedSource source;
    source.Arrive("\x1b", 0);
    source.Arrive(c.rest, c.secondByteAfterMs);
    KeyDecoder decoder(&source);
    std::vector<Key> keys = DrainKeys(&decoder);
    // A late remainder is not yet due when the first drain ends, so the clock is moved on and the
    // rest collected by a second drain.
    source.Advance(100);
    for (const Key& k : DrainKeys(&decoder)) keys.push_back(k);
    EXPECT_EQ(keys, c.keys) << c.name;
  }
}

// The pieces come 20 ms apart, one of them two bytes long, and must still join into a single
// Ctrl+Up.
TEST(KeyDecoderTest, SequenceBytesArrivingApartWithinTheTimeout) {
  ScriptedSource source;
  source.Arrive("\x1b", 0);
  source.Arrive("[", 20);
  source.Arrive("1", 40);
  source.Arrive(";5", 60);
  source.Arrive("A", 80);
  KeyDecoder decoder(&source);
  EXPECT_EQ(DrainKeys(&decoder), (std::vector<Key>{{0, 0x48, kCtrl}}));
}

TEST(KeyDecoderTest, ReadsNoFurtherThanTheKey) {
  ScriptedSource source;
  source.Arrive("ab\x1b[Ac", 0);
  KeyDecoder decoder(&source);
  InputEvent event;
  ASSERT_TRUE(decoder.Peek(&event, PeekMode::kDecode));
  EXPECT_EQ(event.ch, 'a');
  // Five of the six bytes are left: decoding 'a' must not take in the byte after it.
  EXPECT_EQ(source.Remaining(), 5u);
  ASSERT_TRUE(decoder.Peek(&event, PeekMode::kDecode));  // peeking again reads nothing
  EXPECT_EQ(event.ch, 'a');
  EXPECT_EQ(source.Remaining(), 5u);
  decoder.Remove();
  decoder.Remove();  // removes b, decoding it first
  ASSERT_TRUE(decoder.Peek(&event, PeekMode::kDecode));
  EXPECT_EQ(event.scanCode, 0x48);
  // The arrow used up its three bytes and no more, so only 'c' is left in the source.
  EXPECT_EQ(source.Remaining(), 1u);
}

// A presence check only tells that input is waiting. It reports a key press with character and
// scan code 0, because finding out the real key would mean reading the byte.
TEST(KeyDecoderTest, PresenceLeavesTheBytesUnread) {
  ScriptedSource source;
  KeyDecoder decoder(&source);
  InputEvent event;
  EXPECT_FALSE(decoder.Peek(&event, PeekMode::kPresence));
  source.Arrive("q", 0);
  ASSERT_TRUE(decoder.Peek(&event, PeekMode::kPresence));
  EXPECT_EQ(event.kind, InputEvent::Kind::kKey);
  EXPECT_TRUE(event.keyDown);
  EXPECT_EQ(event.ch, 0);
  EXPECT_EQ(event.scanCode, 0);
  EXPECT_EQ(source.Remaining(), 1u);
  // An event already decoded is reported as itself.
  ASSERT_TRUE(decoder.Peek(&event, PeekMode::kDecode));
  ASSERT_TRUE(decoder.Peek(&event, PeekMode::kPresence));
  EXPECT_EQ(event.ch, 'q');
}

TEST(KeyDecoderTest, HeldBackBytesComeBackInFront) {
  ScriptedSource source;
  source.Arrive("ab\x1b[A", 0);
  KeyDecoder decoder(&source);
  InputEvent event;
  ASSERT_TRUE(decoder.Peek(&event, PeekMode::kDecode));  // 'a' decoded, not removed
  // The result holds the bytes of the key decoded but not removed, followed by all that was
  // waiting in the source, so the held string is complete and in order.
  const std::string held = decoder.TakeQueuedBytes();
  EXPECT_EQ(held, "ab\x1b[A");
  EXPECT_EQ(source.Remaining(), 0u);
  EXPECT_FALSE(decoder.Peek(&event, PeekMode::kPresence));
  source.Arrive("\rx", 0);  // typed while the keys are held back
  ASSERT_TRUE(decoder.Peek(&event, PeekMode::kDecode));
  EXPECT_EQ(event.ch, 13);
  decoder.Remove();
  // The held bytes go ahead of the 'x' still unread in the source, so the keys come out in the
  // order they were typed, with the Enter already taken.
  decoder.PutBack(held);
  EXPECT_EQ(DrainKeys(&decoder),
            (std::vector<Key>{{'a', 0x1E, 0}, {'b', 0x30, 0}, kUp, {'x', 0x2D, 0}}));
}

}  // namespace
