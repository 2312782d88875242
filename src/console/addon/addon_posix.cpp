// The console add-on calls on a terminal: a title and a size request by
// escape sequence, and the error box drawn over the screen. A terminal has
// no window of its own to dress beyond that.

#include "console/addon.h"

#include <algorithm>
#include <vector>

#include "console/terminal/terminal_device.h"
#include "console/terminal/terminal_render.h"

namespace {

using console::Cell;

// Colours of the box (background * 16 + foreground): black on light grey,
// the caption bar and the button bright white on blue.
constexpr uint8_t kBoxAttr = 0x70;
constexpr uint8_t kCaptionAttr = 0x1F;
constexpr uint8_t kButtonAttr = 0x1F;

// Code page 437 frame glyphs.
constexpr uint8_t kTopLeft = 0xDA, kTopRight = 0xBF, kBottomLeft = 0xC0, kBottomRight = 0xD9;
constexpr uint8_t kHorizontal = 0xC4, kVertical = 0xB3, kTeeLeft = 0xC3, kTeeRight = 0xB4;

constexpr char kButton[] = "[ OK ]";
constexpr int kButtonWidth = sizeof kButton - 1;

std::vector<Cell> CellsOf(const std::string& text, uint8_t attr) {
  std::vector<Cell> cells;
  for (char ch : text) cells.push_back(Cell{static_cast<uint8_t>(ch), attr});
  return cells;
}

// The box's rows, each a run of cells between its two frame glyphs (or, for
// a frame row, nothing but frame glyphs).
struct BoxRow {
  uint8_t left;
  uint8_t fill;  // frame rows: the glyph between the corners
  uint8_t right;
  std::vector<Cell> inner;  // empty for a frame row
};

// Cuts `text` into lines of at most `width` bytes.
std::vector<std::string> Lines(const std::string& text, int width) {
  std::vector<std::string> lines;
  for (size_t at = 0; at < text.size(); at += static_cast<size_t>(width)) {
    lines.push_back(text.substr(at, static_cast<size_t>(width)));
  }
  if (lines.empty()) lines.emplace_back();
  return lines;
}

// Draws the box in the middle of the screen, in one write, the cursor hidden.
void DrawBox(const std::string& message, const std::string& caption) {
  int columns, rows;
  TerminalSize(&columns, &rows);
  // Two frame columns and two blanks either side of the text.
  const int maxInner = std::max(1, columns - 2);
  const int longest = static_cast<int>(std::max(message.size(), caption.size() + 2));
  const int inner = std::min(maxInner, std::max(longest, kButtonWidth) + 4);
  const int textWidth = std::max(1, inner - 4);

  std::vector<BoxRow> box;
  const auto padded = [inner](const std::string& text, int left, uint8_t attr) {
    std::vector<Cell> cells(static_cast<size_t>(inner), Cell{' ', kBoxAttr});
    std::vector<Cell> textCells = CellsOf(text, attr);
    for (size_t i = 0; i < textCells.size() && left + static_cast<int>(i) < inner; ++i) {
      cells[static_cast<size_t>(left) + i] = textCells[i];
    }
    return cells;
  };
  box.push_back({kTopLeft, kHorizontal, kTopRight, {}});
  std::vector<Cell> captionBar(static_cast<size_t>(inner), Cell{' ', kCaptionAttr});
  std::vector<Cell> captionCells = CellsOf(caption, kCaptionAttr);
  std::copy_n(captionCells.begin(),
              std::min<size_t>(captionCells.size(), static_cast<size_t>(std::max(0, inner - 1))),
              captionBar.begin() + std::min(1, inner));
  box.push_back({kVertical, 0, kVertical, captionBar});
  box.push_back({kTeeLeft, kHorizontal, kTeeRight, {}});
  box.push_back({kVertical, 0, kVertical, padded("", 0, kBoxAttr)});
  for (const std::string& line : Lines(message, textWidth)) {
    box.push_back({kVertical, 0, kVertical, padded(line, 2, kBoxAttr)});
  }
  box.push_back({kVertical, 0, kVertical, padded("", 0, kBoxAttr)});
  box.push_back({kVertical, 0, kVertical,
                 padded(kButton, std::max(0, (inner - kButtonWidth) / 2), kButtonAttr)});
  box.push_back({kBottomLeft, kHorizontal, kBottomRight, {}});

  const int height = static_cast<int>(box.size());
  const int top = std::max(0, (rows - height) / 2);
  const int left = std::max(0, (columns - inner - 2) / 2);
  std::string out = "\x1b[?25l";  // hide the cursor while the box shows
  int attr = -1;
  for (int i = 0; i < height && top + i < rows; ++i) {
    const BoxRow& row = box[static_cast<size_t>(i)];
    console::AppendCursorPosition(&out, top + i, left);
    console::AppendAttribute(&out, kBoxAttr);
    attr = kBoxAttr;
    console::AppendUtf8(&out, console::Cp437Glyph(row.left));
    if (row.inner.empty()) {
      for (int c = 0; c < inner; ++c) console::AppendUtf8(&out, console::Cp437Glyph(row.fill));
    } else {
      console::AppendCells(&out, row.inner.data(), inner, &attr);
      if (attr != kBoxAttr) console::AppendAttribute(&out, kBoxAttr);
    }
    console::AppendUtf8(&out, console::Cp437Glyph(row.right));
  }
  TerminalSend(out);
}

bool DismissesBox(const console::InputEvent& event) {
  return event.kind == console::InputEvent::Kind::kKey && event.keyDown &&
         (event.ch == 13 || event.ch == ' ' || event.ch == 27);
}

}  // namespace

// Nothing to load or attach on a terminal.
int32_t InitConsoleTools(void* /*instance*/, int32_t /*reserved1*/, int32_t /*reserved2*/,
                         int32_t /*reserved3*/, int32_t* /*zeroVariable*/, int32_t /*reserved4*/) {
  return 0;
}

// A terminal has no toolbar.
int32_t ConsoleToolBar(int32_t /*toolbar*/, int32_t /*setting*/) { return 0; }

std::string ConsoleTitle(std::string title) {
  // OSC 0: icon name and window title, ended by ST. Control bytes would end
  // the sequence early, so they are left out.
  std::string out = "\x1b]0;";
  for (char ch : title) {
    const auto b = static_cast<unsigned char>(ch);
    if (b >= 32 && b != 127) out.push_back(ch);
  }
  out += "\x1b\\";
  TerminalSend(out);
  return title;
}

// A terminal window's icon is its emulator's.
int32_t ConsoleIcon(int32_t iconId) {
  (void)iconId;
  return 0;
}

// A terminal has no system menu of the program's.
int32_t DeleteWindowMenuItem(int32_t item) {
  (void)item;
  return 0;
}

int32_t Console80x(int32_t rows) {
  if (rows < 1 || rows > 999) return 0;
  // XTWINOPS 8: resize the text area to rows x 80, where the terminal allows.
  std::string out = "\x1b[8;";
  out += std::to_string(rows);
  out += ";80t";
  TerminalSend(out);
  return 0;
}

// The terminal window's place on the desktop is not the program's to choose.
int32_t ConsoleMove(int32_t x, int32_t y) {
  (void)x, (void)y;
  return 0;
}

int32_t ConsoleMessageBox(std::string message, int32_t /*reserved1*/, std::string caption,
                          int32_t /*reserved2*/, int32_t /*reserved3*/) {
  console::Device* device = TerminalDevice();
  if (device == nullptr) return 0;
  // Keys typed before the box are not for it: they wait for the prompts.
  const std::string heldBack = TerminalHoldBackKeys();
  DrawBox(message, caption);
  for (;;) {
    device->Sleep1ms();
    console::InputEvent event;
    if (!device->PeekEvent(&event, console::PeekMode::kDecode)) continue;
    device->RemoveEvent();
    if (DismissesBox(event)) break;
  }
  TerminalRedraw();
  TerminalPutBackKeys(heldBack);
  return 1;  // OK
}

void DefaultBeep() { TerminalSend("\a"); }
