#ifndef VANDRUSK_TESTS_SUPPORT_TEMP_DIR_H_
#define VANDRUSK_TESTS_SUPPORT_TEMP_DIR_H_

/// A fresh folder for one test, removed with everything in it afterwards,
/// and small helpers to write and read whole files in it and to take the
/// state of a whole folder.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  /// path() + "/" + name
  std::string File(const std::string& name) const;

 private:
  std::string path_;
};

void WriteWholeFile(const std::string& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> ReadWholeFile(const std::string& path);
bool FileExists(const std::string& path);

/// Every file below a folder, by its path relative to the folder ('/'
/// between names), with its bytes: what a run may have changed.
using FolderSnapshot = std::map<std::string, std::vector<uint8_t>>;
/// kMarked: the folders too, each as the bytes "<dir>", so that a folder
/// made or removed shows. Links are not followed; mode changes do not show.
enum class SnapshotFolders { kLeftOut, kMarked };
FolderSnapshot TakeSnapshot(const std::string& root, SnapshotFolders folders = SnapshotFolders::kLeftOut);
/// A readable account of how two snapshots differ (empty when equal).
std::string SnapshotDifferences(const FolderSnapshot& before, const FolderSnapshot& after);

#endif  // VANDRUSK_TESTS_SUPPORT_TEMP_DIR_H_
