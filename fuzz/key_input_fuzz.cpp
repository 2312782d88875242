// The terminal key decoder under the line editor, on arbitrary byte streams.
// The bytes reach the decoder through a source that never waits (so the Esc
// timeout passes at once) on a console whose 1 ms sleeps do nothing; the
// screen is the in-memory one of the tests, and every row piece written to it
// also goes through the terminal renderer as the terminal device would send it.
//
// Input layout: byte 0 gives the screen width (1 to 256 columns), byte 1 the
// height (its low 5 bits: 1 to 32 rows), the rest are the key bytes. Lines
// that reach the 10000-byte limit take longer inputs than the fuzzer is let
// make (runs of 10000 keys are slow); those are kept as regression inputs.
//
// Each line read is held
// against the editing rules applied to the events the editor took; a stream
// without Esc is also held against the rules applied to its bytes directly.
// Then the same bytes are printed as program text. What the renderer sends
// for every row piece must hold no control byte outside its own escape
// sequences, only valid UTF-8 without C1 controls, and exactly one column per
// cell.

#include <locale.h>

#include <cstddef>
#include <cstdint>
#include <cwchar>
#include <string>
#include <string_view>
#include <vector>

#include "console/terminal/key_decoder.h"
#include "console/keyboard.h"
#include "console/screen.h"
#include "console/terminal/terminal_render.h"
#include "fuzz_check.h"
#include "support/memory_device.h"

namespace {

constexpr size_t kLineLimit = 10000;

class FuzzBytes : public console::ByteSource {
 public:
  FuzzBytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  int ReadByte(int) override { return position_ < size_ ? data_[position_++] : -1; }
  bool ByteWaiting() override { return position_ < size_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t position_ = 0;
};

// Thrown from the sleep of a key wait once no byte will ever come.
struct InputExhausted {};

int ColumnsOf(char32_t codePoint) {
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
  if (utf8 == locale_t{}) return -1;
  const locale_t previous = uselocale(utf8);
  const int width = wcwidth(static_cast<wchar_t>(codePoint));
  uselocale(previous);
  return width;
}

// Checks the bytes the renderer made for `cells` cells of one row.
void CheckTerminalBytes(const std::string& out, int cells) {
  int columns = 0;
  bool widthsKnown = true;
  for (size_t i = 0; i < out.size();) {
    const uint8_t b = static_cast<uint8_t>(out[i]);
    if (b == 0x1b) {
      // Only control sequences of the renderer's own: ESC [ parameters final.
      FUZZ_CHECK(i + 1 < out.size() && out[i + 1] == '[', "a bare ESC sent at byte %zu", i);
      size_t j = i + 2;
      while (j < out.size() && out[j] >= 0x30 && out[j] <= 0x3F) ++j;
      FUZZ_CHECK(j < out.size() && out[j] >= 0x40 && out[j] <= 0x7E,
                 "an unfinished control sequence at byte %zu", i);
      i = j + 1;
      continue;
    }
    int length = 1;
    char32_t codePoint = b;
    if (b >= 0x80) {
      FUZZ_CHECK(b >= 0xC2 && b <= 0xF4, "byte 0x%02x sent outside UTF-8 at %zu", b, i);
      length = b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
      codePoint = b & (0x7F >> length);
      FUZZ_CHECK(i + static_cast<size_t>(length) <= out.size(), "cut UTF-8 at %zu", i);
      for (int k = 1; k < length; ++k) {
        const uint8_t c = static_cast<uint8_t>(out[i + static_cast<size_t>(k)]);
        FUZZ_CHECK((c & 0xC0) == 0x80, "bad UTF-8 continuation at %zu", i);
        codePoint = (codePoint << 6) | (c & 0x3F);
      }
      const char32_t least = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
      FUZZ_CHECK(codePoint >= least && codePoint <= 0x10FFFF &&
                     !(codePoint >= 0xD800 && codePoint <= 0xDFFF),
                 "invalid UTF-8 (U+%X) at %zu", static_cast<unsigned>(codePoint), i);
    }
    FUZZ_CHECK(codePoint >= 0x20 && codePoint != 0x7F && !(codePoint >= 0x80 && codePoint <= 0x9F),
               "control character U+%04X sent raw at byte %zu", static_cast<unsigned>(codePoint),
               i);
    const int width = ColumnsOf(codePoint);
    if (width < 0) widthsKnown = false;
    columns += width;
    i += static_cast<size_t>(length);
  }
  if (widthsKnown) {
    FUZZ_CHECK(columns == cells, "%d cells shown over %d columns", cells, columns);
  }
}

void CheckRendered(const console::Cell* cells, int row, int column, int count) {
  std::string out;
  console::AppendCursorPosition(&out, row, column);
  int attr = -1;
  console::AppendCells(&out, cells, count, &attr);
  CheckTerminalBytes(out, count);
}

class FuzzDevice : public MemoryDevice {
 public:
  FuzzDevice(int columns, int rows, console::ByteSource* source)
      : MemoryDevice(columns, rows), decoder_(source) {}

  bool PeekEvent(console::InputEvent* event, console::PeekMode mode) override {
    return decoder_.Peek(event, mode);
  }
  void RemoveEvent() override {
    console::InputEvent event;
    if (decoder_.Peek(&event, console::PeekMode::kDecode)) removed.push_back(event);
    decoder_.Remove();
  }
  void Sleep1ms() override {
    ++sleeps;
    console::InputEvent event;
    if (!decoder_.Peek(&event, console::PeekMode::kPresence)) throw InputExhausted{};
    FUZZ_CHECK(++sleepsInARow_ < 100000, "the editor waits on while input is queued");
  }
  void WriteCells(int row, int column, const console::Cell* cells, int count) override {
    FUZZ_CHECK(count >= 0 && count <= 255 && row >= 0 && row < rows() && column >= 0 &&
                   column + count <= columns(),
               "a row piece of %d cells at row %d, column %d on %dx%d", count, row, column,
               columns(), rows());
    MemoryDevice::WriteCells(row, column, cells, count);
    CheckRendered(cells, row, column, count);
  }

  /// Every event the editor took out of the queue, in order.
  std::vector<console::InputEvent> removed;

 private:
  console::KeyDecoder decoder_;
  int sleepsInARow_ = 0;
};

// The line editor's rules applied to a run of characters.
struct LineModel {
  std::string text;
  // Returns true when `ch` ends the line.
  bool Take(uint8_t ch) {
    if (ch == 13) return true;
    if (ch == 8) {
      if (!text.empty()) text.pop_back();
    } else if (ch >= 32 && text.size() < kLineLimit) {
      text.push_back(static_cast<char>(ch));
    }
    return false;
  }
};

// The lines a stream without Esc gives, straight from its bytes: CR and LF
// are Enter, DEL and BS Backspace, other bytes below 32 nothing, the rest
// themselves. The line cut off by the end of the input is not returned.
std::vector<std::string> LinesOfPlainBytes(const uint8_t* data, size_t size) {
  std::vector<std::string> lines;
  LineModel line;
  for (size_t i = 0; i < size; ++i) {
    uint8_t b = data[i];
    if (b == 10) b = 13;
    if (b == 127) b = 8;
    if (b == 0) continue;
    if (line.Take(b)) {
      lines.push_back(line.text);
      line.text.clear();
    }
  }
  return lines;
}

// The line that the events taken for it make, by the editing rules over the
// classification.
std::string LineOfEvents(const std::vector<console::InputEvent>& events, size_t from) {
  LineModel line;
  for (size_t i = from; i < events.size(); ++i) {
    KeyPress press;
    if (!ClassifyEvent(events[i], &press)) continue;
    if (press.kind != KeyPress::Kind::kCharacter || press.ch == 0) continue;
    if (line.Take(press.ch)) break;
  }
  return line.text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const int columns = 1 + data[0];
  const int rows = 1 + (data[1] & 0x1F);
  const uint8_t* keys = data + 2;
  const size_t keyCount = size - 2;

  FuzzBytes source(keys, keyCount);
  FuzzDevice device(columns, rows, &source);
  SetUpConsole(&device);
  SetColor(8, 15);
  Locate(rows < 3 ? rows : 3, columns < 29 ? columns : 29);

  bool hasEsc = false;
  for (size_t i = 0; i < keyCount; ++i) hasEsc = hasEsc || keys[i] == 27;
  const std::vector<std::string> plainLines =
      hasEsc ? std::vector<std::string>{} : LinesOfPlainBytes(keys, keyCount);

  size_t lineNumber = 0;
  for (;;) {
    const size_t firstEvent = device.removed.size();
    std::string text;
    try {
      text = ReadLine();
    } catch (const InputExhausted&) {
      break;
    }
    FUZZ_CHECK(text.size() <= kLineLimit, "line %zu holds %zu bytes", lineNumber, text.size());
    for (size_t i = 0; i < text.size(); ++i) {
      FUZZ_CHECK(static_cast<uint8_t>(text[i]) >= 32, "line %zu holds byte %d at %zu", lineNumber,
                 static_cast<uint8_t>(text[i]), i);
    }
    const std::string expected = LineOfEvents(device.removed, firstEvent);
    FUZZ_CHECK(text == expected, "line %zu is [%s] (%zu bytes), the events taken make [%s]",
               lineNumber, text.c_str(), text.size(), expected.c_str());
    if (!hasEsc) {
      FUZZ_CHECK(lineNumber < plainLines.size(), "line %zu read from %zu lines of plain bytes",
                 lineNumber, plainLines.size());
      FUZZ_CHECK(text == plainLines[lineNumber], "line %zu is [%s], its bytes make [%s]",
                 lineNumber, text.c_str(), plainLines[lineNumber].c_str());
    }
    ++lineNumber;
  }
  if (!hasEsc) {
    FUZZ_CHECK(lineNumber == plainLines.size(), "%zu lines read, the plain bytes make %zu",
               lineNumber, plainLines.size());
  }

  // Typed lines hold no byte below 32, but the screen holds any byte the
  // program prints: the same bytes as program text, in pieces of 16, each in
  // the colours of its first byte, so that the renderer meets every byte
  // value and colour changes within a row.
  Locate(1, 1);
  for (size_t i = 0; i < keyCount; i += 16) {
    SetColor(keys[i] & 0x0F, keys[i] >> 4);
    PrintText(std::string_view(reinterpret_cast<const char*>(keys + i),
                               keyCount - i < 16 ? keyCount - i : 16));
  }

  return 0;
}
