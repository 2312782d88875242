#include "wave/extended_name.h"

#include <windows.h>

namespace {

// CreateDirectoryW's limit, below MAX_PATH by the room for an 8.3 name: a
// full name shorter than this works with every call as it is.
constexpr size_t kShortEnough = MAX_PATH - 12;

bool StartsWith(const std::wstring& text, const wchar_t* prefix) {
  return text.rfind(prefix, 0) == 0;
}

// GetFullPathNameW: the current drive and folder put in front, '/' made
// '\', "." and ".." resolved. Empty when the system cannot say.
std::wstring FullName(const std::wstring& name) {
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        GetFullPathNameW(name.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length == 0) return {};
    if (length < full.size()) {
      full.resize(length);
      return full;
    }
    full.assign(length, L'\0');  // the size asked for holds the NUL too
  }
}

}  // namespace

std::wstring ExtendedName(const std::wstring& name) {
  // \\?\ and \\.\ names are meant as they are written.
  if (StartsWith(name, L"\\\\?\\") || StartsWith(name, L"\\\\.\\")) return name;
  const std::wstring full = FullName(name);
  // A name whose full form is short stays as the user wrote it, so that
  // the system's rules for it (device names such as NUL) still apply.
  if (full.empty() || full.size() < kShortEnough) return name;
  // \\server\share\... is a UNC name: \\?\UNC\server\share\...
  if (StartsWith(full, L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}
