#include "console/us_layout.h"

namespace {

// Rows of the US layout with their first scan code; each string lists the
// unshifted characters, then the shifted ones, key by key.
struct LayoutRow {
  uint8_t firstScanCode;
  const char* unshifted;
  const char* shifted;
};

constexpr LayoutRow kRows[] = {
    {0x02, "1234567890-=", "!@#$%^&*()_+"},
    {0x10, "qwertyuiop[]", "QWERTYUIOP{}"},
    {0x1E, "asdfghjkl;'`", "ASDFGHJKL:\"~"},
    {0x2B, "\\zxcvbnm,./", "|ZXCVBNM<>?"},
};

}  // namespace

UsKey UsKeyFor(uint8_t ch) {
  switch (ch) {
    case ' ': return {0x39, false};
    case 13:
    case 10: return {0x1C, false};
    case 8:
    case 127: return {0x0E, false};
    case 9: return {0x0F, false};
    case 27: return {0x01, false};
    default: break;
  }
  for (const LayoutRow& row : kRows) {
    for (int i = 0; row.unshifted[i] != '\0'; ++i) {
      const uint8_t scan = static_cast<uint8_t>(row.firstScanCode + i);
      if (static_cast<uint8_t>(row.unshifted[i]) == ch) return {scan, false};
      if (static_cast<uint8_t>(row.shifted[i]) == ch) return {scan, true};
    }
  }
  if (ch >= 1 && ch <= 26) {  // Ctrl with a letter
    return UsKeyFor(static_cast<uint8_t>('a' + ch - 1));
  }
  return {};
}
