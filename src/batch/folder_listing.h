#ifndef VANDRUSK_BATCH_FOLDER_LISTING_H_
#define VANDRUSK_BATCH_FOLDER_LISTING_H_

/// The entries of one folder, as a walk (-R) takes them: files, folders,
/// and links to folders told apart from folders, by what the listing itself
/// says where it can. POSIX (folder_listing_posix.cpp): readdir, with a
/// stat only for links and for file systems that give no entry types.
/// Windows (folder_listing_win32.cpp): FindFirstFileExW over the
/// extended-length name, so that folders of any depth are listed.

#include <string>
#include <vector>

struct FolderEntry {
  enum class Kind { kFile, kFolder, kLinkToFolder };
  std::string name;  // the entry's own name
  Kind kind = Kind::kFile;
};

/// The entries of `folder` but "." and "..", in the order the system gives
/// them; false and `*reason` when it cannot be listed.
bool ListFolder(const std::string& folder, std::vector<FolderEntry>* entries, std::string* reason);

#endif  // VANDRUSK_BATCH_FOLDER_LISTING_H_
