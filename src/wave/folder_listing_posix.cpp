#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "wave/folder_listing.h"

namespace {

// The kind of an entry the listing gave no type for, or a link.
bool Stat(int folder, const char* name, bool follow, struct stat* info) {
  return fstatat(folder, name, info, follow ? 0 : AT_SYMLINK_NOFOLLOW) == 0;
}

}  // namespace

Status ListFolder(const std::string& folder, std::vector<FolderEntry>* entries) {
  DIR* listing = opendir(folder.c_str());
  if (listing == nullptr) return SystemFailure("list", errno);
  const int fd = dirfd(listing);
  for (;;) {
    errno = 0;
    const dirent* entry = readdir(listing);
    if (entry == nullptr) break;
    const char* name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    unsigned char type = entry->d_type;
    struct stat info;
    if (type == DT_UNKNOWN && Stat(fd, name, false, &info)) {
      type = S_ISDIR(info.st_mode) ? DT_DIR : S_ISLNK(info.st_mode) ? DT_LNK : DT_REG;
    }
    FolderEntry::Kind kind = FolderEntry::Kind::kFile;
    if (type == DT_DIR) {
      kind = FolderEntry::Kind::kFolder;
    } else if (type == DT_LNK && Stat(fd, name, true, &info) && S_ISDIR(info.st_mode)) {
      kind = FolderEntry::Kind::kLinkToFolder;
    }
    entries->push_back({name, kind});
  }
  // readdir's end and its failure both give null: errno tells them apart.
  const int code = errno;
  closedir(listing);
  return code == 0 ? Status::Ok() : SystemFailure("list", code);
}
