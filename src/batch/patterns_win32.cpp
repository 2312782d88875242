// The folder matcher of Windows: FindFirstFileExW matches the pattern as the
// file system does (its own case rules, short names included), and names
// are ordered by CompareStringOrdinal ignoring case, as NTFS compares them.

#include <windows.h>

#include "batch/patterns.h"
#include "wave/extended_name.h"
#include "wave/status.h"
#include "wave/utf16.h"

namespace {

// Why a folder could not be listed; a missing one says so plainly.
std::string ListingFailure(DWORD error) {
  if (error == ERROR_PATH_NOT_FOUND) return "no such folder";
  return SystemFailure("list", static_cast<int>(error)).Message();
}

class WindowsMatcher : public FolderMatcher {
 public:
  bool Match(const std::string& pattern, std::vector<PatternMatch>* matches,
             std::string* reason) const override {
    const std::wstring wide = ExtendedName(Utf8ToUtf16Replacing(pattern));
    WIN32_FIND_DATAW found;
    // No error boxes for a drive without a medium: the failure is reported.
    const UINT previousMode = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    HANDLE search = FindFirstFileExW(wide.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch,
                                     nullptr, FIND_FIRST_EX_LARGE_FETCH);
    DWORD error = search == INVALID_HANDLE_VALUE ? GetLastError() : NO_ERROR;
    if (search != INVALID_HANDLE_VALUE) {
      do {
        matches->push_back({Utf16ToUtf8(found.cFileName),
                            (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0});
      } while (FindNextFileW(search, &found));
      error = GetLastError();
      FindClose(search);
    }
    SetErrorMode(previousMode);
    // A folder with no match says "not found"; the end of a listing says
    // "no more files".
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_NO_MORE_FILES) return true;
    *reason = ListingFailure(error);
    return false;
  }

  bool Before(const std::string& a, const std::string& b) const override {
    const std::wstring wideA = Utf8ToUtf16Replacing(a);
    const std::wstring wideB = Utf8ToUtf16Replacing(b);
    const int sizeA = static_cast<int>(wideA.size());
    const int sizeB = static_cast<int>(wideB.size());
    const int order = CompareStringOrdinal(wideA.data(), sizeA, wideB.data(), sizeB, TRUE);
    // Two names that differ only in case can both exist where the folder
    // is case-sensitive (Wine over a Linux folder): then case decides, so
    // that the order never depends on the listing's.
    if (order == CSTR_EQUAL) {
      return CompareStringOrdinal(wideA.data(), sizeA, wideB.data(), sizeB, FALSE) ==
             CSTR_LESS_THAN;
    }
    return order == CSTR_LESS_THAN;
  }
};

}  // namespace

const FolderMatcher* SystemMatcher() {
  static const WindowsMatcher matcher;
  return &matcher;
}
