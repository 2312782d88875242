#include <windows.h>

#include "batch/folder_listing.h"
#include "batch/paths.h"
#include "wave/extended_name.h"
#include "wave/status.h"
#include "wave/utf16.h"

bool ListFolder(const std::string& folder, std::vector<FolderEntry>* entries, std::string* reason) {
  const std::wstring pattern = ExtendedName(Utf8ToUtf16Replacing(JoinName(folder, "*")));
  WIN32_FIND_DATAW found;
  // No error boxes for a drive without a medium: the failure is reported.
  const UINT previousMode = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  HANDLE search = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch,
                                   nullptr, FIND_FIRST_EX_LARGE_FETCH);
  DWORD error = search == INVALID_HANDLE_VALUE ? GetLastError() : NO_ERROR;
  if (search != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = found.cFileName;
      if (name == L"." || name == L"..") continue;
      FolderEntry entry;
      entry.name = Utf16ToUtf8(name);
      // A folder that is a reparse point is a symbolic link or a junction:
      // not followed. A file that is one (a link to a file) is taken.
      if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        entry.kind = (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0
                         ? FolderEntry::Kind::kLinkToFolder
                         : FolderEntry::Kind::kFolder;
      }
      entries->push_back(std::move(entry));
    } while (FindNextFileW(search, &found));
    error = GetLastError();
    FindClose(search);
  }
  SetErrorMode(previousMode);
  // The end of a listing says "no more files"; a drive's empty root lists
  // nothing at all.
  if (error == ERROR_NO_MORE_FILES || error == ERROR_FILE_NOT_FOUND) return true;
  *reason = SystemFailure("list", static_cast<int>(error)).Message();
  return false;
}
