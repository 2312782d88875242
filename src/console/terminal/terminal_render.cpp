#include "console/terminal/terminal_render.h"

#include <clocale>
#include <cwchar>
#include <locale.h>

namespace console {

namespace {

constexpr char16_t kCp437[256] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9, 0x2642,
    0x2640, 0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC, 0x0020, 0x0021, 0x0022, 0x0023,
    0x0024, 0x0025, 0x0026, 0x0027, 0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037, 0x0038, 0x0039, 0x003A, 0x003B,
    0x003C, 0x003D, 0x003E, 0x003F, 0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F, 0x0050, 0x0051, 0x0052, 0x0053,
    0x0054, 0x0055, 0x0056, 0x0057, 0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067, 0x0068, 0x0069, 0x006A, 0x006B,
    0x006C, 0x006D, 0x006E, 0x006F, 0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302, 0x00C7, 0x00FC, 0x00E9, 0x00E2,
    0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2,
    0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566,
    0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0,
    0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A,
    0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// The columns a character takes on the terminal, by the C library's UTF-8
// tables; 0 or less for characters that take none or are controls. The
// program reads no environment, so the locale is the built-in C.UTF-8, set
// for this thread only while asking.
int DisplayWidth(char32_t codePoint) {
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
  if (utf8 == locale_t{}) return -1;  // no UTF-8 tables: glyphs byte by byte
  const locale_t previous = uselocale(utf8);
  const int width = wcwidth(static_cast<wchar_t>(codePoint));
  uselocale(previous);
  return width;
}

// The length of the valid UTF-8 sequence at `cells` (at most `count` cells)
// and its code point; 0 when the bytes there are not one.
int Utf8Sequence(const Cell* cells, int count, char32_t* codePoint) {
  const uint8_t lead = cells[0].ch;
  int length;
  char32_t value;
  uint8_t low = 0x80;  // range of the second byte, narrower after some leads
  uint8_t high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07;
    if (lead == 0xF0) low = 0x90;   // no overlong forms
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  if (length > count) return 0;
  for (int i = 1; i < length; ++i) {
    const uint8_t b = cells[i].ch;
    if (b < (i == 1 ? low : 0x80) || b > (i == 1 ? high : 0xBF)) return 0;
    value = (value << 6) | (b & 0x3F);
  }
  *codePoint = value;
  return length;
}

void AppendNumber(std::string* out, int value) {
  if (value >= 10) AppendNumber(out, value / 10);
  out->push_back(static_cast<char>('0' + value % 10));
}

// The terminal's colour number (red 1, green 2, blue 4) of a Windows colour
// index's low three bits (blue 1, green 2, red 4).
int AnsiColour(int windowsColour) {
  return (windowsColour & 2) | ((windowsColour & 1) << 2) | ((windowsColour & 4) >> 2);
}

}  // namespace

char32_t Cp437Glyph(uint8_t b) { return kCp437[b]; }

void AppendUtf8(std::string* out, char32_t codePoint) {
  if (codePoint < 0x80) {
    out->push_back(static_cast<char>(codePoint));
  } else if (codePoint < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (codePoint >> 6)));
    out->push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
  } else if (codePoint < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (codePoint >> 12)));
    out->push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (codePoint >> 18)));
    out->push_back(static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
  }
}

void AppendAttribute(std::string* out, uint8_t attr) {
  const int foreground = attr & 0x0F;
  const int background = attr >> 4;
  // SGR: 30-37 / 40-47 the normal colours, 90-97 / 100-107 the bright ones.
  out->append("\x1b[");
  AppendNumber(out, ((foreground & 8) ? 90 : 30) + AnsiColour(foreground));
  out->push_back(';');
  AppendNumber(out, ((background & 8) ? 100 : 40) + AnsiColour(background));
  out->push_back('m');
}

void AppendCursorPosition(std::string* out, int row, int column) {
  // CUP: row;column, 1-based.
  out->append("\x1b[");
  AppendNumber(out, row + 1);
  out->push_back(';');
  AppendNumber(out, column + 1);
  out->push_back('H');
}

void AppendCells(std::string* out, const Cell* cells, int count, int* attr) {
  for (int i = 0; i < count;) {
    if (cells[i].attr != *attr) {
      AppendAttribute(out, cells[i].attr);
      *attr = cells[i].attr;
    }
    char32_t codePoint = 0;
    const int length = cells[i].ch >= 0x80 ? Utf8Sequence(cells + i, count - i, &codePoint) : 0;
    const int width = length > 0 ? DisplayWidth(codePoint) : 0;
    if (width < 1 || width > length) {
      AppendUtf8(out, Cp437Glyph(cells[i].ch));
      ++i;
      continue;
    }
    AppendUtf8(out, codePoint);
    for (int j = width; j < length; ++j) {  // the cells the character leaves over
      if (cells[i + j].attr != *attr) {
        AppendAttribute(out, cells[i + j].attr);
        *attr = cells[i + j].attr;
      }
      out->push_back(' ');
    }
    i += length;
  }
}

}  // namespace console
