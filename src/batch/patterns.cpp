#include "batch/patterns.h"

#include <algorithm>

#include "batch/paths.h"
#include "wave/folder_listing.h"

#ifdef _WIN32

namespace {

// The file system's own matching and order, as the core's folder listing
// gives them.
class FileSystemMatcher : public FolderMatcher {
 public:
  Status Match(const std::string& pattern, std::vector<PatternMatch>* matches) const override {
    std::vector<FolderEntry> entries;
    const Status listed = ListMatching(pattern, &entries);
    for (FolderEntry& entry : entries)
      matches->push_back({std::move(entry.name), entry.kind != FolderEntry::Kind::kFile});
    return listed;
  }

  bool Before(const std::string& a, const std::string& b) const override {
    return FileSystemOrderBefore(a, b);
  }
};

}  // namespace

const FolderMatcher* SystemMatcher() {
  static const FileSystemMatcher matcher;
  return &matcher;
}

#else

// POSIX shells have expanded every pattern before the program starts; a * or
// ? that reaches it is part of a name.
const FolderMatcher* SystemMatcher() { return nullptr; }

#endif

bool IsPattern(const std::string& argument) {
  return BaseName(argument).find_first_of("*?") != std::string::npos;
}

Status ExpandFileArgument(const std::string& argument, const FolderMatcher* matcher,
                          std::vector<std::string>* names) {
  if (matcher == nullptr || !IsPattern(argument)) {
    names->push_back(argument);
    return Status::Ok();
  }
  std::vector<PatternMatch> matches;
  Status listed = matcher->Match(argument, &matches);
  if (!listed.ok()) {
    // A missing folder says so plainly.
    if (listed.kind == FailureKind::kNotFound) listed.reason = "no such folder";
    return listed;
  }
  std::vector<std::string> files;
  for (PatternMatch& match : matches) {
    if (!match.folder) files.push_back(std::move(match.name));
  }
  if (files.empty()) return RefusedContent("no file matches");
  std::sort(files.begin(), files.end(), [matcher](const std::string& a, const std::string& b) {
    return matcher->Before(a, b);
  });
  // The folder part exactly as the user wrote it, separator and all.
  const std::string folder = argument.substr(0, argument.size() - BaseName(argument).size());
  for (const std::string& file : files) names->push_back(folder + file);
  return Status::Ok();
}
