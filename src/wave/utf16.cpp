// UTF-8 decoded by the table of well-formed sequences (Unicode 15, table
// 3-7): the second byte's range depends on the first, which is what rules
// out overlong forms, surrogates and code points beyond U+10FFFF.

#include "wave/utf16.h"

#include <cstdint>

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes the sequence at `text[*at]` and moves past it; false (moving past
// the longest ill-formed start, at least one byte) when it is not valid.
bool DecodeOne(std::string_view text, size_t* at, char32_t* point) {
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
  const uint8_t lead = byte(*at);
  if (lead < 0x80) {
    *point = lead;
    ++*at;
    return true;
  }
  size_t length = 0;
  uint8_t low = 0x80;
  uint8_t high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // no overlong forms
    if (lead == 0xF4) high = 0x8F;  // nothing beyond U+10FFFF
  } else {
    ++*at;
    return false;
  }
  char32_t value = lead & (0x7F >> length);
  size_t i = *at + 1;
  for (size_t k = 1; k < length; ++k, ++i) {
    const uint8_t first = k == 1 ? low : 0x80;
    const uint8_t last = k == 1 ? high : 0xBF;
    if (i >= text.size() || byte(i) < first || byte(i) > last) {
      *at = i;
      return false;
    }
    value = (value << 6) | (byte(i) & 0x3F);
  }
  *at = i;
  *point = value;
  return true;
}

void AppendUtf16(char32_t point, std::wstring* out) {
  if (point < 0x10000) {
    out->push_back(static_cast<wchar_t>(point));
    return;
  }
  point -= 0x10000;
  out->push_back(static_cast<wchar_t>(0xD800 + (point >> 10)));
  out->push_back(static_cast<wchar_t>(0xDC00 + (point & 0x3FF)));
}

// Decodes all of `text`; false at the first invalid sequence unless
// `replace`, which puts U+FFFD in its place.
bool Decode(std::string_view text, bool replace, std::wstring* out) {
  out->clear();
  out->reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    char32_t point = 0;
    if (!DecodeOne(text, &at, &point)) {
      if (!replace) return false;
      point = kReplacement;
    }
    AppendUtf16(point, out);
  }
  return true;
}

void AppendUtf8(char32_t point, std::string* out) {
  const auto put = [&](uint32_t bits) { out->push_back(static_cast<char>(bits)); };
  if (point < 0x80) {
    put(point);
  } else if (point < 0x800) {
    put(0xC0 | (point >> 6));
    put(0x80 | (point & 0x3F));
  } else if (point < 0x10000) {
    put(0xE0 | (point >> 12));
    put(0x80 | ((point >> 6) & 0x3F));
    put(0x80 | (point & 0x3F));
  } else {
    put(0xF0 | (point >> 18));
    put(0x80 | ((point >> 12) & 0x3F));
    put(0x80 | ((point >> 6) & 0x3F));
    put(0x80 | (point & 0x3F));
  }
}

}  // namespace

size_t Utf8SequenceLength(std::string_view text, size_t at) {
  if (at >= text.size()) return 0;
  size_t end = at;
  char32_t point = 0;
  return DecodeOne(text, &end, &point) ? end - at : 0;
}

std::optional<std::wstring> Utf8ToUtf16(std::string_view text) {
  std::wstring wide;
  if (!Decode(text, false, &wide)) return std::nullopt;
  return wide;
}

std::wstring Utf8ToUtf16Replacing(std::string_view text) {
  std::wstring wide;
  Decode(text, true, &wide);
  return wide;
}

std::string Utf16ToUtf8(std::wstring_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Only the low 16 bits count, where wchar_t is wider.
    const char32_t unit = static_cast<char32_t>(text[i]) & 0xFFFF;
    char32_t point = unit;
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size()) {
      const char32_t next = static_cast<char32_t>(text[i + 1]) & 0xFFFF;
      if (next >= 0xDC00 && next <= 0xDFFF) {
        point = 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00);
        ++i;
      }
    }
    if (point >= 0xD800 && point <= 0xDFFF) point = kReplacement;  // unpaired
    AppendUtf8(point, &out);
  }
  return out;
}
