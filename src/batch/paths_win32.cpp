#include "batch/paths.h"

namespace {

// Both slashes separate; "C:" ends a drive's part ("C:a.wav" is a.wav in
// the drive's current folder).
constexpr const char* kSeparators = "\\/:";

bool IsSlash(char c) { return c == '\\' || c == '/'; }

}  // namespace

std::string BaseName(const std::string& name) {
  const size_t at = name.find_last_of(kSeparators);
  return at == std::string::npos ? name : name.substr(at + 1);
}

std::string FolderOf(const std::string& name) {
  const size_t at = name.find_last_of(kSeparators);
  if (at == std::string::npos) return ".";
  if (name[at] == ':') return name.substr(0, at + 1);
  const size_t end = name.find_last_not_of("\\/", at);
  // "\x" is in the root of the current drive, "C:\x" in the root of C:.
  if (end == std::string::npos) return name.substr(0, 1);
  if (name[end] == ':') return name.substr(0, end + 2);
  return name.substr(0, end + 1);
}

std::string JoinName(const std::string& folder, const std::string& base) {
  if (!folder.empty() && (IsSlash(folder.back()) || folder.back() == ':')) return folder + base;
  return folder + "\\" + base;
}
