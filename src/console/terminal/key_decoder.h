#ifndef VANDRUSK_CONSOLE_TERMINAL_KEY_DECODER_H_
#define VANDRUSK_CONSOLE_TERMINAL_KEY_DECODER_H_

/// Turns the bytes a terminal sends for keys into the key-down events of the
/// console input queue: characters with their US-layout scan codes, Esc alone,
/// Esc + letter as Alt + letter, and the escape sequences of the cursor and
/// function keys as extended keys. Pure: the bytes come from a ByteSource,
/// the terminal in the program and a script in the tests.
///
/// A terminal reports no key releases, no Caps Lock state and no modifier key
/// pressed alone, so every event here is a key press; the classification's
/// rules for those cases only ever act on the Windows console.

#include <cstdint>
#include <deque>
#include <string>

#include "console/device.h"

namespace console {

/// Where the key bytes come from.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  /// The next byte, waiting at most `timeoutMs` milliseconds for it (0: not
  /// at all); -1 when none came.
  virtual int ReadByte(int timeoutMs) = 0;
  /// Whether a byte can be read now, leaving it unread.
  virtual bool ByteWaiting() = 0;
};

/// How long an Esc waits for the rest of an escape sequence before it counts
/// as the Esc key alone.
constexpr int kEscapeTimeoutMs = 30;

class KeyDecoder {
 public:
  explicit KeyDecoder(ByteSource* source) : source_(source) {}

  /// The next event without removing it. kDecode reads from the source as
  /// far as one key's bytes; kPresence reads nothing and reports any waiting
  /// byte as a key press with neither character nor scan code.
  bool Peek(InputEvent* event, PeekMode mode);
  /// Removes the next event (decoding it first if only its bytes are there).
  void Remove();

  /// Every key byte held or waiting now, in order, taken out of the decoder
  /// and the source: the bytes of a decoded event not yet removed, bytes put
  /// back, and whatever the source can give without waiting.
  std::string TakeQueuedBytes();
  /// Puts `bytes` in front of everything still to be decoded.
  void PutBack(const std::string& bytes);

 private:
  // Each of these sets pending_ and returns true, or returns false when the
  // bytes gave no key (none waiting, or a sequence that is dropped).
  bool Decode();
  bool DecodeEscape();
  bool DecodeCsi();
  bool DecodeSs3();
  void SetPlainKey(uint8_t b);  // a byte that is not Esc
  void SetKey(uint8_t ch, uint8_t scanCode, uint32_t state);
  int NextByte(int timeoutMs);  // -1 when none came in time
  void Unread(int b);           // gives back the byte NextByte just returned

  ByteSource* source_;
  std::deque<uint8_t> putBack_;
  bool hasPending_ = false;
  InputEvent pending_;
  std::string pendingBytes_;  // the bytes pending_ was decoded from
};

}  // namespace console

#endif  // VANDRUSK_CONSOLE_TERMINAL_KEY_DECODER_H_
