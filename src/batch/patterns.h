#ifndef VANDRUSK_BATCH_PATTERNS_H_
#define VANDRUSK_BATCH_PATTERNS_H_

/// FILE arguments with wildcards. cmd.exe and PowerShell hand "*.wav" to a
/// program as it is, so on Windows the program expands a FILE whose last
/// component holds * or ? itself: the files of that folder the file system
/// matches, in name order. POSIX shells expand before the program starts:
/// there a FILE is always one name.

#include <string>
#include <vector>

#include "wave/status.h"

/// One entry of a folder that a pattern matched.
struct PatternMatch {
  std::string name;  // the entry's own name, without its folder
  bool folder = false;
};

/// How a file system matches and orders names. Abstract so that tests can
/// drive the expansion without a Windows folder; the real one asks the
/// core's folder listing (ListMatching, FileSystemOrderBefore).
class FolderMatcher {
 public:
  virtual ~FolderMatcher() = default;

  /// The entries that `pattern` (a FILE argument) matches, in any order.
  /// No entry at all is not a failure; a folder that cannot be listed is
  /// (kNotFound when it is missing).
  virtual Status Match(const std::string& pattern, std::vector<PatternMatch>* matches) const = 0;

  /// The file system's name order (case-insensitive on Windows): true when
  /// `a` comes before `b`.
  virtual bool Before(const std::string& a, const std::string& b) const = 0;
};

/// The system's matcher; null where the shell expands patterns (POSIX).
const FolderMatcher* SystemMatcher();

/// True when the last component of `argument` holds * or ?.
bool IsPattern(const std::string& argument);

/// The names one FILE argument stands for, appended to `*names`: the
/// argument itself when `matcher` is null or the argument is no pattern;
/// else each file it matches (folders left out) in name order, named by the
/// argument's folder part as given and the file's name ("rec\*.wav" gives
/// "rec\a.wav"). A pattern that matches no file is refused ("no file
/// matches"); one whose folder cannot be listed fails, a missing folder
/// saying so plainly ("no such folder").
Status ExpandFileArgument(const std::string& argument, const FolderMatcher* matcher,
                          std::vector<std::string>* names);

#endif  // VANDRUSK_BATCH_PATTERNS_H_
