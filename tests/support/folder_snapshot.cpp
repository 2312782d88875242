/*
 * Walks a folder tree into a map from relative path to contents, then compares two such maps. The
 * comparison makes two passes: one over the old state for what went or changed, one over the new
 * state for what appeared.
 */
#include "support/folder_snapshot.h"

#include <filesystem>
#include <sstream>

#include "support/temp_dir.h"

namespace fs = std::filesystem;

FolderSnapshot TakeSnapshot(const std::string& root, Folders folders) {
  FolderSnapshot snapshot;
  std::error_code error;
  // An error from opening or advancing ends the walk with the entries gathered so far, so a
  // missing root gives an empty snapshot.
  for (fs::recursive_directory_iterator it(root, fs::directory_options::none, error), end;
       !error && it != end; it.increment(error)) {
    const std::string name = fs::relative(it->path(), root).generic_string();
    if (it->is_directory()) {
      if (folders == Folders::kMarked) snapshot[name] = {'<', 'd', 'i', 'r', '>'};
    } else if (it->is_regular_file()) {
      snapshot[name] = ReadWholeFile(it->path().string());
    }
  }
  return snapshot;
}

std::string Differences(const FolderSnapshot& before, const FolderSnapshot& after) {
  std::ostringstream out;
  for (const auto& [name, bytes] : before) {
    const auto it = after.find(name);
    if (it == after.end()) {
      out << name << " is gone; ";
    } else if (it->second != bytes) {
      // When one version is a prefix of the other, this stops at the shorter length: {1, 2}
      // against {1, 2, 3} reports 2.
      size_t first = 0;
      while (first < bytes.size() && first < it->second.size() && bytes[first] == it->second[first])
        ++first;
      out << name << " changed (" << bytes.size() << " -> " << it->second.size()
          << " bytes, first difference at " << first << "); ";
    }
  }
  for (const auto& [name, bytes] : after) {
    if (before.find(name) == before.end())
      out << name << " appeared (" << bytes.size() << " bytes); ";
  }
  return out.str();
}
