/*
 * Splits names into base and folder and joins them again by the POSIX rules, where only the slash
 * separates.
 */
#include <gtest/gtest.h>

#include "batch/paths.h"

namespace {

// The slashes before the base are dropped from the folder, but a root keeps one: "x//y///a.wav"
// gives "x//y" and "//a.wav" gives "/". Slashes further inside stay as written.
TEST(Paths, SlashSeparates) {
  struct Case {
    const char* name;
    const char* base;
    const char* folder;
  } const cases[] = {
      {"a.wav", "a.wav", "."},   {"rec/a.wav", "a.wav", "rec"},     {"/a.wav", "a.wav", "/"},
      {"//a.wav", "a.wav", "/"}, {"x//y///a.wav", "a.wav", "x//y"}, {"./a.wav", "a.wav", "."},
      {"rec/", "", "rec"},       {"a\\b.wav", "a\\b.wav", "."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BaseName(c.name), c.base) << c.name;
    EXPECT_EQ(FolderOf(c.name), c.folder) << c.name;
  }
  EXPECT_EQ(JoinName("out", "a.wav"), "out/a.wav");
  // No second slash is added after one already there.
  EXPECT_EQ(JoinName("out/", "a.wav"), "out/a.wav");
  EXPECT_EQ(JoinName("/", "a.wav"), "/a.wav");
}

}  // namespace
