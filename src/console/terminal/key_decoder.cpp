#include "console/terminal/key_decoder.h"

#include "console/us_layout.h"

namespace console {

namespace {

constexpr uint8_t kEsc = 27;

// Set-1 scan codes of the keys that arrive as escape sequences.
constexpr uint8_t kScanUp = 0x48;
constexpr uint8_t kScanDown = 0x50;
constexpr uint8_t kScanLeft = 0x4B;
constexpr uint8_t kScanRight = 0x4D;
constexpr uint8_t kScanHome = 0x47;
constexpr uint8_t kScanEnd = 0x4F;
constexpr uint8_t kScanPageUp = 0x49;
constexpr uint8_t kScanPageDown = 0x51;
constexpr uint8_t kScanInsert = 0x52;
constexpr uint8_t kScanDelete = 0x53;
constexpr uint8_t kScanF1 = 0x3B;  // F1..F10 are 3Bh..44h
constexpr uint8_t kScanF11 = 0x57;
constexpr uint8_t kScanF12 = 0x58;

bool IsLetter(int b) { return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z'); }

// The key of an "ESC [ n ~" sequence (VT220 style), 0 when none.
uint8_t TildeKey(int n) {
  switch (n) {
    case 1:
    case 7: return kScanHome;
    case 2: return kScanInsert;
    case 3: return kScanDelete;
    case 4:
    case 8: return kScanEnd;
    case 5: return kScanPageUp;
    case 6: return kScanPageDown;
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:  // F1..F5
      return static_cast<uint8_t>(kScanF1 + (n - 11));
    case 17:
    case 18:
    case 19:
    case 20:
    case 21:  // F6..F10
      return static_cast<uint8_t>(kScanF1 + 5 + (n - 17));
    case 23: return kScanF11;
    case 24: return kScanF12;
    default: return 0;
  }
}

// The key of the final letter of "ESC [ ... X" or "ESC O X", 0 when none.
uint8_t LetterKey(int final) {
  switch (final) {
    case 'A': return kScanUp;
    case 'B': return kScanDown;
    case 'C': return kScanRight;
    case 'D': return kScanLeft;
    case 'H': return kScanHome;
    case 'F': return kScanEnd;
    case 'P':
    case 'Q':
    case 'R':
    case 'S':  // F1..F4
      return static_cast<uint8_t>(kScanF1 + (final - 'P'));
    default: return 0;
  }
}

// The control-key state of an xterm modifier parameter (1 + a bit set of
// Shift 1, Alt 2, Ctrl 4).
uint32_t ModifierState(int parameter) {
  if (parameter < 2) return 0;
  const int bits = parameter - 1;
  uint32_t state = 0;
  if (bits & 1) state |= kShiftPressed;
  if (bits & 2) state |= kLeftAltPressed;
  if (bits & 4) state |= kLeftCtrlPressed;
  return state;
}

// Scan codes of the control bytes that no Ctrl+letter gives: Ctrl+@ (the 2
// key), Ctrl+\, Ctrl+], Ctrl+^ (the 6 key) and Ctrl+_ (the minus key).
uint8_t ControlScanCode(uint8_t b) {
  switch (b) {
    case 0: return 0x03;
    case 28: return 0x2B;
    case 29: return 0x1B;
    case 30: return 0x07;
    case 31: return 0x0C;
    default: return UsKeyFor(b).scanCode;
  }
}

}  // namespace

bool KeyDecoder::Peek(InputEvent* event, PeekMode mode) {
  if (!hasPending_) {
    if (mode == PeekMode::kPresence) {
      if (putBack_.empty() && !source_->ByteWaiting()) return false;
      InputEvent present;
      present.kind = InputEvent::Kind::kKey;
      present.keyDown = true;
      *event = present;
      return true;
    }
    // A dropped sequence yields no event; go on while bytes are waiting.
    do {
      if (putBack_.empty() && !source_->ByteWaiting()) return false;
    } while (!Decode());
    hasPending_ = true;
  }
  *event = pending_;
  return true;
}

void KeyDecoder::Remove() {
  InputEvent ignored;
  if (!hasPending_ && !Peek(&ignored, PeekMode::kDecode)) return;
  hasPending_ = false;
  pendingBytes_.clear();
}

std::string KeyDecoder::TakeQueuedBytes() {
  std::string bytes;
  if (hasPending_) bytes = pendingBytes_;
  hasPending_ = false;
  pendingBytes_.clear();
  bytes.append(putBack_.begin(), putBack_.end());
  putBack_.clear();
  for (int b = source_->ReadByte(0); b >= 0; b = source_->ReadByte(0)) {
    bytes.push_back(static_cast<char>(b));
  }
  return bytes;
}

void KeyDecoder::PutBack(const std::string& bytes) {
  putBack_.insert(putBack_.begin(), bytes.begin(), bytes.end());
}

int KeyDecoder::NextByte(int timeoutMs) {
  int b;
  if (!putBack_.empty()) {
    b = putBack_.front();
    putBack_.pop_front();
  } else {
    b = source_->ReadByte(timeoutMs);
    if (b < 0) return -1;
  }
  pendingBytes_.push_back(static_cast<char>(b));
  return b;
}

void KeyDecoder::Unread(int b) {
  putBack_.push_front(static_cast<uint8_t>(b));
  pendingBytes_.pop_back();
}

bool KeyDecoder::Decode() {
  pendingBytes_.clear();
  const int b = NextByte(0);
  if (b < 0) return false;
  if (b == kEsc) return DecodeEscape();
  SetPlainKey(static_cast<uint8_t>(b));
  return true;
}

void KeyDecoder::SetPlainKey(uint8_t b) {
  if (b == 10) b = 13;  // Enter arrives as CR, or as LF where the line is set so
  if (b == 127) b = 8;  // Backspace arrives as DEL on most terminals, BS on some
  if (b >= 128) {       // a byte of another character set: no key of the layout
    SetKey(b, 0, 0);
  } else if (b < 32 && b != 13 && b != 8 && b != 9) {
    SetKey(b, ControlScanCode(b), kLeftCtrlPressed);
  } else {
    const UsKey key = UsKeyFor(b);
    SetKey(b, key.scanCode, key.shifted ? kShiftPressed : 0);
  }
}

bool KeyDecoder::DecodeEscape() {
  const int b = NextByte(kEscapeTimeoutMs);
  if (b < 0 || b == kEsc) {
    // Esc alone; a second Esc starts the next key.
    if (b == kEsc) Unread(b);
    SetKey(kEsc, UsKeyFor(kEsc).scanCode, 0);
    return true;
  }
  if (b == '[') return DecodeCsi();
  if (b == 'O') return DecodeSs3();
  if (IsLetter(b)) {
    // The terminal's Meta: Esc before the letter means Alt + letter.
    const UsKey key = UsKeyFor(static_cast<uint8_t>(b));
    SetKey(static_cast<uint8_t>(b), key.scanCode,
           kLeftAltPressed | (key.shifted ? kShiftPressed : 0));
    return true;
  }
  if (b < 0x20 || b >= 0x7F) {
    // Alt with a control key (Alt+Enter, Alt+Backspace) or a byte >= 128.
    SetPlainKey(static_cast<uint8_t>(b));
    pending_.controlState |= kLeftAltPressed;
    return true;
  }
  // Any other escape sequence: intermediates 20h-2Fh, then one final byte.
  for (int next = b; next >= 0x20 && next <= 0x2F;) {
    next = NextByte(kEscapeTimeoutMs);
    if (next < 0) return false;
    if (next < 0x20 || next > 0x7E) {
      Unread(next);
      return false;
    }
  }
  return false;
}

bool KeyDecoder::DecodeCsi() {
  int b = NextByte(kEscapeTimeoutMs);
  if (b == '[') {
    // Linux console: ESC [ [ A..E are F1..F5.
    b = NextByte(kEscapeTimeoutMs);
    if (b >= 'A' && b <= 'E') {
      SetKey(0, static_cast<uint8_t>(kScanF1 + (b - 'A')), 0);
      return true;
    }
    if (b >= 0 && (b < 0x20 || b > 0x7E)) Unread(b);
    return false;
  }
  // Parameter bytes 30h-3Fh, intermediate bytes 20h-2Fh, a final 40h-7Eh.
  int parameters[2] = {0, 0};
  int count = 0;
  bool plain = true;  // only digits and ';' among the parameters, no intermediates
  for (;; b = NextByte(kEscapeTimeoutMs)) {
    if (b < 0) return false;  // cut off: dropped
    if (b < 0x20 || b > 0x7E) {
      Unread(b);
      return false;
    }
    if (b >= 0x40) break;
    if (b >= '0' && b <= '9') {
      if (count < 2 && parameters[count] < 1000)
        parameters[count] = parameters[count] * 10 + (b - '0');
    } else if (b == ';') {
      ++count;
    } else {
      plain = false;
    }
  }
  if (!plain) return false;
  const uint32_t state = ModifierState(parameters[1]);
  if (b == '~') {
    const uint8_t scan = TildeKey(parameters[0]);
    if (scan == 0) return false;
    SetKey(0, scan, state);
    return true;
  }
  if (b == 'Z') {  // Shift+Tab
    SetKey(9, UsKeyFor(9).scanCode, kShiftPressed);
    return true;
  }
  const uint8_t scan = LetterKey(b);
  if (scan == 0) return false;
  SetKey(0, scan, state);
  return true;
}

bool KeyDecoder::DecodeSs3() {
  int b = NextByte(kEscapeTimeoutMs);
  int modifier = 0;
  while (b >= '0' && b <= '9') {  // some terminals put a modifier here
    modifier = modifier * 10 + (b - '0');
    if (modifier > 1000) modifier = 0;
    b = NextByte(kEscapeTimeoutMs);
  }
  if (b < 0) return false;
  if (b < 0x20 || b > 0x7E) {
    Unread(b);
    return false;
  }
  const uint8_t scan = LetterKey(b);
  if (scan == 0) return false;
  SetKey(0, scan, ModifierState(modifier));
  return true;
}

void KeyDecoder::SetKey(uint8_t ch, uint8_t scanCode, uint32_t state) {
  pending_ = InputEvent{};
  pending_.kind = InputEvent::Kind::kKey;
  pending_.keyDown = true;
  pending_.ch = ch;
  pending_.scanCode = scanCode;
  pending_.controlState = state;
}

}  // namespace console
