#include "console/terminal/terminal_device.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "console/terminal/key_decoder.h"
#include "console/terminal/terminal_render.h"

namespace {

using console::Cell;

constexpr int kMaxColumns = 255;

// Shown when the terminal does not know its size (a pseudo-terminal nobody
// has sized): the classic 80 by 24.
constexpr int kFallbackColumns = 80;
constexpr int kFallbackRows = 24;

// Sent to leave the terminal as the shell expects it: colours reset (SGR 0),
// cursor shown (DECTCEM), line wrap at the right edge on again (DECAWM).
constexpr char kRestoreSequence[] = "\x1b[0m\x1b[?25h\x1b[?7h";

// Set up before the signal handlers are installed and only read by them.
int ttyFd = -1;     // the terminal the keys come from, in raw mode
int outputFd = -1;  // where the screen goes
struct termios savedModes;
volatile sig_atomic_t modesChanged = 0;

// Only async-signal-safe calls: it runs inside the signal handler too.
void RestoreModes() {
  if (!modesChanged) return;
  modesChanged = 0;
  ssize_t ignored = write(outputFd, kRestoreSequence, sizeof kRestoreSequence - 1);
  (void)ignored;
  tcsetattr(ttyFd, TCSANOW, &savedModes);
}

void OnTerminate(int signo) {
  RestoreModes();
  _exit(128 + signo);
}

// The input of the terminal is gone (hang-up): no key can ever come.
[[noreturn]] void TerminalGone() {
  RestoreModes();
  static const char message[] = "vandrusk: the terminal has gone away\n";
  ssize_t ignored = write(STDERR_FILENO, message, sizeof message - 1);
  (void)ignored;
  _exit(1);
}

void WriteAll(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(outputFd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the screen cannot be written: nothing to be done
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

// The key bytes, read from the terminal one at a time so that nothing waits
// inside the program that the terminal's next reader should get.
class TtySource : public console::ByteSource {
 public:
  int ReadByte(int timeoutMs) override {
    if (!Readable(timeoutMs)) return -1;
    unsigned char b;
    for (;;) {
      const ssize_t n = read(ttyFd, &b, 1);
      if (n == 1) return b;
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EIO) TerminalGone();
      return -1;
    }
  }
  bool ByteWaiting() override { return Readable(0); }

 private:
  static bool Readable(int timeoutMs) {
    struct pollfd p = {ttyFd, POLLIN, 0};
    int n;
    do {
      n = poll(&p, 1, timeoutMs);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) return false;
    if (p.revents & POLLIN) return true;
    TerminalGone();  // POLLHUP, POLLERR or POLLNVAL without data
  }
};

class TerminalDeviceImpl : public console::Device {
 public:
  TerminalDeviceImpl() : decoder_(&source_) {}

  bool GetScreenInfo(console::ScreenInfo* info) override {
    Sync();
    info->columns = columns_;
    info->rows = rows_;
    info->cursorRow = cursorRow_;
    info->cursorColumn = cursorColumn_;
    return true;
  }

  void SetCursorPosition(int row, int column) override {
    Sync();
    if (row < 0 || row >= rows_ || column < 0 || column >= columns_) return;
    cursorRow_ = row;
    cursorColumn_ = column;
    std::string out;
    console::AppendCursorPosition(&out, row, column);
    WriteAll(out);
  }

  void WriteCells(int row, int column, const Cell* cells, int count) override {
    Sync();
    if (row < 0 || row >= rows_ || column < 0 || column >= columns_ || count <= 0) return;
    count = std::min({count, columns_ - column, kMaxColumns});
    std::copy(cells, cells + count, &shadow_[Index(row, column)]);
    DrawRows(row, row + 1);
  }

  void ScrollUp(int columns, int rows, uint8_t fillAttr) override {
    (void)columns;  // the whole screen as it is now: the shadow's own size
    (void)rows;
    Sync();
    std::copy(shadow_.begin() + columns_, shadow_.end(), shadow_.begin());
    std::fill(shadow_.end() - columns_, shadow_.end(), Cell{' ', fillAttr});
    DrawRows(0, rows_);
  }

  void FillCharacters(uint8_t ch, int count) override {
    Sync();
    count = std::min(count, static_cast<int>(shadow_.size()));
    if (count <= 0) return;
    for (int i = 0; i < count; ++i) shadow_[static_cast<size_t>(i)].ch = ch;
    DrawRows(0, (count - 1) / columns_ + 1);
  }

  void FillAttributes(uint8_t attr, int count) override {
    Sync();
    count = std::min(count, static_cast<int>(shadow_.size()));
    if (count <= 0) return;
    for (int i = 0; i < count; ++i) shadow_[static_cast<size_t>(i)].attr = attr;
    DrawRows(0, (count - 1) / columns_ + 1);
  }

  // A terminal cannot tell how its cursor looks; it only knows what the
  // program last set.
  bool GetCursorInfo(console::CursorSource source, console::CursorInfo* info) override {
    (void)source;
    if (!cursorKnown_) return false;
    *info = cursor_;
    return true;
  }

  // The size has no counterpart on a terminal; visibility is DECTCEM.
  void SetCursorInfo(const console::CursorInfo& info) override {
    cursor_ = info;
    cursorKnown_ = true;
    WriteAll(info.visible ? "\x1b[?25h" : "\x1b[?25l");
  }

  // Text written by other means would be the shell's after the program ends,
  // and the colours are reset then: every cell is drawn in its own colours,
  // so a terminal has no use for this one.
  void SetTextAttribute(uint8_t /*attr*/) override {}

  bool PeekEvent(console::InputEvent* event, console::PeekMode mode) override {
    return decoder_.Peek(event, mode);
  }
  void RemoveEvent() override { decoder_.Remove(); }

  void Sleep1ms() override {
    struct timespec pause = {0, 1000000};
    nanosleep(&pause, nullptr);
  }

  void Size(int* columns, int* rows) {
    Sync();
    *columns = columns_;
    *rows = rows_;
  }

  void Redraw() {
    Sync();
    DrawRows(0, rows_);
  }

  console::KeyDecoder& decoder() { return decoder_; }

 private:
  size_t Index(int row, int column) const {
    return static_cast<size_t>(row) * static_cast<size_t>(columns_) + static_cast<size_t>(column);
  }

  // Takes the terminal's size as it is now, and fits the shadow grid to it:
  // what fits keeps its place, new cells are blank. After a resize the
  // whole screen is drawn again: terminals differ in what they keep of their
  // rows when resized (many drop rows from the top when they shrink), and
  // the rows drawn next must stand among the rows the program put there.
  void Sync() {
    struct winsize size = {};
    int columns = kFallbackColumns;
    int rows = kFallbackRows;
    if (ioctl(outputFd, TIOCGWINSZ, &size) == 0 || ioctl(ttyFd, TIOCGWINSZ, &size) == 0) {
      if (size.ws_col > 0 && size.ws_row > 0) {
        columns = std::min<int>(size.ws_col, kMaxColumns);
        rows = size.ws_row;
      }
    }
    if (columns == columns_ && rows == rows_) return;
    std::vector<Cell> resized(static_cast<size_t>(columns) * static_cast<size_t>(rows));
    for (int r = 0; r < std::min(rows, rows_); ++r) {
      for (int c = 0; c < std::min(columns, columns_); ++c) {
        resized[static_cast<size_t>(r) * static_cast<size_t>(columns) + static_cast<size_t>(c)] =
            shadow_[Index(r, c)];
      }
    }
    shadow_ = std::move(resized);
    columns_ = columns;
    rows_ = rows;
    cursorRow_ = std::min(cursorRow_, rows_ - 1);
    cursorColumn_ = std::min(cursorColumn_, columns_ - 1);
    if (sized_) DrawRows(0, rows_);
    sized_ = true;  // the first sizing finds nothing drawn yet
  }

  // Rows [first, last) in one write, the cursor hidden while they are drawn
  // and put back in its place at the end.
  void DrawRows(int first, int last) {
    std::string out = "\x1b[?25l";  // hide the cursor
    int attr = -1;
    for (int row = first; row < last; ++row) {
      console::AppendCursorPosition(&out, row, 0);
      console::AppendCells(&out, &shadow_[Index(row, 0)], columns_, &attr);
    }
    console::AppendCursorPosition(&out, cursorRow_, cursorColumn_);
    if (!cursorKnown_ || cursor_.visible) out += "\x1b[?25h";  // show it again
    WriteAll(out);
  }

  TtySource source_;
  console::KeyDecoder decoder_;
  std::vector<Cell> shadow_;
  int columns_ = 0;
  int rows_ = 0;
  int cursorRow_ = 0;
  int cursorColumn_ = 0;
  bool sized_ = false;  // the shadow has had a size before
  console::CursorInfo cursor_;
  bool cursorKnown_ = false;
};

TerminalDeviceImpl* device = nullptr;

}  // namespace

console::Device* OpenTerminalDevice(std::string* whyNot) {
  if (device != nullptr) return device;
  // The keys come from the controlling terminal itself, never from the
  // standard input, which may be redirected.
  const int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    *whyNot = std::string("no terminal to run in (/dev/tty: ") + strerror(errno) + ")";
    return nullptr;
  }
  struct termios modes;
  if (tcgetattr(fd, &modes) != 0) {
    *whyNot = std::string("no terminal to run in (/dev/tty: ") + strerror(errno) + ")";
    close(fd);
    return nullptr;
  }
  ttyFd = fd;
  // The screen goes to the standard output when it is a terminal, else to
  // the standard error; when neither is, to the terminal the keys come from.
  outputFd = isatty(STDOUT_FILENO) ? STDOUT_FILENO : isatty(STDERR_FILENO) ? STDERR_FILENO : fd;
  savedModes = modes;

  struct termios raw = modes;
  raw.c_iflag &= ~static_cast<tcflag_t>(IXON |  // no flow control: Ctrl+S and Ctrl+Q arrive as keys
                                        ICRNL |   // Enter arrives as CR, not turned into LF
                                        INLCR |   // and LF is not turned into CR
                                        IGNCR |   // nor is CR dropped
                                        BRKINT |  // a break sends no SIGINT
                                        INPCK |   // no parity checking
                                        ISTRIP);  // all eight bits of each byte kept
  raw.c_lflag &=
      ~static_cast<tcflag_t>(ECHO |  // nothing typed is echoed by the terminal; the program echoes
                             ICANON |  // bytes arrive at once, not line by line
                             ISIG |    // Ctrl+C, Ctrl+Z and Ctrl+\ arrive as keys 3, 26 and 28
                             IEXTEN);  // Ctrl+V and Ctrl+O arrive as keys
  // Output processing stays as it was: the program sends no line ends.
  raw.c_cc[VMIN] = 0;  // a read returns at once, with what is there
  raw.c_cc[VTIME] = 0;
  // Signal handlers first, so that the modes are put back whenever the
  // process is ended from outside; each handler blocks the others.
  struct sigaction action = {};
  action.sa_handler = OnTerminate;
  sigemptyset(&action.sa_mask);
  for (int signo : {SIGTERM, SIGHUP, SIGINT}) sigaddset(&action.sa_mask, signo);
  for (int signo : {SIGTERM, SIGHUP, SIGINT}) sigaction(signo, &action, nullptr);
  // TCSANOW: at once, and without flushing, so keys typed ahead survive.
  modesChanged = 1;
  if (tcsetattr(fd, TCSANOW, &raw) != 0) {
    modesChanged = 0;
    *whyNot = std::string("the terminal cannot be set up (") + strerror(errno) + ")";
    close(fd);
    ttyFd = -1;
    return nullptr;
  }
  atexit(RestoreTerminal);
  WriteAll("\x1b[?7l");  // DECAWM off: a write into the last column never scrolls
  device = new TerminalDeviceImpl;
  return device;
}

void RestoreTerminal() {
  if (ttyFd < 0) return;
  sigset_t terminate, previous;
  sigemptyset(&terminate);
  for (int signo : {SIGTERM, SIGHUP, SIGINT}) sigaddset(&terminate, signo);
  sigprocmask(SIG_BLOCK, &terminate, &previous);
  RestoreModes();
  sigprocmask(SIG_SETMASK, &previous, nullptr);
}

console::Device* TerminalDevice() { return device; }

void TerminalSend(std::string_view bytes) {
  if (device != nullptr) WriteAll(bytes);
}

void TerminalSize(int* columns, int* rows) {
  *columns = kFallbackColumns;
  *rows = kFallbackRows;
  if (device != nullptr) device->Size(columns, rows);
}

void TerminalRedraw() {
  if (device != nullptr) device->Redraw();
}

std::string TerminalHoldBackKeys() {
  return device != nullptr ? device->decoder().TakeQueuedBytes() : std::string();
}

void TerminalPutBackKeys(const std::string& bytes) {
  if (device != nullptr) device->decoder().PutBack(bytes);
}
