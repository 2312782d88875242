#include "batch/paths.h"

namespace {

// On Windows both slashes separate, and "C:" ends a drive's part ("C:a.wav"
// is a.wav in the drive's current folder); on POSIX only '/' separates.
#ifdef _WIN32
constexpr const char* kSeparators = "\\/:";
constexpr const char* kSlashes = "\\/";
constexpr char kJoiner = '\\';
#else
constexpr const char* kSeparators = "/";
constexpr const char* kSlashes = "/";
constexpr char kJoiner = '/';
#endif

bool IsSlash(char c) { return c == '/' || (kJoiner == '\\' && c == '\\'); }

}  // namespace

std::string BaseName(const std::string& name) {
  const size_t at = name.find_last_of(kSeparators);
  return at == std::string::npos ? name : name.substr(at + 1);
}

std::string FolderOf(const std::string& name) {
  const size_t at = name.find_last_of(kSeparators);
  if (at == std::string::npos) return ".";
  if (name[at] == ':') return name.substr(0, at + 1);
  const size_t end = name.find_last_not_of(kSlashes, at);
  // "/x" and "//x" are in the root ("\x" of the current drive, "C:\x" of
  // C:); "a//x" is in "a".
  if (end == std::string::npos) return name.substr(0, 1);
  if (name[end] == ':') return name.substr(0, end + 2);
  return name.substr(0, end + 1);
}

std::string JoinName(const std::string& folder, const std::string& base) {
  if (!folder.empty() && (IsSlash(folder.back()) || folder.back() == ':')) return folder + base;
  return folder + kJoiner + base;
}
