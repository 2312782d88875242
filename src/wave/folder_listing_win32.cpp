#include <windows.h>

#include "wave/extended_name.h"
#include "wave/folder_listing.h"
#include "wave/utf16.h"

namespace {

// The entries FindFirstFileExW gives for `pattern` (a folder's name and a
// last component with wildcards) but "." and "..".
Status Find(const std::string& pattern, std::vector<FolderEntry>* entries) {
  const std::wstring wide = ExtendedName(Utf8ToUtf16Replacing(pattern));
  WIN32_FIND_DATAW found;
  // No error boxes for a drive without a medium: the failure is reported.
  const UINT previousMode = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  HANDLE search = FindFirstFileExW(wide.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch,
                                   nullptr, FIND_FIRST_EX_LARGE_FETCH);
  DWORD error = search == INVALID_HANDLE_VALUE ? GetLastError() : NO_ERROR;
  if (search != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = found.cFileName;
      if (name == L"." || name == L"..") continue;
      FolderEntry entry;
      entry.name = Utf16ToUtf8(name);
      // A folder that is a reparse point is a symbolic link or a junction.
      // A file that is one (a link to a file) is a file.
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
  // The end of a listing says "no more files"; a pattern without a match,
  // and a drive's empty root, say "not found".
  if (error == ERROR_NO_MORE_FILES || error == ERROR_FILE_NOT_FOUND) return Status::Ok();
  return SystemFailure("list", static_cast<int>(error));
}

}  // namespace

Status ListFolder(const std::string& folder, std::vector<FolderEntry>* entries) {
  const char last = folder.empty() ? '\0' : folder.back();
  const bool separated = last == '\\' || last == '/' || last == ':';
  return Find(folder + (separated ? "*" : "\\*"), entries);
}

Status ListMatching(const std::string& pattern, std::vector<FolderEntry>* entries) {
  return Find(pattern, entries);
}

bool FileSystemOrderBefore(const std::string& a, const std::string& b) {
  const std::wstring wideA = Utf8ToUtf16Replacing(a);
  const std::wstring wideB = Utf8ToUtf16Replacing(b);
  const int sizeA = static_cast<int>(wideA.size());
  const int sizeB = static_cast<int>(wideB.size());
  const int order = CompareStringOrdinal(wideA.data(), sizeA, wideB.data(), sizeB, TRUE);
  if (order == CSTR_EQUAL) {
    return CompareStringOrdinal(wideA.data(), sizeA, wideB.data(), sizeB, FALSE) == CSTR_LESS_THAN;
  }
  return order == CSTR_LESS_THAN;
}
