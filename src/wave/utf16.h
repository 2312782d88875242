#ifndef VANDRUSK_WAVE_UTF16_H_
#define VANDRUSK_WAVE_UTF16_H_

/// UTF-8 and UTF-16, both ways, for the wide functions of Windows: names
/// given as UTF-8 reach CreateFileW and the console as UTF-16, and a wide
/// command line becomes UTF-8. A wstring holds UTF-16 code units whatever
/// the size of wchar_t, so the conversion is the same on every system.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

/// UTF-8 to UTF-16; nothing when `text` is not valid UTF-8 (a truncated or
/// overlong sequence, an encoded surrogate, beyond U+10FFFF).
std::optional<std::wstring> Utf8ToUtf16(std::string_view text);

/// The same, with U+FFFD for each invalid sequence: for text shown to a
/// user, where something is better than nothing.
std::wstring Utf8ToUtf16Replacing(std::string_view text);

/// The length in bytes of the well-formed UTF-8 sequence at `text[at]`; 0
/// when the byte there starts none (or `at` is past the end).
size_t Utf8SequenceLength(std::string_view text, size_t at);

/// UTF-16 to UTF-8, with U+FFFD for a surrogate without its pair.
std::string Utf16ToUtf8(std::wstring_view text);

#endif  // VANDRUSK_WAVE_UTF16_H_
