/*
 * Splits and joins names by the Windows rules, where the slash, the backslash and a drive's colon
 * all end a folder.
 */
#include <gtest/gtest.h>

#include "batch/paths.h"

namespace {

// "C:\" keeps its backslash because "C:" alone means the current folder of that drive, not its
// root.
TEST(Paths, BothSlashesAndTheDriveSeparate) {
  struct Case {
    const char* name;
    const char* base;
    const char* folder;
  } const cases[] = {
      {"a.wav", "a.wav", "."},
      {"rec\\a.wav", "a.wav", "rec"},
      {"rec/a.wav", "a.wav", "rec"},
      {"C:\\a.wav", "a.wav", "C:\\"},
      {"C:a.wav", "a.wav", "C:"},
      {"\\a.wav", "a.wav", "\\"},
      {"C:\\rec\\\\a.wav", "a.wav", "C:\\rec"},
      {"\\\\server\\share\\a.wav", "a.wav", "\\\\server\\share"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BaseName(c.name), c.base) << c.name;
    EXPECT_EQ(FolderOf(c.name), c.folder) << c.name;
  }
  EXPECT_EQ(JoinName("out", "a.wav"), "out\\a.wav");
  EXPECT_EQ(JoinName("out/", "a.wav"), "out/a.wav");
  // For the same reason nothing is put after the colon: "C:\a.wav" would be a file in another
  // folder.
  EXPECT_EQ(JoinName("C:", "a.wav"), "C:a.wav");
}

}  // namespace
