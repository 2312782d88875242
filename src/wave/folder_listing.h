#ifndef VANDRUSK_WAVE_FOLDER_LISTING_H_
#define VANDRUSK_WAVE_FOLDER_LISTING_H_

/// The entries of a folder, for a front end that walks folders or expands
/// wildcards: each entry's own name, and whether it is a file, a folder or a
/// link to a folder, by what the listing itself says where it can. Names
/// are bytes on POSIX and UTF-8 on Windows (NameText::kUtf8).
/// POSIX (folder_listing_posix.cpp): readdir, with a stat only for links and
/// for file systems that give no entry types. Windows
/// (folder_listing_win32.cpp): FindFirstFileExW over the extended-length
/// name, so that folders of any depth are listed.

#include <string>
#include <vector>

#include "wave/status.h"

struct FolderEntry {
  /// A link to a file is a file; a link to a folder (on Windows any folder
  /// that is a reparse point: a symbolic link or a junction) is told apart,
  /// so that a walk need not follow it.
  enum class Kind { kFile, kFolder, kLinkToFolder };
  std::string name;  // the entry's own name
  Kind kind = Kind::kFile;
};

/// Appends the entries of `folder` but "." and ".." to `*entries`, in the
/// order the system gives them. A folder that cannot be listed fails
/// ("list"); an empty one, a drive's empty root among them, gives nothing.
Status ListFolder(const std::string& folder, std::vector<FolderEntry>* entries);

#ifdef _WIN32

/// Appends to `*entries` the entries of a folder whose names match the
/// wildcards (* and ?) in the last component of `pattern`, as the file
/// system matches them (its own case rules, short names included): what
/// cmd.exe's own commands take the pattern for. No match is no failure; a
/// folder part that is missing fails kNotFound.
Status ListMatching(const std::string& pattern, std::vector<FolderEntry>* entries);

/// Whether the name `a` comes before `b` in the file system's order:
/// CompareStringOrdinal ignoring case, as NTFS orders a folder's names;
/// between two names that differ in case alone (a case-sensitive folder
/// holds both) case decides, so that the order never depends on a listing's.
bool FileSystemOrderBefore(const std::string& a, const std::string& b);

#endif  // _WIN32

#endif  // VANDRUSK_WAVE_FOLDER_LISTING_H_
