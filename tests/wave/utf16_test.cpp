// UTF-8 and UTF-16 both ways: the well-formed sequences of every length, and
// each way a sequence can be ill-formed.

#include "wave/utf16.h"

#include <string>

#include <gtest/gtest.h>

namespace {

TEST(Utf16Test, WellFormedTextConvertsBothWays) {
  const struct {
    const char* utf8;
    std::wstring utf16;
  } cases[] = {
      {"", L""},
      {"tone.wav", L"tone.wav"},
      {"\xC3\xA9t\xC3\xA9", {0xE9, L't', 0xE9}},  // two bytes: é
      {"\xE2\x82\xAC", {0x20AC}},                 // three bytes: €
      {"\xEF\xBF\xBD", {0xFFFD}},                 // the largest below the surrogates' block
      {"\xF0\x9F\x8E\xB5", {0xD83C, 0xDFB5}},     // four bytes: a surrogate pair
      {"\xF4\x8F\xBF\xBF", {0xDBFF, 0xDFFF}},     // U+10FFFF, the last code point
      {"a\xE2\x82\xAC"
       "b",
       {L'a', 0x20AC, L'b'}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.utf8);
    const auto wide = Utf8ToUtf16(c.utf8);
    ASSERT_TRUE(wide.has_value());
    EXPECT_EQ(*wide, c.utf16);
    EXPECT_EQ(Utf8ToUtf16Replacing(c.utf8), c.utf16);
    EXPECT_EQ(Utf16ToUtf8(c.utf16), c.utf8);
  }
}

TEST(Utf16Test, IllFormedUtf8IsRefusedOrReplaced) {
  const struct {
    const char* name;
    std::string utf8;
    std::wstring replaced;  // one U+FFFD for each ill-formed part
  } cases[] = {
      {"lone continuation",
       "a\x80"
       "b",
       {L'a', 0xFFFD, L'b'}},
      {"overlong slash", "\xC0\xAF", {0xFFFD, 0xFFFD}},
      {"overlong three bytes", "\xE0\x80\x80", {0xFFFD, 0xFFFD, 0xFFFD}},
      {"encoded surrogate", "\xED\xA0\x80", {0xFFFD, 0xFFFD, 0xFFFD}},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", {0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD}},
      {"no such lead byte", "\xF5\x80", {0xFFFD, 0xFFFD}},
      {"cut short at the end", "a\xE2\x82", {L'a', 0xFFFD}},
      {"cut short before ASCII",
       "\xF0\x9F"
       "b",
       {0xFFFD, L'b'}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(Utf8ToUtf16(c.utf8).has_value());
    EXPECT_EQ(Utf8ToUtf16Replacing(c.utf8), c.replaced);
  }
}

TEST(Utf16Test, UnpairedSurrogatesBecomeTheReplacementCharacter) {
  const struct {
    const char* name;
    std::wstring utf16;
    std::string utf8;
  } cases[] = {
      {"high, at the end", {L'a', 0xD83C}, "a\xEF\xBF\xBD"},
      {"high, then no low",
       {0xD83C, L'b'},
       "\xEF\xBF\xBD"
       "b"},
      {"low before high", {0xDFB5, 0xD83C}, "\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Utf16ToUtf8(c.utf16), c.utf8);
  }
}

}  // namespace
