// Long Windows names in the extended-length form: which names keep their
// own form, and the full, normal form the long ones are given; then a file
// made, renamed and removed through File under a name past 260 characters.

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "support/temp_dir.h"
#include "wave/extended_name.h"
#include "wave/file.h"

namespace {

const std::wstring kLong(120, L'l');

std::wstring CurrentFolder() {
  std::wstring folder(GetCurrentDirectoryW(0, nullptr), L'\0');
  folder.resize(GetCurrentDirectoryW(static_cast<DWORD>(folder.size()), folder.data()));
  return folder;
}

TEST(ExtendedName, ShortAndPrefixedNamesStayAsWritten) {
  for (const std::wstring& name :
       {std::wstring(L"a.wav"), std::wstring(L"rec/../a.wav"), std::wstring(L"NUL"),
        L"\\\\?\\C:\\" + kLong + L"\\" + kLong + L"\\..\\a.wav",
        L"\\\\.\\pipe\\" + kLong + kLong + kLong}) {
    EXPECT_EQ(ExtendedName(name), name);
  }
}

TEST(ExtendedName, LongNamesBecomeFullAndNormal) {
  const std::wstring here = CurrentFolder();
  const std::wstring three = kLong + L"\\" + kLong + L"\\" + kLong;
  struct Case {
    std::wstring name;
    std::wstring extended;
  } const cases[] = {
      {three + L"\\a.wav", L"\\\\?\\" + here + L"\\" + three + L"\\a.wav"},
      // '/' separates and ".." goes up before the prefix turns both off.
      {kLong + L"/" + kLong + L"/../" + kLong + L"/./" + kLong + L"/a.wav",
       L"\\\\?\\" + here + L"\\" + three + L"\\a.wav"},
      {L"C:\\" + three + L"\\a.wav", L"\\\\?\\C:\\" + three + L"\\a.wav"},
      {L"\\\\server\\share\\" + three, L"\\\\?\\UNC\\server\\share\\" + three},
  };
  for (const Case& c : cases) EXPECT_EQ(ExtendedName(c.name), c.extended);
}

TEST(ExtendedName, FileWorksOnANamePast260Characters) {
  TempDir dir;
  std::string folder = dir.path();
  const std::string part(120, 'l');
  for (int depth = 0; depth < 3; ++depth) {
    folder += "\\" + part;
    // CreateDirectoryA stops at 248 characters: the test makes its folders
    // through the extended form too.
    std::wstring wide(folder.begin(), folder.end());
    ASSERT_TRUE(CreateDirectoryW(ExtendedName(wide).c_str(), nullptr)) << GetLastError();
  }
  const std::string name = folder + "\\a.wav";
  ASSERT_GT(name.size(), 360u);
  OpenOptions create;
  create.access = OpenOptions::Access::kReadWrite;
  create.existing = OpenOptions::Existing::kMustNotExist;
  create.nameText = NameText::kUtf8;
  {
    File file;
    ASSERT_TRUE(file.Open(name, create).ok());
    ASSERT_TRUE(file.Write("RIFF", 4).ok());
  }
  // Relative and with "..": the same file.
  const std::string moved = folder + "\\..\\" + part + "\\b.wav";
  ASSERT_TRUE(RenameFile(name, moved, NameText::kUtf8, false).ok());
  PathKind kind = PathKind::kMissing;
  FileIdentity identity;
  ASSERT_TRUE(Inspect(folder + "\\b.wav", NameText::kUtf8, &kind, &identity).ok());
  EXPECT_EQ(kind, PathKind::kFile);
  ASSERT_TRUE(RemoveFile(folder + "/b.wav", NameText::kUtf8).ok());
  ASSERT_TRUE(Inspect(moved, NameText::kUtf8, &kind, &identity).ok());
  EXPECT_EQ(kind, PathKind::kMissing);
  for (int depth = 0; depth < 3; ++depth) {
    std::wstring wide(folder.begin(), folder.end());
    RemoveDirectoryW(ExtendedName(wide).c_str());
    folder.resize(folder.size() - part.size() - 1);
  }
}

// The exact form of a folder, however short, joined to names a listing
// gave: tr.wav. beside tr.wav and CON.wav are files of their own there,
// where the names as typed are tr.wav and the console.
TEST(ExtendedName, TheExactFormReachesNamesAsListed) {
  const std::wstring here = CurrentFolder();
  EXPECT_EQ(ExactName(L"a"), L"\\\\?\\" + here + L"\\a");
  EXPECT_EQ(ExactName(L"\\\\?\\C:\\a."), L"\\\\?\\C:\\a.");
  TempDir dir;
  const std::string exact = ExactFolderName(dir.path(), NameText::kUtf8);
  ASSERT_EQ(exact.rfind("\\\\?\\", 0), 0u) << exact;
  OpenOptions create;
  create.access = OpenOptions::Access::kReadWrite;
  create.existing = OpenOptions::Existing::kMustNotExist;
  create.nameText = NameText::kUtf8;
  FileIdentity identities[3];
  const char* names[] = {"tr.wav", "tr.wav.", "CON.wav"};
  for (int i = 0; i < 3; ++i) {
    File file;
    ASSERT_TRUE(file.Open(exact + "\\" + names[i], create).ok()) << names[i];
    identities[i] = file.Identity();
    EXPECT_TRUE(file.IsRegular()) << names[i];
  }
  EXPECT_FALSE(identities[0].SameAs(identities[1]));
  for (const char* name : names) EXPECT_TRUE(RemoveFile(exact + "\\" + name, NameText::kUtf8).ok());
}

}  // namespace
