#include "support/temp_dir.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>

namespace fs = std::filesystem;

TempDir::TempDir() {
  std::random_device random;
  const fs::path base = fs::temp_directory_path();
  for (;;) {
    fs::path candidate = base / ("vandrusk-test-" + std::to_string(random()));
    std::error_code error;
    if (fs::create_directory(candidate, error)) {
      path_ = candidate.string();
      return;
    }
  }
}

TempDir::~TempDir() {
  std::error_code error;
  fs::remove_all(path_, error);
}

std::string TempDir::File(const std::string& name) const { return path_ + "/" + name; }

void WriteWholeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<uint8_t> ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool FileExists(const std::string& path) {
  std::error_code error;
  return fs::exists(path, error);
}

FolderSnapshot TakeSnapshot(const std::string& root, SnapshotFolders folders) {
  FolderSnapshot snapshot;
  std::error_code error;
  for (fs::recursive_directory_iterator it(root, fs::directory_options::none, error), end;
       !error && it != end; it.increment(error)) {
    const std::string name = fs::relative(it->path(), root).generic_string();
    if (it->is_directory()) {
      if (folders == SnapshotFolders::kMarked) snapshot[name] = {'<', 'd', 'i', 'r', '>'};
    } else if (it->is_regular_file()) {
      snapshot[name] = ReadWholeFile(it->path().string());
    }
  }
  return snapshot;
}

std::string SnapshotDifferences(const FolderSnapshot& before, const FolderSnapshot& after) {
  std::ostringstream out;
  for (const auto& [name, bytes] : before) {
    const auto it = after.find(name);
    if (it == after.end()) {
      out << name << " is gone; ";
    } else if (it->second != bytes) {
      size_t first = 0;
      while (first < bytes.size() && first < it->second.size() && bytes[first] == it->second[first]) ++first;
      out << name << " changed (" << bytes.size() << " -> " << it->second.size()
          << " bytes, first difference at " << first << "); ";
    }
  }
  for (const auto& [name, bytes] : after) {
    if (before.find(name) == before.end()) out << name << " appeared (" << bytes.size() << " bytes); ";
  }
  return out.str();
}
