/*
 * Splits and joins names purely as text, with '/' as the only separator and no look at the disk.
 */
#include "batch/paths.h"

std::string BaseName(const std::string& name) {
  const size_t slash = name.find_last_of('/');
  // A name that ends in '/' gives an empty base.
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

std::string FolderOf(const std::string& name) {
  const size_t slash = name.find_last_of('/');
  if (slash == std::string::npos) return ".";
  // "//x" and "/x" are in the root; "a//x" is in "a".
  const size_t end = name.find_last_not_of('/', slash);
  if (end == std::string::npos) return "/";
  return name.substr(0, end + 1);
}

std::string JoinName(const std::string& folder, const std::string& base) {
  // FolderOf gives "/" for the root, which must not become "//a.wav".
  if (!folder.empty() && folder.back() == '/') return folder + base;
  return folder + "/" + base;
}
