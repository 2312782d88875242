#ifndef VANDRUSK_BATCH_PATHS_H_
#define VANDRUSK_BATCH_PATHS_H_

/// Names as text: the base name of a FILE argument, the folder that holds
/// it, and a name in a folder. Only the separators differ by platform: '/'
/// on POSIX; '\' and '/' on Windows, where a drive's ':' ends a folder part
/// too ("C:a.wav").

#include <string>

/// What follows the last separator: "a.wav" for "rec/a.wav".
std::string BaseName(const std::string& name);

/// The folder part, for finding the folder on disk: "rec" for "rec/a.wav",
/// "." for "a.wav", "/" for "/a.wav".
std::string FolderOf(const std::string& name);

/// `folder` and `base` joined by one separator.
std::string JoinName(const std::string& folder, const std::string& base);

#endif  // VANDRUSK_BATCH_PATHS_H_
