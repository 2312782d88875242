#ifndef VANDRUSK_TESTS_SUPPORT_TEMP_DIR_H_
#define VANDRUSK_TESTS_SUPPORT_TEMP_DIR_H_

/// A fresh folder for one test, removed with everything in it afterwards,
/// and small helpers to write and read whole files in it.

#include <cstdint>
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

#endif  // VANDRUSK_TESTS_SUPPORT_TEMP_DIR_H_
