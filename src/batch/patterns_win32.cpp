// The folder matcher of Windows: FindFirstFileExW matches the pattern as the
// file system does (its own case rules, short names included), and names
// are ordered by CompareStringOrdinal ignoring case, as NTFS compares them.

#include <windows.h>

#include "batch/patterns.h"
#include "wave/extended_name.h"

namespace {

std::wstring Wide(const std::string& text) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (n <= 0) return {};
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
  return wide;
}

std::string Utf8(const wchar_t* wide) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return {};
  std::string text(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide, -1, text.data(), n, nullptr, nullptr);
  text.pop_back();  // the NUL
  return text;
}

std::string ListingFailure(DWORD error) {
  switch (error) {
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME: return "no such folder";
    case ERROR_ACCESS_DENIED: return "the folder cannot be read: access denied";
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME: return "invalid name";
    default: return "the folder cannot be listed: system error " + std::to_string(error);
  }
}

class WindowsMatcher : public FolderMatcher {
 public:
  bool Match(const std::string& pattern, std::vector<PatternMatch>* matches,
             std::string* reason) const override {
    const std::wstring wide = ExtendedName(Wide(pattern));
    WIN32_FIND_DATAW found;
    // No error boxes for a drive without a medium: the failure is reported.
    const UINT previousMode = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    HANDLE search = FindFirstFileExW(wide.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch,
                                     nullptr, FIND_FIRST_EX_LARGE_FETCH);
    DWORD error = search == INVALID_HANDLE_VALUE ? GetLastError() : NO_ERROR;
    if (search != INVALID_HANDLE_VALUE) {
      do {
        matches->push_back({Utf8(found.cFileName), (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0});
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
    const std::wstring wideA = Wide(a);
    const std::wstring wideB = Wide(b);
    const int sizeA = static_cast<int>(wideA.size());
    const int sizeB = static_cast<int>(wideB.size());
    const int order = CompareStringOrdinal(wideA.data(), sizeA, wideB.data(), sizeB, TRUE);
    // Two names that differ only in case can both exist where the folder
    // is case-sensitive (Wine over a Linux folder): then case decides, so
    // that the order never depends on the listing's.
    if (order == CSTR_EQUAL) {
      return CompareStringOrdinal(wideA.data(), sizeA, wideB.data(), sizeB, FALSE) == CSTR_LESS_THAN;
    }
    return order == CSTR_LESS_THAN;
  }
};

}  // namespace

const FolderMatcher* SystemMatcher() {
  static const WindowsMatcher matcher;
  return &matcher;
}
