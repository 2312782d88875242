// The core's folder listing: every entry but "." and ".." with its kind,
// the failures of a folder that cannot be listed, and on Windows the file
// system's own matching of wildcards and its order of names.

#include "wave/folder_listing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using Kind = FolderEntry::Kind;
using Listing = std::vector<std::pair<std::string, Kind>>;

// The entries in name order, so that the system's own order does not matter.
Listing Sorted(const std::vector<FolderEntry>& entries) {
  Listing listing;
  for (const FolderEntry& entry : entries) listing.emplace_back(entry.name, entry.kind);
  std::sort(listing.begin(), listing.end());
  return listing;
}

class FolderListingTest : public ::testing::Test {
 protected:
  void Touch(const std::string& name) { WriteWholeFile(dir.File(name), {'x'}); }

  TempDir dir;
};

TEST_F(FolderListingTest, EveryEntryWithItsKind) {
  Touch("a.wav");
  Touch("notes.txt");
  fs::create_directory(dir.File("sub"));
  Touch("sub/inner.wav");
  Listing expected = {{"a.wav", Kind::kFile}, {"notes.txt", Kind::kFile}, {"sub", Kind::kFolder}};
#ifndef _WIN32
  // Links are told apart only where they lead to a folder: a walk must not
  // follow those; a link to a file, or to nothing, is a file to open.
  fs::create_directory_symlink(dir.File("sub"), dir.File("to-sub"));
  fs::create_symlink(dir.File("a.wav"), dir.File("to-a.wav"));
  fs::create_symlink(dir.File("gone"), dir.File("dangling.wav"));
  expected.insert(
      expected.end(),
      {{"to-sub", Kind::kLinkToFolder}, {"to-a.wav", Kind::kFile}, {"dangling.wav", Kind::kFile}});
#endif
  std::sort(expected.begin(), expected.end());
  std::vector<FolderEntry> entries;
  const Status listed = ListFolder(dir.path(), &entries);
  ASSERT_TRUE(listed.ok()) << listed.Message();
  EXPECT_EQ(Sorted(entries), expected);

  // A name that ends in a separator lists the same folder.
  std::vector<FolderEntry> again;
  ASSERT_TRUE(ListFolder(dir.path() + "/", &again).ok());
  EXPECT_EQ(Sorted(again), expected);
}

TEST_F(FolderListingTest, AnEmptyFolderListsNothing) {
  fs::create_directory(dir.File("empty"));
  std::vector<FolderEntry> entries;
  ASSERT_TRUE(ListFolder(dir.File("empty"), &entries).ok());
  EXPECT_TRUE(entries.empty());
}

TEST_F(FolderListingTest, WhatCannotBeListedFails) {
  Touch("a.wav");
  struct Case {
    std::string folder;
    std::optional<FailureKind> kind;  // none: any failure
  } const cases[] = {
      {dir.File("missing"), FailureKind::kNotFound},
      {dir.File("missing/deeper"), FailureKind::kNotFound},
  // A file's name with "\*" joined names nothing Windows can list, by a
  // code that differs between its versions (and Wine).
#ifdef _WIN32
      {dir.File("a.wav"), std::nullopt},
#else
      {dir.File("a.wav"), FailureKind::kNotFolder},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    std::vector<FolderEntry> entries;
    const Status listed = ListFolder(c.folder, &entries);
    EXPECT_FALSE(listed.ok());
    if (c.kind) {
      EXPECT_EQ(listed.kind, *c.kind) << listed.Message();
    }
    EXPECT_EQ(listed.operation, "list");
    EXPECT_FALSE(listed.Message().empty());
    EXPECT_TRUE(entries.empty());
  }
}

#ifdef _WIN32

TEST_F(FolderListingTest, PatternsMatchAsTheFileSystemMatches) {
  for (const char* name : {"a.wav", "B.Wav", "take1.wav", "take12.wav", "c.txt"}) Touch(name);
  fs::create_directory(dir.File("sub.wav"));
  struct Case {
    const char* pattern;
    Listing matches;
  } const cases[] = {
      // Case is ignored; folders match too (the caller leaves them out).
      {"*.WAV",
       {{"B.Wav", Kind::kFile},
        {"a.wav", Kind::kFile},
        {"sub.wav", Kind::kFolder},
        {"take1.wav", Kind::kFile},
        {"take12.wav", Kind::kFile}}},
      {"take?.wav", {{"take1.wav", Kind::kFile}}},
      {"*.mp3", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    std::vector<FolderEntry> entries;
    const Status listed = ListMatching(dir.File(c.pattern), &entries);
    ASSERT_TRUE(listed.ok()) << listed.Message();
    EXPECT_EQ(Sorted(entries), c.matches);
  }
  std::vector<FolderEntry> entries;
  const Status missing = ListMatching(dir.File("nowhere/*.wav"), &entries);
  EXPECT_EQ(missing.kind, FailureKind::kNotFound) << missing.Message();
  EXPECT_TRUE(entries.empty());
}

TEST(FileSystemOrder, CaseAsideThenCase) {
  struct Case {
    const char* a;
    const char* b;
    bool before;
  } const cases[] = {
      {"a.wav", "B.wav", true},
      {"B.wav", "a.wav", false},
      {"a.wav", "a2.wav", true},
      // Two names that differ in case alone: upper case first, either way
      // round, and a name never before itself.
      {"A.wav", "a.wav", true},
      {"a.wav", "A.wav", false},
      {"a.wav", "a.wav", false},
      // Beyond ASCII by the system's table: \xC3\xA9 (e acute) is upper
      // case U+00C9, after F.
      {"f.wav", "\xC3\xA9.wav", true},
      {"\xC3\xA9.wav", "F.wav", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(FileSystemOrderBefore(c.a, c.b), c.before) << c.a << " " << c.b;
}

#endif  // _WIN32

}  // namespace
